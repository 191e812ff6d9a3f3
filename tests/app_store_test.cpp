// The window's list file: every result written through before the pause,
// the list restored at start, a file that cannot be used, the run over the
// rows without a link, and one window per data folder with the real program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStatusBar>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/window/harvest_window.h"
#include "deadline.h"
#include "window_waits.h"
#include "app/window/instance.h"
#include "child_process.h"
#include "engine/collect.h"
#include "collect_recorder.h"
#include "mirror_server.h"
#include "store/store.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

// The link cells of the file's rows, read on a connection of its own.
std::vector<std::string> StoredLinks(const std::string& file) {
  // Opened read-only on a connection of its own, so the links returned are only what the window
  // has already committed to the file, not what its own connection may still hold uncommitted.
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  // Ordering by pos puts entry i at row i of the window's list, which the expected vectors below
  // rely on.
  SQLite::Statement query(db, "SELECT link FROM rows ORDER BY pos");
  std::vector<std::string> links;
  while (query.executeStep()) links.push_back(query.getColumn(0).getString());
  return links;
}

// Takes a file in as a drop does and waits until its rows are there.
void TakeIn(HarvestWindow& window, const std::string& path) {
  // The drop only starts an intake, which ends on its own later; the wait below spins the event
  // loop until takingIn() turns false or kDeadlineMs passes.
  window.OnFileDropped(path);
  // An ASSERT in a void helper ends only this helper, not the calling test, so callers go on after
  // a failed intake.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.takingIn(); }, kDeadlineMs)) << "the intake did not end";
}

std::vector<Text> LinkCells(HarvestWindow& window) {
  std::vector<Text> cells;
  // Column 1 is the link column; column 0 holds the DOI.
  for (int row = 0; row < GetRowCount(window.list()); ++row) cells.push_back(GetCellText(window.list(), row, 1));
  return cells;
}

// A page with a link for every DOI; the URLs asked for and the waits are
// kept. The waits take no time.
class FakeMirror {
 public:
  JobSeams Seams(std::function<void()> duringPause = {}) {
    PacingClock clock = clock_.Clock();
    return {.fetchPage =
                [this](std::string_view url, CancelToken&) {
                  // The fetch runs on the run's thread while Urls() is read from the test's
                  // thread, so both take the same mutex.
                  const std::lock_guard lock(mutex_);
                  urls_.emplace_back(url);
                  return FetchedPage{.body = DownloadButtonPage("https://files.example/" + std::string(url.substr(url.rfind('/') + 1)) + ".pdf"),
                                     .headers = "HTTP/1.1 200 OK\r\n\r\n"};
                },
            .clock = {.now = clock.now,
                      .waitUntil =
                          [duringPause, wait = clock.waitUntil](CancelToken& token,
                                                                std::chrono::steady_clock::time_point until) {
                            // The hook runs just before every wait, on the run's thread, so it
                            // sees the file as it stands at each pause.
                            if (duringPause) duringPause();
                            return wait(token, until);
                          }}};
  }
  std::vector<std::string> Urls() {
    const std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<int> Pauses() { return clock_.Taken(); }

 private:
  // Guards urls_ only; the recorded pauses are kept by clock_.
  std::mutex mutex_;
  std::vector<std::string> urls_;
  PauseRecorder clock_;
};

class ListFileTest : public ::testing::Test {
 protected:
  // Keeps the application from quitting when the test's windows close or are destroyed.
  void SetUp() override { QApplication::setQuitOnLastWindowClosed(false); }

  std::string DataFolder() const { return folder_.Path("data"); }
  std::string ListFile() const { return DataFolder() + "/" + std::string(kListFileName); }

  // Triggers the menu item and returns once the run is over.
  static void Choose(HarvestWindow& window, int item) {
    // Index 0 is the first item of the pop-up menu; the missing-rows test below checks the text of
    // index 2 before choosing it.
    window.menu()->actions().at(item)->trigger();
    // Events are handled once before polling, so whatever the trigger queued is processed before
    // running() is first read.
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.running(); }, kDeadlineMs)) << "the run did not end";
  }

  TempFolder folder_;
};

