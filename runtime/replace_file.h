// Replacing a file whole and durably, and clearing away the temp files of
// replacements that a killed process never finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/owned_fd.h"

// How far a replacement got.
enum class Replaced : std::uint8_t {
  kNo,         // the file is as it was, and no temp file is left
  kNotSynced,  // the file holds the new bytes, but its folder could not be
               // synced: after a power cut the old file may come back
  kYes,        // in place and on the disk
};

// The new content of the file at path, on its way: written into a temp file
// of its own in the same folder ("." NAME "." six letters or digits ".part",
// created with the mode a new file gets), and put in the file's place only
// by Commit. While it lives it holds an exclusive flock on the temp file,
// which tells every cleaner that a live process owns it. Dropped without a
// Commit, it removes the temp file. Two replacements of one file never touch
// each other's temp file; the later Commit wins. Begin first removes the
// file's own temp files that no live process holds (a killed replacement's,
// of any age; an earlier version's ".NAME.part" too).
//
//   std::string error;
//   std::optional<FileReplacement> file = FileReplacement::Begin("/data/a.txt", &error);
//   if (!file || !file->Write("bytes", &error)) return Fail(error);
//   if (file->Commit(&error) != Replaced::kYes) return Fail(error);
class FileReplacement {
 public:
  // The temp file for path, or nullopt with the system's reason in *error
  // ("Permission denied"), or kSymlinkRefused (runtime/files.h) when path is
  // a symbolic link. A file at path keeps its mode in the replacement.
  static std::optional<FileReplacement> Begin(const std::string& path, std::string* error);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Appends bytes; false with the system's reason ("No space left on device").
  bool Write(std::string_view bytes, std::string* error);

  // Syncs the temp file, renames it over path and syncs the folder. On kNo
  // and kNotSynced *error gets the system's reason. Once only.
  Replaced Commit(std::string* error);

  const std::string& path() const { return path_; }
  const std::string& tempPath() const { return temp_; }

 private:
  FileReplacement(OwnedFd fd, std::string path, std::string temp);
  // Closes and removes the temp file, unless Commit renamed it.
  void Abandon() noexcept;

  OwnedFd fd_;
  std::string path_;
  std::string temp_;
};

// Syncs the folder that holds path, so that a name just given there (a
// rename that made a file final) is on the disk too; false with the
// system's reason in *error (when not null). Every such rename calls it.
//   if (::rename(temp, path) == 0 && !SyncFolderOf(path, &error)) Warn(error);
bool SyncFolderOf(const std::string& path, std::string* error = nullptr);

// How old an unowned temp file must be before it counts as left behind.
inline constexpr std::chrono::hours kStaleTempFileAge{24};

// Removes from folder the temp files that processes killed while writing
// left there: regular files named as FileReplacement names them (any name
// that starts with "." and ends with ".part"), or NAME "." six letters or
// digits for a NAME of earlierNames (what earlier versions of the program
// made), that were last written more than kStaleTempFileAge ago and that no
// live process holds a lock on. Returns how many it removed. A folder that
// cannot be read, or a file that cannot be removed, sets *error (when not
// null) to the system's reason and leaves the rest for the next time.
//   RemoveStaleTempFiles("/data/pdf", {}, &error);
//   RemoveStaleTempFiles(exportFolder, {{"采集到的.txt", "没采集到的.txt"}}, &error);
int RemoveStaleTempFiles(const std::string& folder, std::span<const std::string_view> earlierNames = {},
                         std::string* error = nullptr);

// Creates or replaces the file at path with exactly b (empty b: empty file),
// atomically and durably (FileReplacement): the file never holds half of b,
// and on kYes it is on the disk, its name included. On kNo path is left as
// it was; on kNo and kNotSynced *error, when not null, gets the system's
// reason (SystemErrorText: "权限不够").
//   WriteFileBytes("/data/a.txt", "x") == Replaced::kYes
Replaced WriteFileBytes(const std::string& path, std::string_view b, std::string* error = nullptr);
