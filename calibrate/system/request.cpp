// SPDX-License-Identifier: MIT
#include "request.hpp"

Reply reply_to(const std::string &request)
{
	// The whole text so far is judged afresh on each call, so a head may arrive in pieces.
	std::string::size_type end = request.find("\r\n\r\n");
	if (end == std::string::npos)
		return request.size() > most_request ? Reply::too_large : Reply::more;
	if (end + 4 > most_request)
		return Reply::too_large;
	std::string line = request.substr(0, request.find("\r\n"));
	// For "GET /metrics HTTP/1.1" the spaces are at 3 and 12, so the target is 12 - 3 - 1 = 8
	// characters from 4.
	std::string::size_type space = line.find(' ');
	if (space == std::string::npos || line.find(" HTTP/1.", space + 1) == std::string::npos)
		return Reply::bad_request;
	std::string method = line.substr(0, space);
	std::string target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
	if (method != "GET")
		return Reply::not_allowed;
	// A query is let through unread: "/metrics?x=1" passes, "/metricsx" does not.
	if (target != "/metrics" && target.rfind("/metrics?", 0) != 0)
		return Reply::not_found;
	return Reply::metrics;
}

const char *status_line(Reply reply)
{
	switch (reply) {
	case Reply::metrics:
		return "200 OK";
	case Reply::not_found:
		return "404 Not Found";
	case Reply::not_allowed:
		return "405 Method Not Allowed";
	case Reply::too_large:
		return "431 Request Header Fields Too Large";
	case Reply::bad_request:
	// No final reply is more; it shares 400 only so that every value has a line.
	case Reply::more:
		break;
	}
	return "400 Bad Request";
}
