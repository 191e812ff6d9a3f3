// The program's command line.
//
//   doi-harvest [--mirror HOST] [FILE...]            the window, FILEs taken in as if dropped
//   doi-harvest collect [DOIS.txt] [--extract FILE]... [--mirror HOST] [--out DIR] [--download]
//                       [--fresh | --retry-all] [--hold-after N] [--on-hold stop|wait]
//                       [--proxy URL | --no-proxy] [--print-links]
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
  bool retryAll = false;                   // --retry-all (collect only): ask kept "no button"/404/410 rows again
  bool download = false;                   // --download (collect only): fetch the linked files too
  int holdAfter = 5;                       // --hold-after N (collect only): 0 never holds
  bool holdWaits = false;                  // --on-hold wait (collect only): wait and try again after a hold
  std::optional<std::string> proxy = {};   // --proxy URL (collect only)
  bool noProxy = false;                    // --no-proxy (collect only): always direct
  std::vector<std::string> extract = {};   // --extract FILE (collect only, repeatable): DOIs of any text
  bool printLinks = false;                 // --print-links (collect only): each link found on stdout as it comes
  std::vector<std::string> files = {};     // window: files to open; collect: the DOI file, when given
  std::string error = {};                  // kUsageError: what is wrong, one line
};

// Reads args (without the program name). "--" ends the options; "--opt=value"
// and "--opt value" are both accepted. collect takes at most one DOI file,
// and needs it or at least one --extract FILE.
// ParseCommandLine({"collect", "dois.txt", "--out", "/tmp"}) gives kCollect;
// ParseCommandLine({"collect", "--extract", "refs.bib"}) too, with no files.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text, several lines, ending with a line end.
const char* UsageText();

// The exit status of a usage error.
inline constexpr int kUsageErrorStatus = 2;

// Every usage error ends here, as one line on err: "doi-harvest：" + what +
// "。" + kUsageHint (what's own closing "。" not doubled). Returns
// kUsageErrorStatus.
//   ReportUsageError(std::cerr, "未知选项：--x") prints
//   "doi-harvest：未知选项：--x。用 doi-harvest --help 查看用法\n".
int ReportUsageError(std::ostream& err, std::string_view what);
inline constexpr std::string_view kUsageHint = "用 doi-harvest --help 查看用法";

inline constexpr const char* kProgramVersion = "DOI Harvest " DOI_HARVEST_VERSION;

// Where Qt would look for a display: DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM as the environment has them ("" when unset).
struct DisplayEnvironment {
  std::string display = {};
  std::string waylandDisplay = {};
  std::string platform = {};
};

// DisplayEnvironment of this process.
DisplayEnvironment CurrentDisplayEnvironment();

// Whether the window's command line args (without the program name) can
// reach a display: the platform given by -platform, else by env.platform,
// else X11 or Wayland. xcb needs a DISPLAY (or -display), wayland a
// WAYLAND_DISPLAY; platforms without a display server (offscreen, vnc...)
// always can. A list "wayland;xcb" can when one of its platforms can.
// HasGraphicalSession({}, {.display = ":0"}) == true;
// HasGraphicalSession({"-platform", "offscreen"}, {}) == true; HasGraphicalSession({}, {}) == false.
bool HasGraphicalSession(const std::vector<std::string>& args, const DisplayEnvironment& env);

// Said on err when the window has no display, one line.
inline constexpr const char* kNoDisplayMessage =
    "doi-harvest：窗口需要图形界面（没有 DISPLAY 或 WAYLAND_DISPLAY）；"
    "doi-harvest collect 不需要\n";
