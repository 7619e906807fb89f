// SPDX-License-Identifier: MIT
// A responder for GET /metrics and nothing else, served from the run's one
// wait: a few clients at once, each bounded in size and in time, none ever
// waited for, so that no client can stall a scrape, the measurement or the
// end.
#ifndef LOADPULSE_CALIBRATE_SERVER_HPP
#define LOADPULSE_CALIBRATE_SERVER_HPP

#include "checked.hpp"

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Where --metrics listens: a numeric address, or every one.
struct Listen {
	std::string host; // "1.2.3.4" or "::1", empty for every address
	bool v6 = false;
	int port = 0;     // 0: not asked
};

// Clients served at once: where one more comes, the oldest is dropped.
constexpr std::size_t most_clients = 16;

struct Client {
	int fd = -1;
	double deadline = 0;  // monotonic: by then answered, or dropped
	std::string request;  // read so far
	std::string answer;   // once the request is whole, what is left of it to send
};

struct Server {
	int listen_fd = -1;
	int signal_fd = -1; // the signals the run waits for, as a file to poll
	std::vector<Client> clients; // the oldest first
};

// Listens at the address, or says why it cannot.
Checked<Server> listen_at(const Listen &at);
// The signals that end a wait, blocked, read as a file; or why not.
std::string watch_signals(Server &server, const sigset_t &signals);
void close_server(Server &server);
// Serves until the monotonic time until, a signal of the set, or done
// says so, whichever comes first: the signal, or 0.  body makes the
// metrics text.
int serve_until(Server &server, double until, const std::function<std::string()> &body,
    const std::function<bool()> &done = {});

#endif
