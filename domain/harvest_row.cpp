/*
 * Stores one harvest row as its DOI text plus at most one heap block. The block is a fixed Packed
 * header followed by five length-prefixed texts, and its rarer fields live in a separate Extra.
 * HarvestRowBlock reads a block into a Stored of views and builds a fresh block from one. Every
 * change to a text reads, edits and remakes the block, while attempts and Extra's fields change in
 * place. A row without a block reads as empty texts, kNotVisited, zero and no file.
 */
#include "domain/harvest_row.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

// The record is one allocation: the fixed fields below, then the link,
// reason, host, page URL and final URL, each as its length (7 bits a byte,
// low bits first) and its bytes. A found row of the usual sizes fits in 128
// bytes where five strings and a struct took over 400. Every change makes a
// new block: rows change a few times in a job, and are read far more often.
// What few rows have (a file asked for, a last attempt that gave less than
// the result, the place an import found the DOI) is kept apart, in Extra.
struct HarvestRow::Extra {
  FileOutcome file;
  Text lastReason;
  // The last attempt's time as system_clock ticks since the epoch; it is 0 whenever lastReason is
  // empty.
  std::chrono::system_clock::rep lastAt = 0;
  Text source;
};

struct HarvestRow::Packed {
  // Null when Extra would hold nothing: DropEmptyExtra and SetRecord leave it null in that case.
  std::unique_ptr<Extra> extra;
  std::chrono::system_clock::rep requestedAt = 0;
  std::int32_t status = 0;
  OutcomeKind kind = OutcomeKind::kNotVisited;
  // Holds kPageEndsWithDoi and kFinalIsPage, which tell outcome() how to rebuild the URLs that
  // FromView trimmed.
  std::uint8_t flags = 0;
  // Fits beside the fields above: a record is no larger for it.
  std::uint16_t attempts = 0;
};

// The block is raw operator new memory, sized past sizeof(Packed), with a Packed built in it by
// placement new. It is undone the same way: the header is destroyed, then the raw memory is freed.
void HarvestRow::PackedDeleter::operator()(Packed* packed) const noexcept {
  packed->~Packed();
  ::operator delete(packed);
}

namespace {

// The page URL kept is what comes before the row's DOI.
constexpr std::uint8_t kPageEndsWithDoi = 1;
// No final URL kept: it is the page URL.
constexpr std::uint8_t kFinalIsPage = 2;

// The record's texts and fields as kept, the texts in place.
struct Stored {
  // These are views, either into a block or into the caller's texts (FromView), and they are good
  // only while that storage lives.
  std::string_view link, reason, host, page, final;
  std::chrono::system_clock::rep requestedAt = 0;
  std::int32_t status = 0;
  OutcomeKind kind = OutcomeKind::kNotVisited;
  std::uint8_t flags = 0;
};

// Counts the bytes of a 7-bit length prefix. Example: 300 is at least 128, so two bytes; 300 >> 7
// = 2 is below 128, so it stops there. Lengths 0 to 127 take one byte.
std::size_t LengthBytes(std::size_t length) {
  std::size_t bytes = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++bytes;
  }
  return bytes;
}

// Writes the length low bits first, setting the high bit on every byte but the last, then the
// text, and returns the point just past it. Example: 300 becomes 0xAC, 0x02. The memory must have
// been sized with LengthBytes.
char* Put(char* at, std::string_view text) {
  std::size_t length = text.size();
  while (length >= 0x80) {
    *at++ = static_cast<char>((length & 0x7F) | 0x80);
    length >>= 7;
  }
  *at++ = static_cast<char>(length);
  return text.copy(at, text.size()) + at;
}

// The inverse of Put: it moves at past the prefix and the text and returns a view into the block
// itself.
std::string_view Take(const char*& at) {
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  const std::string_view text(at, length);
  at += length;
  return text;
}

RowRecordView ViewOf(std::string_view link, const RowOutcome& outcome) {
  return {.link = link,
          .kind = outcome.kind,
          .reason = outcome.reason,
          .host = outcome.host,
          .requestedAt = outcome.requestedAt,
          .pageUrl = outcome.pageUrl,
          .finalUrl = outcome.finalUrl,
          .status = outcome.status};
}

Stored FromView(std::string_view doi, const RowRecordView& record) {
  Stored stored{.link = record.link,
                .reason = record.reason,
                .host = record.host,
                .page = record.pageUrl,
                .final = record.finalUrl,
                .requestedAt = record.requestedAt.time_since_epoch().count(),
                .status = record.status,
                .kind = record.kind};
  // The size check leaves at least one byte, so a page URL that is the DOI alone is kept whole. An
  // empty DOI never trims.
  if (!doi.empty() && stored.page.size() > doi.size() && stored.page.ends_with(doi)) {
    stored.page.remove_suffix(doi.size());
    stored.flags |= kPageEndsWithDoi;
  }
  // The untrimmed URLs are compared, so an equal final URL is dropped even when the page was
  // trimmed. An empty final URL stays empty, with no flag.
  if (!record.finalUrl.empty() && record.finalUrl == record.pageUrl) {
    stored.final = {};
    stored.flags |= kFinalIsPage;
  }
  return stored;
}

