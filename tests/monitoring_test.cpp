// SPDX-License-Identifier: MIT
// The rules, alerts and dashboard of deploy/prometheus against real
// components on loopback: two runs, a node_exporter, a Prometheus that
// scrapes them every second with the rules loaded, and an Alertmanager it
// sends to.  The loads take the test's CPUs, the servers the spare ones.
#include "cgroup.hpp"
#include "child.hpp"
#include "cpus.hpp"
#include "http.hpp"
#include "limits.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string calibrator = CALIBRATE_PATH;
const std::string prometheus_dir = PROMETHEUS_DIR;

std::string encoded(const std::string &text)
{
	std::string out;
	for (char ch : text) {
		auto c = static_cast<unsigned char>(ch);
		if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
			out += static_cast<char>(c);
		} else {
			char hex[4];
			std::snprintf(hex, sizeof hex, "%%%02X", c);
			out += hex;
		}
	}
	return out;
}

// The body of GET path, as HTTP/1.0 has it: whole, never chunked.
std::string get(int port, const std::string &path)
{
	Reply r = http(port, "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n", 10000);
	std::string::size_type body = r.text.find("\r\n\r\n");
	return body == std::string::npos ? "" : r.text.substr(body + 4);
}

// Each series of an instant query, by its run id and CPU, and its value.
std::map<std::string, double> query(int port, const std::string &expr, std::string &text)
{
	text = get(port, "/api/v1/query?query=" + encoded(expr));
	std::map<std::string, double> values;
	const std::regex series(R"re(\{"metric":\{([^}]*)\},"value":\[[0-9.]+,"([^"]+)"\]\})re");
	for (std::sregex_iterator it(text.begin(), text.end(), series), end; it != end; ++it) {
		std::smatch run;
		std::string labels = (*it)[1];
		std::string key = std::regex_search(labels, run, std::regex(R"re("run_id":"([^"]+)")re")) ? run[1].str() : "";
		if (std::regex_search(labels, run, std::regex(R"re("cpu":"([^"]+)")re")))
			key += "/" + run[1].str();
		values[key] = std::atof((*it)[2].str().c_str());
	}
	return values;
}

// What a test without its programs does: skips, saying which, but under
// CI, which installs them, fails.
std::string missing(const std::vector<std::string> &programs)
{
	std::string why;
	for (const std::string &p : programs)
		if (!on_path(p))
			why += (why.empty() ? "" : ", ") + p;
	return why.empty() ? "" : why + " not installed (Debian's prometheus, prometheus-node-exporter and"
	                                " prometheus-alertmanager)";
}

#define NEEDS(...)                                                                                                     \
	do {                                                                                                           \
		std::string why = missing({__VA_ARGS__});                                                              \
		if (!why.empty()) {                                                                                    \
			if (const char *ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true")           \
				FAIL() << why;                                                                         \
			GTEST_SKIP() << why;                                                                           \
		}                                                                                                      \
	} while (0)

// The spare CPUs, as taskset takes them, or empty where there are none.
std::string spare_cpus()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	const char *spare = std::getenv("LOADPULSE_TEST_SPARE");
	std::vector<int> cpus;
	if (spare != nullptr && add_cpus(spare, set))
		for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
			if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
				cpus.push_back(cpu);
	return cpu_list(cpus);
}

// A server on the spare CPUs.
std::vector<std::string> on_spare(const std::vector<std::string> &argv)
{
	std::vector<std::string> pinned{"taskset", "-c", spare_cpus()};
	pinned.insert(pinned.end(), argv.begin(), argv.end());
	return pinned;
}

// The CPU-seconds of a process's children, those it has reaped and those
// that run: a run's loadpulses, a restarted worker's ended ones among them.
double children_cpu_s(pid_t pid)
{
	std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
	std::string::size_type end = stat.rfind(')');
	unsigned long long cutime = 0, cstime = 0;
	if (end == std::string::npos ||
	    std::sscanf(stat.c_str() + end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %llu %llu",
		&cutime, &cstime) != 2)
		return NAN;
	double s = static_cast<double>(cutime + cstime) / static_cast<double>(sysconf(_SC_CLK_TCK));
	for (pid_t child : children_of(pid))
		s += process_cpu_s(child);
	return s;
}

Child server(const std::vector<std::string> &argv)
{
	std::vector<std::string> a = on_spare(argv);
	std::optional<std::string> path = on_path(a[0]);
	return Child(path ? *path : a[0], a);
}

// Waits for GET path to answer with text that holds want.
bool answers(int port, const std::string &path, const std::string &want, int timeout_ms)
{
	for (long long deadline = now_ms() + timeout_ms; now_ms() < deadline; sleep_ms(250))
		if (get(port, path).find(want) != std::string::npos)
			return true;
	return false;
}

// The node_exporter's CPU collector alone, reading procfs.
std::vector<std::string> node_exporter(int port, const std::string &procfs)
{
	return {"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(port),
	    "--collector.disable-defaults", "--collector.cpu", "--path.procfs=" + procfs};
}

// Every query of the dashboard, its run id variable made the test's runs.
std::vector<std::string> dashboard_queries()
{
	std::string dashboard = file_text(prometheus_dir + "/loadpulse.dashboard.json");
	const std::regex expr(R"re("expr": "((\\.|[^"\\])*)")re");
	std::vector<std::string> queries;
	for (std::sregex_iterator it(dashboard.begin(), dashboard.end(), expr), end; it != end; ++it) {
		std::string q = std::regex_replace((*it)[1].str(), std::regex(R"re(\\")re"), "\"");
		queries.push_back(std::regex_replace(q, std::regex(R"re(\$run_id)re"), "e2e-.+"));
	}
	return queries;
}

// Two runs, 30% and 60%, each a pinned worker on a CPU of the test's,
// labelled by node as node_exporter's target is.  While node_exporter reads
// the real /proc, the rules give its error for each worker's CPU within a
// point of what else ran there (0 on a quiet host); every query of the dashboard is accepted and returns series
// of these runs (cAdvisor's aside, which is not here), and its run id
// variable both ids.  Then node_exporter is made wrong, fed a copy of
// /proc/stat that stands still: the error alert fires and Alertmanager has
// it.  Last, once the runs have ended, the panels of their results have
// their series too.
TEST(Monitoring, TheRulesAlertsAndDashboardHoldAgainstARealPrometheus)
{
	NEEDS("prometheus", "prometheus-node-exporter", "prometheus-alertmanager", "taskset");
	std::vector<int> cpus = allowed_cpus();
	if (cpus.size() < 2)
		GTEST_SKIP() << "needs two CPUs";
	// node_exporter counts all that runs on a CPU: servers beside a load
	// would be the error the test looks for.
	if (spare_cpus().empty())
		GTEST_SKIP() << "needs CPUs beside the loads' for the servers: on four CPUs or more, one or two are kept";
	char dir_template[] = "/tmp/loadpulse-monitoring-XXXXXX";
	ASSERT_NE(mkdtemp(dir_template), nullptr);
	// Removed after the servers that write in it, which end first.
	struct Removed {
		std::string dir;
		~Removed() { std::system(("rm -rf " + dir).c_str()); }
	} removed{dir_template};
	const std::string &dir = removed.dir;
	int ports[] = {free_port(), free_port(), free_port(), free_port(), free_port()};
	int prometheus = ports[0], alertmanager = ports[1], node = ports[2];
	int runs[] = {ports[3], ports[4]};
	for (int port : ports)
		ASSERT_GT(port, 0);
	ASSERT_TRUE(write_text(dir + "/alertmanager.yml", "route:\n  receiver: none\n  group_wait: 0s\nreceivers:\n"
	    "  - name: none\n"));
	ASSERT_TRUE(write_text(dir + "/prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
	    "rule_files:\n  - " + prometheus_dir + "/loadpulse.rules.yaml\n  - " + prometheus_dir +
	    "/loadpulse.alerts.yaml\nalerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:" +
	    std::to_string(alertmanager) + "']\nscrape_configs:\n  - job_name: loadpulse\n    static_configs:\n"
	    "      - targets: ['127.0.0.1:" + std::to_string(runs[0]) + "', '127.0.0.1:" + std::to_string(runs[1]) +
	    "']\n  - job_name: node\n    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(node) +
	    "']\n        labels:\n          node: local\n"));
	mkdir((dir + "/proc").c_str(), 0755);

	std::optional<Child> exporter(std::in_place, server(node_exporter(node, "/proc")));
	Child am = server({"prometheus-alertmanager", "--config.file=" + dir + "/alertmanager.yml",
	    "--storage.path=" + dir + "/alertmanager", "--web.listen-address=127.0.0.1:" + std::to_string(alertmanager),
	    "--cluster.listen-address="});
	Child prom = server({"prometheus", "--log.level=warn", "--config.file=" + dir + "/prometheus.yml",
	    "--storage.tsdb.path=" + dir + "/data", "--web.listen-address=127.0.0.1:" + std::to_string(prometheus)});
	ASSERT_TRUE(answers(prometheus, "/-/ready", "Ready", 30000)) << "Prometheus did not come up";
	ASSERT_TRUE(answers(alertmanager, "/-/ready", "OK", 30000)) << "Alertmanager did not come up";
	const char *shares[] = {"30", "60"};
	std::vector<Child> loads;
	for (std::size_t k = 0; k < 2; ++k)
		loads.emplace_back(*on_path("taskset"), std::vector<std::string>{"taskset", "-c", std::to_string(cpus[k]),
		    calibrator, "--run", "--workers", "1", "--for", "170", "--every", "5", "--label", "node=local", "--label",
		    std::string("run_id=e2e-") + shares[k], "--metrics", "127.0.0.1:" + std::to_string(runs[k]), "100",
		    shares[k]});

	// A minute of rate from 1-s scrapes, all of it after the calibration:
	// one that took in the seconds before the load would read it short.
	// Over the same minute, what else ran on each load's CPU: node_exporter
	// rightly counts it, the run does not, so it is the error to expect.
	sleep_ms(15000);
	double busy[2], run[2];
	for (std::size_t k = 0; k < 2; ++k) {
		busy[k] = cpus_busy_s({cpus[k]});
		run[k] = children_cpu_s(loads[k].pid());
	}
	long long minute_ms = now_ms();
	sleep_ms(60000);
	double others[2];
	for (std::size_t k = 0; k < 2; ++k)
		others[k] = (cpus_busy_s({cpus[k]}) - busy[k] - (children_cpu_s(loads[k].pid()) - run[k])) /
		    (static_cast<double>(now_ms() - minute_ms) * 1e-3);
	std::string text;
	std::map<std::string, double> error = query(prometheus, "loadpulse_worker:loadpulse_node_exporter_error:rate1m",
	    text);
	for (std::size_t k = 0; k < 2; ++k) {
		std::string key = std::string("e2e-") + shares[k] + "/" + std::to_string(cpus[k]);
		ASSERT_EQ(error.count(key), 1U) << key << "\n" << text;
		EXPECT_NEAR(error[key], others[k], 0.01) << key << "\n" << text;
		std::printf("node_exporter's error for %s: %+.4f of a CPU, others there %.4f\n", key.c_str(), error[key],
		    others[k]);
	}
	// Where others took near the alert's 0.05 of a CPU, it may fire, and rightly.
	bool alone = std::max(others[0], others[1]) < 0.03;

	std::vector<std::string> results; // the panels of the runs' results, asked once they have ended
	int queries = 0;
	for (const std::string &q : dashboard_queries()) {
		std::string answer;
		query(prometheus, q, answer);
		EXPECT_NE(answer.find("\"status\":\"success\""), std::string::npos) << q << "\n" << answer;
		if (q.find("outcome") != std::string::npos || q.find("loadpulse_run_status") != std::string::npos) {
			results.push_back(q);
		} else if (q.find("container_cpu_usage") == std::string::npos && q.find("cadvisor") == std::string::npos) {
			EXPECT_EQ(answer.find("\"result\":[]"), std::string::npos) << q << "\n" << answer;
		}
		queries++;
	}
	EXPECT_GT(queries, 10);
	std::string ids = get(prometheus, "/api/v1/label/run_id/values?match[]=loadpulse_build_info");
	EXPECT_NE(ids.find("\"e2e-30\""), std::string::npos) << ids;
	EXPECT_NE(ids.find("\"e2e-60\""), std::string::npos) << ids;

	std::string alerts = get(prometheus, "/api/v1/alerts");
	if (alone) {
		EXPECT_EQ(alerts.find("LoadpulseNodeExporterDisagrees"), std::string::npos) << alerts;
	}

	// node_exporter made wrong: the same port, its /proc/stat standing still.
	ASSERT_TRUE(write_text(dir + "/proc/stat", file_text("/proc/stat")));
	exporter.reset();
	exporter.emplace(server(node_exporter(node, dir + "/proc")));
	long long wrong_ms = now_ms();
	bool fired = false;
	std::string said;
	for (long long deadline = wrong_ms + 180000; !fired && now_ms() < deadline; sleep_ms(1000)) {
		said = get(alertmanager, "/api/v2/alerts?filter=alertname%3D%22LoadpulseNodeExporterDisagrees%22");
		fired = said.find("\"run_id\":\"e2e-30\"") != std::string::npos &&
		    said.find("\"run_id\":\"e2e-60\"") != std::string::npos;
	}
	EXPECT_TRUE(fired) << said << "\n" << get(prometheus, "/api/v1/alerts");
	std::printf("from node_exporter made wrong to the alert in Alertmanager: %.1f s\n",
	    static_cast<double>(now_ms() - wrong_ms) * 1e-3);

	// The runs' ends, their results scraped, and the rules evaluated on them.
	for (Child &load : loads)
		EXPECT_TRUE(load.wait(120000).has_value());
	sleep_ms(3000);
	for (const std::string &q : results) {
		std::string answer;
		query(prometheus, q, answer);
		EXPECT_NE(answer.find("\"run_id\":\"e2e-30\""), std::string::npos) << q << "\n" << answer;
	}
}

} // namespace
