// The items of a BibTeX text, with their places, for finding each entry's
// DOIs and writing a field into an entry with every other byte kept.
//
// A BibTeX text is entries (@article{key, field = {…}, …}), the special
// items @comment, @string and @preamble, and text between them, which
// BibTeX ignores. An item's end is found as BibTeX finds it: braces
// balanced, a "…" value ending at its closing quote only outside braces,
// an entry opened by ( closed by ). Nothing is unescaped or changed.
//
//   NextBibtexItem("% refs\n@article{smith2020, doi = {10.1000/x}}", 0, true)
//     == {.kind = kText, .end = 7}
//   NextBibtexItem(same, 7, true)
//     == {.kind = kEntry, .begin = 7, .end = 44, .key = "smith2020", .close = 43}
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

struct BibtexItem {
  enum class Kind { kText, kEntry, kSpecial };
  Kind kind = Kind::kText;
  std::size_t begin = 0;
  std::size_t end = 0;         // one past the item's last byte
  std::string_view key = {};   // an entry's key, in the text
  std::size_t close = 0;       // an entry's closing } or ), in the text
};

// The item that starts at from. nullopt when the text ends first and is
// not whole (more of it may come); in a whole text an item never closed is
// text up to the end.
std::optional<BibtexItem> NextBibtexItem(std::string_view text, std::size_t from, bool whole);

// Every item of a whole text, in order, covering it.
std::vector<BibtexItem> BibtexItems(std::string_view text);

// One field of an entry: its name and its value as written (braces or
// quotes included, "#" joins kept).
struct BibtexField {
  std::string_view name;
  std::size_t valueBegin = 0;
  std::size_t valueEnd = 0;
};

// The fields of the entry, in order; stops at the first byte that is no
// field (a malformed entry keeps the fields before it).
std::vector<BibtexField> BibtexFields(std::string_view text, const BibtexItem& entry);
