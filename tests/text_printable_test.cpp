#include <gtest/gtest.h>

#include "text/printable.h"

namespace {

TEST(PrintableText, EscapesControlBytesOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"10.1000/182", "10.1000/182"},
      {"a\x1b]0;title\a", "a\\x1b]0;title\\x07"},
      {"\r\n\t", "\\x0d\\x0a\\x09"},
      {std::string_view("a\0b", 3), "a\\x00b"},
      {"\x7f\x1f ~", "\\x7f\\x1f ~"},
      {"中\xff\x9b", "中\xff\x9b"},  // bytes from 0x80 up stay: the terminal decodes UTF-8
      {"a\\x1b", "a\\x1b"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

}  // namespace
