// SPDX-License-Identifier: MIT
#include "http.hpp"

#include "child.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Speaks raw TCP to the loopback address for the tests. http() connects through connect_to(),
// sends the bytes given, then collects the answer until the server closes or the time runs out;
// scrape() builds on it and keeps the body of a 200. free_port() binds to port 0, so that the
// kernel picks a port, and reads back which.
sockaddr_in loopback(int port)
{
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(static_cast<std::uint16_t>(port));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return a;
}

} // namespace

int connect_to(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a = loopback(port);
	if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
		return fd;
	if (fd >= 0)
		close(fd);
	return -1;
}

Reply http(int port, const std::string &request, int timeout_ms, int pause_ms, bool close_early)
{
	Reply r;
	long long start = now_ms();
	int fd = connect_to(port);
	r.connected = fd >= 0;
	if (!r.connected)
		return r;
	if (pause_ms == 0) {
		send(fd, request.data(), request.size(), MSG_NOSIGNAL);
	} else {
		for (char c : request) {
			// A failed send ends only the sending: what the server answered before it closed may
			// still be read below.
			if (send(fd, &c, 1, MSG_NOSIGNAL) != 1)
				break;
			sleep_ms(pause_ms);
		}
	}
	// Returns with closed false and ms 0, as nothing was read.
	if (close_early) {
		close(fd);
		return r;
	}
	for (;;) {
		// Counted from before the connect, so slow sending uses it up: of 8000 ms, 3000 spent
		// sending leave 5000.
		long long left = start + timeout_ms - now_ms();
		pollfd p{fd, POLLIN, 0};
		if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
			break;
		char chunk[4096];
		ssize_t n = recv(fd, chunk, sizeof chunk, 0);
		if (n <= 0) {
			// An orderly end (0) and an error such as a reset (-1) both count as closed.
			r.closed = true;
			break;
		}
		r.text.append(chunk, static_cast<std::size_t>(n));
	}
	r.ms = now_ms() - start;
	close(fd);
	return r;
}

std::string scrape(int port)
{
	Reply r = http(port, "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
	std::string::size_type body = r.text.find("\r\n\r\n");
	if (r.text.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos)
		return {};
	return r.text.substr(body + 4);
}

int free_port()
{
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in a = loopback(0);
	socklen_t size = sizeof a;
	int port = -1;
	if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
	    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
		port = ntohs(a.sin_port);
	close(fd);
	return port;
}
