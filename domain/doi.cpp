#include "domain/doi.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "domain/doi_finder.h"
#include "text/lines.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<Text> DoiOfLine(std::string_view line) {
  std::optional<Text> doi;
  if (line.size() > kMaxListLineBytes) return doi;
  FindDois(line, [&doi](std::string_view found) {
    doi.emplace(found);
    return false;
  });
  return doi;
}

bool HoldsDoi(std::string_view line) {
  return line.size() <= kMaxListLineBytes && !FindDois(line, [](std::string_view) { return false; });
}

std::size_t CountLineDois(std::string_view line) {
  if (line.size() > kMaxListLineBytes) return 0;
  // A line holds few DOIs, most one: its first is kept on the stack, and a
  // list beats a set until it grows.
  std::array<char, 128> firstBytes{};
  std::size_t firstSize = 0;
  std::vector<Text> more;
  std::unordered_set<Text, DoiHash, DoiEqual> many;
  FindDois(line, [&](std::string_view found) {
    if (firstSize == 0 && more.empty() && found.size() <= firstBytes.size()) {
      firstSize = found.copy(firstBytes.data(), firstBytes.size());
      return true;
    }
    const auto same = [found](std::string_view doi) { return SameDoi(doi, found); };
    if (same(std::string_view(firstBytes.data(), firstSize)) || std::any_of(more.begin(), more.end(), same)) return true;
    if (more.size() < 8) {
      more.emplace_back(found);
    } else {
      many.emplace(found);
    }
    return true;
  });
  return (firstSize > 0 ? 1 : 0) + more.size() + many.size();
}

Text MoreDoisNote(std::string_view line) {
  // Most lines hold one "10." at most and nothing that could spell another
  // (an escape, a brace): they are told at once, without a search, as a
  // report of a million rows asks this of every row.
  std::size_t starts = 0;
  for (std::size_t at = line.find("10."); at != std::string_view::npos && starts < 2; at = line.find("10.", at + 3)) {
    ++starts;
  }
  if (starts < 2 && line.find_first_of("%{\\") == std::string_view::npos) return {};
  const std::size_t dois = CountLineDois(line);
  if (dois < 2) return {};
  return ConcatTexts("本行另有 ", std::to_string(dois - 1), " 个 DOI，可用 导入参考文献 取全部");
}

bool SameDoi(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::size_t DoiHash::operator()(std::string_view doi) const {
  // FNV-1a over the lower-cased bytes: equal under SameDoi, equal hash.
  std::size_t hash = 14695981039346656037ull;
  for (const char c : doi) {
    hash ^= static_cast<unsigned char>(Lower(c));
    hash *= 1099511628211ull;
  }
  return hash;
}
