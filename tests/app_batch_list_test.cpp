// `doi-harvest collect`: DOIs taken out of any text (--extract), the output
// folder made when missing, and every line the program prints in Chinese
// whatever the locale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "batch_run.h"
#include "engine/export.h"
#include "deadline.h"
#include "http_servers.h"
#include "mirror_server.h"

namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

std::string Fixture(const std::string& name) { return std::string(DOI_HARVEST_TEST_DATA) + "/dois/" + name; }

// The DOIs each row of the list asked the mirror for, in order: the
// uncollected file names every row when no page gives a link.
TextList RowsAsked(const TempFolder& folder) {
  TextList rows = SplitText(ReadFileBytes(folder.Path(kUncollectedFileName)), "\r\n");
  if (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
  return rows;
}

// Rows of the DOI file first, then each --extract file's DOIs in the order
// found, each once among all extracted (the first spelling kept); a file
// that gives none is said too.
TEST_F(BatchTest, ExtractAppendsTheDoisOfAnyTextEachOnce) {
  MirrorServer mirror({});
  const std::string list = folder_.Write("dois.txt", "10.1000/listed\r\n10.1000/joe.2020.001\r\n");
  const std::string empty = folder_.Write("empty.txt", "no identifier in here\n");
  const Ran outcome = Run({"collect", list, "--extract", Fixture("references.bib"), "--mirror", mirror.host(),
                           "--extract=" + Fixture("references.txt"), "--extract", empty, "--out",
                           folder_.path().string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const TextList expected = {
      // The list's rows as they stand: its DOIs do not keep the extracted
      // ones out (the job asks a DOI once anyway).
      "10.1000/listed", "10.1000/joe.2020.001",
      // references.bib
      "10.1000/JOE.2020.001", "10.1002/(SICI)1097-4636(199706)35:4<449::AID-JBM5>3.0.CO;2-O",
      "10.1145/3341301_3359630",
      // references.txt: its SICI DOI came with the BibTeX file already.
      "10.1000/joe.2020.003", "10.1000/joe.2020.004", "10.3969/j.issn.1000-0000.2021.02.001", "10.1000/abc(2020)01",
      "10.1000/angled"};
  EXPECT_EQ(RowsAsked(folder_), expected);
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：从 " + Fixture("references.bib") + " 取得 3 个 DOI\n"));
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：从 " + Fixture("references.txt") + " 取得 5 个 DOI\n"));
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：从 " + empty + " 取得 0 个 DOI\n"));
  EXPECT_THAT(outcome.out, HasSubstr("共 10 行"));
  // The DOI inside a URL with %2F is asked decoded.
  const Ran ris = Run({"collect", "--extract", Fixture("references.ris"), "--mirror", mirror.host(), "--out",
                       folder_.Path("ris")});
  EXPECT_EQ(ris.status, 0) << ris.err;
  std::vector<std::string> asked;
  for (const MirrorRequest& request : mirror.Requests()) asked.push_back(request.line);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(asked.end() - 2, asked.end()),
            (std::vector<std::string>{"GET /10.1000/joe.2020.002 HTTP/1.1", "GET /10.1016/j.cell.2009.01.002 HTTP/1.1"}));
}

// A run of the real program, its output in files of its own folder.
struct ProgramRun {
  std::string folder;
  std::unique_ptr<Child> child;
  Ran Finish() {
    const std::optional<int> status = child->WaitFor(std::chrono::seconds(120));
    EXPECT_TRUE(status && WIFEXITED(*status)) << folder;
    return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, ReadFileBytes(folder + "/stdout"),
            ReadFileBytes(folder + "/stderr")};
  }
};

ProgramRun StartIn(const std::string& folder, std::vector<std::string> args, const std::vector<std::string>& env) {
  std::filesystem::create_directories(folder);
  return {folder, std::make_unique<Child>(args, env, -1, folder + "/stdout", folder + "/stderr")};
}

std::string Utf16LeWithoutMark(std::string_view ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

// Stray bytes drop nothing: a NUL ends its line in a list (standard error
// counts them) and nothing in a text taken in, and a UTF-16 file without its
// mark is read. The runs go at once; each asks the mirror a DOI or two.
TEST_F(ProgramTest, NulBytesAndUtf16WithoutMarkDropNothing) {
  MirrorServer mirror({});
  const std::string list = folder_.Write("dois.txt", "10.1000/aa\n10.1000/AA\0cc\n10.1000/aa\n"s);
  const std::string bib =
      folder_.Write("refs.bib", "@article{a,\n  doi = {10.1000/aa},\n}\0\0\n@article{b,\n  doi = {10.1000/bb},\n}\n"s);
  const std::string utf16 = folder_.Write("utf16.txt", Utf16LeWithoutMark("see 10.1000/cc\r\n"));
  const std::vector<std::string> env = Environment();
  const std::string program = DOI_HARVEST_PROGRAM;
  ProgramRun nul = StartIn(folder_.Path("nul"), {program, "collect", list, "--extract", bib, "--mirror", mirror.host(),
                                                 "--out", folder_.Path("nul")}, env);
  ProgramRun wide = StartIn(folder_.Path("utf16"), {program, "collect", "--extract", utf16, "--mirror", mirror.host(),
                                                    "--out", folder_.Path("utf16")}, env);

  const Ran ranNul = nul.Finish();
  EXPECT_EQ(ranNul.status, 0) << ranNul.err;
  EXPECT_THAT(ranNul.out, HasSubstr("完成：共 6 行"));
  EXPECT_THAT(ranNul.err, HasSubstr("doi-harvest：" + list + "：遇到 1 个 NUL 字节，已当作行尾\n"));
  EXPECT_THAT(ranNul.err, HasSubstr("doi-harvest：从 " + bib + " 取得 2 个 DOI\n"));
  EXPECT_EQ(StoredDois(folder_.Path("nul/doi-harvest.sqlite3")),
            (std::vector<std::string>{"10.1000/aa", "10.1000/AA", "cc", "10.1000/aa", "10.1000/aa", "10.1000/bb"}));

  const Ran ranWide = wide.Finish();
  EXPECT_EQ(ranWide.status, 0) << ranWide.err;
  EXPECT_THAT(ranWide.err, HasSubstr("doi-harvest：从 " + utf16 + " 取得 1 个 DOI\n"));
  EXPECT_EQ(StoredDois(folder_.Path("utf16/doi-harvest.sqlite3")), std::vector<std::string>{"10.1000/cc"});
  std::set<std::string> asked;
  for (const MirrorRequest& request : mirror.Requests()) asked.insert(request.line);
  EXPECT_EQ(asked, (std::set<std::string>{"GET /10.1000/aa HTTP/1.1", "GET /10.1000/bb HTTP/1.1",
                                         "GET /10.1000/cc HTTP/1.1"}));
}

// A line of 256 MiB is no DOI line and is never held whole: the run keeps
// within a memory limit it would pass many times over, stores every row,
// the DOI after the long line included, and prints each row in at most 200
// characters. (The limit is left out under AddressSanitizer, which maps
// terabytes of shadow memory.)
TEST_F(ProgramTest, ALongLineIsKeptAsItsStartAndLength) {
  constexpr std::size_t kLong = std::size_t{256} << 20;
  MirrorServer mirror({});
  const std::string list = folder_.Path("long.txt");
  {
    std::ofstream file(list, std::ios::binary);
    file << "10.1000/aa\n";
    const std::string block(1 << 20, 'x');
    for (std::size_t written = 0; written < kLong; written += block.size()) file << block;
    file << "\r\n10.1000/AA\n";
    ASSERT_TRUE(file.flush().good());
  }
  std::vector<std::string> args = {DOI_HARVEST_PROGRAM, "collect", list, "--mirror", mirror.host(), "--out",
                                   folder_.Path("long")};
#if !defined(__SANITIZE_ADDRESS__)
  args.insert(args.begin(), {"prlimit", "--as=" + std::to_string(std::size_t{800} << 20), "--"});
#endif
  ProgramRun run = StartIn(folder_.Path("long"), args, Environment());
  const Ran ran = run.Finish();
  EXPECT_EQ(ran.status, 0) << ran.err.substr(0, 2000);
  EXPECT_THAT(ran.out, HasSubstr("完成：共 3 行"));
  EXPECT_THAT(ran.err, HasSubstr("：1 行超过 64 KiB，只留开头，不是 DOI\n"));
  EXPECT_LT(ran.err.size(), 16u * 1024) << "standard error holds the line";
  // The row's first 200 characters: 21 of the note, 179 of the line.
  const std::string note = "（过长的行，共 268435456 字节）";
  const std::string shown = note + std::string(179, 'x') + "…：不是 DOI";
  EXPECT_THAT(ran.err, HasSubstr("[2/3] " + shown)) << ran.err.substr(0, 2000);
  const std::vector<std::string> stored = StoredDois(folder_.Path("long/doi-harvest.sqlite3"));
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], "10.1000/aa");
  EXPECT_TRUE(stored[1] == note + std::string(64 * 1024, 'x')) << stored[1].size();
  EXPECT_EQ(stored[2], "10.1000/AA");
  EXPECT_EQ(mirror.Requests().size(), 1u);
}

