// The real program on a display server of its own: its window asked to
// close as a window manager does when the user clicks the close button; and
// killed in the middle of a run, then the list it kept.
#include <gtest/gtest.h>

// Qt before Xlib, whose macros clash with Qt's names.
#include "app/window/harvest_window.h"
#include "deadline.h"
#include "window_waits.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "mirror_server.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;

// Reads one line from fd, waiting up to timeout.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// What a window manager sends when the user clicks a window's close button.
void SendCloseRequest(const std::string& display, unsigned long window) {
  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XFlush(x);
  XCloseDisplay(x);
}

// A display server of our own; "" when it did not start.
std::string StartDisplay(std::unique_ptr<Child>* server) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  // -displayfd: the server picks a free display and writes its number.
  *server = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-nolisten",
                                                             "tcp", "-screen", "0", "800x600x24"},
                                    EnvironmentWith({}), pipeFds[0]);
  ::close(pipeFds[1]);
  const std::string number = ReadLine(pipeFds[0], kDeadline);
  ::close(pipeFds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// The program's visible window on display, 0 when none appeared.
unsigned long FindWindow(const std::string& display, pid_t pid) {
  const std::string search = "DISPLAY=" + display + " timeout " + std::to_string(kDeadline.count()) + " xdotool search --sync --onlyvisible --pid " +
                             std::to_string(pid);
  FILE* found = ::popen(search.c_str(), "r");
  if (found == nullptr) return 0;
  char line[64] = {};
  const bool gotWindow = std::fgets(line, sizeof line, found) != nullptr;
  ::pclose(found);
  return gotWindow ? std::stoul(line) : 0;
}

TEST(SmokeTest, AWindowKilledMidRunShowsTheRowsDoneAtTheNextStart) {
  std::unique_ptr<Child> server;
  const std::string display = StartDisplay(&server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  TempFolder folder;
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}},
                       {"/10.1000/b", {.body = DownloadButtonPage("https://files.example/b.pdf")}}});
  mirror.Hold("/10.1000/b");
  const std::string dataHome = folder.Path("home");
  const std::string dois = folder.Write("dois.txt", "10.1000/a\r\n10.1000/b\r\n10.1000/c");
  {
    Child program({DOI_HARVEST_PROGRAM, "--mirror", mirror.host(), dois},
                  EnvironmentWith({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=" + dataHome}));
    ASSERT_GT(program.pid(), 0);
    const unsigned long window = FindWindow(display, program.pid());
    ASSERT_NE(window, 0u) << "no window appeared";
    // Right-click in the list, then the menu's first item: 采链接.
    const std::string choose = "DISPLAY=" + display + " timeout " + std::to_string(kDeadline.count()) + " xdotool mousemove --window " +
                               std::to_string(window) + " 100 120 click 3 sleep 0.5 key Down Return";
    ASSERT_EQ(std::system(choose.c_str()), 0);
    // Row a is done (and paused after) before b is held.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!mirror.Holding() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(mirror.Holding()) << "the run did not reach row b";
    ::kill(program.pid(), SIGKILL);
    ASSERT_TRUE(program.WaitFor(kDeadline).has_value());
  }
  mirror.Release();

  HarvestWindow again;
  ASSERT_TRUE(OpenAndRestore(again, dataHome + "/doi-harvest"));
  ASSERT_EQ(GetRowCount(again.list()), 3);
  EXPECT_EQ(GetCellText(again.list(), 0, 1), "https://files.example/a.pdf");
  EXPECT_EQ(GetCellText(again.list(), 1, 1), "");  // what it held before the run reached it
  EXPECT_EQ(GetCellText(again.list(), 2, 1), "");
}

TEST(SmokeTest, ClosingTheWindowEndsTheProgramWithZero) {
  std::unique_ptr<Child> server;
  const std::string display = StartDisplay(&server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  Child program({DOI_HARVEST_PROGRAM}, EnvironmentWith({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}));
  ASSERT_GT(program.pid(), 0);
  const unsigned long window = FindWindow(display, program.pid());
  ASSERT_NE(window, 0u) << "no window appeared";

  SendCloseRequest(display, window);
  const std::optional<int> status = program.WaitFor(kDeadline);
  ASSERT_TRUE(status.has_value()) << "the program did not end after the close request";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Keys on the real window (F5 starts a job, Esc stops it), and the size the
// user gave it, back at the next start.
TEST(SmokeTest, KeysDriveAJobAndTheWindowComesBackAsItWasLeft) {
  std::unique_ptr<Child> server;
  const std::string display = StartDisplay(&server);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  TempFolder folder;
  MirrorServer mirror({{"/10.1000/a", {.body = DownloadButtonPage("https://files.example/a.pdf")}}});
  mirror.Hold("/10.1000/b");
  const std::string dataHome = folder.Path("home");
  const std::vector<std::string> environment =
      EnvironmentWith({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=" + dataHome,
                       "XDG_CONFIG_HOME=" + folder.Path("config")});
  const std::string dois = folder.Write("dois.txt", "10.1000/a\n10.1000/b\n");
  const auto xdotool = [&](const std::string& arguments) {
    return std::system(("DISPLAY=" + display + " timeout " + std::to_string(kDeadline.count()) + " xdotool " + arguments).c_str());
  };
  const auto geometry = [&](unsigned long window) {
    FILE* out = ::popen(("DISPLAY=" + display + " timeout " + std::to_string(kDeadline.count()) + " xdotool getwindowgeometry " + std::to_string(window)).c_str(), "r");
    std::string text;
    char line[256];
    while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) text += line;
    if (out != nullptr) ::pclose(out);
    return text;
  };
  {
    Child program({DOI_HARVEST_PROGRAM, "--mirror", mirror.host(), dois}, environment);
    const unsigned long window = FindWindow(display, program.pid());
    ASSERT_NE(window, 0u) << "no window appeared";
    EXPECT_NE(geometry(window).find("Geometry: 356x370"), std::string::npos) << geometry(window);
    // F5 until the job reaches row b: a press before the list is in starts a job of no rows.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!mirror.Holding() && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(window) + " key F5"), 0);
      for (int i = 0; i < 100 && !mirror.Holding(); ++i) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(mirror.Holding()) << "F5 started no job";
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(window) + " key Escape"), 0);
    ASSERT_EQ(xdotool("windowsize --sync " + std::to_string(window) + " 900 600"), 0);
    SendCloseRequest(display, window);
    const std::optional<int> status = program.WaitFor(kDeadline);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the close request";
  }
  mirror.Release();
  {
    // Esc stopped the row in flight; its result was kept.
    HarvestWindow kept;
    ASSERT_TRUE(OpenAndRestore(kept, dataHome + "/doi-harvest"));
    ASSERT_EQ(GetRowCount(kept.list()), 2);
    EXPECT_EQ(kept.list().list().rows[0].kind(), OutcomeKind::kFound);
    EXPECT_EQ(kept.list().list().rows[1].kind(), OutcomeKind::kStopped);
  }
  Child again({DOI_HARVEST_PROGRAM}, environment);
  const unsigned long window = FindWindow(display, again.pid());
  ASSERT_NE(window, 0u) << "no window appeared";
  EXPECT_NE(geometry(window).find("Geometry: 900x600"), std::string::npos) << geometry(window);
  SendCloseRequest(display, window);
  EXPECT_TRUE(again.WaitFor(kDeadline).has_value());
}

}  // namespace
