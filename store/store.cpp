/*
 * Keeps a numbered list of rows in an SQLite file, together with each position's recent attempts
 * and the last result remembered per doi. Every write goes through Transact: it refuses on a
 * read-only store, wraps the work in BEGIN IMMEDIATE and COMMIT, resets statements and rolls back
 * on any exception, and keeps the reason in lastWriteError_. rowCount_ is kept as one past the
 * highest position, and each writer puts it back when its transaction fails. Statements used by
 * many calls live in the lazily made Statements and are reset before each use; statements used
 * once are built inside their call.
 */
#include "store/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "store/row_columns.h"
#include "store/row_statement.h"
#include "store/store_file.h"

namespace {

// A null error means the caller does not want the reason.
void SetError(std::string* error, std::string_view reason) {
  if (error) error->assign(reason);
}

}  // namespace

// Each statement is prepared on its first use and kept: a read-only store of
// an older schema never prepares the ones that name newer columns.
struct Store::Statements {
  // This is a reference, so the Statements must be destroyed before db_; the destructor does that.
  SQLite::Database& db;
  // The file's schema version decides which columns Scan and Lookup name.
  int version;
  std::unique_ptr<SQLite::Statement> put = {}, lookup = {}, remember = {}, lastSeq = {}, addAttempt = {},
                                     trimAttempts = {};
  std::unique_ptr<RowStatement> scan = {};

