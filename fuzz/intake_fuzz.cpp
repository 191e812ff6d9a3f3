// The intake of a DOI file: the bytes as a dropped file gives them, through
// the file-reading routine, and the rows they become.
//
// Input: the file's bytes, as they are.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "harvest/intake.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view text = bytes.substr(0, bytes.find('\0'));

  // Joined again at CR LF the lines give the text up to the first NUL, less
  // a CR LF that ends it; no line holds a CR LF of its own.
  const TextList lines = DoiLines(bytes);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i].find("\r\n") == Text::npos && lines[i].find('\0') == Text::npos);
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  FUZZ_CHECK(joined == (text.ends_with("\r\n") ? text.substr(0, text.size() - 2) : text));
  FUZZ_CHECK(lines.empty() == text.empty());

  // A drop appends those rows, link cells empty, after the rows there. The
  // trip through a file costs a hundred times the split, so one input in
  // eight (by its length, to stay deterministic) takes it.
  if (size % 8 != 0) return 0;
  HarvestList list;
  SetCellText(list, InsertRow(list), 1, "https://files.example/kept.pdf");
  {
    // Plain writes: WriteFileBytes would sync every input to the disk.
    std::ofstream file(InputFile(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(file.flush().good());
  }
  OnFileDropped(list, InputFile());
  FUZZ_CHECK(GetRowCount(list) == static_cast<int>(lines.size()) + 1);
  FUZZ_CHECK(GetCellText(list, 0, 0).empty() && GetCellText(list, 0, 1) == "https://files.example/kept.pdf");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    FUZZ_CHECK(GetCellText(list, row, 0) == lines[i] && GetCellText(list, row, 1).empty());
  }
  return 0;
}
