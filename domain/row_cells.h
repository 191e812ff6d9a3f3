// What the window shows of a row: one function from a row, as the list file
// keeps it, to the text of each of its four columns. The table model and a
// list restored at start both show rows through it, so a cell never says
// anything the row does not hold.
//
//   RowCellText(row, kLinkColumn, /*fetching=*/true) == "正在获取中"
//   RowCellText(row, kOutcomeColumn, false) == "找到链接（127.0.0.1:8080）"
#pragma once

#include <chrono>
#include <string_view>

#include "domain/harvest_row.h"
#include "runtime/text.h"

// The columns: the row's line ("DOI"), its link ("下载链接"), its outcome
// ("说明") and what became of its file ("文件").
inline constexpr int kDoiColumn = 0;
inline constexpr int kLinkColumn = 1;
inline constexpr int kOutcomeColumn = 2;
inline constexpr int kFileColumn = 3;
inline constexpr int kRowColumnCount = 4;

// What the link cell shows while the row's page is being asked: a state of
// the job's, never a link, and never kept in a row.
inline constexpr std::string_view kFetchingStatus = "正在获取中";

// The text of a row's cell in column; fetching: the job is asking the row's
// page now. "" for a column out of range.
Text RowCellText(const HarvestRow& row, int column, bool fetching,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
