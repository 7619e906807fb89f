// SPDX-License-Identifier: MIT
// The run's Prometheus metrics, from the calibrator run by its path: served
// at --metrics and parsed by promtool, a real parser, where it is
// installed; written whole to --metrics-file; and a server that bad clients
// cannot stall.  Every run passes a wide tolerance: how close it holds is
// for the benchmarks.  Each process a test starts is ended by the test.
#include "child.hpp"
#include "http.hpp"
#include "label.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string calibrator = CALIBRATE_PATH;

// Each sample of a scrape, by its name and labels.
std::map<std::string, double> samples_of(const std::string &text)
{
	std::map<std::string, double> samples;
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);) {
		std::string::size_type space = line.rfind(' ');
		if (!line.empty() && line[0] != '#' && space != std::string::npos)
			samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
	}
	return samples;
}

// The samples of a scrape that carry a label name twice, which a scrape
// by Prometheus refuses whole.
std::vector<std::string> labelled_twice(const std::string &text)
{
	std::vector<std::string> twice;
	std::istringstream lines(text);
	const std::regex name("([a-zA-Z_][a-zA-Z0-9_]*)=\"(?:[^\"\\\\]|\\\\.)*\"");
	for (std::string line; std::getline(lines, line);) {
		std::set<std::string> names;
		for (std::sregex_iterator at(line.begin(), line.end(), name), end; line[0] != '#' && at != end; ++at)
			if (!names.insert((*at)[1].str()).second)
				twice.push_back(line);
	}
	return twice;
}

std::string json_field(const std::string &line, const std::string &name)
{
	std::smatch m;
	std::regex_search(line, m, std::regex("\"" + name + "\":([^,}]+)"));
	return m.size() > 1 ? m[1].str() : "";
}

TEST(Metrics, ServedAsPrometheusParsesThemAndAsTheJsonSays)
{
	int port = free_port();
	ASSERT_GT(port, 0);
	Child run(calibrator, {"loadpulse-calibrate", "--run", "--for", "8", "--every", "2", "--tolerance", "100",
	    "--json", "--label", "node=n-1", "--label", "run_id=r-1", "--metrics", "127.0.0.1:" + std::to_string(port),
	    "100", "20"});
	std::optional<std::string> window = run.out_line(15000);
	ASSERT_TRUE(window.has_value());
	std::string text = scrape(port);
	auto scraped = static_cast<double>(std::time(nullptr));
	ASSERT_FALSE(text.empty());

	std::map<std::string, double> s = samples_of(text);
	EXPECT_EQ(labelled_twice(text), std::vector<std::string>{}) << text;
	const std::string worker = R"({worker="0",node="n-1",run_id="r-1"})";
	EXPECT_EQ(s[R"(loadpulse_build_info{version=")" LOADPULSE_VERSION R"(",node="n-1",run_id="r-1"})"], 1) << text;
	EXPECT_DOUBLE_EQ(s["loadpulse_asked_ratio" + worker], 0.2) << text;
	EXPECT_NEAR(s["loadpulse_busy_ratio" + worker], std::stod(json_field(*window, "busy")) / 100, 0.00006) << text;
	EXPECT_EQ(s["loadpulse_work_factor" + worker], std::stod(json_field(*window, "factor"))) << text;
	EXPECT_EQ(s["loadpulse_windows_total" + worker], 1) << text;
	EXPECT_EQ(s["loadpulse_missed_windows_total" + worker], 0) << text;
	EXPECT_EQ(s[R"(loadpulse_held{node="n-1",run_id="r-1"})"], 1) << text;
	// Read at each scrape, not at each window.
	double cpu = s["loadpulse_cpu_seconds_total" + worker];
	EXPECT_GT(cpu, 0) << text;
	sleep_ms(500);
	EXPECT_GT(samples_of(scrape(port))["loadpulse_cpu_seconds_total" + worker], cpu);

	if (std::optional<std::string> promtool = on_path("promtool")) {
		char file[] = "/tmp/loadpulse-metrics-XXXXXX";
		int fd = mkstemp(file);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		close(fd);
		Finished check = run_to_end("/bin/sh", {"sh", "-c", *promtool + " check metrics < " + file}, 20000);
		unlink(file);
		EXPECT_TRUE(exited_with(check.status, 0)) << seen(check);
		EXPECT_TRUE(check.out.empty() && check.err.empty()) << seen(check);
	}
	EXPECT_NEAR(s[R"(loadpulse_run_planned_end_timestamp_seconds{node="n-1",run_id="r-1"})"], scraped + 8 - 2, 2) << text;
	// The result, once the run has ended, served until a scrape reads it:
	// three counted windows are too few to tell.
	std::optional<std::string> line;
	while ((line = run.out_line(15000)) && line->find("\"summary\":true") == std::string::npos) {
	}
	ASSERT_TRUE(line.has_value());
	std::map<std::string, double> result = samples_of(scrape(port));
	EXPECT_EQ(result[R"(loadpulse_run_status{node="n-1",run_id="r-1"})"], 4);
	EXPECT_EQ(result[R"(loadpulse_run_held{node="n-1",run_id="r-1"})"], 0);
	long long read_ms = now_ms();
	EXPECT_TRUE(exited_with(run.wait(5000), 4));
	EXPECT_LT(now_ms() - read_ms, 2000);
}

