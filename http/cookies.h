// Cookie strings: the cookies a response set, and merging them with the
// cookies a request sent.
//
// A cookie string is cookie items ("name=value", the part of a Set-Cookie
// header before its first ";") joined by "; "; "" means no cookies. Names and
// items compare byte for byte, case significant.
#pragma once

#include <string_view>

#include "runtime/text.h"

// The items of all "Set-Cookie: " lines of a CR LF header block, in order.
// Only lines whose text before the first ": " is exactly "Set-Cookie" count
// ("set-cookie: a=1" and "Set-Cookie:a=1" do not). An empty item is kept.
// CaptureCookies("HTTP/1.1 200 OK\r\nSet-Cookie: theme=dark; path=/\r\nSet-Cookie: lang=en")
//   == "theme=dark; lang=en".
Text CaptureCookies(std::string_view responseHeaders);

// The server's items first, in its order, then the submitted items whose
// names it did not send; items ending in "=deleted" and exact repeats are
// dropped. Both arguments are in-out (null: empty, result discarded): each
// is trimmed first (a trailing ";" gets a space), and *submitCookies ends up
// holding the merged string, which is also returned.
// With submitted "a=1; b=2" and returned "b=3": "b=3; a=1".
Text MergeCookies(Text* submitCookies, Text* returnedCookies);

// The item's text before its first "=" (all of it without one), trimmed.
// CookieName(" a =1") == "a".
Text CookieName(std::string_view item);

// Whether some item has this name. HasCookieNamed({"a=1"}, "a") == true.
bool HasCookieNamed(const TextList& items, std::string_view name);
