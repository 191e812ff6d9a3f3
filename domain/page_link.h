// The download link in a mirror page, and whether it is one to follow.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/text.h"

// What surrounds the link in the page's download button.
inline constexpr std::string_view kLinkLeftMarker = "onclick=\"location.href='";
inline constexpr std::string_view kLinkRightMarker = "?download=true'";

// The download link in a page body: the bytes up to the first NUL, every
// backslash removed, then the text between the two markers (exact case);
// "" when either marker is missing. No copy of the page is made.
// LinkFromPage("<a onclick=\"location.href='https:\\/\\/h\\/f.pdf?download=true'\">") == "https://h/f.pdf".
Text LinkFromPage(std::string_view body);

// Longest text between the markers that still counts as a link.
inline constexpr std::size_t kMaxLinkBytes = 8 * 1024;

// Why a link cut from a page is no link a row may keep: "" when it is one
// (http or https, or relative to the page: "/a.pdf", "//host/a.pdf");
// "链接协议不支持" for another scheme ("javascript:", "ftp:", "mailto:");
// "页面链接无效" for an empty link, one over kMaxLinkBytes or with a control
// byte, and one libcurl cannot read as a URL with a host ("http://").
// The one rule a row's link passed: a row holds a link only after it.
// LinkProblem("https://h/a.pdf") == ""; LinkProblem("ftp://h/a.pdf") == "链接协议不支持".
std::string_view LinkProblem(std::string_view link);