bool IsEmpty(const FileOutcome& file) {
  return file.kind == FileKind::kNone && file.reason.empty() && file.name.empty() && file.url.empty() &&
         file.bytes == 0;
}

// Attempts saturate at 65535, to fit the 16-bit field.
std::uint16_t Capped(std::uint32_t attempts) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(attempts, UINT16_MAX));
}

// A single shared empty outcome, so that file() can return a reference for rows without Extra.
const FileOutcome& NoFile() {
  static const FileOutcome kNone;
  return kNone;
}

}  // namespace

// Reads and writes of the block: a friend of the row, which keeps the
// block's type to itself.
struct HarvestRowBlock {
  using Packed = HarvestRow::Packed;

  static Stored Read(const Packed& packed) {
    Stored stored;
    stored.requestedAt = packed.requestedAt;
    stored.status = packed.status;
    stored.kind = packed.kind;
    stored.flags = packed.flags;
    // The first byte after the header. Texts follow in the order link, reason, host, page, final,
    // which is the order Make writes them in.
    const char* at = reinterpret_cast<const char*>(&packed + 1);
    for (std::string_view* text : {&stored.link, &stored.reason, &stored.host, &stored.page, &stored.final}) {
      *text = Take(at);
    }
    return stored;
  }

  static HarvestRow::PackedPtr Make(const Stored& stored, std::unique_ptr<HarvestRow::Extra> extra,
                                    std::uint16_t attempts) {
    // The exact size: the header plus each text's prefix and bytes.
    std::size_t size = sizeof(Packed);
    for (const std::string_view text : {stored.link, stored.reason, stored.host, stored.page, stored.final}) {
      size += LengthBytes(text.size()) + text.size();
    }
    void* memory = ::operator new(size);
    // From here PackedPtr owns the memory, so PackedDeleter frees it when the pointer is replaced
    // or destroyed.
    HarvestRow::PackedPtr packed(::new (memory) Packed{.extra = std::move(extra),
                                                       .requestedAt = stored.requestedAt,
                                                       .status = stored.status,
                                                       .kind = stored.kind,
                                                       .flags = stored.flags,
                                                       .attempts = attempts});
    char* at = reinterpret_cast<char*>(packed.get() + 1);
    for (const std::string_view text : {stored.link, stored.reason, stored.host, stored.page, stored.final}) {
      at = Put(at, text);
    }
    return packed;
  }
};

// The block is rebuilt from a read of the other's block and its Extra is copied whole, so the two
// rows share no storage.
HarvestRow::HarvestRow(const HarvestRow& other) : doi_(other.doi_) {
  if (other.record_) {
    const Extra* extra = other.record_->extra.get();
    record_ = HarvestRowBlock::Make(HarvestRowBlock::Read(*other.record_),
                                    extra != nullptr ? std::make_unique<Extra>(*extra) : nullptr,
                                    other.record_->attempts);
  }
}

HarvestRow& HarvestRow::operator=(const HarvestRow& other) {
  // Assigns a freshly built copy; assigning a row to itself does nothing.
  if (this != &other) *this = HarvestRow(other);
  return *this;
}

// Each getter walks the block to reach its text. The view lasts only until a setter remakes the
// block.
std::string_view HarvestRow::link() const { return record_ ? HarvestRowBlock::Read(*record_).link : std::string_view(); }

std::string_view HarvestRow::reason() const {
  return record_ ? HarvestRowBlock::Read(*record_).reason : std::string_view();
}

std::string_view HarvestRow::host() const { return record_ ? HarvestRowBlock::Read(*record_).host : std::string_view(); }

int HarvestRow::status() const { return record_ ? record_->status : 0; }

std::chrono::system_clock::time_point HarvestRow::requestedAt() const {
  return std::chrono::system_clock::time_point(
      std::chrono::system_clock::duration(record_ ? record_->requestedAt : std::chrono::system_clock::rep{}));
}

OutcomeKind HarvestRow::kind() const { return record_ ? record_->kind : OutcomeKind::kNotVisited; }

// Undoes FromView's trims against the current doi_: the DOI is appended back, then the final URL
// is copied from the rebuilt page URL.
RowOutcome HarvestRow::outcome() const {
  if (!record_) return {};
  const Stored stored = HarvestRowBlock::Read(*record_);
  RowOutcome outcome{.kind = stored.kind,
                     .reason = Text(stored.reason),
                     .host = Text(stored.host),
                     .requestedAt = std::chrono::system_clock::time_point(
                         std::chrono::system_clock::duration(stored.requestedAt)),
                     .pageUrl = Text(stored.page),
                     .finalUrl = Text(stored.final),
                     .status = stored.status};
  if ((stored.flags & kPageEndsWithDoi) != 0) outcome.pageUrl += doi_;
  if ((stored.flags & kFinalIsPage) != 0) outcome.finalUrl = outcome.pageUrl;
  return outcome;
}

