// The DOI of a list row, and when two DOIs are the same.
//
// A row keeps its line byte for byte; what is sent to the mirror, named and
// compared is the DOI found in it by DoiOfLine.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "runtime/text.h"

// The DOI a line holds: the first DOI FindDois (domain/doi_finder.h) finds
// in it, so that a line and the same text imported always agree; nullopt
// when it holds none, and for a line over kMaxListLineBytes (text/lines.h).
// DoiOfLine(" doi: 10.1000/ABC. ") == "10.1000/ABC";
// DoiOfLine("https://doi.org/10.1000%2Fx?utm_source=y") == "10.1000/x";
// DoiOfLine("10.1021/ja01577a030 10.1021/ci025584y") == "10.1021/ja01577a030";
// DoiOfLine("# comment") == nullopt; DoiOfLine("10.1/x") == nullopt.
// A DOI it gives, given to it again, comes back unchanged.
std::optional<Text> DoiOfLine(std::string_view line);

// Whether the line holds a DOI: DoiOfLine(line).has_value(), with no copy
// made: for counting a million rows. HoldsDoi("doi: 10.1000/x") == true.
bool HoldsDoi(std::string_view line);

// How many DOIs the line holds, each once (SameDoi); 0 for a line over
// kMaxListLineBytes. CountLineDois("10.1000/a, 10.1000/b and 10.1000/A") == 2.
std::size_t CountLineDois(std::string_view line);

// What a row's 说明 adds for a line holding more DOIs than the one it is
// asked by: "本行另有 k 个 DOI，可用 导入参考文献 取全部"; "" for any other line.
Text MoreDoisNote(std::string_view line);

// Whether a and b name the same DOI: equal bytes, ASCII letters compared
// without case (DOIs ignore case). SameDoi("10.1000/ABC", "10.1000/abc") == true.
bool SameDoi(std::string_view a, std::string_view b);

// Hash and equality for sets and maps keyed by DOI, by SameDoi's rule.
struct DoiHash {
  std::size_t operator()(std::string_view doi) const;
};
struct DoiEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameDoi(a, b); }
};
