// The one QApplication of a benchmark program, on the offscreen platform
// unless the environment names another.
#pragma once

#include <QApplication>

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "doi_harvest_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}
