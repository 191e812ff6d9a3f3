// The link collection run, started by the menu item "采链接".
#pragma once

#include <string_view>

class ListModel;

// What a row's link cell shows while the run requests its page. It is a
// status, never a link: the export treats such a row as not collected.
inline constexpr std::string_view kFetchingStatus = "正在获取中";

// Runs the collection over the rows of list. Does nothing yet.
void OnCollectLinks(ListModel& list);
