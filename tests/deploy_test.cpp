// SPDX-License-Identifier: MIT
// The container image and the Kubernetes manifests on a real engine:
// podman runs them and plays them, and every container and pod a test
// starts is removed by the test.  Skipped where podman is missing, except
// in CI.
#include "cgroup.hpp"
#include "child.hpp"
#include "http.hpp"
#include "label.hpp"
#include "limits.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::string image = "localhost/loadpulse:latest";
const std::string kubernetes_dir = KUBERNETES_DIR;
const std::optional<std::string> podman_path = on_path("podman");

// Why podman cannot start a container here, or empty: one podman run, tried
// once.  Without the settings in tests/podman/, podman builds images on
// hosts like the CI ones but cannot run them.
const std::string &cannot_run_containers();

#define NEEDS_PODMAN()                                                                 \
	do {                                                                               \
		if (!podman_path) {                                                            \
			if (std::getenv("CI") != nullptr)                                          \
				FAIL() << "podman is not installed";                                   \
			GTEST_SKIP() << "podman is not installed";                                 \
		}                                                                              \
		ASSERT_TRUE(exited_with(podman({"image", "exists", image}).status, 0))         \
		    << image << " is not built: deploy/build-image";                           \
		if (!cannot_run_containers().empty()) {                                        \
			if (std::getenv("CI") != nullptr)                                          \
				FAIL() << cannot_run_containers();                                     \
			GTEST_SKIP() << cannot_run_containers();                                   \
		}                                                                              \
	} while (0)

Finished podman(const std::vector<std::string> &args, int timeout_ms = 60000)
{
	std::vector<std::string> argv{"podman"};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_to_end(*podman_path, argv, timeout_ms);
}

const std::string &cannot_run_containers()
{
	static const std::string why = [] {
		Finished f = podman({"run", "--rm", "--network", "none", "--entrypoint",
		    R"(["/usr/bin/loadpulse-calibrate", "--version"])", image});
		if (exited_with(f.status, 0))
			return std::string();
		std::string said = f.err.substr(0, f.err.find('\n'));
		return "podman cannot start a container here (" + said + "); on hosts like the CI ones export"
		    " CONTAINERS_CONF=tests/podman/containers.conf and"
		    " CONTAINERS_STORAGE_CONF=tests/podman/storage.conf, as absolute paths";
	}();
	return why;
}

std::string inspect(const std::string &container, const std::string &format)
{
	Finished f = podman({"inspect", "--format", format, container});
	return f.out.empty() ? std::string() : f.out[0];
}

