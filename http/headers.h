// Preparing the header block of a request.
//
// A header block is lines of "Name: value" separated by CR LF, with no CR LF
// after the last line. Whether a header is present is a substring search
// over the whole block: "X-Accept: 1" counts as an Accept line.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/text.h"

// The agent of a block that names none.
inline constexpr std::string_view kDefaultUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Each line's name (the text before its first ":") with its first byte and
// every byte after a "-" upper-cased when it is a lower-case ASCII letter;
// the rest of the line stays. Lines without ":" are dropped; no line left
// gives "".
// NormalizeHeaderNames("accept-language: zh\r\nbad\r\nX--y: 1") == "Accept-Language: zh\r\nX--Y: 1".
Text NormalizeHeaderNames(std::string_view block);

// The first byte upper-cased (a to z only). CapitalizeFirst("ab-c") == "Ab-c".
Text CapitalizeFirst(std::string_view word);

// Everything after the first ":", blanks trimmed; "" without a ":".
// TextAfterColon("A: b\r\nC: d") == "b\r\nC: d".
Text TextAfterColon(std::string_view text);

// The session's agent for a block: kDefaultUserAgent when no "User-Agent:"
// occurs (case ignored); else the trimmed value of the "User-Agent:" line as
// written; when that is empty (blank value, or the name spelt in other
// capitals), TextAfterColon of the whole block.
// ChooseUserAgent("User-Agent: x\r\nAccept: */*") == "x".
Text ChooseUserAgent(std::string_view block);

// The block with what a browser sends added where missing (case ignored), in
// this order: "Accept: */*", "Referer: " + url (its CR and LF bytes written
// %0D and %0A), "Accept-Language: zh-cn",
// and for method 1 (POST) "Content-Type: application/x-www-form-urlencoded".
// An empty block starts as "Accept: */*".
// CompleteHeaders("", "http://h/", 0) == "Accept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn".
Text CompleteHeaders(std::string_view block, std::string_view url, std::int32_t method);

// The block with the cookies as a Cookie line: after "\r\nCookie: ", or
// after "\r\n" alone when cookies already hold "Cookie:" (same case).
// Empty cookies leave the block as it is.
// AppendCookieHeader("A: 1", "a=1") == "A: 1\r\nCookie: a=1".
Text AppendCookieHeader(std::string_view block, std::string_view cookies);
