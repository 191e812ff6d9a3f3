/*
 * Scans BibTeX text as a sequence of items identified by offsets. NextBibtexItem reads one item
 * starting at a position: an entry, a special item (@comment, @string, @preamble), or the plain
 * text up to the next '@'. BibtexItems calls it repeatedly so that the items tile the text end to
 * end. BibtexFields then walks an entry's name = value pairs between its key and its closing
 * delimiter, using PartEnd to step over braced, quoted or bare value parts joined by '#'. Items
 * and fields hold offsets into the text, and their key and names view it, so the text must outlive
 * them.
 */
#include "domain/bibtex.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Letters, digits and the few marks BibTeX takes in an item's type.
bool IsTypeByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// A field name ends where BibTeX's would: at a blank or a byte of its syntax.
bool IsNameByte(char c) {
  return !IsBlank(c) && c != '=' && c != ',' && c != '{' && c != '}' && c != '(' && c != ')' && c != '"' &&
         c != '#' && c != '%';
}

std::size_t SkipBlanks(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end && IsBlank(text[at])) ++at;
  return at;
}

// Only a is lowered, so b must be given in lower case. The lengths must also match, so "comments"
// is not "comment".
bool SameWord(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

// Text from from up to the next '@' after it (or the end).
BibtexItem TextUpToNextAt(std::string_view text, std::size_t from, std::size_t searchFrom) {
  // searchFrom lets a caller step past an '@' at from so that the item is not empty.
  const std::size_t at = text.find('@', searchFrom);
  return {.kind = BibtexItem::Kind::kText, .begin = from, .end = at == std::string_view::npos ? text.size() : at};
}

// One past a value part that starts at at ({…} or "…" or a bare word), or
// npos when it does not end before end.
std::size_t PartEnd(std::string_view text, std::size_t at, std::size_t end) {
  // A braced part starts at level 1 and ends at the '}' that brings it to 0; quotes inside it do
  // not end it. A quoted part starts at level 0, braces nest inside it, and a '"' at level 0 ends
  // it; a stray '}' below level 0 gives npos. For example, {a{b}c} ends one past its last brace.
  if (text[at] == '{' || text[at] == '"') {
    const char closer = text[at] == '{' ? '}' : '"';
    int level = text[at] == '{' ? 1 : 0;
    for (std::size_t i = at + 1; i < end; ++i) {
      if (text[i] == '{') {
        ++level;
      } else if (text[i] == '}') {
        if (--level == 0 && closer == '}') return i + 1;
        if (level < 0) return std::string_view::npos;
      } else if (text[i] == '"' && closer == '"' && level == 0) {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }
  std::size_t i = at;
  while (i < end && !IsBlank(text[i]) && text[i] != ',' && text[i] != '#' && text[i] != '}' && text[i] != ')') ++i;
  // An empty bare word, such as a value starting at ',', gives npos.
  return i > at ? i : std::string_view::npos;
}

}  // namespace

std::optional<BibtexItem> NextBibtexItem(std::string_view text, std::size_t from, bool whole) {
  if (from >= text.size()) return std::nullopt;
  // BibTeX skips everything up to an '@'; a text with no '@' yet is text
  // as far as it goes.
  if (text[from] != '@') return TextUpToNextAt(text, from, from);
  std::size_t i = from + 1;
  i = SkipBlanks(text, i, text.size());
  const std::size_t typeBegin = i;
  while (i < text.size() && IsTypeByte(text[i])) ++i;
  const std::string_view type = text.substr(typeBegin, i - typeBegin);
  i = SkipBlanks(text, i, text.size());
  // With whole false, running out of text returns nullopt so a caller can wait for more input;
  // with whole true, the rest becomes text.
  if (i >= text.size()) {
    if (!whole) return std::nullopt;
    return BibtexItem{.kind = BibtexItem::Kind::kText, .begin = from, .end = text.size()};
  }
  const char opener = text[i];
  // An '@' with no type or no '{'/'(' after it is plain text. The search resumes at from + 1 so
  // this '@' does not end its own item at zero length.
  if (type.empty() || (opener != '{' && opener != '(')) return TextUpToNextAt(text, from, from + 1);
  const bool comment = SameWord(type, "comment");
  const bool special = comment || SameWord(type, "string") || SameWord(type, "preamble");
  int level = 0;
  bool quoted = false;
  std::size_t close = std::string_view::npos;
  // Braces nest throughout. A '}' at level 0 closes a '{' item even inside quotes, while ')'
  // closes a '(' item only at level 0 outside quotes. Quotes toggle only at level 0, and never in
  // @comment.
  for (std::size_t j = i + 1; j < text.size() && close == std::string_view::npos; ++j) {
    const char c = text[j];
    if (c == '{') {
      ++level;
    } else if (c == '}') {
      if (level == 0 && opener == '{') close = j;
      if (level > 0) --level;
    } else if (c == ')' && opener == '(' && level == 0 && !quoted) {
      close = j;
    } else if (c == '"' && level == 0 && !comment) {
      quoted = !quoted;
    }
  }
  // An unclosed item is treated like text running out after the type.
  if (close == std::string_view::npos) {
    if (!whole) return std::nullopt;
    return BibtexItem{.kind = BibtexItem::Kind::kText, .begin = from, .end = text.size()};
  }
  BibtexItem item{.kind = special ? BibtexItem::Kind::kSpecial : BibtexItem::Kind::kEntry,
                  .begin = from,
                  .end = close + 1,
                  .close = close};
  if (!special) {
    // The key runs from after the opener to the first comma or blank, so it may be empty.
    const std::size_t keyBegin = SkipBlanks(text, i + 1, close);
    std::size_t keyEnd = keyBegin;
    while (keyEnd < close && text[keyEnd] != ',' && !IsBlank(text[keyEnd])) ++keyEnd;
    item.key = text.substr(keyBegin, keyEnd - keyBegin);
  }
  return item;
}

std::vector<BibtexItem> BibtexItems(std::string_view text) {
  std::vector<BibtexItem> items;
  // With whole true, every call for at < size returns an item ending past at, so dereferencing is
  // sound and the loop always advances.
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<BibtexItem> item = NextBibtexItem(text, at, true);
    items.push_back(*item);
    at = item->end;
  }
  return items;
}

std::vector<BibtexField> BibtexFields(std::string_view text, const BibtexItem& entry) {
  std::vector<BibtexField> fields;
  if (entry.kind != BibtexItem::Kind::kEntry) return fields;
  const std::size_t end = entry.close;
  // Fields start after the first comma past the key. The key's offset is taken from its pointer,
  // so entry must come from this same text.
  std::size_t i = text.find(',', entry.key.data() - text.data() + entry.key.size());
  if (i == std::string_view::npos || i >= end) return fields;
  for (;;) {
    i = SkipBlanks(text, i + 1, end);
    if (i >= end) break;
    const std::size_t nameBegin = i;
    while (i < end && IsNameByte(text[i])) ++i;
    const std::string_view name = text.substr(nameBegin, i - nameBegin);
    i = SkipBlanks(text, i, end);
    // A malformed field ends the scan; fields already read are kept.
    if (name.empty() || i >= end || text[i] != '=') break;
    i = SkipBlanks(text, i + 1, end);
    const std::size_t valueBegin = i;
    std::size_t valueEnd = std::string_view::npos;
    while (i < end) {
      const std::size_t partEnd = PartEnd(text, i, end);
      if (partEnd == std::string_view::npos) break;
      valueEnd = partEnd;
      i = SkipBlanks(text, partEnd, end);
      // A '#' joins another part into the same value, so valueEnd extends over every joined part.
      if (i >= end || text[i] != '#') break;
      i = SkipBlanks(text, i + 1, end);
    }
    if (valueEnd == std::string_view::npos) break;
    fields.push_back({.name = name, .valueBegin = valueBegin, .valueEnd = valueEnd});
    // Fields are separated by commas; a trailing comma before the close ends the scan at the check
    // above.
    if (i >= end || text[i] != ',') break;
  }
  return fields;
}
