// SPDX-License-Identifier: MIT
// A request's head, as far as it has come, read into the reply it calls
// for: the metrics, a refusal, or more bytes to wait for.
#ifndef LOADPULSE_CALIBRATE_REQUEST_HPP
#define LOADPULSE_CALIBRATE_REQUEST_HPP

#include <cstddef>
#include <string>

enum class Reply { more, metrics, bad_request, not_found, not_allowed, too_large };

// A request line and headers longer than this are not a scraper's.
constexpr std::size_t most_request = 8192;

Reply reply_to(const std::string &request);
// "200 OK", and the like.
const char *status_line(Reply reply);

#endif
