// The download link in a mirror page.
#pragma once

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
