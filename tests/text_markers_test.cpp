#include <gtest/gtest.h>

#include <cstdint>

#include <optional>
#include <string>

#include "text/markers.h"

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

}  // namespace
