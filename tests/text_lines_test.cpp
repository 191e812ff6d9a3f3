#include <gtest/gtest.h>

#include <string>

#include "runtime/text.h"
#include "text/lines.h"

namespace {

using namespace std::string_literals;

struct LinesCase {
  const char* name;
  std::string bytes;
  TextList lines;
};

// UTF-16 of "10.1/é", then "10.1/😀", then a lone high surrogate before LF.
const std::string kUtf16Le = "\xff\xfe" "1\0" "0\0.\0" "1\0/\0\xe9\0\r\0\n\0"
                             "1\0/\0\x3d\xd8\x00\xde\n\0"
                             "x\0\x3d\xd8\n\0"s;
const std::string kUtf16Be = "\xfe\xff" "\0" "1\0" "0\0.\0" "1\0/\0\xe9\0\r\0\n"
                             "\0" "1\0/\xd8\x3d\xde\x00\0\n"
                             "\0x\xd8\x3d\0\n"s;

const LinesCase kCases[] = {
    {"CR LF, unchanged", "10.1/a\r\n10.1/b\r\n10.1/c", {"10.1/a", "10.1/b", "10.1/c"}},
    {"CR LF, blank line and trailing end", "a\r\n\r\nb\r\n", {"a", "", "b"}},
    {"only a line end", "\r\n", {""}},
    {"blanks stay", " 10.1/a \r\n\t10.1/b", {" 10.1/a ", "\t10.1/b"}},
    {"LF only", "10.1/a\n10.1/b\n10.1/c", {"10.1/a", "10.1/b", "10.1/c"}},
    {"trailing LF", "10.1/a\n10.1/b\n", {"10.1/a", "10.1/b"}},
    {"mixed CR LF and LF", "a\r\nb\nc\r\n\nd", {"a", "b", "c", "", "d"}},
    {"lone CR stays in its line", "a\rb\r\nc\r", {"a\rb", "c\r"}},
    {"CR CR LF keeps one CR", "a\r\r\nb", {"a\r", "b"}},
    {"UTF-8 mark dropped", "\xef\xbb\xbf" "10.1/a\r\n10.1/b", {"10.1/a", "10.1/b"}},
    {"UTF-8 mark only at the start", "a\n\xef\xbb\xbf" "b", {"a", "\xef\xbb\xbf" "b"}},
    {"cut-off UTF-8 mark stays", "\xef\xbb", {"\xef\xbb"}},
    {"UTF-16 LE", kUtf16Le, {"10.1/\xc3\xa9", "1/\xf0\x9f\x98\x80", "x\xef\xbf\xbd"}},
    {"UTF-16 BE", kUtf16Be, {"10.1/\xc3\xa9", "1/\xf0\x9f\x98\x80", "x\xef\xbf\xbd"}},
    {"UTF-16 lone low surrogate and odd last byte", "\xff\xfe" "\x00\xdc" "a\0" "b"s,
     {"\xef\xbf\xbd" "a\xef\xbf\xbd"}},
    {"UTF-16 high surrogate at the end", "\xff\xfe" "a\0\x3d\xd8"s, {"a\xef\xbf\xbd"}},
    {"UTF-16 NUL ends the text", "\xff\xfe" "a\0\n\0b\0\0\0c\0"s, {"a", "b"}},
    {"UTF-16 mark only", "\xff\xfe", {}},
    {"UTF-16 without mark, cut at the first NUL", "1\0" "0\0\r\0\n\0"s, {"1"}},
    {"NUL ends the text", "10.1/a\r\n10.1/b\0\r\n10.1/c"s, {"10.1/a", "10.1/b"}},
    {"NUL after a line end", "a\n\0b"s, {"a"}},
    {"non-UTF-8 bytes stay", "10.1/\xb2\xe2\r\n10.1/b", {"10.1/\xb2\xe2", "10.1/b"}},
    {"empty", "", {}},
};

TEST(ListLinesTest, WholeList) {
  for (const LinesCase& c : kCases) EXPECT_EQ(SplitListLines(c.bytes), c.lines) << c.name;
}

// The list cut into pieces anywhere (inside a CR LF, a mark, a UTF-16 unit
// or surrogate pair) gives the same lines as the whole.
TEST(ListLinesTest, AnyCutGivesTheSameLines) {
  for (const LinesCase& c : kCases) {
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      ListLineSplitter splitter;
      TextList lines;
      splitter.Feed(std::string_view(c.bytes).substr(0, cut), &lines);
      splitter.Feed(std::string_view(c.bytes).substr(cut), &lines);
      splitter.Finish(&lines);
      EXPECT_EQ(lines, c.lines) << c.name << ", cut at " << cut;
    }
    ListLineSplitter splitter;
    TextList lines;
    for (char byte : c.bytes) splitter.Feed(std::string_view(&byte, 1), &lines);
    splitter.Finish(&lines);
    EXPECT_EQ(lines, c.lines) << c.name << ", byte by byte";
  }
}

TEST(ListLinesTest, CrLfTextSplitsAsSplitText) {
  const std::string texts[] = {"", "a", "\r\n", "\r\n\r\n", "a\r\n", "\r\na", "a\r\n\r\nb\r\n\r\n", "a\rb\r\r\n"};
  for (const std::string& t : texts) EXPECT_EQ(SplitListLines(t), SplitText(t, "\r\n")) << t;
}

TEST(ListLinesTest, NothingAfterTheEnd) {
  ListLineSplitter splitter;
  TextList lines;
  splitter.Feed("a\nb\0c\n"s, &lines);
  EXPECT_TRUE(splitter.ended());
  splitter.Feed("d\n", &lines);
  splitter.Finish(&lines);
  splitter.Finish(&lines);
  EXPECT_EQ(lines, (TextList{"a", "b"}));
}

}  // namespace
