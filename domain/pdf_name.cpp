#include "domain/pdf_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "domain/doi.h"
#include "runtime/files.h"
#include "runtime/owned_fd.h"
#include "runtime/replace_file.h"
#include "runtime/sha256.h"
#include "text/percent.h"

namespace {

constexpr std::size_t kHashDigits = 12;
constexpr char kCutMark = '~';

enum class Rule { kNow, kEarlier };

bool Stays(char c, Rule rule) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '(' || c == ')' || (c == '_' && rule == Rule::kEarlier);
}

// The DOI written by rule, as much of it as fits in limit bytes with whole
// escapes only (a cut "%2" would read as something else); *cut tells whether
// bytes were left out.
Text Escaped(std::string_view doi, Rule rule, std::size_t limit, bool* cut) {
  Text name;
  name.reserve(std::min(doi.size() * 3, limit));
  for (std::size_t i = 0; i < doi.size(); ++i) {
    const char c = doi[i];
    const bool plain = c == '/' || (Stays(c, rule) && !(i == 0 && c == '.'));
    if (name.size() + (plain ? 1 : 3) > limit) {
      *cut = true;
      return name;
    }
    if (c == '/') {
      name += '_';
    } else if (plain) {
      name += c;
    } else {
      AppendPercentEscape(&name, static_cast<unsigned char>(c));
    }
  }
  *cut = false;
  return name;
}

}  // namespace

Text PdfFolderOf(std::string_view jobFolder) { return JoinPath(jobFolder, "pdf"); }

Text PdfFileName(std::string_view doi) {
  if (doi.empty()) return "%.pdf";
  bool cut = false;
  Text name = Escaped(doi, Rule::kNow, kMaxPdfStemBytes, &cut);
  if (cut) {
    // The mark never stands in an uncut name ("~" is escaped), and the
    // digest tells apart DOIs that agree as far as the cut.
    name = Escaped(doi, Rule::kNow, kMaxPdfStemBytes - 1 - kHashDigits, &cut);
    name += kCutMark;
    name += Sha256Hex(doi).substr(0, kHashDigits);
  }
  name += ".pdf";
  return name;
}

Text RowPdfFileName(std::string_view line) {
  const std::optional<Text> doi = DoiOfLine(line);
  return PdfFileName(doi ? std::string_view(*doi) : line);
}

Text EarlierPdfFileName(std::string_view doi) {
  if (doi.empty()) return "%.pdf";
  bool cut = false;
  return ConcatTexts(Escaped(doi, Rule::kEarlier, kMaxPdfStemBytes, &cut), ".pdf");
}

EarlierPdfFiles::EarlierPdfFiles(const HarvestList& list, const std::vector<int>& order) {
  const auto doiAt = [&list](int row) { return std::string_view(list.rows[static_cast<std::size_t>(row)].doi()); };
  // The earlier names that differ from today's; most DOIs have none.
  std::unordered_set<std::string> changed;
  for (const int row : order) {
    const std::string_view doi = doiAt(row);
    Text earlier = EarlierPdfFileName(doi);
    if (earlier != RowPdfFileName(doi)) changed.insert(std::move(earlier));
  }
  if (changed.empty()) return;
  // Each goes to the first DOI that had it, whether or not its own name
  // changed since.
  for (const int row : order) {
    const std::string_view doi = doiAt(row);
    Text earlier = EarlierPdfFileName(doi);
    if (changed.contains(earlier)) owners_.try_emplace(std::move(earlier), doi);
  }
}

bool EarlierPdfFiles::Adopt(const std::string& folder, std::string_view doi) const {
  const Text earlier = EarlierPdfFileName(doi);
  const auto owner = owners_.find(earlier);
  if (owner == owners_.end() || owner->second != doi) return false;
  const std::string from = JoinPath(folder, earlier);
  const std::string to = JoinPath(folder, RowPdfFileName(doi));
  if (!HoldsPdf(from)) return false;
  // A file saved under the new name meanwhile stays as it is.
  bool renamed = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  // A file system without the flag: the same, but for a race no download
  // of ours runs.
  if (!renamed && errno == EINVAL) {
    renamed = ::access(to.c_str(), F_OK) != 0 && errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
  }
  // Not synced, the old name may come back after a power cut: the next job
  // adopts the file again, so the rename stands either way.
  if (renamed) SyncFolderOf(to);
  return renamed;
}

bool HoldsPdf(const std::string& path) {
  // A link in the file's place is not followed; it is no file the folder holds.
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char start[kPdfSignature.size()];
  std::size_t got = 0;
  while (got < sizeof start) {
    const ssize_t n = ::read(fd.get(), start + got, sizeof start - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(start, sizeof start) == kPdfSignature;
}
