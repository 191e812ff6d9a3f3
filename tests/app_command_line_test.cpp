/*
 * Tests the command-line parser, the installed-folder check, the job time estimate and the
 * graphical-session check, each against a table of cases. ParseCommandLine turns the argument list
 * into a CommandLine whose mode picks the window, collect, help, version or a usage error, with
 * the files, mirror, output folder, collect flags, list inputs and proxy it found. IsSystemFolder
 * compares a folder against fixed system roots and a PATH string. TimeLeft and FormatDuration turn
 * a JobProgress into seconds and then text, and HasGraphicalSession weighs the arguments against a
 * DisplayEnvironment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch/command_line.h"
#include "app/batch/program_folder.h"
#include "engine/progress.h"

namespace {

// Each case gives its arguments and the expected mode, and, unless the mode is a usage error, the
// files, mirror and output folder. Both "--opt value" and "--opt=value" are accepted. "--" makes
// the arguments after it file names, collect takes exactly one file, and Qt's own options pass
// only outside collect.
TEST(CommandLine, Table) {
  struct Case {
    std::vector<std::string> args;
    CommandMode mode;
    std::vector<std::string> files;
    // An empty optional means the option was not given, which is not the same as a given empty
    // value.
    std::optional<std::string> mirror, outDir;
  };
  const Case cases[] = {
      {{}, CommandMode::kWindow, {}, {}, {}},
      {{"a.txt", "b.txt"}, CommandMode::kWindow, {"a.txt", "b.txt"}, {}, {}},
      {{"--mirror", "127.0.0.1:8080", "a.txt"}, CommandMode::kWindow, {"a.txt"}, "127.0.0.1:8080", {}},
      {{"--mirror=m.example.org"}, CommandMode::kWindow, {}, "m.example.org", {}},
      {{"collect", "d.txt"}, CommandMode::kCollect, {"d.txt"}, {}, {}},
      {{"collect", "d.txt", "--out", "/tmp/o", "--mirror", "h"}, CommandMode::kCollect, {"d.txt"}, "h", "/tmp/o"},
      {{"collect", "--out=/o", "--", "-d.txt"}, CommandMode::kCollect, {"-d.txt"}, {}, "/o"},
      {{"--help"}, CommandMode::kHelp, {}, {}, {}},
      {{"collect", "-h"}, CommandMode::kHelp, {}, {}, {}},
      {{"--version"}, CommandMode::kVersion, {}, {}, {}},
      {{"collect"}, CommandMode::kUsageError, {}, {}, {}},                 // no file
      {{"collect", "a", "b"}, CommandMode::kUsageError, {}, {}, {}},       // two files
      {{"collect", "a", "--bogus"}, CommandMode::kUsageError, {}, {}, {}},
      {{"collect", "a", "--mirror"}, CommandMode::kUsageError, {}, {}, {}}, // option without value
      {{"--out", "/o"}, CommandMode::kUsageError, {}, {}, {}},              // --out belongs to collect
      {{"--bogus", "a.txt"}, CommandMode::kUsageError, {}, {}, {}},
      {{"-x"}, CommandMode::kUsageError, {}, {}, {}},
      // Qt's own options pass, with their values, in the window's command line only.
      {{"-platform", "offscreen", "a.txt", "--style=fusion", "-reverse"}, CommandMode::kWindow, {"a.txt"}, {}, {}},
      {{"--platform", "xcb", "--mirror", "h"}, CommandMode::kWindow, {}, "h", {}},
      {{"collect", "a", "-platform", "offscreen"}, CommandMode::kUsageError, {}, {}, {}},
      {{"collect", "a", "--hold-after", "x"}, CommandMode::kUsageError, {}, {}, {}},
      {{"collect", "a", "--hold-after=-1"}, CommandMode::kUsageError, {}, {}, {}},
      {{"collect", "a", "--fresh", "--retry-all"}, CommandMode::kUsageError, {}, {}, {}},
      {{"--retry-all"}, CommandMode::kUsageError, {}, {}, {}},  // collect's alone
      {{"--hold-after", "2"}, CommandMode::kUsageError, {}, {}, {}},
      {{"collect", "a", "--on-hold", "later"}, CommandMode::kUsageError, {}, {}, {}},
      {{"--on-hold", "wait"}, CommandMode::kUsageError, {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The arguments are joined with spaces for SCOPED_TRACE, so a failure names the case that
    // caused it.
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.mode, c.mode);
    // A usage error only has to carry a message; the other fields are not compared.
    if (c.mode == CommandMode::kUsageError) {
      EXPECT_FALSE(line.error.empty());
      continue;
    }
    EXPECT_EQ(line.files, c.files);
    EXPECT_EQ(line.mirror, c.mirror);
    EXPECT_EQ(line.outDir, c.outDir);
  }
}

TEST(CommandLine, ErrorShowsTheArgumentOnOnePrintableLine) {
  // The unknown option holds ESC, BEL and a newline. The expected message escapes each as \xNN, so
  // the error stays one printable line that cannot drive a terminal.
  const CommandLine line = ParseCommandLine({"collect", "a", "--x\x1b]0;t\a\nmore"});
  EXPECT_EQ(line.error, "未知选项：--x\\x1b]0;t\\x07\\x0amore");
}

// Without options, collect gives fresh, retryAll, download, holdWaits and printLinks all false,
// and holdAfter 5. "--hold-after 0" is accepted, while "--on-hold stop" keeps holdWaits false.
TEST(CommandLine, CollectFlags) {
  struct Case {
    std::vector<std::string> args;
    bool fresh, retryAll, download;
    int holdAfter;
    // The defaults let shorter case rows leave out the trailing fields.
    bool holdWaits = false;
    bool printLinks = false;
  };
  const Case cases[] = {
      {{"collect", "d.txt"}, false, false, false, 5},
      {{"collect", "d.txt", "--fresh", "--download"}, true, false, true, 5},
      {{"collect", "--retry-all", "d.txt", "--hold-after", "0"}, false, true, false, 0},
      {{"collect", "d.txt", "--hold-after=12"}, false, false, false, 12},
      {{"collect", "d.txt", "--on-hold", "wait"}, false, false, false, 5, true},
      {{"collect", "d.txt", "--on-hold=stop"}, false, false, false, 5, false},
      {{"collect", "--print-links", "d.txt"}, false, false, false, 5, false, true},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    // ASSERT_EQ ends the whole test at the first case that fails to parse, and shows the parser's
    // error.
    ASSERT_EQ(line.mode, CommandMode::kCollect) << line.error;
    EXPECT_EQ(line.fresh, c.fresh);
    EXPECT_EQ(line.retryAll, c.retryAll);
    EXPECT_EQ(line.download, c.download);
    EXPECT_EQ(line.holdAfter, c.holdAfter);
    EXPECT_EQ(line.holdWaits, c.holdWaits);
    EXPECT_EQ(line.printLinks, c.printLinks);
    EXPECT_EQ(line.files, std::vector<std::string>{"d.txt"});
  }
  // The window has no standard output to print links on.
  EXPECT_EQ(ParseCommandLine({"--print-links"}).mode, CommandMode::kUsageError);
}

// The list may come from a DOI file, from --extract files (any number, in
// order), or both; the proxy from --proxy or --no-proxy, not both.
TEST(CommandLine, CollectInputsAndProxy) {
  // The defaulted fields let usage-error rows give only their arguments and mode.
  struct Case {
    std::vector<std::string> args;
    CommandMode mode;
    std::vector<std::string> files = {}, extract = {};
    std::optional<std::string> proxy = {};
    bool noProxy = false;
  };
  // Repeated --extract values add up in order, next to an optional DOI file. A list source is
  // required, and --no-proxy alone is not one. --proxy and --no-proxy together are an error.
  const Case cases[] = {
      {{"collect", "--extract", "r.bib"}, CommandMode::kCollect, {}, {"r.bib"}},
      {{"collect", "--extract=a.ris", "d.txt", "--extract", "b.csv"}, CommandMode::kCollect, {"d.txt"}, {"a.ris", "b.csv"}},
      {{"collect", "d.txt", "--proxy", "socks5h://127.0.0.1:1080"}, CommandMode::kCollect, {"d.txt"}, {},
       "socks5h://127.0.0.1:1080"},
      {{"collect", "--no-proxy", "d.txt"}, CommandMode::kCollect, {"d.txt"}, {}, {}, true},
      {{"collect", "d.txt", "--proxy=http://p:1", "--no-proxy"}, CommandMode::kUsageError},
      {{"collect", "--extract"}, CommandMode::kUsageError},
      {{"collect", "--no-proxy"}, CommandMode::kUsageError},  // no list
      {{"--proxy", "http://p:1"}, CommandMode::kUsageError},  // collect's alone
      {{"--no-proxy"}, CommandMode::kUsageError},
      {{"--extract", "r.bib"}, CommandMode::kUsageError},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.mode, c.mode) << line.error;
    if (c.mode == CommandMode::kUsageError) continue;
    EXPECT_EQ(line.files, c.files);
    EXPECT_EQ(line.extract, c.extract);
    EXPECT_EQ(line.proxy, c.proxy);
    EXPECT_EQ(line.noProxy, c.noProxy);
  }
}

// A folder is a system one under a fixed root such as /usr, /bin, /opt or "/", or when it equals a
// PATH entry. Trailing slashes are ignored, and a match needs a whole path component, so
// "/usrx/bin" and PATH "/home/me/bin2" do not match. Neither does an empty PATH entry or a parent
// folder on PATH.
TEST(ProgramFolder, SystemFoldersAndThoseOnThePath) {
  struct Case {
    std::string folder, path;
    bool system;
  };
  const Case cases[] = {
      {"/usr/bin", "", true},
      {"/usr/local/bin/", "", true},
      {"/opt/doi-harvest/bin", "", true},
      {"/bin", "", true},
      {"/", "", true},
      {"/home/me/bin", "/usr/bin:/home/me/bin/:/bin", true},
      {"/home/me/bin", "/home/me/bin", true},
      {"/home/me/dh/build/bin", "/usr/bin:/bin", false},
      {"/home/me/bin", "/home/me/bin2::/home/me", false},
      {"/usrx/bin", "", false},
      {"/tmp/dh-test/bin", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " with PATH " + c.path);
    EXPECT_EQ(IsSystemFolder(c.folder, c.path), c.system);
  }
}

// The time left is the pacing rule's: a gap per page still to ask, and one
// per file expected on the pages' own server.
TEST(JobProgressTest, TimeLeftFollowsThePacingRule) {
  using std::chrono::seconds;
  // A default progress has nothing left to ask, so no time.
  EXPECT_EQ(TimeLeft(JobProgress{}), seconds(0));
  // The gap is 8 seconds per page: 29 pages give 29 × 8 = 232.
  EXPECT_EQ(EstimateJobTime(29, false), seconds(232));
  EXPECT_EQ(TimeLeft(JobProgress{.toAsk = 10}), seconds(80));
  // Half the pages asked so far gave a link; the files came from another
  // server: they cost nothing beyond the pages.
  JobProgress elsewhere{.toAsk = 10, .asked = 4, .counts = {.found = 2}, .download = true, .filesElsewhere = 2};
  // toAsk counts pages still to ask, so 4 pages already asked do not lower the 80. Files from
  // another server add nothing.
  EXPECT_EQ(TimeLeft(elsewhere), seconds(80));
  // From the mirror's own server each expected file takes a gap of its own,
  // the kept links' files included.
  JobProgress same = elsewhere;
  same.filesElsewhere = 0;
  same.filesOnPageServer = 2;
  same.filesToGet = 3;
  // Found over asked (2 of 4) applied to the 10 pages still to ask gives 5 expected files. Adding
  // filesToGet 3 gives 8 × 18 = 144.
  EXPECT_EQ(TimeLeft(same), seconds(8 * (10 + 5 + 3)));
  // Lines without a DOI cost no request, and are no page that gave no link.
  JobProgress blanks = same;
  blanks.toAskNoDoi = 4;
  blanks.asked = 8;
  blanks.counts.notDoi = 4;
  // The 4 lines without a DOI leave 6 pages to ask. Of 8 asked, 4 were not DOIs, so the ratio is 2
  // of 4, and 6 × 0.5 = 3 expected files. The total is 8 × (6 + 3 + 3) = 96.
  EXPECT_EQ(TimeLeft(blanks), seconds(8 * (6 + 3 + 3)));
  EXPECT_EQ(FormatDuration(seconds(0)), "0:00");
  EXPECT_EQ(FormatDuration(seconds(65)), "1:05");
  // Hours appear only from one hour up, and then the minutes get two digits.
  EXPECT_EQ(FormatDuration(seconds(3725)), "1:02:05");
  // A negative duration shows as zero, not with a minus sign.
  EXPECT_EQ(FormatDuration(seconds(-3)), "0:00");
}

// With no platform set, DISPLAY or WAYLAND_DISPLAY is enough. xcb needs DISPLAY, and a ";" list
// passes if any of its entries can run. offscreen and vnc need neither, and text after ":" is not
// part of the platform name. -platform and -display given before "--" override the environment.
TEST(CommandLine, GraphicalSession) {
  struct Case {
    std::vector<std::string> args;
    DisplayEnvironment env;
    bool has;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{}, {.display = ":0"}, true},
      {{}, {.waylandDisplay = "wayland-0"}, true},
      {{}, {.platform = "xcb"}, false},
      {{}, {.waylandDisplay = "wayland-0", .platform = "xcb"}, false},
      {{}, {.display = ":0", .platform = "xcb"}, true},
      {{}, {.platform = "offscreen"}, true},
      {{}, {.waylandDisplay = "w", .platform = "wayland-egl"}, true},
      {{}, {.display = ":0", .platform = "wayland;xcb"}, true},
      {{}, {.platform = "wayland;xcb"}, false},
      {{}, {.platform = "vnc:size=800x600"}, true},
      // The command line's -platform and -display beat the environment.
      {{"-platform", "offscreen"}, {.platform = "xcb"}, true},
      {{"--platform=xcb"}, {.platform = "offscreen"}, false},
      {{"-display", ":1", "a.txt"}, {.platform = "xcb"}, true},
      {{"--", "-platform", "offscreen"}, {}, false},  // file names after "--"
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // The trace adds the environment's platform, since several cases share the same arguments.
    SCOPED_TRACE(joined + "/ platform " + c.env.platform);
    EXPECT_EQ(HasGraphicalSession(c.args, c.env), c.has);
  }
}

}  // namespace