// Where no scrape comes for the result, the run ends a while after its
// windows, not never.
TEST(Metrics, AResultNoScrapeReadsIsServedAWhile)
{
	int port = free_port();
	ASSERT_GT(port, 0);
	Child run(calibrator, {"loadpulse-calibrate", "--run", "--for", "2", "--every", "1", "--tolerance", "100",
	    "--json", "--metrics", "127.0.0.1:" + std::to_string(port), "100", "20"});
	std::optional<std::string> line;
	while ((line = run.out_line(15000)) && line->find("\"summary\":true") == std::string::npos) {
	}
	ASSERT_TRUE(line.has_value());
	long long ended_ms = now_ms();
	EXPECT_TRUE(exited_with(run.wait(30000), 4));
	// The manual's 20 s, give or take a wait's wake.
	EXPECT_NEAR(static_cast<double>(now_ms() - ended_ms) * 1e-3, 20, 1);
}

// The file, read as often as can be while the run rewrites it, is always
// whole; at the end it holds the run's result alone.
TEST(Metrics, FileIsReplacedWholeAndHoldsTheResultAtTheEnd)
{
	char dir[] = "/tmp/loadpulse-metrics-dir-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string path = std::string(dir) + "/loadpulse.prom";
	Child run(calibrator, {"loadpulse-calibrate", "--run", "--for", "5", "--every", "1", "--tolerance", "100",
	    "--metrics-file", path, "--label", "run_id=f-1", "20", "20"});
	long reads = 0;
	while (!run.wait(5).has_value()) {
		std::string text = file_text(path);
		if (text.empty())
			continue;
		reads++;
		std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
		EXPECT_TRUE(last.rfind("loadpulse_held{", 0) == 0 || last.rfind("loadpulse_run_end_timestamp_seconds{", 0) == 0)
		    << text;
	}
	EXPECT_GT(reads, 0);
	std::string text = file_text(path);
	std::map<std::string, double> s = samples_of(text);
	EXPECT_EQ(s[R"(loadpulse_run_held{run_id="f-1"})"], 1) << text;
	EXPECT_DOUBLE_EQ(s[R"(loadpulse_run_asked_ratio{run_id="f-1"})"], 0.2) << text;
	EXPECT_GT(s[R"(loadpulse_run_busy_ratio{run_id="f-1"})"], 0) << text;
	EXPECT_GT(s[R"(loadpulse_run_end_timestamp_seconds{run_id="f-1"})"], 1e9) << text;
	EXPECT_EQ(text.find("loadpulse_busy_ratio"), std::string::npos) << text;
	// Nothing left beside it.
	std::vector<std::string> names;
	if (DIR *d = opendir(dir)) {
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				names.push_back(e->d_name);
		closedir(d);
	}
	EXPECT_EQ(names, std::vector<std::string>{"loadpulse.prom"});
	unlink(path.c_str());
	rmdir(dir);
}

TEST(Metrics, AFileThatCannotBeWrittenIsSaidOnceAndTheRunGoesOn)
{
	Finished r = run_calibrator(calibrator, {"--run", "--for", "3", "--every", "1", "--tolerance", "100",
	    "--metrics-file", "/nonexistent/loadpulse.prom", "20", "20"}, 30000);
	EXPECT_TRUE(exited_with(r.status, 4)) << seen(r);
	std::string said = "cannot write the metrics to /nonexistent/loadpulse.prom";
	std::string::size_type at = r.err.find(said);
	EXPECT_NE(at, std::string::npos) << r.err;
	EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
}

// A run of one worker at a wide tolerance, serving its metrics at the port.
Child serving(int port, const std::string &for_s, const std::string &every_s)
{
	return Child(calibrator, {"loadpulse-calibrate", "--run", "--for", for_s, "--every", every_s, "--tolerance", "100",
	    "--json", "--metrics", "127.0.0.1:" + std::to_string(port), "100", "20"});
}

// The run's summary line, once its windows have ended.
std::optional<std::string> summary_of(Child &run)
{
	std::optional<std::string> line;
	while ((line = run.out_line(30000)) && line->find("\"summary\":true") == std::string::npos) {
	}
	return line;
}

// Its result read by a scrape, the run ends at once, where unread it would
// serve it a while.
void ended_by_a_scrape(Child &run, int port)
{
	EXPECT_NE(scrape(port).find("loadpulse_run_status"), std::string::npos);
	EXPECT_TRUE(exited_with(run.wait(5000), 0));
}

