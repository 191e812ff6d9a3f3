#include "runtime/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/files.h"
#include "runtime/owned_fd.h"

namespace {

constexpr std::string_view kTempSuffix = ".part";
constexpr std::size_t kTagBytes = 6;
// A temp name carries at most this much of the file's name, so that it
// stays within the 255 bytes a name may have.
constexpr std::size_t kMaxNameInTemp = 200;

bool Fail(std::string* error, int err) {
  if (error) *error = SystemErrorText(err);
  return false;
}

bool IsTagByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Six letters or digits that no other temp name of the folder is likely to
// have; the exclusive create settles the rest.
std::string RandomTag() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kTagBytes];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness to be had yet (early boot): a clock and a counter still
    // differ from call to call, and a clash only costs another try.
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) now = {};  // the counter alone still differs
    std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                        (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = (mix >> 8) | (mix << 56);
    }
  }
  std::string tag;
  for (unsigned char b : bytes) tag.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return tag;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

bool IsTag(std::string_view tag) {
  if (tag.size() != kTagBytes) return false;
  for (char c : tag) {
    if (!IsTagByte(c)) return false;
  }
  return true;
}

// The start of the names of file name's temp files: "." NAME ".".
std::string TempStem(std::string_view name) {
  const std::string_view kept = name.substr(0, kMaxNameInTemp);
  std::string stem;
  stem.reserve(kept.size() + 2);
  stem.push_back('.');
  stem.append(kept);
  stem.push_back('.');
  return stem;
}

// Whether name is one of the temp files of the file whose stem is stem: one
// FileReplacement made (stem, a tag, ".part"), or the one an earlier
// version's download made (stem "part").
bool IsTempOf(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return false;
  const std::string_view rest = name.substr(stem.size());
  // stem ends in the "." that begins ".part".
  return rest == kTempSuffix.substr(1) ||
         (rest.size() == kTagBytes + kTempSuffix.size() && rest.ends_with(kTempSuffix) && IsTag(rest.substr(0, kTagBytes)));
}

// Whether name is a temp file of any file: one FileReplacement makes or an
// earlier version's download made (any name that starts with "." and ends
// with ".part"), or E "." six letters or digits for E of earlierNames (an
// earlier version's export).
bool IsTempName(std::string_view name, std::span<const std::string_view> earlierNames) {
  if (name.size() > 1 + kTempSuffix.size() && name.starts_with('.') && name.ends_with(kTempSuffix)) return true;
  for (std::string_view earlier : earlierNames) {
    if (name.size() == earlier.size() + 1 + kTagBytes && name.starts_with(earlier) && name[earlier.size()] == '.' &&
        IsTag(name.substr(earlier.size() + 1))) {
      return true;
    }
  }
  return false;
}

bool OlderThan(const struct stat& st, std::chrono::seconds age) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return st.st_mtim.tv_sec < now.tv_sec - age.count();
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Removes the entries of folder that keep(name) picks, are regular files,
// were last written more than minAge ago (any age when it is 0) and are
// locked by no live process (a process that writes one holds its lock until
// it ends, killed or not). Returns how many it removed; *error (when not
// null) gets the reason of the last failure.
int RemoveUnowned(const std::string& folder, const std::function<bool(std::string_view)>& keep,
                  std::chrono::seconds minAge, std::string* error) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    Fail(error, errno);
    return 0;
  }
  const int dirFd = ::dirfd(dir.get());
  int removed = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) Fail(error, errno);
      break;
    }
    if (!keep(entry->d_name)) continue;
    // O_NONBLOCK: a FIFO of that name must not hold the open up.
    const OwnedFd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (minAge.count() > 0 && !OlderThan(st, minAge)) continue;
    // A file system without locks refuses this too: then nothing is removed.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file just judged, not one put under its name since.
    struct stat now {};
    if (::fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, st)) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) {
      ++removed;
    } else {
      Fail(error, errno);
    }
  }
  return removed;
}

}  // namespace

FileReplacement::FileReplacement(OwnedFd fd, std::string path, std::string temp)
    : fd_(std::move(fd)), path_(std::move(path)), temp_(std::move(temp)) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), temp_(std::exchange(other.temp_, {})) {}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::Abandon() noexcept {
  fd_.Reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::optional<FileReplacement> FileReplacement::Begin(const std::string& path, std::string* error) {
  // A link put in the file's place would be replaced by the rename, never
  // written through; still, the user meant something by it and is told.
  if (!NoSymlinkAt(path, error)) return std::nullopt;
  const std::string folder = FolderOf(path);
  const std::string stem = TempStem(std::filesystem::path(path).filename().string());
  // What a killed replacement of this file left: it would stay until the
  // sweep a day later, and no one else can still want it.
  RemoveUnowned(folder, [&stem](std::string_view name) { return IsTempOf(name, stem); }, std::chrono::seconds(0),
                nullptr);

  OwnedFd fd;
  std::string temp;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    temp = JoinPath(folder, stem + RandomTag() + std::string(kTempSuffix));
    // The kernel applies the umask to 0666, as for any new file; reading the
    // umask instead would mean setting it, for every thread at once.
    fd = OwnedFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) {
      err = errno;
      continue;
    }
    err = 0;
    // Locked, the file is ours until we end. A cleaner may have taken the
    // name between its creation and the lock: then another name.
    struct stat opened {}, named {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      if (::fstat(fd.get(), &opened) != 0 || ::stat(temp.c_str(), &named) != 0 || !SameFile(opened, named)) {
        err = EEXIST;
      }
    } else if (errno == EWOULDBLOCK) {
      err = EEXIST;
    }
    // Any other failure of the lock is a file system without locks, where
    // no cleaner can lock the file either, so none removes it.
    if (err == EEXIST) fd.Reset();
  }
  if (err != 0) {
    Fail(error, err);
    return std::nullopt;
  }
  FileReplacement replacement(std::move(fd), path, temp);

  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(replacement.fd_.get(), old.st_mode & 07777) != 0) {
    Fail(error, errno);
    return std::nullopt;
  }
  return replacement;
}

bool FileReplacement::Write(std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, errno);
    // write(2) makes no progress only when the disk is full.
    if (n == 0) return Fail(error, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Replaced FileReplacement::Commit(std::string* error) {
  int err = ::fsync(fd_.get()) == 0 ? 0 : errno;
  if (!fd_.Close() && err == 0) err = errno;
  if (err != 0) {
    Fail(error, err);
    return Replaced::kNo;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    Fail(error, errno);
    return Replaced::kNo;
  }
  temp_.clear();
  return SyncFolderOf(path_, error) ? Replaced::kYes : Replaced::kNotSynced;
}

bool SyncFolderOf(const std::string& path, std::string* error) {
  // A rename is a change of the folder: on the disk only once the folder is.
  const OwnedFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return Fail(error, errno);
  return true;
}

int RemoveStaleTempFiles(const std::string& folder, std::span<const std::string_view> earlierNames,
                         std::string* error) {
  if (error) error->clear();
  return RemoveUnowned(folder, [earlierNames](std::string_view name) { return IsTempName(name, earlierNames); },
                       kStaleTempFileAge, error);
}

Replaced WriteFileBytes(const std::string& path, std::string_view b, std::string* error) {
  std::optional<FileReplacement> file = FileReplacement::Begin(path, error);
  if (!file || !file->Write(b, error)) return Replaced::kNo;
  return file->Commit(error);
}
