// Finding DOIs in text: the one rule of what a DOI is, where it begins and
// where it ends. A list line's DOI (DoiOfLine, domain/doi.h) is the first
// DOI found in the line; an import takes every one (domain/doi_import.h).
//
// A DOI is "10.", a registrant code of four digits or more with dotted
// sub-codes ("10.1000", "10.1000.10"), "/" and a suffix of one byte or more.
// Zero-width spaces (U+200B) and byte-order marks (U+FEFF) end nothing and
// are taken out. Found are:
// - a bare DOI at the start of a word (not after an ASCII letter or digit,
//   nor after "//", where it would be a host's address). It ends at a blank
//   (space, TAB, U+00A0, U+3000), a control byte, a quote (" or '), a "<"
//   that opens markup ("<br", "</", "<a ", "<p>"; the "<" of a SICI stays)
//   or full-width punctuation (、。《》“”‘’（），：；); then ".", ",", ";",
//   ":" and closing brackets without their opening one (")", "]", "}", ">")
//   at its end go, and a LaTeX escape ("\_", "\%", "\&", "\#", "\$", or one
//   in braces, "{\_}") stands for its character.
// - the DOIs in a URL: "http://" or "https://" (any host, which is never
//   searched), "doi.org/", "dx.doi.org/" and "www.doi.org/" without a scheme,
//   "urn:doi:" and "info:doi/". A URL ends where a bare DOI does and at a
//   closing bracket it did not open; its path up to "?" or "#", and each
//   value of its query, is decoded once (%XX, but %00) and searched for bare
//   DOIs (a publisher's "/doi/abs/10.1000/x" path included).
// - the DOIs in the value of a BibTeX field "doi = {…}" or "doi = \"…\"" on
//   one line, its braces taken out and its escapes undone.
// No DOI is longer than kMaxListLineBytes; a DOI found, searched again, is
// found as itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "runtime/text.h"

// Told each DOI found, in order (repeats included); false stops the search.
// The view is valid during the call.
using DoiSink = std::function<bool(std::string_view doi)>;

// Searches text for DOIs; returns false when onDoi stopped it.
// FindDois("see doi:10.1000/ABC. and (https://doi.org/10.1000%2Fabc?x=1)", f)
// calls f("10.1000/ABC"), then f("10.1000/abc").
bool FindDois(std::string_view text, const DoiSink& onDoi);

// FindDois over a text that arrives in pieces cut anywhere (a file read in
// chunks): finds what FindDois finds in the whole, holding no more than the
// line at hand. (A DOI never spans a line end; a line over 1 MiB is searched
// in parts cut after a blank or control byte, so at most 2 MiB is held.)
//
//   DoiScanner scanner(onDoi);
//   scanner.Feed("see 10.10");
//   scanner.Feed("00/x and more");
//   scanner.Finish();   // onDoi("10.1000/x"); the scanner may take a new text
class DoiScanner {
 public:
  explicit DoiScanner(DoiSink onDoi) : onDoi_(std::move(onDoi)) {}

  // Searches the next piece; false once onDoi has stopped the search.
  bool Feed(std::string_view text);
  // The text has ended: searches what is held. The next Feed starts a new
  // text.
  bool Finish();

 private:
  DoiSink onDoi_;
  Text held_;  // the part of a line not yet searched
  bool stopped_ = false;
};
