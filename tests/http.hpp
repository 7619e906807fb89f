// SPDX-License-Identifier: MIT
// The tests' HTTP client: raw bytes to 127.0.0.1:PORT, and what came back.
#ifndef LOADPULSE_TESTS_HTTP_HPP
#define LOADPULSE_TESTS_HTTP_HPP

#include <string>

struct Reply {
	bool connected = false;
	bool closed = false;   // by the server, within the time allowed
	std::string text;      // all it sent
	long long ms = 0;      // from connecting to the close
};

// Sends request (of pause_ms between its bytes where asked), then reads
// until the server closes or timeout_ms has passed; closes mid-way, after
// the request, where close_early.
Reply http(int port, const std::string &request, int timeout_ms = 10000, int pause_ms = 0, bool close_early = false);
// A socket connected to 127.0.0.1:PORT, or -1.
int connect_to(int port);
// The body of GET /metrics, or empty.
std::string scrape(int port);
// A port on 127.0.0.1 that nothing listens on now.
int free_port();

#endif