const FileOutcome& HarvestRow::file() const { return record_ && record_->extra ? record_->extra->file : NoFile(); }

std::uint32_t HarvestRow::attempts() const { return record_ ? record_->attempts : 0; }

std::string_view HarvestRow::lastReason() const {
  return record_ && record_->extra ? std::string_view(record_->extra->lastReason) : std::string_view();
}

std::chrono::system_clock::time_point HarvestRow::lastAt() const {
  return std::chrono::system_clock::time_point(
      std::chrono::system_clock::duration(record_ && record_->extra ? record_->extra->lastAt : 0));
}

void HarvestRow::SetDoi(std::string_view doi) {
  if (record_ && (record_->flags & kPageEndsWithDoi) != 0) {
    // The page URL was kept without the old DOI: it is kept whole again.
    const RowOutcome outcome = this->outcome();
    doi_.assign(doi);
    SetOutcome(outcome);
    return;
  }
  doi_.assign(doi);
}

void HarvestRow::SetLink(std::string_view link) {
  // An empty link on a row without a record changes nothing worth a record.
  if (link.empty() && !record_) return;
  // stored's views point into the old block, which lives until record_ is assigned. At that point
  // Make has already copied the texts out, and extra has been moved from the old block.
  Stored stored = record_ ? HarvestRowBlock::Read(*record_) : Stored{};
  stored.link = link;
  record_ = HarvestRowBlock::Make(stored, record_ ? std::move(record_->extra) : nullptr, attempts());
}

void HarvestRow::SetOutcome(const RowOutcome& outcome) {
  // link() views the old block. This is valid because Make copies the texts before record_ is
  // replaced.
  record_ = HarvestRowBlock::Make(FromView(doi_, ViewOf(link(), outcome)), record_ ? std::move(record_->extra) : nullptr,
                                  attempts());
}

HarvestRow::Extra& HarvestRow::MakeExtra() {
  // An empty block is made only so that Extra has a home.
  if (!record_) record_ = HarvestRowBlock::Make(Stored{}, nullptr, 0);
  if (!record_->extra) record_->extra = std::make_unique<Extra>();
  return *record_->extra;
}

// Extra goes once its file, lastReason and source are all empty; lastAt is kept only beside a
// lastReason.
void HarvestRow::DropEmptyExtra() {
  if (record_ && record_->extra && IsEmpty(record_->extra->file) && record_->extra->lastReason.empty() &&
      record_->extra->source.empty()) {
    record_->extra.reset();
  }
}

std::string_view HarvestRow::source() const {
  return record_ && record_->extra ? std::string_view(record_->extra->source) : std::string_view();
}

void HarvestRow::SetSource(std::string_view source) {
  // Clearing a source on a row without Extra would make a block for nothing.
  if (source.empty() && !(record_ && record_->extra)) return;
  MakeExtra().source.assign(source);
  DropEmptyExtra();
}

void HarvestRow::SetFile(FileOutcome file) {
  if (IsEmpty(file) && !(record_ && record_->extra)) return;
  MakeExtra().file = std::move(file);
  DropEmptyExtra();
}

void HarvestRow::SetAttempts(std::uint32_t attempts) {
  if (attempts == 0 && !record_) return;
  if (!record_) record_ = HarvestRowBlock::Make(Stored{}, nullptr, 0);
  // Changed in place; the block is not remade.
  record_->attempts = Capped(attempts);
}

void HarvestRow::SetLastAttempt(std::string_view reason, std::chrono::system_clock::time_point at) {
  if (reason.empty() && !(record_ && record_->extra)) return;
  Extra& extra = MakeExtra();
  extra.lastReason.assign(reason);
  // lastAt is zeroed along with the reason, so that a cleared attempt leaves nothing behind for
  // DropEmptyExtra to keep.
  extra.lastAt = reason.empty() ? 0 : at.time_since_epoch().count();
  DropEmptyExtra();
}

void HarvestRow::SetRecord(RowRecord record) {
  // The view borrows record's texts, which stay alive through the nested call.
  RowRecordView view = ViewOf(record.link, record.outcome);
  view.attempts = record.attempts;
  view.lastReason = record.lastReason;
  view.lastAt = record.lastAt;
  SetRecord(view, std::move(record.file));
}

void HarvestRow::SetRecord(const RowRecordView& record, FileOutcome file) {
  // The row's source is no part of a result: a new record keeps it.
  Text source(this->source());
  std::unique_ptr<Extra> extra;
  // Extra is made only when one of its fields has something to hold.
  if (!IsEmpty(file) || !record.lastReason.empty() || !source.empty()) {
    extra = std::make_unique<Extra>(Extra{.file = std::move(file),
                                          .lastReason = Text(record.lastReason),
                                          .lastAt = record.lastReason.empty() ? 0 : record.lastAt.time_since_epoch().count(),
                                          .source = std::move(source)});
  }
  // The record's capped attempts replace the row's old count.
  record_ = HarvestRowBlock::Make(FromView(doi_, record), std::move(extra), Capped(record.attempts));
}
