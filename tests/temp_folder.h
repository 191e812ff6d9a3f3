// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes away; and small helpers for the files in one.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

// Sets the last write of the file at path days back from now; false when
// the system refused.
inline bool SetWrittenDaysAgo(const std::string& path, int days) {
  timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {}};
  if (clock_gettime(CLOCK_REALTIME, &times[1]) != 0) return false;
  times[1].tv_sec -= days * 24 * 3600;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The names of the entries of folder, sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes away.
class TempFolder {
 public:
  // Throws std::system_error when no folder can be made: a test must not go
  // on in a folder that is not there (or in the current one).
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dh-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Path(std::string_view name) const { return (path_ / name).string(); }

  // Writes bytes into a file of the folder; returns its path. Throws
  // std::runtime_error when the file cannot be written whole.
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::string file = Path(name);
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
  }

 private:
  std::filesystem::path path_;
};
