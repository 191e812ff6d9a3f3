/*
 * Parses the argument list into a CommandLine and decides whether a window can be shown.
 * ParseCommandLine walks the arguments once. A leading "collect" switches the mode, non-options
 * become files, and --help or --version end parsing at once. Qt's own options are passed over in
 * window mode only, and any other unknown option is refused. QtOptionLength is shared with
 * QtOptionValue, through which HasGraphicalSession lets -display and -platform override the
 * environment.
 */
#include "app/command_line.h"

#include <cstdlib>
#include <ostream>
#include <string_view>

#include "text/printable.h"

namespace {

// A command line refused for a usage error; its reporting is ReportUsageError.
CommandLine Refused(std::string error) {
  // Fields other than mode and error stay at their defaults.
  CommandLine line;
  line.mode = CommandMode::kUsageError;
  line.error = std::move(error);
  return line;
}

// Options that Qt's application object takes out of the command line
// itself (with one dash or two). Known here, so every other option can be
// refused before Qt is started.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "name", "title", "style", "stylesheet", "qmljsdebugger"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments from args[i] on are one of Qt's options: 0 when
// args[i] is none; 1 or 2 (an option and its value) otherwise.
std::size_t QtOptionLength(const std::vector<std::string>& args, std::size_t i) {
  std::string_view arg = args[i];
  if (!arg.starts_with('-')) return 0;
  // Both "-platform" and "--platform" forms are taken.
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const std::size_t eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  for (std::string_view flag : kQtFlags) {
    // A flag with "=value" is not recognized: "-sync=1" gives 0.
    if (name == flag && eq == std::string_view::npos) return 1;
  }
  for (std::string_view option : kQtOptionsWithValue) {
    if (name != option) continue;
    // "-style=x" is one argument. "-style" as the last argument also counts as one Qt option
    // rather than being refused.
    if (eq != std::string_view::npos || i + 1 >= args.size()) return 1;
    // "-style fusion" spans two arguments; the value is whatever follows, even if it starts with
    // '-'.
    return 2;
  }
  return 0;
}

}  // namespace

const char* UsageText() {
  return "usage: doi-harvest [--mirror HOST] [FILE...]\n"
         "       doi-harvest collect DOIS.txt [--mirror HOST] [--out DIR] [--fresh] [--download]\n"
         "       doi-harvest --help | --version\n"
         "\n"
         "Without a command, opens the window; each FILE is taken in as if dropped on it.\n"
         "collect: takes DOIS.txt in, asks the mirror for every DOI's page with a pause of\n"
         "  8 s after each, and writes 采集到的.txt and 没采集到的.txt into DIR (default:\n"
         "  the program's folder when it can be written, else the current folder). Every\n"
         "  result is kept as it comes in DIR/doi-harvest.sqlite3; the same command run again\n"
         "  (after a stop, a crash, or to retry the rows without a link) skips every DOI that\n"
         "  already has a link there, with no request and no pause.\n"
         "--fresh  (collect) empties DIR/doi-harvest.sqlite3 first: every row is asked again.\n"
         "--download  (collect) then fetches each link's PDF into DIR/pdf/, named after its\n"
         "  DOI (\"/\" becomes \"_\"), with the same 8 s pause after each file; a file already\n"
         "  there is not fetched again, so the same command run again resumes. Prints\n"
         "  \"保存 m 个 PDF，跳过 s 个，失败 f 个\"; exits 3 after 5 failing files in a row.\n"
         "--mirror HOST  the mirror's host name or address, with an optional :port; it beats\n"
         "  the DOI_HARVEST_MIRROR environment variable, which beats the saved setting.\n";
}

