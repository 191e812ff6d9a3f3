// The command-line parser: what it makes of any argument list, and that the
// command line it gives, written out again, parses to itself.
//
// Input: the arguments, separated by NUL bytes.
#include "app/batch/command_line.h"
#include "fuzz_input.h"

namespace {

bool SameLine(const CommandLine& a, const CommandLine& b) {
  return a.mode == b.mode && a.mirror == b.mirror && a.outDir == b.outDir && a.files == b.files &&
         a.fresh == b.fresh && a.retryAll == b.retryAll && a.download == b.download && a.holdAfter == b.holdAfter &&
         a.proxy == b.proxy && a.noProxy == b.noProxy && a.extract == b.extract && a.printLinks == b.printLinks;
}

// The line written out with every option before "--" and the files after
// it; equalsForm writes "--mirror=HOST" in place of "--mirror" "HOST".
std::vector<std::string> WrittenOut(const CommandLine& line, bool equalsForm) {
  std::vector<std::string> args;
  if (line.mode == CommandMode::kCollect) args.push_back("collect");
  const auto option = [&](const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    if (equalsForm) {
      args.push_back(std::string(name) + "=" + *value);
    } else {
      args.push_back(name);
      args.push_back(*value);
    }
  };
  option("--mirror", line.mirror);
  option("--out", line.outDir);
  option("--proxy", line.proxy);
  for (const std::string& file : line.extract) option("--extract", file);
  if (line.mode == CommandMode::kCollect) option("--hold-after", std::to_string(line.holdAfter));
  if (line.fresh) args.push_back("--fresh");
  if (line.retryAll) args.push_back("--retry-all");
  if (line.download) args.push_back("--download");
  if (line.noProxy) args.push_back("--no-proxy");
  if (line.printLinks) args.push_back("--print-links");
  args.push_back("--");
  args.insert(args.end(), line.files.begin(), line.files.end());
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> args;
  for (std::string_view field : NulFields(std::string_view(reinterpret_cast<const char*>(data), size), 0)) {
    args.emplace_back(field);
  }
  const CommandLine line = ParseCommandLine(args);

  // A usage error says what is wrong on one line of printable text; any
  // other outcome says nothing.
  FUZZ_CHECK((line.mode == CommandMode::kUsageError) == !line.error.empty());
  for (char c : line.error) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);

  if (line.mode == CommandMode::kCollect) FUZZ_CHECK(line.files.size() <= 1 && line.files.size() + line.extract.size() >= 1);
  if (line.mode == CommandMode::kWindow) FUZZ_CHECK(!line.outDir && !line.proxy && !line.noProxy && line.extract.empty() && !line.printLinks);
  if (line.mode == CommandMode::kCollect || line.mode == CommandMode::kWindow) {
    for (bool equalsForm : {false, true}) {
      FUZZ_CHECK(SameLine(ParseCommandLine(WrittenOut(line, equalsForm)), line));
    }
  }
  return 0;
}
