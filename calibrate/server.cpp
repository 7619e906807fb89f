// SPDX-License-Identifier: MIT
#include "server.hpp"

#include "clock.hpp"
#include "format.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A request line and headers longer than this, or slower than this, are
// not a scraper's.
constexpr std::size_t most_request = 8192;
constexpr double request_s = 5;

// Does nothing to a client already gone, which close_server relies on. Clearing the request keeps
// one client's bytes from being read as the start of the next one's.
void close_client(Server &s)
{
	if (s.client_fd >= 0)
		close(s.client_fd);
	s.client_fd = -1;
	s.request.clear();
}

// Sends all of it, or as much as a second allows.
void send_all(int fd, const std::string &text)
{
	double deadline = monotonic_s() + 1;
	// The time is checked before each send and a poll lasts 100 ms at most, so a client that reads
	// nothing holds the run for about 1.1 s.
	for (std::size_t sent = 0; sent < text.size() && monotonic_s() < deadline;) {
		// With MSG_NOSIGNAL a client that hung up gives an error here, which ends the sending,
		// rather than a SIGPIPE that by default kills the run.
		ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
		if (n > 0) {
			sent += static_cast<std::size_t>(n);
		} else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
			pollfd p{fd, POLLOUT, 0};
			poll(&p, 1, 100);
		} else {
			return;
		}
	}
}

void respond(Server &s, const char *status, const std::string &headers, const std::string &body)
{
	// headers is empty or whole lines, each with its own \r\n, since Content-Length follows it
	// directly.
	send_all(s.client_fd, format("HTTP/1.1 %s\r\n%sContent-Length: %zu\r\nConnection: close\r\n\r\n", status,
	    headers.c_str(), body.size()) + body);
	close_client(s);
}

// The request so far: answered once its head is whole, or refused.
void answer(Server &s, const std::function<std::string()> &body)
{
	std::string::size_type end = s.request.find("\r\n\r\n");
	if (end == std::string::npos) {
		// Checked after each read of up to 4096 bytes, so a request never holds more than 8192 +
		// 4096 = 12288.
		if (s.request.size() > most_request)
			respond(s, "431 Request Header Fields Too Large", "", "");
		return;
	}
	std::string line = s.request.substr(0, s.request.find("\r\n"));
	std::string::size_type space = line.find(' ');
	std::string method = line.substr(0, space);
	// In "GET /metrics HTTP/1.1" the spaces are at 3 and 12, so the target is 12 - 3 - 1 = 8
	// characters long.
	std::string target = space == std::string::npos ? "" : line.substr(space + 1, line.find(' ', space + 1) - space - 1);
	// The search starts past the first space, so "GET HTTP/1.1", which has no target, gets 400.
	// body is called for a 200 alone.
	if (space == std::string::npos || line.find(" HTTP/1.", space + 1) == std::string::npos)
		respond(s, "400 Bad Request", "", "");
	else if (method != "GET")
		respond(s, "405 Method Not Allowed", "Allow: GET\r\n", "");
	else if (target != "/metrics" && target.rfind("/metrics?", 0) != 0)
		respond(s, "404 Not Found", "", "");
	else
		respond(s, "200 OK", "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n", body());
}

void read_client(Server &s, const std::function<std::string()> &body)
{
	char chunk[4096];
	ssize_t n = recv(s.client_fd, chunk, sizeof chunk, 0);
	// EAGAIN and EINTR keep the client for the next round; an end of input drops it unanswered.
	if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
		close_client(s);
		return;
	}
	if (n > 0) {
		s.request.append(chunk, static_cast<std::size_t>(n));
		answer(s, body);
	}
}

} // namespace

Checked<Server> listen_at(const Listen &at)
{
	Server s;
	sockaddr_storage address{};
	socklen_t size = 0;
	// Every address: both families where the kernel has IPv6.
	bool v6 = at.v6 || at.host.empty();
	s.listen_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	// Only an empty host falls back to IPv4; v6 is cleared so that the address built below matches
	// the socket's family.
	if (s.listen_fd < 0 && at.host.empty()) {
		v6 = false;
		s.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	}
	std::string name = at.v6 ? format("[%s]:%d", at.host.c_str(), at.port) : format("%s:%d", at.host.c_str(), at.port);
	if (s.listen_fd < 0)
		return {s, format("cannot listen at %s: %s", name.c_str(), std::strerror(errno))};
	int on = 1;
	int off = 0;
	setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	if (v6) {
		auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
		a->sin6_family = AF_INET6;
		a->sin6_port = htons(static_cast<std::uint16_t>(at.port));
		a->sin6_addr = in6addr_any;
		if (!at.host.empty())
			inet_pton(AF_INET6, at.host.c_str(), &a->sin6_addr);
		else
			setsockopt(s.listen_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
		size = sizeof *a;
	} else {
		auto *a = reinterpret_cast<sockaddr_in *>(&address);
		a->sin_family = AF_INET;
		a->sin_port = htons(static_cast<std::uint16_t>(at.port));
		a->sin_addr.s_addr = htonl(INADDR_ANY);
		if (!at.host.empty())
			inet_pton(AF_INET, at.host.c_str(), &a->sin_addr);
		size = sizeof *a;
	}
	if (bind(s.listen_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(s.listen_fd, 16) != 0) {
		// Worded before close_server, whose close calls may change errno.
		std::string why = format("cannot listen at %s: %s", name.c_str(), std::strerror(errno));
		close_server(s);
		return {s, why};
	}
	// Server has no destructor: the socket stays open until close_server.
	return {s, {}};
}

std::string watch_signals(Server &s, const sigset_t &signals)
{
	s.signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
	return s.signal_fd < 0 ? format("cannot wait for signals beside the metrics: %s", std::strerror(errno)) : "";
}

void close_server(Server &s)
{
	close_client(s);
	for (int *fd : {&s.listen_fd, &s.signal_fd}) {
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
}

// A request half read when this returns stays in s, and the next call goes on with it.
int serve_until(Server &s, double until, const std::function<std::string()> &body)
{
	for (;;) {
		double now = monotonic_s();
		if (s.client_fd >= 0 && now >= s.deadline)
			close_client(s);
		if (now >= until)
			return 0;
		// With until at 100 and the deadline at 97, it wakes at 97, drops the client and serves on
		// to 100.
		double wake = s.client_fd >= 0 ? std::min(until, s.deadline) : until;
		// While one client is served, the next waits in the backlog.
		pollfd fds[2] = {{s.signal_fd, POLLIN, 0}, {s.client_fd >= 0 ? s.client_fd : s.listen_fd, POLLIN, 0}};
		timespec timeout = timespec_of(std::max(0.0, wake - now));
		// After EINTR both revents are still 0, so the loop goes round and works out the wait
		// again.
		if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR)
			return 0;
		if (fds[0].revents & POLLIN) {
			signalfd_siginfo info{};
			if (read(s.signal_fd, &info, sizeof info) == sizeof info)
				return static_cast<int>(info.ssi_signo);
		}
		// POLLHUP and POLLERR come unasked; passed over, they would make the loop spin.
		if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		if (s.client_fd >= 0) {
			read_client(s, body);
		} else if (int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); fd >= 0) {
			s.client_fd = fd;
			// Set once, at the accept: sending byte by byte does not extend it.
			s.deadline = monotonic_s() + request_s;
		}
	}
}
