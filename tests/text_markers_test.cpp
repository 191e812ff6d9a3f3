#include <gtest/gtest.h>

#include <cstdint>

#include <optional>
#include <string>

#include "text/markers.h"
#include "text/replace_many.h"

namespace {

TEST(TextBetween, Table) {
  struct Case {
    const char *text, *left, *right;
    std::int64_t start;
    bool ignoreCase;
    const char* want;
  };
  const Case cases[] = {
      {"<a>b", "<", ">", 0, false, "a"},                      // left marker at the first byte
      {"x<>y", "<", ">", 0, false, ""},                       // right marker right after the left
      {">x<y", "<", ">", 0, false, ""},                       // right marker only in front
      {"x<", "<", ">", 0, false, ""},                         // left marker ends the text
      {"aXa", "aXa", "Xa", 0, false, ""},                     // right marker overlapping the left
      {"<1><2>", "<", ">", 0, false, "1"},                    // first left, first right after it
      {"<1<2>>", "<", ">", 0, false, "1<2"},
      {"<1><2>", "<", ">", 2, false, "2"},                    // left search from start
      {"k=\"v1\" w=\"v2\"", "#引号", "#引号", 0, false, "v1"},  // #引号 stands for a double quote
      {"k=\"v1\" w=\"v2\"", "#引号", "#引号", 5, false, " w="},
      {"a #引号x#引号 b", "#", "#", 0, false, "引号x"},          // the text itself is never rewritten
      {"ONCLICK=\"x\"", "onclick=#引号", "#引号", 0, true, "x"},
      {"ONCLICK=\"x\"", "onclick=#引号", "#引号", 0, false, ""},
      {"no markers", "<", ">", 0, false, ""},
      {"<a>", "", ">", 0, false, ""},                          // an empty marker is never found
      {"", "<", ">", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.left + " " + c.right);
    EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.ignoreCase), c.want);
  }
}

TEST(TextBefore, Table) {
  struct Case {
    const char *text, *sep;
    std::int64_t start;
    bool ignoreCase;
    const char* want;
  };
  const Case cases[] = {
      {"a: b: c", ": ", 0, false, "a"},
      {"a: b: c", ": ", -1, false, "a: b"},   // backward over the whole text
      {"a: b: c", ": ", 3, false, "a: b"},    // forward from between the two; front bytes included
      {"a: b: c", ": ", -4, false, "a"},      // searches the bytes before position 4
      {"a: b: c", ": ", -99, false, ""},
      {"a: b: c", ": ", INT64_MIN, false, ""},   // no negation overflows
      {"a: b: c", ": ", INT64_MIN + 1, false, ""},
      {": x", ": ", 0, false, ""},            // separator at the first byte
      {"abc", ": ", 0, false, ""},            // no separator
      {"Set-Cookie: a=1", ": ", 0, false, "Set-Cookie"},
      {"aXb", "x", 0, true, "a"},
      {"aXb", "x", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.start));
    EXPECT_EQ(TextBefore(c.text, c.sep, c.start, c.ignoreCase), c.want);
  }
}

TEST(ReplaceMany, Table) {
  struct Case {
    const char* text;
    ReplaceManyOptions o;
    const char* want;
  };
  const Case cases[] = {
      {"h\\/t\\/p onclick=\\\"x", {.search1 = "\\"}, "h/t/p onclick=\"x"},
      {"abab", {.search1 = "a", .replacement1 = "b", .search2 = "b", .replacement2 = "c"}, "cccc"},  // chained
      {"aAaA", {.search1 = "a", .replacement1 = "-"}, "----"},           // case ignored by default
      {"aAaA", {.caseSensitive = true, .search1 = "a", .replacement1 = "-"}, "-A-A"},
      {"a1a2b1b2", {.count = 1, .search1 = "a", .replacement1 = "x", .search2 = "b", .replacement2 = "y"},
       "x1a2y1b2"},                                                        // count applies per pair
      {"a1a2", {.count = 0, .search1 = "a", .replacement1 = "x"}, "a1a2"},
      {"a1a2", {.start = 2, .search1 = "a", .replacement1 = "x"}, "a1x2"},
      {"a1a2", {.start = -3, .search1 = "a", .replacement1 = "x"}, "x1x2"},
      {"abc", {}, "abc"},
      {"abc", {.search5 = "c", .replacement5 = "C"}, "abC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReplaceMany(c.text, c.o), c.want);
  }
}

}  // namespace
