// What a row's link cell shows while the row's page is being requested.
#pragma once

#include <string_view>

// A status, never a link: no export, report, download or stored result
// takes it for one.
inline constexpr std::string_view kFetchingStatus = "正在获取中";

// Whether a link cell holds a link: not empty and not kFetchingStatus. A page
// gives a row a link only when it is one a browser could follow (LinkProblem,
// domain/page_link.h); everything that takes a row's link asks here.
// CellHoldsLink("https://h/a.pdf") == true; CellHoldsLink(kFetchingStatus) == false.
inline bool CellHoldsLink(std::string_view cell) { return !cell.empty() && cell != kFetchingStatus; }
