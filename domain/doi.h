// The DOI of a list row, and when two DOIs are the same.
//
// A row keeps its line byte for byte; what is sent to the mirror, named and
// compared is the DOI found in it by DoiOfLine.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "runtime/text.h"

// The DOI a line holds, or nullopt when it holds none:
//  1. a zero-width space (U+200B) or byte-order mark (U+FEFF) is removed
//     wherever it stands;
//  2. blanks (space, tab, U+00A0, U+3000) are trimmed at both ends;
//  3. one leading "doi:" or "doi" with the blanks after it (any letter
//     case), "http(s)://(dx.)doi.org/" (any case) or "info:doi/" is removed;
//     after a URL prefix, %XX escapes are decoded once (%00 stays), and
//     steps 1 and 2 done again on what they gave;
//  4. what remains is a DOI when it is "10.", digits (and dots, one digit at
//     least), "/", then at least one byte.
// DoiOfLine(" doi: 10.1000/ABC ") == "10.1000/ABC";
// DoiOfLine("https://doi.org/10.1000%2Fx") == "10.1000/x";
// DoiOfLine("# comment") == nullopt; DoiOfLine("") == nullopt.
// A DOI it gives, given to it again, comes back unchanged.
std::optional<Text> DoiOfLine(std::string_view line);

// Whether the line holds a DOI: DoiOfLine(line).has_value(), with no copy
// made for the common line (a bare DOI or "doi:" one, without invisible
// marks): for counting a million rows. HoldsDoi("doi: 10.1/x") == true.
bool HoldsDoi(std::string_view line);

// Whether a and b name the same DOI: equal bytes, ASCII letters compared
// without case (DOIs ignore case). SameDoi("10.1/ABC", "10.1/abc") == true.
bool SameDoi(std::string_view a, std::string_view b);

// Hash and equality for sets and maps keyed by DOI, by SameDoi's rule.
struct DoiHash {
  std::size_t operator()(std::string_view doi) const;
};
struct DoiEqual {
  bool operator()(std::string_view a, std::string_view b) const { return SameDoi(a, b); }
};

// Every DOI in a text of any form (a BibTeX or RIS file, a CSV or EndNote
// export, a reference list, a web page's text), in order of appearance, each
// once (SameDoi), each as DoiOfLine gives it. Found are: the value of a BibTeX
// "doi = {…}" or "doi = \"…\"" field (its "\_" and the like unescaped), a
// doi.org URL (decoded once, as DoiOfLine does), and a bare "10.NNNN/…" (at
// the start of a word) up to the first blank, quote, control byte, "</" or
// full-width punctuation; from the end of each, ".", ",", ";" and a closing
// bracket without its opening one (")", "]", "}", ">") are dropped.
// ExtractDois("see doi:10.1000/ABC. and (https://doi.org/10.1000%2Fabc)") == {"10.1000/ABC"}.
// ExtractDois("no DOI here") == {}.
TextList ExtractDois(std::string_view text);
