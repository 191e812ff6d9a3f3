// The status of an HTTP answer, read from its status line.
#pragma once

#include <string_view>

// The status code of the status line that begins headers: "HTTP/" and a
// version, a blank, then three digits from 100 up. 0 when headers begin
// with no such line.
// StatusOfHeaders("HTTP/1.1 503 Service Unavailable\r\n") == 503; StatusOfHeaders("ICY 200 OK") == 0.
int StatusOfHeaders(std::string_view headers);
