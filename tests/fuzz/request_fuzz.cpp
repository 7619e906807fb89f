// SPDX-License-Identifier: MIT
// A request's head, as far as it has come: the reply is one of the five
// the responder has, and "more" only while the head may yet end.
#include "must.hpp"
#include "request.hpp"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string request = text_of(data, size);
	Reply reply = reply_to(request);
	if (reply == Reply::more) {
		MUST(request.size() <= most_request && request.find("\r\n\r\n") == std::string::npos);
		return 0;
	}
	const char *line = status_line(reply);
	bool known = false;
	for (const char *status : {"200 OK", "400 Bad Request", "404 Not Found", "405 Method Not Allowed",
	         "431 Request Header Fields Too Large"})
		known = known || std::strcmp(line, status) == 0;
	MUST(known);
	MUST(reply != Reply::metrics || request.rfind("GET /metrics", 0) == 0);
	return 0;
}
