#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/text.h"

namespace {

using std::nullopt;

TEST(TextCuts, LeftRightMid) {
  struct Case {
    const char* t;
    std::int64_t a, b;
    const char *left, *right, *mid;  // Left(t,a), Right(t,a), Mid(t,a,b)
  };
  const Case cases[] = {
      {"abcdef", 2, 3, "ab", "ef", "bcd"},
      {"abcdef", 0, 0, "", "", ""},
      {"abcdef", -3, 2, "", "", "ab"},   // left/right n <= 0 give ""; Mid start -3 counts as 1
      {"abcdef", 9, 9, "abcdef", "abcdef", ""},  // n past the end gives t; start past the end gives ""
      {"abcdef", 6, 5, "abcdef", "abcdef", "f"},  // Mid cut at the end
      {"", 1, 1, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.t) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(LeftText(c.t, c.a), c.left);
    EXPECT_EQ(RightText(c.t, c.a), c.right);
    EXPECT_EQ(MidText(c.t, c.a, c.b), c.mid);
  }
  EXPECT_EQ(MidText("abcdef", 3, 0), "");
  EXPECT_EQ(TextLength("中文"), 6);
}

// One search: text, search text, start, ignoreCase, the position wanted.
struct FindCase {
  const char *t, *s;
  std::optional<std::int64_t> start;
  bool ignoreCase;
  std::int64_t want;
};

TEST(FindText, ForwardTable) {
  const FindCase cases[] = {
      {"abcabc", "c", nullopt, false, 3},
      {"abcabc", "c", 4, false, 6},
      {"abcabc", "c", 3, false, 3},     // at start counts
      {"abcabc", "c", 0, false, 3},     // below 1: 1
      {"abcabc", "c", -5, false, 3},
      {"abcabc", "c", 7, false, -1},    // past the end
      {"abcabc", "x", nullopt, false, -1},
      {"abcabc", "", nullopt, false, -1},  // empty search text is never found
      {"", "", nullopt, false, -1},
      {"", "a", nullopt, false, -1},
      {"abcABC", "ABC", nullopt, false, 4},
      {"abcABC", "Bc", nullopt, true, 2},
      {"abcABC", "Bc", 3, true, 5},
      {"xxONCLICK=", "onclick=", nullopt, true, 3},
      {"xxONCLICK=", "onclick=", nullopt, false, -1},
      {"aaab", "aab", nullopt, true, 2},  // a failed candidate must not skip the real match
      {"a\\b", "\\", nullopt, true, 2},   // no letters: plain search either way
      {"Straße STRASSE", "strasse", nullopt, true, 9},  // only ASCII letters fold
      {"ÄÖ äö", "äö", nullopt, true, 6},
      {"abc", "abcd", nullopt, false, -1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.t) + " / " + c.s);
    EXPECT_EQ(FindText(c.t, c.s, c.start, c.ignoreCase), c.want);
  }
}

TEST(FindText, BackwardTable) {
  const FindCase cases[] = {
      {"abcabc", "bc", nullopt, false, 5},
      {"abcabc", "bc", 7, false, 5},   // one past the end: the whole text
      {"abcabc", "bc", 99, false, 5},
      {"abcabc", "bc", 6, false, 2},   // must lie wholly before position 6
      {"abcabc", "bc", 4, false, 2},
      {"abcabc", "bc", 3, false, -1},
      {"abcabc", "bc", 0, false, -1},  // below 1 finds nothing
      {"abcabc", "", nullopt, false, -1},
      {"abcABC", "bc", nullopt, true, 5},
      {"abcABC", "bc", nullopt, false, 2},
      {"a:b:c", ":", nullopt, false, 4},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.t) + " / " + c.s);
    EXPECT_EQ(FindTextBackward(c.t, c.s, c.start, c.ignoreCase), c.want);
  }
}

TEST(ReplaceText, Table) {
  struct Case {
    const char *t, *s;
    ReplaceTextOptions o;
    const char* want;
  };
  const Case cases[] = {
      {"a\\/b\\/c", "\\", {}, "a/b/c"},
      {"aXaXa", "x", {.replacement = "-", .caseSensitive = false}, "a-a-a"},
      {"aXaXa", "x", {.replacement = "-"}, "aXaXa"},
      {"aXaXa", "X", {.replacement = "-", .count = 1}, "a-aXa"},
      {"aXaXa", "X", {.replacement = "-", .count = 0}, "aXaXa"},
      {"aXaXa", "X", {.replacement = "-", .count = -2}, "aXaXa"},
      {"aXaXa", "X", {.replacement = "-", .start = 3}, "aXa-a"},  // bytes before start kept
      {"aXaXa", "X", {.replacement = "-", .start = -4}, "a-a-a"},
      {"aXaXa", "X", {.replacement = "-", .start = 6}, "aXaXa"},  // past the end
      {"aaaa", "aa", {.replacement = "b"}, "bb"},                  // no overlap, left to right
      {"abc", "", {.replacement = "x"}, "abc"},                     // empty s: unchanged
      {"abab", "ab", {.replacement = "abab"}, "abababab"},         // replacements are not searched again
      {"", "a", {}, ""},
      {"xAbxab", "ab", {.caseSensitive = false}, "xx"},  // the replacement omitted, several bytes sought
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.t) + " / " + c.s);
    EXPECT_EQ(ReplaceText(c.t, c.s, c.o), c.want);
  }
}

