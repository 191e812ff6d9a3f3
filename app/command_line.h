// The program's command line.
//
//   doi-harvest [--mirror HOST] [FILE...]            the window, FILEs taken in as if dropped
//   doi-harvest collect DOIS.txt [--mirror HOST] [--out DIR] [--fresh] [--download]
//   doi-harvest --help | --version
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CommandMode { kWindow, kCollect, kHelp, kVersion, kUsageError };

struct CommandLine {
  CommandMode mode = CommandMode::kWindow;
  std::optional<std::string> mirror = {};  // --mirror HOST
  std::optional<std::string> outDir = {};  // --out DIR (collect only)
  bool fresh = false;                      // --fresh (collect only): empty the store first
  bool download = false;                   // --download (collect only): fetch the linked files too
  std::vector<std::string> files = {};     // window: files to open; collect: the DOI file
  std::string error = {};                  // kUsageError: what is wrong, one line
};

// Reads args (without the program name). "--" ends the options; "--opt=value"
// and "--opt value" are both accepted.
// ParseCommandLine({"collect", "dois.txt", "--out", "/tmp"}) gives kCollect.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, several lines, ending with a line end.
const char* UsageText();

// The exit status of a usage error.
inline constexpr int kUsageErrorStatus = 2;

// Every usage error ends here: "doi-harvest: " + what + a line end, then the
// usage text, on err. Returns kUsageErrorStatus.
int ReportUsageError(std::ostream& err, std::string_view what);

inline constexpr const char* kProgramVersion = "DOI Harvest 0.1.0";
