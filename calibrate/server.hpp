// SPDX-License-Identifier: MIT
// A responder for GET /metrics and nothing else, served from the run's own
// waits: one client at a time, each request bounded in size and in time, so
// that a stuck scraper can stall neither the measurement nor the end.
#ifndef LOADPULSE_CALIBRATE_SERVER_HPP
#define LOADPULSE_CALIBRATE_SERVER_HPP

#include "checked.hpp"

#include <csignal>
#include <functional>
#include <string>

// Where --metrics listens: a numeric address, or every one.
struct Listen {
	std::string host; // "1.2.3.4" or "::1", empty for every address
	bool v6 = false;
	int port = 0;     // 0: not asked
};

struct Server {
	int listen_fd = -1;
	int signal_fd = -1; // the signals the run waits for, as a file to poll
	int client_fd = -1;
	std::string request;
	double deadline = 0; // for the client now served
};

// Listens at the address, or says why it cannot.
Checked<Server> listen_at(const Listen &at);
// The signals that end a wait, blocked, read as a file; or why not.
std::string watch_signals(Server &server, const sigset_t &signals);
void close_server(Server &server);
// Serves until the monotonic time until or a signal of the set, whichever
// comes first: the signal, or 0.  body makes the metrics text.
int serve_until(Server &server, double until, const std::function<std::string()> &body);

#endif
