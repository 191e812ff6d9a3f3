// One row of the harvest: its DOI line, and what it gained since.
//
// A long list is mostly rows that hold their DOI and nothing else, and the
// rest hold a found link and the answer that gave it; a window may keep a
// million of either. So a row is its DOI and one pointer: nothing more
// until something is set, and then one block holding the link, the
// outcome's fields and its texts back to back. The page URL is kept
// without the DOI it ends with, and the final URL not at all when it is the
// page URL; both come back whole.
//
//   HarvestRow row("10.1000/182");
//   row.link();                     // "" (no record yet)
//   row.SetLink("https://h/x.pdf"); // makes the record
//   row.kind();                     // OutcomeKind::kNotVisited
//   row.outcome().pageUrl;          // "", a RowOutcome made on demand
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "domain/outcome.h"
#include "runtime/text.h"

// What a row has gained beyond its DOI: the link found (domain/answer.h:
// its best answer), what the visit of its page that gave the link or the
// best answer so far gave, what the last download of its file gave, how many
// requests were made for it, and its last page attempt when that gave less.
struct RowRecord {
  Text link = {};
  RowOutcome outcome = {};
  FileOutcome file = {};
  std::uint32_t attempts = 0;
  Text lastReason = {};
  std::chrono::system_clock::time_point lastAt{};
};

// A record's link and outcome as views of bytes held elsewhere, a store's
// row being read, say: the row keeps its own copy, with no string made for
// each field on the way.
struct RowRecordView {
  std::string_view link = {};
  OutcomeKind kind = OutcomeKind::kNotVisited;
  std::string_view reason = {};
  std::string_view host = {};
  std::chrono::system_clock::time_point requestedAt{};
  std::string_view pageUrl = {};
  std::string_view finalUrl = {};
  int status = 0;
  std::uint32_t attempts = 0;
  std::string_view lastReason = {};
  std::chrono::system_clock::time_point lastAt{};
};

// Rows are values: a copy copies the record. The file's outcome is kept
// apart, made once a file was asked for: most rows of a long list never
// have one.
class HarvestRow {
 public:
  HarvestRow() = default;
  explicit HarvestRow(Text doi) : doi_(std::move(doi)) {}
  HarvestRow(const HarvestRow& other);
  HarvestRow& operator=(const HarvestRow& other);
  HarvestRow(HarvestRow&&) noexcept = default;
  HarvestRow& operator=(HarvestRow&&) noexcept = default;
  ~HarvestRow() = default;

  const Text& doi() const { return doi_; }
  // The link cell, in place: valid until the row next changes.
  std::string_view link() const;
  // The outcome's kind, without making the whole outcome.
  OutcomeKind kind() const;
  // The outcome's reason and mirror, in place: valid until the row next
  // changes.
  std::string_view reason() const;
  std::string_view host() const;
  int status() const;
  std::chrono::system_clock::time_point requestedAt() const;
  // The outcome, made from the record: a value, not a reference into it.
  RowOutcome outcome() const;
  const FileOutcome& file() const;
  // Whether anything beyond the DOI was ever set.
  bool HasRecord() const { return record_ != nullptr; }
  // Requests made for the row, pages and files.
  std::uint32_t attempts() const;
  // The row's last page attempt when it gave less than the row's result
  // (domain/answer.h): its reason and when it was made; "" when none.
  std::string_view lastReason() const;
  std::chrono::system_clock::time_point lastAt() const;
  // Where an import found the row's DOI, as 来源 shows it
  // (domain/doi_import.h: "refs.bib：smith2020"); "" for a row typed or
  // taken from a DOI list. No result changes it.
  std::string_view source() const;

  // A new DOI keeps the outcome as it was, page URL included.
  void SetDoi(std::string_view doi);
  void SetLink(std::string_view link);
  void SetOutcome(const RowOutcome& outcome);
  void SetFile(FileOutcome file);
  void SetSource(std::string_view source);
  void SetAttempts(std::uint32_t attempts);
  // reason "" forgets the last attempt.
  void SetLastAttempt(std::string_view reason, std::chrono::system_clock::time_point at);
  // The record as a whole: link, outcome and file at once; the source
  // stays.
  void SetRecord(RowRecord record);
  void SetRecord(const RowRecordView& record, FileOutcome file);

 private:
  friend struct HarvestRowBlock;
  struct Packed;
  struct Extra;
  struct PackedDeleter {
    void operator()(Packed* packed) const noexcept;
  };
  using PackedPtr = std::unique_ptr<Packed, PackedDeleter>;
  // The record's Extra, made (with the record) when missing; dropped again
  // when it holds nothing.
  Extra& MakeExtra();
  void DropEmptyExtra();

  Text doi_;
  PackedPtr record_;
};

// Whether the row holds a link found for it: the one rule for what a link
// is, for the export, the report, the plan, the download and the filter.
// HasLink(HarvestRow("10.1000/a")) == false.
inline bool HasLink(const HarvestRow& row) { return !row.link().empty(); }
