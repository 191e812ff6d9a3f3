// Start-up and shutdown of DOI Harvest.
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/harvest_window.h"
#include "gui/window.h"
#include "harvest/mirror.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
  // The batch command and the plain answers need no display: no
  // QApplication for them.
  const std::vector<std::string> raw = Arguments(argc, argv);
  const CommandLine first = ParseCommandLine(raw);
  switch (first.mode) {
    case CommandMode::kHelp:
      std::cout << UsageText();
      return 0;
    case CommandMode::kVersion:
      std::cout << kProgramVersion << "\n";
      return 0;
    case CommandMode::kCollect:
      return RunCollectCommand(first, std::cout, std::cerr);
    case CommandMode::kUsageError:
      // Qt's own options are known to the parser: whatever it refuses, Qt
      // would not take either.
      return ReportUsageError(std::cerr, first.error);
    case CommandMode::kWindow:
      break;
  }
  // Checked before a window is made, so a wrong start never ends in Qt's
  // abort for want of a display.
  if (first.mirror) {
    TextList hosts;
    std::string why;
    if (!ParseMirrorHosts(*first.mirror, &hosts, &why)) {
      return ReportUsageError(std::cerr, "invalid mirror \"" + *first.mirror + "\": " + why);
    }
  }
  if (!HasGraphicalSession(raw, CurrentDisplayEnvironment())) {
    std::cerr << kNoDisplayMessage;
    return kUsageErrorStatus;
  }

  {
    // QApplication takes its own options (-platform and the like) out of
    // argv; the rest are ours.
    QApplication app(argc, argv);
    const CommandLine line = ParseCommandLine(Arguments(argc, argv));
    if (line.mode != CommandMode::kWindow) return ReportUsageError(std::cerr, line.error);
    HarvestWindow window;
    window.SetMirrorOption(line.mirror);
    LoadStartWindow(&window, [&window] { window.OnWindowCreated(); });
    for (const std::string& file : line.files) window.OnFileDropped(file);
    RunMessageLoop();
  }
  EndProcess(0);
}
