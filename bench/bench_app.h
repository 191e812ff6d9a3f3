// The one QApplication of a benchmark program, on the offscreen platform
// unless the environment names another.
#pragma once

#include <malloc.h>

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

// The i-th DOI of the benches' large lists, 23 bytes: "10.1000/journal.0000042".
inline std::string BenchDoi(int i) {
  std::string doi = std::to_string(i);
  return "10.1000/journal." + std::string(doi.size() < 7 ? 7 - doi.size() : 0, '0') + doi;
}

// Heap bytes in use, large blocks served by mmap included.
inline std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}
