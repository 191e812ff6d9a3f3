/*
 * Checks PrintableText, which writes bytes below 0x20 and 0x7f as \x and two lowercase hex digits
 * and lets a backslash through as it is, and ShownText, which keeps at most 200 characters and
 * adds an ellipsis.
 */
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

// Cut by characters, never inside one: Chinese (3 bytes each) and stray
// bytes alike.
TEST(ShownText, CutsLongTextAtTwoHundredCharacters) {
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "中";
  struct Case {
    std::string in, out;
  };
  // 199 a's and 中 already make 200 characters, so 文 is cut off; 300 bytes of 0xff come out as 200
  // bytes, each stray byte counting as one character.
  const Case cases[] = {
      {"", ""},
      {"10.1000/182", "10.1000/182"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "…"},
      {chinese, chinese},
      {chinese + "x", chinese + "…"},
      {std::string(199, 'a') + "中文", std::string(199, 'a') + "中…"},
      {std::string(300, '\xff'), std::string(200, '\xff') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.in), c.out) << c.in.size();
}

}  // namespace