// Every input is opened before the first request; one that cannot be read
// ends the command with its reason.
TEST_F(BatchTest, AnExtractFileThatCannotBeReadStopsTheStart) {
  MirrorServer mirror({});
  const std::string list = folder_.Write("dois.txt", "10.1000/a\r\n");
  const std::string missing = folder_.Path("missing.bib");
  const Ran outcome =
      Run({"collect", list, "--extract", missing, "--mirror", mirror.host(), "--out", folder_.path().string()});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：无法读取 " + missing + "：没有那个文件或目录\n"));
  EXPECT_TRUE(mirror.Requests().empty());
  EXPECT_TRUE(pauses_.Taken().empty());
}

// --out DIR makes DIR and its parents, as mkdir -p; a DIR that cannot be
// made or written is refused with the reason, before any request.
TEST_F(BatchTest, TheOutputFolderIsMadeWhenMissing) {
  MirrorServer mirror({});
  const std::string list = folder_.Write("dois.txt", "10.1000/a\r\n");
  const std::string deep = folder_.Path("a/b/c");
  Ran outcome = Run({"collect", list, "--mirror", mirror.host(), "--out", deep});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(ReadFileBytes(deep + "/" + std::string(kUncollectedFileName)), "\r\n10.1000/a");
  EXPECT_THAT(outcome.out, HasSubstr("；文件在 " + deep + "\n"));

  const std::string plain = folder_.Write("plain", "x");
  outcome = Run({"collect", list, "--mirror", mirror.host(), "--out", plain + "/sub/dir"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("doi-harvest：无法建立文件夹 " + plain + "/sub/dir：不是目录\n"));
  EXPECT_EQ(ReadFileBytes(plain), "x");
  EXPECT_EQ(mirror.Requests().size(), 1u);
}

// The words of a line that are neither Chinese nor a name: of the runs of
// ASCII between blanks and other text, those with a letter that are no path,
// address, URL, option, variable, DOI or file name (which hold one of
// "/:._@=+" or begin with "-"), no abbreviation in capitals, and none of the
// names below. ForeignWords("无法读取 a.txt：disk I/O error") == {"disk", "error"}.
std::vector<std::string> ForeignWords(std::string_view line) {
  static const std::set<std::string, std::less<>> kNames = {
      "doi-harvest", "collect", "none", "m", "s", "f", "pid", "BibTeX", "Not", "Found",
      // --on-hold's values and the key that stops a run.
      "stop", "wait", "stop|wait", "Ctrl-C"};
  std::vector<std::string> foreign;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto inWord = [&](std::size_t i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      return c > ' ' && c < 0x80;
    };
    if (!inWord(at)) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && inWord(end)) ++end;
    std::string_view word = line.substr(at, end - at);
    at = end;
    // Brackets and quotes around a word belong to the sentence.
    while (!word.empty() && std::string_view("([<\"'").find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && std::string_view(")]>\"',;").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    const bool letters = word.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != word.npos;
    const bool name = word.find_first_of("/:._@=+") != word.npos || word.starts_with('-');
    const bool capitals = word.find_first_of("abcdefghijklmnopqrstuvwxyz") == word.npos;
    if (letters && !name && !capitals && !kNames.contains(word)) foreign.emplace_back(word);
  }
  return foreign;
}