struct ClientCase {
	const char *label;
	std::string request;
	int pause_ms;      // between its bytes
	bool close_early;  // after sending
	const char *reply; // the status line's start, or empty where it is closed unanswered
};

const ClientCase client_cases[] = {
	{"another_path", "GET / HTTP/1.1\r\n\r\n", 0, false, "HTTP/1.1 404 "},
	{"another_method", "POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 0, false, "HTTP/1.1 405 "},
	{"not_http", "hello\r\n\r\n", 0, false, "HTTP/1.1 400 "},
	{"huge_request_line", "GET /" + std::string(9000, 'a'), 0, false, "HTTP/1.1 431 "},
	{"huge_whole_head", "GET /metrics HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 0, false, "HTTP/1.1 431 "},
	{"silent", "", 0, false, ""},
	{"never_ending", "GET /metrics HTTP/1.1\r\nX-Slow: " + std::string(100, 'a'), 100, false, ""},
	{"closed_mid_request", "GET /metr", 0, true, ""},
};

// One run serves them all at once: each is answered, or closed within the
// server's bound of 5 s a request; scrapes while they wait and after they
// are gone are answered; the run ends as it would have.
TEST(Metrics, BadClientsAreAnsweredOrClosedAndTheRunGoesOn)
{
	int port = free_port();
	ASSERT_GT(port, 0);
	Child run = serving(port, "12", "2");
	ASSERT_TRUE(run.out_line(15000).has_value());
	std::vector<Reply> replies(std::size(client_cases));
	std::vector<std::thread> clients;
	for (std::size_t i = 0; i < replies.size(); ++i)
		clients.emplace_back([&, i] {
			const ClientCase &c = client_cases[i];
			replies[i] = http(port, c.request, 8000, c.pause_ms, c.close_early);
		});
	EXPECT_FALSE(scrape(port).empty());
	for (std::thread &client : clients)
		client.join();
	EXPECT_FALSE(scrape(port).empty());
	for (std::size_t i = 0; i < replies.size(); ++i) {
		const ClientCase &c = client_cases[i];
		const Reply &r = replies[i];
		SCOPED_TRACE(c.label);
		EXPECT_TRUE(r.connected);
		if (!c.close_early) {
			EXPECT_TRUE(r.closed) << r.ms << " ms";
			EXPECT_EQ(r.text.rfind(c.reply, 0), 0U) << r.text.substr(0, 80);
			EXPECT_LT(r.ms, 8000);
		}
	}
	std::optional<std::string> summary = summary_of(run);
	ASSERT_TRUE(summary.has_value());
	EXPECT_NE(summary->find("\"held\":true"), std::string::npos) << *summary;
	ended_by_a_scrape(run, port);
}

// The files a process has open.
int open_files(pid_t pid)
{
	int count = 0;
	if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
		while (dirent *e = readdir(d))
			count += e->d_name[0] != '.';
		closedir(d);
	}
	return count;
}

// A crowd that fills every place the server has, and more, of clients that
// never send, stop mid-head, send a head too large, or never read their
// answer: scrapes are still answered at once, and when the crowd leaves
// the run holds the files it held before.  A scrape that had to wait behind
// one of them would wait its 5 s.
TEST(Metrics, ScrapesAreAnsweredThroughACrowdOfBadClients)
{
	int port = free_port();
	ASSERT_GT(port, 0);
	Child run = serving(port, "10", "2");
	ASSERT_TRUE(run.out_line(15000).has_value());
	ASSERT_FALSE(scrape(port).empty());
	int files = open_files(run.pid());

	const std::string heads[] = {"", "GET /metrics HTTP/1.1\r\nX-Slow: a", "GET /" + std::string(9000, 'a'),
	    "GET /metrics HTTP/1.1\r\n\r\n"};
	std::vector<int> crowd;
	for (int i = 0; i < 40; ++i) {
		for (const std::string &head : heads) {
			int fd = connect_to(port);
			ASSERT_GE(fd, 0);
			send(fd, head.data(), head.size(), MSG_NOSIGNAL);
			crowd.push_back(fd);
		}
	}
	for (int i = 0; i < 5; ++i) {
		long long start = now_ms();
		EXPECT_FALSE(scrape(port).empty()) << "scrape " << i;
		// Far below the 5 s a client may hold a place.
		EXPECT_LT(now_ms() - start, 2000) << "scrape " << i;
		int fd = connect_to(port);
		ASSERT_GE(fd, 0);
		crowd.push_back(fd);
	}
	for (int fd : crowd)
		close(fd);
	// Each that was still served is seen gone at the server's next wake.
	ASSERT_FALSE(scrape(port).empty());
	sleep_ms(200);
	EXPECT_EQ(open_files(run.pid()), files);
	ASSERT_TRUE(summary_of(run).has_value());
	ended_by_a_scrape(run, port);
}

} // namespace
