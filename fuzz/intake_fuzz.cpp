// The intake of a DOI list: its bytes cut into lines by the list rule, whole
// or in pieces, and through the file-reading routine into rows.
//
// Input: the file's bytes, as they are.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_input.h"
#include "domain/intake.h"
#include "text/lines.h"

namespace {

// One file for the whole run, rewritten for every input.
const std::string& InputFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/doi-harvest-intake-fuzz.XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    FUZZ_CHECK(fd >= 0);
    ::close(fd);
    std::atexit([] { ::unlink(InputFile().c_str()); });
    return pattern;
  }();
  return path;
}

// The list rule written out plainly, for a list without a byte-order mark
// or UTF-16 zero bytes and with lines of at most kMaxListLineBytes: lines end
// at LF or at a run of NUL bytes, a CR just before the LF goes with it, a run
// of NUL bytes and the line ends right around it are one line end, and a
// line end at the very end gives no empty line.
TextList PlainLines(std::string_view text) {
  TextList lines;
  Text line;
  bool afterNul = false;  // the last line end was NUL bytes
  for (const char c : text) {
    if (c == '\0') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
      afterNul = true;
    } else if (c == '\n') {
      if (line.ends_with('\r')) line.pop_back();
      if (!afterNul || !line.empty()) lines.push_back(line);
      line.clear();
      afterNul = false;
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TextList lines = DoiLines(bytes);
  for (const Text& line : lines) FUZZ_CHECK(line.find('\n') == Text::npos && line.find('\0') == Text::npos);
  // Whether the bytes are taken as they are: no mark, no UTF-16 told by zero bytes.
  const bool marked = bytes.starts_with("\xef\xbb\xbf") || bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff");
  TextDecoder decoder;
  const bool raw = !marked && Text(decoder.Feed(bytes)).append(decoder.Finish()) == bytes;
  if (raw && size <= kMaxListLineBytes) FUZZ_CHECK(lines == PlainLines(bytes));

  // Read in pieces cut anywhere (inside a CR LF, a mark, a UTF-16 unit), the
  // list gives the same lines.
  ListLineSplitter splitter;
  TextList pieced;
  for (std::size_t at = 0, step = 1; at < size; at += step, step = step % 7 + 1) {
    splitter.Feed(bytes.substr(at, step), &pieced);
  }
  splitter.Finish(&pieced);
  FUZZ_CHECK(pieced == lines);

  // A drop appends those rows, link cells empty, after the rows there. The
  // trip through a file costs far more than the split, so one input in
  // eight (by its length, to stay deterministic) takes it.
  if (size % 8 != 0) return 0;
  HarvestList list;
  SetCellText(list, InsertRow(list), 1, "https://files.example/kept.pdf");
  {
    std::ofstream file(InputFile(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(file.flush().good());
  }
  std::string error;
  FUZZ_CHECK(OnFileDropped(list, InputFile(), &error));
  FUZZ_CHECK(GetRowCount(list) == static_cast<int>(lines.size()) + 1);
  FUZZ_CHECK(GetCellText(list, 0, 0).empty() && GetCellText(list, 0, 1) == "https://files.example/kept.pdf");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    FUZZ_CHECK(GetCellText(list, row, 0) == lines[i] && GetCellText(list, row, 1).empty());
  }
  return 0;
}