std::string unique_name(const char *what)
{
	static int count = 0;
	return std::string("loadpulse-test-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

// A container that the test started, removed whatever happens.
struct Container {
	std::string name;
	~Container() { podman({"rm", "--force", "--time", "0", name}); }
};

// A kube play that the test made, taken down whatever happens; a manifest
// that the test wrote is removed too.
struct Played {
	std::string file;
	bool written;
	~Played()
	{
		podman({"kube", "down", file});
		if (written)
			unlink(file.c_str());
	}
};

std::string comm_of(pid_t pid)
{
	std::string comm = file_text("/proc/" + std::to_string(pid) + "/comm");
	return comm.empty() ? comm : comm.substr(0, comm.size() - 1);
}

// The line of /proc/PID/status for a field, without its name.
std::string status_of(pid_t pid, const std::string &field)
{
	std::istringstream lines(file_text("/proc/" + std::to_string(pid) + "/status"));
	for (std::string line; std::getline(lines, line);)
		if (line.rfind(field + ":\t", 0) == 0)
			return line.substr(field.size() + 2);
	return {};
}

// The container's process 1, and the loadpulse under it once it runs.
struct Processes {
	pid_t init = -1;
	pid_t load = -1;
};

Processes processes_of(const std::string &container)
{
	Processes p;
	p.init = static_cast<pid_t>(std::atoi(inspect(container, "{{.State.Pid}}").c_str()));
	// The calibrator, if it is the entry point, becomes loadpulse in place.
	for (long long deadline = now_ms() + 10000; p.init > 0 && now_ms() < deadline; sleep_ms(50)) {
		pid_t child = first_child_of(p.init);
		if (child > 0 && comm_of(child) == "loadpulse") {
			p.load = child;
			break;
		}
	}
	return p;
}

Container run_detached(const std::vector<std::string> &options, const std::vector<std::string> &args)
{
	Container c{unique_name("run")};
	std::vector<std::string> argv{"run", "--detach", "--network", "none", "--name", c.name};
	argv.insert(argv.end(), options.begin(), options.end());
	argv.push_back(image);
	argv.insert(argv.end(), args.begin(), args.end());
	Finished f = podman(argv);
	EXPECT_TRUE(exited_with(f.status, 0)) << seen(f);
	return c;
}

TEST(Image, RunsTheLoadAsNobodyUnderAnInit)
{
	NEEDS_PODMAN();
	Container c = run_detached({}, {"100", "0"});
	Processes p = processes_of(c.name);
	ASSERT_GT(p.load, 0) << "no loadpulse under " << p.init;
	EXPECT_EQ(comm_of(p.init), "tini");
	EXPECT_EQ(status_of(p.load, "Uid"), "65534\t65534\t65534\t65534");
	Finished logs = podman({"logs", c.name});
	ASSERT_FALSE(logs.out.empty()) << seen(logs);
	EXPECT_EQ(logs.out[0], "/usr/bin/loadpulse - sleep 100 ms ; work 0 x 1000 iterations");
}

TEST(Image, StopEndsItAtOnceByTheSignal)
{
	NEEDS_PODMAN();
	// Asleep for a day: only the signal, passed on by the init, ends it.
	Container c = run_detached({}, {"86400000", "0"});
	ASSERT_GT(processes_of(c.name).load, 0);
	long long start = now_ms();
	Finished stop = podman({"stop", "--time", "10", c.name});
	long long took = now_ms() - start;
	EXPECT_TRUE(exited_with(stop.status, 0)) << seen(stop);
	// Not the ten seconds of grace and then a kill.
	EXPECT_LT(took, 5000);
	EXPECT_EQ(inspect(c.name, "{{.State.ExitCode}}"), "143");
}

TEST(Image, CpuLimitHoldsABusyLoadToItsShare)
{
	NEEDS_PODMAN();
	Container c = run_detached({"--cpus", "0.25"}, {"1", "1000000"});
	Processes p = processes_of(c.name);
	ASSERT_GT(p.load, 0);
	EXPECT_NEAR(cpu_share(p.load, 3000), 0.25, 0.03);
}

TEST(Image, CalibratorIsAnEntryPoint)
{
	NEEDS_PODMAN();
	Container c = run_detached({"--entrypoint", R"(["/sbin/tini", "--", "/usr/bin/loadpulse-calibrate", "--exec"])"},
	    {"100", "25"});
	Processes p = processes_of(c.name);
	ASSERT_GT(p.load, 0) << "the calibrator did not become loadpulse";
	Finished logs = podman({"logs", c.name});
	std::string text;
	for (const std::string &line : logs.out)
		text += line + "\n";
	EXPECT_TRUE(std::regex_search(text,
	    std::regex("(^|\n)/usr/bin/loadpulse - sleep 100 ms ; work [1-9][0-9]* x 1000 iterations\n")))
	    << text << seen(logs);
}

// A manifest's pod template as a Pod of its own, which podman can play,
// with texts of it replaced where asked; empty if one is not there.
using Replacements = std::vector<std::pair<std::string, std::string>>;

std::string pod_from(const std::string &manifest, const std::string &name, const Replacements &replacements = {})
{
	std::string text = file_text(kubernetes_dir + "/" + manifest);
	for (const auto &[from, to] : replacements) {
		std::string::size_type where = text.find(from);
		if (where == std::string::npos)
			return {};
		text.replace(where, from.size(), to);
	}
	std::string::size_type at = text.find("\n  template:\n");
	if (at == std::string::npos)
		return {};
	std::istringstream lines(text.substr(at + 13));
	std::string pod = "apiVersion: v1\nkind: Pod\n";
	for (std::string line; std::getline(lines, line) && line.rfind("    ", 0) == 0;) {
		pod += line.substr(4) + "\n";
		if (line == "    metadata:")
			pod += "  name: " + name + "\n";
	}
	std::string file = "/tmp/" + unique_name("pod") + ".yaml";
	FILE *f = std::fopen(file.c_str(), "w");
	if (f == nullptr)
		return {};
	std::fputs(pod.c_str(), f);
	std::fclose(f);
	return file;
}

struct KubeCase {
	const char *label;
	const char *container;
	double quota;      // limits.cpu, of one CPU
	double busy_share; // what the load should get, or 0 where it is calibrated
};

const KubeCase kube_cases[] = {
	{"deployment", "loadpulse-pod-0-loadpulse", 0.25, 0.25},
	{"daemonset_pod", "loadpulse-daemonset-loadpulse", 1.0, 0},
};

void PrintTo(const KubeCase &row, std::ostream *os) { print_label(row, os); }

class Kube : public testing::TestWithParam<KubeCase> {};

TEST_P(Kube, PlaysRestrictedUnderItsLimitAndComesDown)
{
	NEEDS_PODMAN();
	const KubeCase &c = GetParam();
	bool deployment = std::string(c.label) == "deployment";
	std::string file =
	    deployment ? kubernetes_dir + "/deployment.yaml" : pod_from("daemonset.yaml", "loadpulse-daemonset");
	ASSERT_FALSE(file.empty());
	Played played{file, !deployment};
	Finished play = podman({"kube", "play", "--network", "none", file});
	ASSERT_TRUE(exited_with(play.status, 0)) << seen(play);

	Processes p = processes_of(c.container);
	ASSERT_GT(p.load, 0) << "no loadpulse in " << c.container;
	EXPECT_EQ(comm_of(p.init), "tini");
	EXPECT_EQ(status_of(p.load, "Uid"), "65534\t65534\t65534\t65534");
	EXPECT_EQ(status_of(p.load, "CapEff"), "0000000000000000");
	EXPECT_EQ(status_of(p.load, "CapBnd"), "0000000000000000");
	EXPECT_EQ(status_of(p.load, "NoNewPrivs"), "1");
	EXPECT_EQ(status_of(p.load, "Seccomp"), "2");
	EXPECT_EQ(inspect(c.container, "{{.HostConfig.ReadonlyRootfs}}"), "true");

	std::string cgroup = cpu_cgroup_of(p.load);
	EXPECT_DOUBLE_EQ(cpu_quota(cgroup), c.quota) << cgroup;
	if (c.busy_share > 0) {
		EXPECT_NEAR(cpu_share(p.load, 3000), c.busy_share, 0.03);
		EXPECT_GT(throttled_periods(cgroup), 0) << cgroup;
	}

	long long start = now_ms();
	Finished down = podman({"kube", "down", file});
	EXPECT_TRUE(exited_with(down.status, 0)) << seen(down);
	EXPECT_LT(now_ms() - start, 10000);
	EXPECT_TRUE(exited_with(podman({"container", "exists", c.container}).status, 1));
}

INSTANTIATE_TEST_SUITE_P(Manifests, Kube, testing::ValuesIn(kube_cases), by_label);

// A Job's pod, for seconds rather than minutes: it ends by itself, with
// the status that tells whether the load was held, and the summary last.
// Podman expands no $(VAR) in args, so the test writes in what Kubernetes
// would, and checks what podman gave the downward API.
struct JobCase {
	const char *label;
	const char *manifest;
	Replacements replacements;
	const char *env;     // what the downward API gives, or empty
	const char *summary; // what the summary line says of the load
};

// An environment variable's value from the pod's own fields, as a
// manifest here writes it.
std::string from_field(const std::string &path)
{
	return "valueFrom:\n                fieldRef:\n                  fieldPath: " + path;
}

// Five counted windows, where a tolerance that wide is proved.
const char held_soon[] = R"("--for", "6", "--every", "1", "--tolerance", "100")";

const JobCase job_cases[] = {
	{"job", "job.yaml", {{R"("--for", "5m")", held_soon}, {"$(CPU_REQUEST)", "500"}}, "CPU_REQUEST=500",
	    R"(^\{"summary":true,.*"asked_m":250,.*"held":true,"run_id":"[^"]+"\}$)"},
	// Podman has neither a node's name nor a Job's index to give.
	{"fleet", "fleet-job.yaml", {{R"("--for", "5m")", held_soon}, {"$(NODE_NAME)", "node-a"},
	    {"$(JOB_COMPLETION_INDEX)", "1"}, {from_field("spec.nodeName"), "value: node-a"},
	    {from_field("metadata.annotations['batch.kubernetes.io/job-completion-index']"), "value: \"1\""},
	    {"$(JOB_UID)", "job-uid-1"}, {from_field("metadata.labels['batch.kubernetes.io/controller-uid']"),
	    "value: job-uid-1"}}, "",
	    R"(^\{"summary":true,.*"asked_m":400,.*"held":true,"node":"node-a","index":"1","run_id":"job-uid-1"\}$)"},
};

void PrintTo(const JobCase &row, std::ostream *os) { print_label(row, os); }

class KubeJob : public testing::TestWithParam<JobCase> {};

TEST_P(KubeJob, HoldsItsLoadAndCompletes)
{
	NEEDS_PODMAN();
	const JobCase &c = GetParam();
	std::string name = std::string("loadpulse-") + c.label;
	std::string file = pod_from(c.manifest, name, c.replacements);
	ASSERT_FALSE(file.empty());
	Played played{file, true};
	// On podman's own network: a pod with a named port needs one.
	Finished play = podman({"kube", "play", file});
	ASSERT_TRUE(exited_with(play.status, 0)) << seen(play);
	const std::string container = name + "-loadpulse";
	if (*c.env != '\0') {
		EXPECT_NE(inspect(container, "{{.Config.Env}}").find(c.env), std::string::npos);
	}
	Finished wait = podman({"wait", container}, 60000);
	ASSERT_FALSE(wait.out.empty()) << seen(wait);
	Finished logs = podman({"logs", container});
	ASSERT_FALSE(logs.out.empty()) << seen(logs);
	EXPECT_EQ(wait.out[0], "0") << seen(logs);
	EXPECT_TRUE(std::regex_search(logs.out.back(), std::regex(c.summary))) << logs.out.back();
	EXPECT_NE(logs.err.find("this cgroup's CPU quota allows 50% of a CPU"), std::string::npos) << seen(logs);
}

INSTANTIATE_TEST_SUITE_P(Manifests, KubeJob, testing::ValuesIn(job_cases), by_label);

// The run's metrics from the scratch image, through a published port.
TEST(Image, ServesTheRunsMetricsOnAPublishedPort)
{
	NEEDS_PODMAN();
	int port = free_port();
	ASSERT_GT(port, 0);
	Container c{unique_name("metrics")};
	Finished f = podman({"run", "--detach", "--name", c.name, "--publish", "127.0.0.1:" + std::to_string(port) +
	    ":9464", "--entrypoint", R"(["/sbin/tini", "--", "/usr/bin/loadpulse-calibrate", "--run"])", image, "--for",
	    "60", "--every", "1", "--tolerance", "100", "--metrics", ":9464", "100", "20"});
	ASSERT_TRUE(exited_with(f.status, 0)) << seen(f);
	// Calibration first, then a window.
	std::string text;
	for (long long deadline = now_ms() + 20000; now_ms() < deadline; sleep_ms(200)) {
		text = scrape(port);
		if (text.find("loadpulse_busy_ratio{") != std::string::npos)
			break;
	}
	EXPECT_NE(text.find("loadpulse_build_info{version=\""), std::string::npos) << text;
	// With the run id it made.
	EXPECT_TRUE(std::regex_search(text, std::regex("\nloadpulse_busy_ratio\\{worker=\"0\",run_id=\"[^\"]+\"\\} ")))
	    << text;
	EXPECT_TRUE(std::regex_search(text, std::regex("\nloadpulse_cpu_seconds_total\\{worker=\"0\",run_id=\"[^\"]+\"\\} ")))
	    << text;
}

// A running container's limit changed as podman update changes it: a load
// of the quota follows it, the change is reported, and the container's own
// CPU time, measured from outside, is each share a window and a half on;
// both held, unless others took its CPUs, as the quota's own tests have it.
TEST(Image, AnUpdatedLimitIsFollowed)
{
	NEEDS_PODMAN();
	std::vector<int> cpus = allowed_cpus();
	Container c = run_detached({"--cpus", "1", "--cpuset-cpus", cpu_list(cpus), "--entrypoint",
	    R"(["/sbin/tini", "--", "/usr/bin/loadpulse-calibrate", "--run"])"},
	    {"--of", "quota", "--every", "1", "--for", "14", "--tolerance", "6", "--json", "100", "50"});
	pid_t init = static_cast<pid_t>(std::atoi(inspect(c.name, "{{.State.Pid}}").c_str()));
	ASSERT_GT(init, 0);
	std::vector<std::string> out;
	for (long long deadline = now_ms() + 20000; out.size() < 3 && now_ms() < deadline; sleep_ms(200))
		out = podman({"logs", c.name}).out;
	ASSERT_GE(out.size(), 3U) << seen(podman({"logs", c.name}));
	// The container's cgroup's CPU time, from outside.
	auto container_s = [init] { return cgroup_cpu_s(init); };
	Used before = used_over(container_s, cpus, 2000);
	Finished update = podman({"update", "--cpus", "0.4", c.name});
	ASSERT_TRUE(exited_with(update.status, 0)) << seen(update);
	sleep_ms(1500);
	Used after = used_over(container_s, cpus, 3000);
	Finished wait = podman({"wait", c.name});
	Finished logs = podman({"logs", c.name});
	ASSERT_FALSE(wait.out.empty()) << seen(wait);
	bool taken = others_took(logs.out);
	if (!taken) {
		EXPECT_EQ(wait.out[0], "0") << seen(logs);
	}
	bool reported = false;
	for (const std::string &line : logs.out)
		reported = reported ||
		    line.find("\"limit\":true,\"from_m\":1000,\"to_m\":400,\"asked_m\":200") != std::string::npos;
	EXPECT_TRUE(reported) << seen(logs);
	for (auto [over, share] : {std::pair{before, 0.5}, std::pair{after, 0.2}})
		EXPECT_NEAR(over.cpus, share, (taken ? share / 2 : share / 5) + over.others)
		    << over.others << " of a CPU to others\n" << seen(logs);
}

TEST(Image, CalibratorNamesTheContainersQuota)
{
	NEEDS_PODMAN();
	Finished r = podman({"run", "--rm", "--network", "none", "--cpus", "0.25", "--entrypoint",
	    R"(["/sbin/tini", "--", "/usr/bin/loadpulse-calibrate"])", image, "100", "50"});
	EXPECT_TRUE(exited_with(r.status, 1)) << seen(r);
	EXPECT_NE(r.err.find("50% busy cannot be had: this cgroup's CPU quota allows 25% of a CPU"), std::string::npos)
	    << seen(r);
}

} // namespace