TEST_F(ListFileTest, EachResultIsCommittedBeforeThePauseAndComesBackAtStart) {
  FakeMirror mirror;
  // One snapshot of the file's link column per pause of the run.
  std::vector<std::vector<std::string>> seenInPauses;
  {
    HarvestWindow window;
    ASSERT_TRUE(OpenAndRestore(window, DataFolder()));
    EXPECT_TRUE(window.ListFileWarning().isEmpty());
    // Nothing is fetched from this address, because the fetch seam answers every request; it shows
    // up only as the host stored in each outcome, checked below.
    window.SetMirrorOption("127.0.0.1:1");
    // On the run's thread, while it pauses: what another reader of the file sees.
    window.SetRunSeams(mirror.Seams([&] { seenInPauses.push_back(StoredLinks(ListFile())); }));
    TakeIn(window, folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/c"));
    Choose(window, 0);
  }
  // At the k-th pause the first k links are already in the file and the rest are still empty; the
  // third entry shows that a pause follows the last row too.
  const std::vector<std::vector<std::string>> expected = {
      {"https://files.example/a.pdf", "", ""},
      {"https://files.example/a.pdf", "https://files.example/b.pdf", ""},
      {"https://files.example/a.pdf", "https://files.example/b.pdf", "https://files.example/c.pdf"},
  };
  EXPECT_EQ(seenInPauses, expected);

  // A fresh window on the same data folder reads the rows back from the file alone.
  HarvestWindow again;
  ASSERT_TRUE(OpenAndRestore(again, DataFolder()));
  EXPECT_EQ(LinkCells(again), expected.back());
  EXPECT_EQ(GetCellText(again.list(), 2, 0), "10.1000/c");
  EXPECT_EQ(again.statusBar()->currentMessage(), QStringLiteral("已恢复上次的 3 行"));
  // Each row says again what its visit gave, not only its link.
  for (int row = 0; row < 3; ++row) {
    const HarvestRow& restored = again.list().list().rows[static_cast<std::size_t>(row)];
    EXPECT_EQ(restored.kind(), OutcomeKind::kFound) << "row " << row;
    EXPECT_EQ(restored.outcome().reason, "找到链接") << "row " << row;
    EXPECT_EQ(restored.outcome().host, "127.0.0.1:1") << "row " << row;
    // A request time above zero shows that the stored outcome kept when the visit was made.
    EXPECT_GT(RequestedAtMs(restored.outcome()), 0) << "row " << row;
  }
  // A file given at start follows the restored rows, and is stored too.
  TakeIn(again, folder_.Write("more.txt", "10.1000/d"));
  // Row 3 comes right after the three restored rows (0 to 2).
  EXPECT_EQ(GetCellText(again.list(), 3, 0), "10.1000/d");
}

// Row b shows that an outcome of 1 reads as kFound and a file_outcome of 2 as kSaved; row a's 300
// and -7 fall outside the known kinds and fall back to not visited and no file.
TEST_F(ListFileTest, UnknownKindsInTheFileReadAsNothingDone) {
  {
    HarvestWindow window;
    ASSERT_TRUE(OpenAndRestore(window, DataFolder()));
    TakeIn(window, folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b"));
  }
  {
    // The first window has already been destroyed, so this edit goes to a file that no window
    // holds open.
    SQLite::Database db(ListFile(), SQLite::OPEN_READWRITE);
    // The DOI and reason cells are compared and written as BLOBs, because in SQLite a text literal
    // never equals a blob value.
    db.exec("UPDATE rows SET outcome = 300, file_outcome = -7 WHERE doi = CAST('10.1000/a' AS BLOB);"
            "UPDATE rows SET outcome = 1, reason = CAST('找到链接' AS BLOB), file_outcome = 2 WHERE doi = CAST('10.1000/b' AS BLOB)");
  }
  HarvestWindow again;
  ASSERT_TRUE(OpenAndRestore(again, DataFolder()));
  ASSERT_EQ(GetRowCount(again.list()), 2);
  EXPECT_EQ(again.list().list().rows[0].kind(), OutcomeKind::kNotVisited);
  EXPECT_EQ(again.list().list().rows[0].file().kind, FileKind::kNone);
  EXPECT_EQ(again.list().list().rows[1].kind(), OutcomeKind::kFound);
  EXPECT_EQ(again.list().list().rows[1].file().kind, FileKind::kSaved);
}

TEST_F(ListFileTest, AFileThatCannotBeUsedLeavesTheWindowWorking) {
  struct Case {
    const char* name;
    std::function<std::string(TempFolder&)> dataFolder;  // makes the trouble, gives the folder
    bool warning;                                        // kept in the status bar
    const char* said;                                    // in the status bar's message
  };
  // The first case has nowhere to create its folder, so a warning stays; its empty text always
  // matches contains(). The second case has a file that cannot be read as a database; the message
  // reports the move and no warning is kept.
  const Case cases[] = {
      {"under a regular file", [](TempFolder& f) { return f.Write("file", "x") + "/data"; }, true, ""},
      {"corrupt",
       [](TempFolder& f) {
         std::filesystem::create_directory(f.path() / "data");
         // 8192 bytes of 'x' lack SQLite's file header, so the file cannot be opened as a
         // database.
         f.Write("data/" + std::string(kListFileName), std::string(8192, 'x'));
         return f.Path("data");
       },
       false, "已移到"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, mirror and window, so nothing carries over from the case
    // before.
    TempFolder folder;
    FakeMirror mirror;
    HarvestWindow window;
    ASSERT_TRUE(OpenAndRestore(window, c.dataFolder(folder)));
    EXPECT_EQ(window.ListFileWarning().isEmpty(), !c.warning) << window.ListFileWarning().toStdString();
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(QString::fromUtf8(c.said)))
        << window.statusBar()->currentMessage().toStdString();
    // Neither case restores a row.
    EXPECT_EQ(GetRowCount(window.list()), 0);
    window.SetMirrorOption("127.0.0.1:1");
    window.SetRunSeams(mirror.Seams());
    TakeIn(window, folder.Write("dois.txt", "10.1000/a\r\n10.1000/b"));
    Choose(window, 0);
    EXPECT_EQ(LinkCells(window), (std::vector<Text>{"https://files.example/a.pdf", "https://files.example/b.pdf"}));
    // The run neither clears nor adds the warning.
    EXPECT_EQ(window.ListFileWarning().isEmpty(), !c.warning);
  }
}

TEST_F(ListFileTest, CollectingTheMissingVisitsOnlyTheEmptyRowsInOrderWithPauses) {
  FakeMirror mirror;
  HarvestWindow window;
  ASSERT_TRUE(OpenAndRestore(window, DataFolder()));
  window.SetMirrorOption("127.0.0.1:1");
  window.SetRunSeams(mirror.Seams());
  TakeIn(window, folder_.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/c\r\n10.1000/d"));
  // A row that already has text in its link cell counts as collected and is skipped.
  SetCellText(window.list(), 1, 1, "kept");
  SetCellText(window.list(), 3, 1, "kept too");
  // Checking the label first keeps the index from choosing the wrong command silently.
  ASSERT_EQ(window.menu()->actions().at(2)->text(), QStringLiteral("采未采集到的"));
  Choose(window, 2);
  EXPECT_EQ(mirror.Urls(), (std::vector<std::string>{"http://127.0.0.1:1/10.1000/a", "http://127.0.0.1:1/10.1000/c"}));
  // One pause per row asked, and none for the skipped rows.
  EXPECT_EQ(mirror.Pauses(), (std::vector<int>{8000, 8000}));
  EXPECT_EQ(LinkCells(window),
            (std::vector<Text>{"https://files.example/a.pdf", "kept", "https://files.example/c.pdf", "kept too"}));
  EXPECT_TRUE(window.statusBar()->currentMessage().startsWith(QStringLiteral("采集完成：访问 2 行，找到 2 个链接")))
      << window.statusBar()->currentMessage().toStdString();
}

// The real program as a window on the offscreen platform, its data folder
// in dataHome.
std::unique_ptr<Child> StartWindow(const std::string& dataHome, std::vector<std::string> args, const std::string& log) {
  // The program's own path goes first, as argv[0].
  args.insert(args.begin(), DOI_HARVEST_PROGRAM);
  // The offscreen platform needs no display; XDG_DATA_HOME moves the data folder under dataHome,
  // which the test expects to be dataHome/doi-harvest.
  return std::make_unique<Child>(args, EnvironmentWith({"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + dataHome}), -1,
                                 log + ".out", log + ".err");
}

TEST_F(ListFileTest, ASecondStartHandsItsFileToTheOpenWindow) {
  const std::string dataHome = folder_.Path("home");
  const std::string file = dataHome + "/doi-harvest/" + std::string(kListFileName);
  auto first = StartWindow(dataHome, {}, folder_.Path("first"));
  // A single deadline bounds both polling loops below together.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(file));

  const std::string dois = folder_.Write("dois.txt", "10.1000/handed\r\n10.1000/over");
  auto second = StartWindow(dataHome, {dois}, folder_.Path("second"));
  const std::optional<int> status = second->WaitFor(kDeadline);
  // An empty status means the wait timed out; WIFEXITED is false if the process ended by a signal.
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the second start did not end";
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // The first window took the rows in and stored them.
  std::vector<std::string> links;
  // The first process takes in and stores the rows on its own time, so the file is polled until
  // both rows appear.
  while (std::chrono::steady_clock::now() < deadline) {
    links = StoredLinks(file);
    // The rows have not been collected, so their links are empty; the count of rows is what is
    // checked.
    if (links.size() == 2) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(links.size(), 2u);

  // Killed, and a window on the same folder restores them.
  ::kill(first->pid(), SIGKILL);
  // Also reaps the child so that it does not linger.
  ASSERT_TRUE(first->WaitFor(kDeadline).has_value());
  HarvestWindow again;
  ASSERT_TRUE(OpenAndRestore(again, dataHome + "/doi-harvest"));
  ASSERT_EQ(GetRowCount(again.list()), 2);
  EXPECT_EQ(GetCellText(again.list(), 0, 0), "10.1000/handed");
  EXPECT_EQ(GetCellText(again.list(), 1, 0), "10.1000/over");
}

}  // namespace