int ReportUsageError(std::ostream& err, std::string_view what) {
  err << "doi-harvest: " << what << "\n" << UsageText();
  return kUsageErrorStatus;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t i = 0;
  // "collect" is a command only as the first argument; later it is a file name.
  if (!args.empty() && args[0] == "collect") {
    line.mode = CommandMode::kCollect;
    i = 1;
  }
  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An empty argument, a lone "-" and everything after "--" are file names.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      line.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Returns at once, so later arguments go unchecked: "--help --bogus" gives kHelp, while
    // "--bogus --help" is refused first.
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      line.mode = arg == "--version" ? CommandMode::kVersion : CommandMode::kHelp;
      return line;
    }
    // In window mode, --fresh and --download fall through and are refused as unknown options.
    if (arg == "--fresh" && line.mode == CommandMode::kCollect) {
      line.fresh = true;
      continue;
    }
    if (arg == "--download" && line.mode == CommandMode::kCollect) {
      line.download = true;
      continue;
    }
    // In collect mode Qt's options are not skipped, so "-style x" is refused there.
    if (line.mode == CommandMode::kWindow) {
      if (const std::size_t qt = QtOptionLength(args, i); qt > 0) {
        // Together with the loop's ++i, this steps past the option's value.
        i += qt - 1;
        continue;
      }
    }
    std::string_view name = arg;
    std::optional<std::string> value;
    // Only the first '=' splits, so "--mirror=a=b" gives the value "a=b".
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    std::optional<std::string>* target = nullptr;
    if (name == "--mirror") target = &line.mirror;
    // --mirror is taken in both modes, --out only in collect; a repeated option keeps its last
    // value.
    if (name == "--out" && line.mode == CommandMode::kCollect) target = &line.outDir;
    // The argument is shown as the terminal should see it: one line, no escape sequence.
    if (!target) return Refused("unknown option: " + PrintableText(arg));
    if (!value) {
      if (i + 1 >= args.size()) return Refused(std::string(name) + " needs a value");
      // The next argument is taken as the value whatever it is: "--out --fresh" sets outDir to
      // "--fresh".
      value = args[++i];
    }
    *target = std::move(value);
  }
  if (line.mode == CommandMode::kCollect) {
    // Checked after the loop, so options may come before or after the DOI file.
    if (line.files.empty()) return Refused("collect needs a DOI file");
    if (line.files.size() > 1) return Refused("collect takes one DOI file, not " + std::to_string(line.files.size()));
  }
  return line;
}

DisplayEnvironment CurrentDisplayEnvironment() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  // An unset variable becomes "", the same as one set but empty, and HasGraphicalSession treats
  // both as absent.
  return {.display = variable("DISPLAY"), .waylandDisplay = variable("WAYLAND_DISPLAY"),
          .platform = variable("QT_QPA_PLATFORM")};
}

namespace {

// The value of Qt's option name in args ("-name v", "--name v", "-name=v");
// nullopt when not given.
std::optional<std::string> QtOptionValue(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Stops at "--" as ParseCommandLine does, so a file named like a Qt option after it is not
    // read as one.
    if (args[i] == "--") break;
    const std::size_t length = QtOptionLength(args, i);
    if (length == 0) continue;
    std::string_view arg = args[i];
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    const std::size_t eq = arg.find('=');
    if (arg.substr(0, eq) == name) {
      if (eq != std::string_view::npos) return std::string(arg.substr(eq + 1));
      // "-display" as the last argument has no value, and the search goes on.
      if (length == 2) return args[i + 1];
    }
    // Steps past the option's value so it is not examined as an option itself.
    i += length - 1;
  }
  return std::nullopt;
}

}  // namespace

bool HasGraphicalSession(const std::vector<std::string>& args, const DisplayEnvironment& env) {
  const std::string display = QtOptionValue(args, "display").value_or(env.display);
  const std::string platforms = QtOptionValue(args, "platform").value_or(env.platform);
  // With no platform named, either display variable is enough.
  if (platforms.empty()) return !display.empty() || !env.waylandDisplay.empty();
  // "wayland;xcb", each perhaps with ":options".
  for (std::size_t start = 0; start <= platforms.size();) {
    std::size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    const std::string_view entry = std::string_view(platforms).substr(start, end - start);
    const std::string_view name = entry.substr(0, entry.find(':'));
    // With "wayland;xcb" and only DISPLAY set, the first entry fails for lack of WAYLAND_DISPLAY
    // and the second succeeds.
    if (name == "xcb") {
      if (!display.empty()) return true;
    } else if (name.starts_with("wayland")) {
      if (!env.waylandDisplay.empty()) return true;
    } else if (!name.empty()) {
      // Any other named platform counts as graphical without checking variables.
      return true;
    }
    start = end + 1;
  }
  // Reached when every entry needs a display variable that is empty, or when all entries are
  // empty.
  return false;
}