TEST(TextCase, UpperLowerTrimBlank) {
  EXPECT_EQ(ToUpper("doi:10.1000/äbc"), "DOI:10.1000/äBC");
  EXPECT_EQ(ToLower("HTTP://Server1:81/ÄB"), "http://server1:81/Äb");
  EXPECT_EQ(TrimBlanks("  a b \t"), "a b");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks("\r\na\r\n"), "\r\na\r\n");  // only spaces and tabs are blanks
  EXPECT_EQ(BlankText(3), "   ");
  EXPECT_EQ(BlankText(-1), "");
}

TEST(SplitText, Table) {
  struct Case {
    std::string t;
    const char* sep;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a\r\nb\r\nc", "\r\n", {"a", "b", "c"}},
      {"a\r\nb\r\n", "\r\n", {"a", "b"}},             // no trailing empty piece
      {"a\r\n\r\nb", "\r\n", {"a", "", "b"}},         // empty piece between separators kept
      {"\r\na", "\r\n", {"", "a"}},
      {"\r\n", "\r\n", {""}},
      {"\r\n\r\n", "\r\n", {"", ""}},
      {"", "\r\n", {}},                               // empty text: no piece
      {"a\nb\n", "\r\n", {"a\nb\n"}},                 // LF alone is no separator
      {"a\rb\r\n", "\r\n", {"a\rb"}},
      {"a; b; ", "; ", {"a", "b"}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(SplitText(c.t, c.sep), c.want);
  }
}

TEST(TextToInt, Table) {
  struct Case {
    const char* t;
    std::int32_t want;
  };
  const Case cases[] = {
      {"81", 81},       {"444", 444},   {" -7x", -7},  {"+12", 12},   {"port", 0},
      {"", 0},          {"-", 0},       {"12a34", 12}, {"00080", 80}, {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(TextToInt(c.t), c.want);
  }
}

TEST(Concat, JoinsAndAppendsInPlace) {
  EXPECT_EQ(ConcatTexts("a", "\r\n", std::string("b")), "a\r\nb");
  EXPECT_EQ(ConcatTexts(""), "");
  Text acc;
  for (int i = 0; i < 3; ++i) acc = ConcatTexts(std::move(acc), "\r\n", std::to_string(i));
  EXPECT_EQ(acc, "\r\n0\r\n1\r\n2");
  const Text kept = "x";
  EXPECT_EQ(ConcatTexts(kept, "y"), "xy");
  EXPECT_EQ(kept, "x");  // an lvalue is never moved from
  EXPECT_TRUE(TextEquals("", std::string()));
  EXPECT_FALSE(TextEquals("a", "A"));
}

TEST(Join, SeparatorOnlyBetweenItems) {
  struct Case {
    TextList items;
    const char* separator;
    const char* want;
  };
  const Case cases[] = {
      {{}, "; ", ""},
      {{""}, "; ", ""},
      {{"", ""}, "; ", "; "},
      {{"a=1"}, "; ", "a=1"},
      {{"a=1", "b=2", "c"}, "; ", "a=1; b=2; c"},
      {{"a", "b"}, "", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinTexts(c.items, c.separator), c.want) << c.want;
  const std::vector<std::string_view> views = {"x", "y"};
  EXPECT_EQ(JoinTexts(views, "\n"), "x\ny");
}

TEST(Bytes, ConversionsKeepBytes) {
  const Bytes withNul("ab\0cd", 5);
  EXPECT_EQ(BytesToText(withNul), "ab");
  EXPECT_EQ(BytesLength(withNul), 5);
  EXPECT_EQ(MidBytes(withNul, 3, 2), Bytes("\0c", 2));
  EXPECT_EQ(LeftBytes(withNul, 4), Bytes("ab\0c", 4));
  EXPECT_EQ(BlankBytes(3), Bytes(3, '\0'));
  EXPECT_EQ(TextToBytes("\xff\xfe" "a"), "\xff\xfe" "a");
  EXPECT_EQ(ConcatBytes(Bytes("a\0", 2), Bytes("\0b", 2)), Bytes("a\0\0b", 4));
  EXPECT_EQ(BitOr(0x80000010u, 0x4000u), 0x80004010u);
}

}  // namespace
