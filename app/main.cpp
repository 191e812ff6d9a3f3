// Start-up and shutdown of DOI Harvest.
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>

#include "app/batch.h"
#include "app/command_line.h"
#include "app/harvest_window.h"
#include "gui/window.h"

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
      if (!raw.empty() && raw.front() == "collect") return ReportUsageError(std::cerr, first.error);
      break;  // perhaps an option of Qt's own; see below
    case CommandMode::kWindow:
      break;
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
