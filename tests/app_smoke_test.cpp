// Starts the real program on a display server of its own, waits for its
// window, asks the window to close as a window manager does when the user
// clicks the close button, and checks the exit code.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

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

TEST(SmokeTest, ClosingTheWindowEndsTheProgramWithZero) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // -displayfd: the server picks a free display and writes its number.
  Child server({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp", "-screen",
                "0", "800x600x24"},
               EnvironmentWith({}), pipeFds[0]);
  ::close(pipeFds[1]);
  ASSERT_GT(server.pid(), 0);
  const std::string number = ReadLine(pipeFds[0], 30s);
  ::close(pipeFds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;

  Child program({DOI_HARVEST_PROGRAM},
                EnvironmentWith({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}));
  ASSERT_GT(program.pid(), 0);

  const std::string search = "DISPLAY=" + display +
                             " timeout 60 xdotool search --sync --onlyvisible --pid " +
                             std::to_string(program.pid());
  FILE* found = ::popen(search.c_str(), "r");
  ASSERT_NE(found, nullptr);
  char line[64] = {};
  const bool gotWindow = std::fgets(line, sizeof line, found) != nullptr;
  ::pclose(found);
  ASSERT_TRUE(gotWindow) << "no window appeared";
  const unsigned long window = std::stoul(line);

  SendCloseRequest(display, window);
  const std::optional<int> status = program.WaitFor(30s);
  ASSERT_TRUE(status.has_value()) << "the program did not end after the close request";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
