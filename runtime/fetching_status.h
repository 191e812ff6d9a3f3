// What a row's link cell shows while the row's page is being requested.
#pragma once

#include <string_view>

// A status, never a link: no export, report, download or stored result
// takes it for one.
inline constexpr std::string_view kFetchingStatus = "正在获取中";
