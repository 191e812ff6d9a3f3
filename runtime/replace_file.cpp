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
    clock_gettime(CLOCK_MONOTONIC, &now);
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

// Whether name is one FileReplacement makes, or one of an earlier version's
// temp files: ".NAME.part" (downloads), or E + "." + six letters or digits
// for E of earlierNames (exports).
bool IsTempName(std::string_view name, std::span<const std::string_view> earlierNames) {
  if (name.size() > 1 + kTempSuffix.size() && name.starts_with('.') && name.ends_with(kTempSuffix)) return true;
  for (std::string_view earlier : earlierNames) {
    if (name.size() != earlier.size() + 1 + kTagBytes || !name.starts_with(earlier) || name[earlier.size()] != '.') {
      continue;
    }
    const std::string_view tag = name.substr(earlier.size() + 1);
    bool tagged = true;
    for (char c : tag) tagged = tagged && IsTagByte(c);
    if (tagged) return true;
  }
  return false;
}

bool OlderThan(const struct stat& st, std::chrono::seconds age) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return st.st_mtim.tv_sec < now.tv_sec - age.count();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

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
  const std::string folder = FolderOf(path);
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string stem = "." + name.substr(0, kMaxNameInTemp) + ".";
  // The kernel applies the umask to 0666, as for any new file; reading the
  // umask instead would mean setting it, for every thread at once.
  OwnedFd fd;
  std::string temp;
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    temp = JoinPath(folder, stem + RandomTag() + std::string(kTempSuffix));
    fd = OwnedFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    err = fd ? 0 : errno;
  }
  if (err != 0) {
    Fail(error, err);
    return std::nullopt;
  }
  FileReplacement replacement(std::move(fd), path, temp);

  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(replacement.fd_.get(), old.st_mode & 07777) != 0) {
    Fail(error, errno);
    return std::nullopt;
  }
  // A new file is not locked by anyone, so this only fails where the file
  // system has no locks; the age rule alone then keeps the file from the
  // cleaner, as no write of ours lasts anywhere near a day.
  static_cast<void>(::flock(replacement.fd_.get(), LOCK_EX | LOCK_NB));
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
  // The rename is a change of the folder: on the disk only once the folder is.
  const OwnedFd dir(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) {
    Fail(error, errno);
    return Replaced::kNotSynced;
  }
  return Replaced::kYes;
}

int RemoveStaleTempFiles(const std::string& folder, std::span<const std::string_view> earlierNames,
                         std::string* error) {
  if (error) error->clear();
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
    const std::string_view name(entry->d_name);
    if (!IsTempName(name, earlierNames)) continue;
    // O_NONBLOCK: a FIFO of that name must not hold the open up.
    const OwnedFd fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !OlderThan(st, kStaleTempFileAge)) continue;
    // A process writing it holds its lock until it ends, killed or not.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file just judged, not one put under its name since.
    struct stat now {};
    if (::fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev) {
      continue;
    }
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) {
      ++removed;
    } else {
      Fail(error, errno);
    }
  }
  return removed;
}
