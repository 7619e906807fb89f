// SPDX-License-Identifier: MIT
#include "server.hpp"

#include "clock.hpp"
#include "format.hpp"
#include "request.hpp"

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

// A scraper sends its request and reads its answer within this.
constexpr double client_s = 5;

// Erasing moves each later client down one place, so an index above i, or a reference from i on,
// no longer holds after this.
void drop(Server &s, std::size_t i)
{
	close(s.clients[i].fd);
	s.clients.erase(s.clients.begin() + static_cast<std::ptrdiff_t>(i));
}

// Sends what the socket takes now; false once the client is done with,
// answered or gone.
bool send_some(Client &c)
{
	while (!c.answer.empty()) {
		// MSG_NOSIGNAL makes a peer that has gone an error here, where SIGPIPE could end the whole
		// process.
		ssize_t n = send(c.fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		// A full socket keeps the client, with the unsent rest left in answer for the next
		// POLLOUT; other errors end it.
		if (n < 0)
			return errno == EAGAIN || errno == EWOULDBLOCK;
		c.answer.erase(0, static_cast<std::size_t>(n));
	}
	return false;
}

// Reads what has come; false once the client is done with.
bool read_some(Client &c, const std::function<std::string()> &body)
{
	char chunk[4096];
	ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
	if (n < 0)
		return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
	// The peer has closed its side before its head was whole, so there is nothing to answer.
	if (n == 0)
		return false;
	// At most 4096 bytes are added between two looks at the size, which bounds how far a request
	// can grow past most_request.
	c.request.append(chunk, static_cast<std::size_t>(n));
	Reply reply = reply_to(c.request);
	if (reply == Reply::more)
		return true;
	std::string text = reply == Reply::metrics ? body() : "";
	const char *headers = reply == Reply::metrics ? "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
	    : reply == Reply::not_allowed             ? "Allow: GET\r\n"
	                                              : "";
	// A non-empty answer is also the mark that this client is now written to, not read:
	// serve_until picks the poll event and the handler by it. A refusal has headers too, so it is
	// never empty.
	c.answer = format("HTTP/1.1 %s\r\n%sContent-Length: %zu\r\nConnection: close\r\n\r\n", status_line(reply), headers,
	               text.size()) + text;
	c.request = std::string();
	return send_some(c);
}

// Every client waiting in the listen queue taken at once, each read at
// once, as a scraper's request is often there with it.
void accept_all(Server &s, const std::function<std::string()> &body)
{
	for (;;) {
		// The listening socket does not block, so an empty queue fails here and ends the loop.
		int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd < 0)
			return;
		// Room is made before the new client goes in: the pollfd array in serve_until holds no
		// more than most_clients.
		if (s.clients.size() >= most_clients)
			drop(s, 0);
		s.clients.push_back(Client{fd, monotonic_s() + client_s, {}, {}});
		if (!read_some(s.clients.back(), body))
			drop(s, s.clients.size() - 1);
	}
}

} // namespace

Checked<Server> listen_at(const Listen &at)
{
	Server s;
	s.clients.reserve(most_clients);
	sockaddr_storage address{};
	socklen_t size = 0;
	// Every address: both families where the kernel has IPv6.
	bool v6 = at.v6 || at.host.empty();
	s.listen_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	// Only a request for every address falls back to IPv4; a named IPv6 address has no such
	// substitute.
	if (s.listen_fd < 0 && at.host.empty()) {
		v6 = false;
		s.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	}
	std::string name = at.v6 ? format("[%s]:%d", at.host.c_str(), at.port) : format("%s:%d", at.host.c_str(), at.port);
	if (s.listen_fd < 0)
		return {s, format("cannot listen at %s: %s", name.c_str(), std::strerror(errno))};
	int on = 1;
	int off = 0;
	// Lets a restarted run bind again while connections of the last one linger in TIME_WAIT.
	setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	if (v6) {
		auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
		a->sin6_family = AF_INET6;
		a->sin6_port = htons(static_cast<std::uint16_t>(at.port));
		a->sin6_addr = in6addr_any;
		// With IPV6_V6ONLY off, the one socket takes IPv4 clients as well.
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
	if (bind(s.listen_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(s.listen_fd, 128) != 0) {
		// The reason is put into words first, as the close that follows may change errno.
		std::string why = format("cannot listen at %s: %s", name.c_str(), std::strerror(errno));
		close_server(s);
		return {s, why};
	}
	return {s, {}};
}

std::string watch_signals(Server &s, const sigset_t &signals)
{
	s.signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
	return s.signal_fd < 0 ? format("cannot wait for signals beside the metrics: %s", std::strerror(errno)) : "";
}

void close_server(Server &s)
{
	while (!s.clients.empty())
		drop(s, 0);
	// Each descriptor goes back to -1, so that a second call closes nothing twice.
	for (int *fd : {&s.listen_fd, &s.signal_fd}) {
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
}

// Each turn drops the overdue, sleeps until something is due or ready, then takes a signal first,
// the known clients next and new ones last. Everything runs on the calling thread, body and done
// included.
int serve_until(Server &s, double until, const std::function<std::string()> &body, const std::function<bool()> &done)
{
	for (;;) {
		// Done once every answer made is sent.
		if (done && done() &&
		    std::none_of(s.clients.begin(), s.clients.end(), [](const Client &c) { return !c.answer.empty(); }))
			return 0;
		double now = monotonic_s();
		// The sleep ends at the earliest of until and the clients' deadlines: with until 10 s off
		// and a client due in 3 s, it lasts 3 s at most.
		double wake = until;
		for (std::size_t i = s.clients.size(); i-- > 0;) {
			if (now >= s.clients[i].deadline)
				drop(s, i);
			else
				wake = std::min(wake, s.clients[i].deadline);
		}
		if (now >= until)
			return 0;
		pollfd fds[2 + most_clients];
		// poll passes over a negative descriptor, so this works without watch_signals too.
		fds[0] = {s.signal_fd, POLLIN, 0};
		fds[1] = {s.listen_fd, POLLIN, 0};
		nfds_t count = 2;
		for (const Client &c : s.clients)
			fds[count++] = {c.fd, static_cast<short>(c.answer.empty() ? POLLIN : POLLOUT), 0};
		timespec timeout = timespec_of(std::max(0.0, wake - now));
		// An interrupted wait is no failure: nothing is marked ready, and the loop goes round
		// again.
		if (ppoll(fds, count, &timeout, nullptr) < 0 && errno != EINTR)
			return 0;
		if (fds[0].revents & POLLIN) {
			signalfd_siginfo info{};
			if (read(s.signal_fd, &info, sizeof info) == sizeof info)
				return static_cast<int>(info.ssi_signo);
		}
		// From the last, so that a drop moves none still to be looked at.
		for (std::size_t i = count - 2; i-- > 0;) {
			Client &c = s.clients[i];
			// Errors and hang-ups count as well as the event asked for: the recv or send that
			// follows then finds out and has the client dropped.
			if (fds[2 + i].revents == 0)
				continue;
			if (!(c.answer.empty() ? read_some(c, body) : send_some(c)))
				drop(s, i);
		}
		// New clients come last because accepting may drop the oldest, after which fds[2 + i]
		// would no longer belong to clients[i].
		if (fds[1].revents & POLLIN)
			accept_all(s, body);
	}
}
