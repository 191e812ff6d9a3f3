// The one QApplication of a benchmark program, on the offscreen platform
// unless the environment names another.
#pragma once

#include <QApplication>

#include <filesystem>
#include <string>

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

// A folder of the bench's own under the temp folder, removed with what it
// holds when the object goes (a static one: when the program ends).
struct OwnedFolder {
  explicit OwnedFolder(const std::string& name) : path(std::filesystem::temp_directory_path() / name) {
    std::filesystem::create_directories(path);
  }
  ~OwnedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};