  // The statement, made from sql() the first time: its text is built once.
  template <typename Sql>
  SQLite::Statement& Get(std::unique_ptr<SQLite::Statement>& statement, Sql sql) {
    // sql is called only here, so a text such as InsertRowSql's is built once per store.
    if (!statement) statement = std::make_unique<SQLite::Statement>(db, sql());
    // Resetting on every fetch ends the previous run but keeps its bindings, so callers rebind
    // every parameter.
    statement->reset();
    return *statement;
  }
  // Every statement left in the middle of a step by a failure is reset:
  // SQLite leaves the error state a failed write put it in only once no
  // statement is under way.
  void ResetAll() {
    // tryReset reports a code instead of throwing, so this can run in a catch block while an
    // exception is in flight.
    for (std::unique_ptr<SQLite::Statement>* statement : {&put, &lookup, &remember, &lastSeq, &addAttempt, &trimAttempts}) {
      if (*statement) (*statement)->tryReset();
    }
    if (scan) scan->Reset();
  }
  SQLite::Statement& Put() { return Get(put, InsertRowSql); }
  // The rows from a place on, in order: pos, then the row's columns.
  RowStatement& Scan() {
    if (!scan) {
      // pos comes first, so MergeRows reads it with Int64(0) and the row from column 1 on.
      scan = std::make_unique<RowStatement>(
          db.getHandle(), "SELECT pos, " + RowColumns(version) + " FROM rows WHERE pos >= ? ORDER BY pos");
    }
    return *scan;
  }
  SQLite::Statement& Lookup() {
    return Get(lookup, [this] {
      // Version 2 files repeat page_url as the final URL, and version 1 files read both URLs as
      // empty blobs. The reader therefore always gets five columns in one order.
      return std::string(version >= 3   ? "SELECT link, time_ms, mirror, page_url, final_url FROM last_results WHERE doi = ?"
                         : version == 2 ? "SELECT link, time_ms, mirror, page_url, page_url FROM last_results WHERE doi = ?"
                                        : "SELECT link, time_ms, mirror, x'', x'' FROM last_results WHERE doi = ?");
    });
  }
  SQLite::Statement& LastSeq() {
    // coalesce gives 0 for a position with no attempts yet, so its first attempt gets seq 1.
    return Get(lastSeq, [] { return std::string("SELECT coalesce(max(seq), 0) FROM attempts WHERE pos = ?"); });
  }
  SQLite::Statement& AddAttempt() {
    return Get(addAttempt, [] {
      return std::string(
          "INSERT INTO attempts (pos, seq, stage, time_ms, server, url, http_status, outcome, reason)"
          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    });
  }
  SQLite::Statement& TrimAttempts() {
    return Get(trimAttempts, [] { return std::string("DELETE FROM attempts WHERE pos = ? AND seq <= ?"); });
  }
  SQLite::Statement& Remember() {
    return Get(remember, [] {
      // An upsert: one row per doi, whose fields are replaced by each newer result.
      return std::string(
          "INSERT INTO last_results (doi, link, time_ms, mirror, page_url, final_url) VALUES (?, ?, ?, ?, ?, ?)"
          " ON CONFLICT (doi) DO UPDATE SET link = excluded.link, time_ms = excluded.time_ms,"
          " mirror = excluded.mirror, page_url = excluded.page_url, final_url = excluded.final_url");
    });
  }
};

Store::Store(std::string path, std::unique_ptr<SQLite::Database> db, std::int64_t rowCount, int lockFd, bool readOnly,
             int schemaVersion)
    : path_(std::move(path)),
      db_(std::move(db)),
      rowCount_(rowCount),
      lockFd_(lockFd),
      readOnly_(readOnly),
      schemaVersion_(schemaVersion) {}

Store::~Store() {
  // The statements go before their database, the lock after it.
  statements_.reset();
  db_.reset();
  ReleaseLock(path_, lockFd_);
}

void Store::CloseUnchanged() { CloseWithoutCheckpoint(*db_); }

Store::Statements& Store::Prepared() const {
  // Created on first need, even from const readers.
  if (!statements_) statements_.reset(new Statements{.db = *db_, .version = schemaVersion_});
  return *statements_;
}

template <typename Write>
bool Store::Transact(Write&& write, std::string* error) {
  // A read-only store fails every write before touching the database. It keeps the reason for
  // later callers as well as reporting it.
  if (readOnly_) {
    lastWriteError_ = path_ + " 只能读取";
    SetError(error, lastWriteError_);
    return false;
  }
  // Rolled back through SQLite's own call, which throws nothing: a
  // transaction object's ROLLBACK may throw as a want of memory unwinds,
  // from a destructor, and that ends the process.
  struct Rollback {
    sqlite3* db;
    bool committed = false;
    ~Rollback() {
      if (!committed) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  };
  try {
    // IMMEDIATE takes the write lock at once, so a busy database fails here rather than partway
    // through write().
    db_->exec("BEGIN IMMEDIATE");
    // Declared only after BEGIN succeeds, since a failed BEGIN leaves nothing to roll back.
    Rollback rollback{db_->getHandle()};
    try {
      write();
    } catch (...) {
      // The reset comes before the rethrow. The ROLLBACK that rollback's destructor runs as the
      // exception leaves the outer block then finds no statement under way.
      if (statements_) statements_->ResetAll();
      throw;
    }
    db_->exec("COMMIT");
    // Set only after COMMIT returns. A COMMIT that throws still leaves the transaction to the
    // destructor's ROLLBACK.
    rollback.committed = true;
  } catch (const std::exception& e) {
    lastWriteError_ = SqliteReason(e, db_.get());
    SetError(error, lastWriteError_);
    return false;
  }
  // A success clears the failure remembered from an earlier write.
  lastWriteError_.clear();
  if (error) error->clear();
  return true;
}

bool Store::TransactCall(const std::function<void()>& write, std::string* error) { return Transact(write, error); }

bool Store::ReadRows(const std::function<void(const StoreRowView&)>& take, std::string* error,
                     std::int64_t first) const {
  // Adapts take to a read that never stops early.
  return ReadRowsWhile(
      [&take](const StoreRowView& row) {
        take(row);
        return true;
      },
      error, first);
}

bool Store::ReadRowsWhile(const std::function<bool(const StoreRowView&)>& take, std::string* error,
                          std::int64_t first) const {
  try {
    // pos is the rowid: the rows from first on are a range of the table.
    RowStatement select(db_->getHandle(),
                        "SELECT " + RowColumns(schemaVersion_) + " FROM rows WHERE pos >= ? ORDER BY pos");
    select.Bind(1, first);
    while (select.Step()) {
      // A take that returns false ends the read as a success. The views it gets are valid only
      // during that call.
      if (!take(ReadRow(select, 0))) break;
    }
  } catch (const std::exception& e) {
    SetError(error, SqliteReason(e, db_.get()));
    return false;
  }
  if (error) error->clear();
  return true;
}

void Store::AddAttemptsNow(std::int64_t pos, std::span<const StoredAttempt> attempts) {
  // An empty list writes nothing and prepares no statement.
  if (attempts.empty()) return;
  Statements& statements = Prepared();
  SQLite::Statement& last = statements.LastSeq();
  last.bind(1, pos);
  // Sequence numbers continue from the highest stored for this position. For example, with seq 7
  // stored, three new attempts get 8, 9 and 10.
  std::int64_t seq = last.executeStep() ? last.getColumn(0).getInt64() : 0;
  // Reset at once so the read does not stay open while the inserts run.
  last.reset();
  SQLite::Statement& add = statements.AddAttempt();
  for (const StoredAttempt& attempt : attempts) {
    add.reset();
    add.bind(1, pos);
    add.bind(2, ++seq);
    add.bind(3, attempt.stage);
    add.bind(4, attempt.timeMs);
    BindBytes(add, 5, attempt.server);
    BindBytes(add, 6, attempt.url);
    add.bind(7, attempt.httpStatus);
    add.bind(8, attempt.outcome);
    BindBytes(add, 9, attempt.reason);
    add.exec();
  }
  SQLite::Statement& trim = statements.TrimAttempts();
  trim.bind(1, pos);
  // Keeps only the newest kKeptAttemptsPerRow. If seq reached 10 and the limit were 5, seq 1 to 5
  // would be deleted; a bound at or below zero deletes nothing.
  trim.bind(2, seq - kKeptAttemptsPerRow);
  trim.exec();
}

void Store::PutPlacedRowsNow(std::span<const PlacedRow> rows) {
  for (const PlacedRow& placed : rows) {
    PutRowNow(placed.pos, ViewOf(placed.row));
    AddAttemptsNow(placed.pos, placed.attempts);
  }
}

void Store::PutRowNow(std::int64_t pos, const StoreRowView& row) {
  Statements& statements = Prepared();
  SQLite::Statement& put = statements.Put();
  put.bind(1, pos);
  BindRow(put, 2, row);
  put.exec();
  // A position past the end grows the count. For example, a put at 10 with a count of 3 makes it
  // 11.
  if (pos >= rowCount_) rowCount_ = pos + 1;
  // Only rows with a link are remembered, keyed by doi. A later MergeRows of the same doi fills
  // its row from there.
  if (row.link.empty()) return;
  SQLite::Statement& remember = statements.Remember();
  BindBytes(remember, 1, row.doi);
  BindBytes(remember, 2, row.link);
  remember.bind(3, row.timeMs);
  BindBytes(remember, 4, row.host);
  BindBytes(remember, 5, row.pageUrl);
  BindBytes(remember, 6, row.finalUrl);
  remember.exec();
}

bool Store::AppendRows(std::span<const std::string> dois, std::string* error,
                       std::span<const std::string> sources) {
  const std::int64_t before = rowCount_;
  const bool written = Transact(
      [&] {
        for (std::size_t i = 0; i < dois.size(); ++i) {
          // New rows go after the current last one; a doi without a matching source gets an empty
          // source.
          PutRowNow(before + static_cast<std::int64_t>(i),
                    StoreRowView{.doi = dois[i], .source = i < sources.size() ? sources[i] : std::string_view()});
        }
      },
      error);
  // PutRowNow raised rowCount_ inside the failed transaction, so it is put back.
  if (!written) rowCount_ = before;
  return written;
}

bool Store::MergeRows(std::int64_t first, std::span<const std::string> dois, std::span<const std::string> sources,
                      const StoredResult& found,
                      const std::function<void(std::size_t index, const StoreRowView&)>& take, bool write,
                      std::string* error) {
  const std::int64_t before = rowCount_;
  const auto merge = [&] {
    Statements& statements = Prepared();
    // The places are walked in one pass over the table: the same list run
    // again is a million rows read in order, not a million look-ups. The
    // pass starts again after a row is written, so that no write changes
    // the table under a read still under way.
    RowStatement& scan = statements.Scan();
    bool scanning = false;
    std::int64_t scanPos = 0;  // the place of the row the scan is on; past the end, the largest there is
    // Past the end, scanPos becomes the largest value, so the loop below stops and no stored row
    // matches.
    const auto step = [&] { scanPos = scan.Step() ? scan.Int64(0) : std::numeric_limits<std::int64_t>::max(); };
    for (std::size_t i = 0; i < dois.size(); ++i) {
      const std::int64_t pos = first + static_cast<std::int64_t>(i);
      // After a write, the scan restarts at pos rather than first, because the rows before pos are
      // already handled.
      if (!scanning) {
        scan.Reset();
        scan.Bind(1, pos);
        step();
        scanning = true;
      }
      while (scanPos < pos) step();
      if (scanPos == pos) {
        const StoreRowView stored = ReadRow(scan, 1);
        // A stored row is kept only if its doi still matches the list; otherwise the row at that
        // place is built anew.
        if (stored.doi == dois[i]) {
          take(i, stored);
          continue;
        }
      }
      // A fresh row takes found as its base when its doi has a remembered result. The remembered
      // link, time, host and URLs are laid over that base.
      StoreRow row{.doi = dois[i], .source = i < sources.size() ? sources[i] : std::string()};
      SQLite::Statement& lookup = statements.Lookup();
      BindBytes(lookup, 1, dois[i]);
      if (lookup.executeStep()) {
        // found supplies the fields that last_results does not keep.
        row.result = found;
        row.result.link = ColumnBytes(lookup, 0);
        row.result.timeMs = lookup.getColumn(1).getInt64();
        row.result.host = ColumnBytes(lookup, 2);
        row.result.pageUrl = ColumnBytes(lookup, 3);
        row.result.finalUrl = ColumnBytes(lookup, 4);
      }
      const StoreRowView view = ViewOf(row);
      // The scan is reset before the write, so no read is open on the table while it changes. The
      // next pass through the loop restarts it.
      if (write) {
        scan.Reset();
        scanning = false;
        PutRowNow(pos, view);
      }
      // take gets the same view whether or not it was written. Its strings point into row, which
      // lives only for this pass.
      take(i, view);
    }
    // A statement left on a row would hold its read open past the merge.
    scan.Reset();
  };
  // Without write the merge only reads. It runs outside any transaction, so a read-only store can
  // use it too.
  if (!write) {
    try {
      merge();
    } catch (const std::exception& e) {
      // Resets every statement so none stays open after the failure.
      if (statements_) statements_->ResetAll();
      SetError(error, SqliteReason(e, db_.get()));
      return false;
    }
    if (error) error->clear();
    return true;
  }
  const bool written = Transact(merge, error);
  if (!written) rowCount_ = before;
  return written;
}

bool Store::TruncateRows(std::int64_t count, std::string* error) {
  // A count at or above the current one removes nothing. It succeeds without a transaction, even
  // on a read-only store.
  if (count >= rowCount_) {
    if (error) error->clear();
    return true;
  }
  const bool written = Transact(
      [&] {
        // Attempts past the cut go too, so a row later appended at that position starts with none.
        for (const char* sql : {"DELETE FROM rows WHERE pos >= ?", "DELETE FROM attempts WHERE pos >= ?"}) {
          SQLite::Statement remove(*db_, sql);
          remove.bind(1, count);
          remove.exec();
        }
      },
      error);
  if (written) rowCount_ = count;
  return written;
}

bool Store::ReplaceRows(std::span<const StoreRow> rows, std::string* error) {
  const std::int64_t before = rowCount_;
  const bool written = Transact(
      [&] {
        // The places whose line changes lose their attempts: they were
        // another row's.
        {
          // The LEFT JOIN keeps attempts whose position has no row; their NULL doi counts as
          // changed.
          SQLite::Statement lines(*db_, "SELECT DISTINCT attempts.pos, rows.doi FROM attempts LEFT JOIN rows"
                                        " ON rows.pos = attempts.pos");
          SQLite::Statement drop(*db_, "DELETE FROM attempts WHERE pos = ?");
          // Positions are gathered first, so no delete runs while lines is still reading.
          std::vector<std::int64_t> stale;
          while (lines.executeStep()) {
            const std::int64_t pos = lines.getColumn(0).getInt64();
            // Attempts survive only where the new list has a row with the same doi. For example,
            // attempts at 4 whose stored doi is A stay only if rows[4].doi is A.
            const bool same = pos >= 0 && pos < static_cast<std::int64_t>(rows.size()) && !lines.getColumn(1).isNull() &&
                              ColumnBytes(lines, 1) == rows[static_cast<std::size_t>(pos)].doi;
            if (!same) stale.push_back(pos);
          }
          for (const std::int64_t pos : stale) {
            drop.bind(1, pos);
            drop.exec();
            drop.reset();
          }
        }
        db_->exec("DELETE FROM rows");
        // The count restarts from zero, and PutRowNow raises it back to rows.size().
        rowCount_ = 0;
        std::int64_t pos = 0;
        for (const StoreRow& row : rows) PutRowNow(pos++, ViewOf(row));
      },
      error);
  rowCount_ = written ? static_cast<std::int64_t>(rows.size()) : before;
  return written;
}

bool Store::PutRows(std::span<const PlacedRow> rows, std::string* error) {
  const std::int64_t before = rowCount_;
  const bool written = Transact(
      [&] {
        PutPlacedRowsNow(rows);
      },
      error);
  if (!written) rowCount_ = before;
  return written;
}

bool Store::DeleteRows(const std::set<std::int64_t>& positions, std::string* error) {
  std::vector<std::int64_t> gone;
  for (std::int64_t pos : positions) {
    // Positions outside the list are ignored. std::set already drops duplicates and yields them in
    // ascending order, which the renumbering relies on.
    if (pos >= 0 && pos < rowCount_) gone.push_back(pos);
  }
  if (gone.empty()) {
    if (error) error->clear();
    return true;
  }
  const bool written = Transact(
      [&] {
        for (const char* table : {"rows", "attempts"}) {
          SQLite::Statement remove(*db_, std::string("DELETE FROM ") + table + " WHERE pos = ?");
          for (std::int64_t pos : gone) {
            remove.bind(1, pos);
            remove.exec();
            remove.reset();
          }
          // Renumber the rows after the first gap, lowest first: each row moves
          // down by the number of rows removed before it, into a place that is
          // free by then, so no two rows ever share a position.
          std::vector<std::int64_t> kept;
          SQLite::Statement select(*db_, std::string("SELECT DISTINCT pos FROM ") + table + " WHERE pos > ? ORDER BY pos");
          select.bind(1, gone.front());
          while (select.executeStep()) kept.push_back(select.getColumn(0).getInt64());
          SQLite::Statement move(*db_, std::string("UPDATE ") + table + " SET pos = ? WHERE pos = ?");
          std::size_t before = 0;
          for (std::int64_t pos : kept) {
            while (before < gone.size() && gone[before] < pos) ++before;
            move.bind(1, pos - static_cast<std::int64_t>(before));
            move.bind(2, pos);
            move.exec();
            move.reset();
          }
        }
      },
      error);
  if (written) rowCount_ -= static_cast<std::int64_t>(gone.size());
  return written;
}

bool Store::Clear(std::string* error) {
  // Remembered results and imports stay; Reset below empties them as well.
  const bool written = Transact([&] { db_->exec("DELETE FROM rows; DELETE FROM attempts"); }, error);
  if (written) rowCount_ = 0;
  return written;
}

bool Store::Reset(std::string* error) {
  const bool written =
      Transact([&] { db_->exec("DELETE FROM rows; DELETE FROM attempts; DELETE FROM last_results; DELETE FROM imports"); },
               error);
  if (written) rowCount_ = 0;
  return written;
}

bool Store::InsertRows(std::span<const PlacedRow> rows, std::string* error) {
  // The counting below expects rows sorted by pos, each pos being the place the row holds after
  // insertion.
  if (rows.empty()) {
    if (error) error->clear();
    return true;
  }
  const std::int64_t before = rowCount_;
  const bool written = Transact(
      [&] {
        // Each row there is moves down by the number of rows put back at or
        // before its new place; highest first, into places free by then.
        for (const char* table : {"rows", "attempts"}) {
          std::vector<std::int64_t> there;
          SQLite::Statement select(*db_, std::string("SELECT DISTINCT pos FROM ") + table + " WHERE pos >= ? ORDER BY pos");
          // Only places at or after the first put-back place can move.
          select.bind(1, rows.front().pos);
          while (select.executeStep()) there.push_back(select.getColumn(0).getInt64());
          SQLite::Statement move(*db_, std::string("UPDATE ") + table + " SET pos = ? WHERE pos = ?");
          // The new place of old place p is p plus the rows put back before
          // it: put-back place q counts while q <= p + (those counted so far).
          std::vector<std::int64_t> moved(there.size());
          std::size_t counted = 0;
          for (std::size_t k = 0; k < there.size(); ++k) {
            // For example, putting rows back at 1 and 3 over old rows 0 to 3: 0 stays, 1 counts
            // q=1 and goes to 2, 2 counts q=3 (3 <= 2+1) and goes to 4, and 3 goes to 5.
            while (counted < rows.size() &&
                   rows[counted].pos <= there[k] + static_cast<std::int64_t>(counted)) {
              ++counted;
            }
            moved[k] = there[k] + static_cast<std::int64_t>(counted);
          }
          for (std::size_t k = there.size(); k-- > 0;) {
            if (moved[k] == there[k]) continue;
            move.bind(1, moved[k]);
            move.bind(2, there[k]);
            move.exec();
            move.reset();
          }
        }
        // Raised for every put-back row at once. PutRowNow raises it only for a place at or past
        // the count, and the rows put back lie within the new count.
        rowCount_ += static_cast<std::int64_t>(rows.size());
        PutPlacedRowsNow(rows);
      },
      error);
  if (!written) rowCount_ = before;
  return written;
}

bool Store::ReadAttempts(std::int64_t pos, std::vector<StoredAttempt>* attempts, std::string* error) const {
  attempts->clear();
  // Files older than schema 4 give an empty list and success without querying attempts.
  if (schemaVersion_ < 4) {
    if (error) error->clear();
    return true;
  }
  try {
    // Newest first, by descending seq.
    SQLite::Statement select(*db_,
                             "SELECT stage, time_ms, server, url, http_status, outcome, reason FROM attempts"
                             " WHERE pos = ? ORDER BY seq DESC");
    select.bind(1, pos);
    while (select.executeStep()) {
      attempts->push_back({.stage = select.getColumn(0).getInt(),
                           .timeMs = select.getColumn(1).getInt64(),
                           .server = ColumnBytes(select, 2),
                           .url = ColumnBytes(select, 3),
                           .httpStatus = select.getColumn(4).getInt(),
                           .outcome = select.getColumn(5).getInt(),
                           .reason = ColumnBytes(select, 6)});
    }
  } catch (const std::exception& e) {
    SetError(error, SqliteReason(e, db_.get()));
    return false;
  }
  if (error) error->clear();
  return true;
}
