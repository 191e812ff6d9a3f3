// A row's result only gets better: how answers rank, how a new one is taken
// into a row, and every request kept as an attempt.
//
// A row's result is its best answer, not its latest. A found link ranks
// first, then a definite "no" (no download button, an invalid link, HTTP 404
// or 410, a line that holds no DOI), then a passing failure (network, proxy,
// limit, human check, another HTTP error, a page too large, a stop), then
// nothing asked. A later answer replaces the row's result only when it ranks
// at least as high; one that ranks lower stays in the row as its last
// attempt, shown beside the result.
//
//   TakePageAnswer(row, "https://h/a.pdf", found);        // the row is found
//   TakePageAnswer(row, "", proxyError);                   // still found
//   RowDescription(row, now) == "找到链接（m:80）；最近一次：代理错误：…（12:03）"
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "domain/harvest_row.h"
#include "domain/outcome.h"
#include "runtime/text.h"

enum class AnswerRank : std::uint8_t { kNotAsked, kPassing, kDefinite, kFound };

// The rank of a page answer of kind, with the answer's HTTP status.
// RankOf(OutcomeKind::kHttpError, 404) == AnswerRank::kDefinite;
// RankOf(OutcomeKind::kHttpError, 503) == AnswerRank::kPassing.
AnswerRank RankOf(OutcomeKind kind, int status);
// The rank of the row's result: found while it holds a link (whatever its
// outcome says), else its outcome's (a found row without its link has
// nothing to stand on and ranks as not asked).
AnswerRank RankOfRow(const HarvestRow& row);

// What one request (a page or a file) gave, as the list file keeps it among
// the row's attempts.
struct Attempt {
  enum class Stage : std::uint8_t { kPage, kFile };
  Stage stage = Stage::kPage;
  std::chrono::system_clock::time_point at{};
  Text server = {};  // the host (and port) asked
  Text url = {};     // the URL asked
  int status = 0;    // the answer's HTTP status; 0 when none came
  int kind = 0;      // the OutcomeKind (pages) or FileKind (files)
  Text reason = {};
};
// The attempts the list file keeps per row: the newest.
inline constexpr int kKeptAttempts = 20;

// The attempt of a page request that gave outcome.
Attempt PageAttempt(const RowOutcome& outcome);
// The attempt of a file request to server that gave outcome, started at at.
Attempt FileAttempt(const FileOutcome& outcome, std::string_view server,
                    std::chrono::system_clock::time_point at);

// Takes a page's answer (its link, "" for none, and its outcome) into row by
// the rule above, and counts requests attempts more (0 for an answer taken
// from an earlier row of the same DOI, which asked nothing). True when the
// answer became the row's result.
bool TakePageAnswer(HarvestRow& row, std::string_view link, const RowOutcome& outcome, int requests = 1);

// The 说明 of a row: its result's reason with the mirror that gave it;
// when its last page attempt gave less, that attempt's reason and local time
// (HH:MM, with the date when not on now's day); and for a line holding more
// DOIs than the one it is asked by, MoreDoisNote (domain/doi.h). "" for a
// row not asked whose line holds one DOI.
//   "找到链接（127.0.0.1:8080）"
//   "找到链接（127.0.0.1:8080）；最近一次：代理错误：无法连接代理服务器（12:03）"
//   "找到链接（m:80）；本行另有 1 个 DOI，可用 导入参考文献 取全部"
Text RowDescription(const HarvestRow& row,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The last attempt's part alone, "代理错误：无法连接代理服务器（12:03）"; "" when the
// last attempt gave the row's result.
Text LastAttemptDescription(const HarvestRow& row,
                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
