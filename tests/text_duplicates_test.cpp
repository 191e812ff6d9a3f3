#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/duplicates.h"

namespace {

TEST(RemoveDuplicates, Table) {
  struct Case {
    std::string text, sep;
    bool bySeparator;
    std::string want;
  };
  const Case cases[] = {
      {"a=1; b=2; a=1", "; ", true, "a=1; b=2"},
      {"A; a", "; ", true, "A; a"},                 // case counts
      {"", "; ", true, ""},
      {"", "", false, ""},
      {"x; ; y; ", "; ", true, "x; ; y"},           // an empty piece is an item like any other
      {"; ; a", "; ", true, "; a"},
      {"abcab", "", false, "abc"},
      {"abcab", ",", false, "a,b,c"},
      {"ééa", "", false, "éa"},                      // both bytes of a character stay together
      {"a\r\nb\r\n", "", false, "a\r\nb"},
      {"\xe4\xb8\xad\xe4", "", false, "\xe4\xb8\xad\xe4"},  // pairs: e4 b8 | ad e4: two distinct items
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " | " + c.sep);
    EXPECT_EQ(RemoveDuplicates(c.text, c.sep, c.bySeparator), c.want);
  }
}

TEST(SplitCharacters, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a\rb\nc", {"a", "\r", "b", "\n", "c"}},       // lone CR and LF are single bytes
      {"a\r\n", {"a", "\r\n"}},
      {"a\x81", {"a", "\x81"}},                       // a high byte that ends the text stands alone
      {"\x80z", {"\x80", "z"}},                       // 128 is a single-byte character
      {"\x81z", {"\x81z"}},                           // above 128 takes the next byte, whatever it is
      {"\xff\r\n", {"\xff\r", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextList pieces{"stale"};
    EXPECT_EQ(SplitCharacters(c.text, &pieces), static_cast<std::int64_t>(c.want.size()));
    EXPECT_EQ(pieces, c.want);
  }
  EXPECT_EQ(SplitCharacters("abc", nullptr), 3);
}

TEST(IndexOfText, FirstMatchOrMinusOne) {
  const TextList list{"a", "b", "a"};
  EXPECT_EQ(IndexOfText(list, "a"), 1);
  EXPECT_EQ(IndexOfText(list, "b"), 2);
  EXPECT_EQ(IndexOfText(list, "A"), -1);
  EXPECT_EQ(IndexOfText({}, "a"), -1);
}

}  // namespace
