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

// UTF-16 of "10.1/é", then "1/😀", then a lone high surrogate before LF.
const std::string kUtf16Le = "\xff\xfe" "1\0" "0\0.\0" "1\0/\0\xe9\0\r\0\n\0"
                             "1\0/\0\x3d\xd8\x00\xde\n\0"
                             "x\0\x3d\xd8\n\0"s;
const std::string kUtf16Be = "\xfe\xff" "\0" "1\0" "0\0.\0" "1\0/\0\xe9\0\r\0\n"
                             "\0" "1\0/\xd8\x3d\xde\x00\0\n"
                             "\0x\xd8\x3d\0\n"s;

const LinesCase kCases[] = {
    {"CR LF, unchanged", "10.1000/a\r\n10.1000/b\r\n10.1000/c", {"10.1000/a", "10.1000/b", "10.1000/c"}},
    {"CR LF, blank line and trailing end", "a\r\n\r\nb\r\n", {"a", "", "b"}},
    {"only a line end", "\r\n", {""}},
    {"blanks stay", " 10.1000/a \r\n\t10.1000/b", {" 10.1000/a ", "\t10.1000/b"}},
    {"LF only", "10.1000/a\n10.1000/b\n10.1000/c", {"10.1000/a", "10.1000/b", "10.1000/c"}},
    {"trailing LF", "10.1000/a\n10.1000/b\n", {"10.1000/a", "10.1000/b"}},
    {"mixed CR LF and LF", "a\r\nb\nc\r\n\nd", {"a", "b", "c", "", "d"}},
    {"lone CR stays in its line", "a\rb\r\nc\r", {"a\rb", "c\r"}},
    {"CR CR LF keeps one CR", "a\r\r\nb", {"a\r", "b"}},
    {"UTF-8 mark dropped", "\xef\xbb\xbf" "10.1000/a\r\n10.1000/b", {"10.1000/a", "10.1000/b"}},
    {"UTF-8 mark only at the start", "a\n\xef\xbb\xbf" "b", {"a", "\xef\xbb\xbf" "b"}},
    {"cut-off UTF-8 mark stays", "\xef\xbb", {"\xef\xbb"}},
    {"UTF-16 LE", kUtf16Le, {"10.1/\xc3\xa9", "1/\xf0\x9f\x98\x80", "x\xef\xbf\xbd"}},
    {"UTF-16 BE", kUtf16Be, {"10.1/\xc3\xa9", "1/\xf0\x9f\x98\x80", "x\xef\xbf\xbd"}},
    {"UTF-16 lone low surrogate and odd last byte", "\xff\xfe" "\x00\xdc" "a\0" "b"s,
     {"\xef\xbf\xbd" "a\xef\xbf\xbd"}},
    {"UTF-16 high surrogate at the end", "\xff\xfe" "a\0\x3d\xd8"s, {"a\xef\xbf\xbd"}},
    {"UTF-16 NUL ends its line", "\xff\xfe" "a\0\n\0b\0\0\0c\0"s, {"a", "b", "c"}},
    {"UTF-16 mark only", "\xff\xfe", {}},
    // Told by its zero bytes: most units are characters below 0x0100.
    {"UTF-16 LE without mark", "1\0" "0\0.\0" "1\0/\0\xe9\0\r\0\n\0" "\x2d\x4e"s, {"10.1/\xc3\xa9", "\xe4\xb8\xad"}},
    {"UTF-16 BE without mark", "\0" "1\0" "0\0\n"s, {"10"}},
    {"UTF-8 with a stray NUL is no UTF-16", "10.1000/bb\0cc\n10.1000/dd"s, {"10.1000/bb", "cc", "10.1000/dd"}},
    {"UTF-8 Chinese is no UTF-16", "\xe4\xb8\xad\xe6\x96\x87\n", {"\xe4\xb8\xad\xe6\x96\x87"}},
    {"zero units are no UTF-16", "a\0\0\0b\0"s, {"a", "b"}},
    // A NUL ends its line; a run of them, with the line ends around it, is one line end.
    {"NUL ends its line", "10.1000/a\r\n10.1000/b\0\r\n10.1000/c"s, {"10.1000/a", "10.1000/b", "10.1000/c"}},
    {"NUL after a line end", "a\n\0b"s, {"a", "b"}},
    {"NUL run and line ends are one", "a\n\0\0\r\nb\0\0c\0"s, {"a", "b", "c"}},
    {"empty lines beside NUL stay", "a\n\n\0b\0\n\nc"s, {"a", "", "b", "", "c"}},
    {"NUL then lone CR", "a\0\rb"s, {"a", "\rb"}},
    {"only NUL", "\0\0"s, {}},
    {"non-UTF-8 bytes stay", "10.1000/\xb2\xe2\r\n10.1000/b", {"10.1000/\xb2\xe2", "10.1000/b"}},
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
  EXPECT_FALSE(splitter.ended());
  splitter.Finish(&lines);
  EXPECT_TRUE(splitter.ended());
  splitter.Feed("d\n", &lines);
  splitter.Finish(&lines);
  EXPECT_EQ(lines, (TextList{"a", "b", "c"}));
}

TEST(ListLinesTest, CountsNulBytes) {
  ListLineSplitter splitter;
  TextList lines;
  splitter.Feed("a\0\0b\n\0"s, &lines);
  splitter.Feed("\0c"s, &lines);
  splitter.Finish(&lines);
  EXPECT_EQ(lines, (TextList{"a", "b", "c"}));
  EXPECT_EQ(splitter.nulBytes(), 4u);
}

// A line too long for a DOI is kept as its first bytes and its length, in
// whatever pieces it comes, and never whole; the lines around it stay.
TEST(ListLinesTest, LongLineKeepsItsStartAndLength) {
  const std::string longLine = "10.1000/x" + std::string(kMaxListLineBytes - 10, 'a') + "\xe4\xb8\xad" + std::string(100, 'b');
  const std::string bytes = "10.1000/a\r\n" + longLine + "\r\n" + std::string(kMaxListLineBytes, 'c') + "\n10.1000/d";
  const Text kept = LongLineText(longLine, longLine.size());
  EXPECT_TRUE(kept.starts_with("（过长的行，共 " + std::to_string(longLine.size()) + " 字节）10.1000/xaaa"));
  EXPECT_GT(kept.size(), kMaxListLineBytes);
  // The character across the cut is left out whole.
  EXPECT_TRUE(kept.ends_with("aaa")) << kept.substr(kept.size() - 8);
  for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536}, bytes.size()}) {
    ListLineSplitter splitter;
    TextList lines;
    for (std::size_t at = 0; at < bytes.size(); at += piece) splitter.Feed(std::string_view(bytes).substr(at, piece), &lines);
    splitter.Finish(&lines);
    ASSERT_EQ(lines.size(), 4u) << piece;
    EXPECT_EQ(lines[0], "10.1000/a");
    // Compared as a whole, printed only by length: a failure prints no 64 KiB lines.
    EXPECT_TRUE(lines[1] == kept) << piece << ": " << lines[1].size() << " bytes, not " << kept.size();
    EXPECT_TRUE(lines[2] == std::string(kMaxListLineBytes, 'c')) << piece << ": " << lines[2].size() << " bytes";
    EXPECT_EQ(lines[3], "10.1000/d");
    EXPECT_EQ(splitter.longLines(), 1u);
  }
}

}  // namespace