// Every line the program prints, usage and help included, is Chinese in the
// C locale and in an English one; system and store errors included. The
// runs go at once, as those that ask the mirror wait out its pause.
TEST_F(ProgramTest, EveryLineIsChineseInEveryLocale) {
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("/files/a.pdf")}},
                       {"/files/a.pdf", {.body = "<html>not a pdf</html>"}}});
  const std::string list = folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n");
  const std::string plain = folder_.Write("plain", "x");
  const std::string nobody = "http://127.0.0.1:" + std::to_string(FreePort());
  struct Started {
    std::string shown, folder;
    std::unique_ptr<Child> child;
  };
  std::vector<Started> started;
  for (const std::string lang : {"C", "en_US.UTF-8"}) {
    const std::string at = folder_.Path(lang);
    // A list file that is no database, and one where a folder has its name.
    std::filesystem::create_directories(at + "/damaged");
    folder_.Write(lang + "/damaged/doi-harvest.sqlite3", std::string(4096, 'x'));
    std::filesystem::create_directories(at + "/blocked/doi-harvest.sqlite3");
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"collect"},
        {"collect", list},
        {"collect", list, "--mirror", "ftp://x"},
        {"collect", list, "--mirror", mirror.host(), "--proxy", "gopher://x"},
        {"collect", list, "--bogus"},
        {"collect", folder_.Path("missing.txt"), "--mirror", mirror.host()},
        {"collect", list, "--mirror", mirror.host(), "--out", plain + "/sub"},
        {"collect", list, "--mirror", mirror.host(), "--out", plain},
        {"collect", list, "--mirror", mirror.host(), "--out", at + "/damaged", "--download"},
        {"collect", list, "--mirror", mirror.host(), "--out", at + "/blocked", "--proxy", nobody, "--hold-after", "1"},
    };
    for (const std::vector<std::string>& command : commands) {
      Started run{.shown = "LANG=" + lang, .folder = at + "/run" + std::to_string(started.size()), .child = nullptr};
      for (const std::string& arg : command) run.shown += " " + arg;
      std::filesystem::create_directories(run.folder);
      std::vector<std::string> args = command;
      args.insert(args.begin(), DOI_HARVEST_PROGRAM);
      run.child = std::make_unique<Child>(
          args,
          EnvironmentWith({"LANG=" + lang, "LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "DISPLAY=", "DOI_HARVEST_MIRROR=",
                           "XDG_CONFIG_HOME=" + folder_.Path("config")}),
          -1, run.folder + "/out", run.folder + "/err");
      started.push_back(std::move(run));
    }
  }
  for (Started& run : started) {
    SCOPED_TRACE(run.shown);
    EXPECT_TRUE(run.child->WaitFor(kDeadline).has_value());
    const std::string printed = ReadFileBytes(run.folder + "/out") + ReadFileBytes(run.folder + "/err");
    EXPECT_FALSE(printed.empty());
    for (const Text& line : SplitText(printed, "\n")) {
      EXPECT_THAT(ForeignWords(line), ::testing::IsEmpty()) << line;
    }
  }
}

}  // namespace
