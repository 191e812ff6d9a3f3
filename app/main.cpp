// Start-up and shutdown of DOI Harvest.
#include <QApplication>

#include "app/harvest_window.h"
#include "runtime/window.h"

int main(int argc, char** argv) {
  {
    QApplication app(argc, argv);
    HarvestWindow window;
    LoadStartWindow(&window, [&window] { window.OnWindowCreated(); });
    RunMessageLoop();
  }
  EndProcess(0);
}
