// The store's file as a whole, for the store's own sources alone: its lock,
// a look at what is there before anything writes, the check of every page,
// moving a file that cannot be used aside, and the schema's steps.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace SQLite {
class Database;
}

// What went wrong, in the user's words: SQLite's result code, with the
// system's reason behind it when there is one ("磁盘读写错误（文件过大）");
// a text of ours thrown as std::runtime_error as it stands; anything else
// of the standard library is a want of memory.
std::string SqliteReason(const std::exception& e, const SQLite::Database* db);

// Every page of db's file is sound (PRAGMA quick_check); false with *reason
// when it is not. Throws SQLite::Exception when the check cannot run, or
// was interrupted (sqlite3_interrupt).
bool WholeFileSound(SQLite::Database& db, std::string* reason);

enum class Found { kMissing, kUsable, kUnusable, kUnreadable };

// Looks at an existing file without writing to it: opened read-only, SQLite
// neither checkpoints nor rewrites anything, so a file moved aside afterwards
// holds exactly what it held. Damage anywhere in it shows in quick_check,
// which reads every page: run when whole is set, and for a file of an older
// schema (about to be written); *checkedWhole says whether it ran. *reason
// says what is wrong for kUnusable and kUnreadable.
Found InspectFile(const std::string& path, bool whole, bool* checkedWhole, std::string* reason);

// Renames the file and its WAL companions to path + "." + the local date and
// time, so the moved file still opens as what it was; *movedTo gets the new
// name.
bool MoveAside(const std::string& path, std::string* movedTo, std::string* error);

// Closing db will leave its file as it is: the write-ahead log is not
// written into it, and goes with it when it is moved aside.
void CloseWithoutCheckpoint(SQLite::Database& db);

// Brings the schema to kStoreSchemaVersion in one transaction.
void Migrate(SQLite::Database& db);

// The store's lock: flock on path + kLockFileSuffix, the holder's pid and
// name in it ("1234 collect\n"). Returns the descriptor; -1 with *heldBy
// and *heldAs when another process holds it (-1 and "" when it did not
// say); -1 with *error when it cannot be taken (a symbolic link or anything
// but a regular file of one link in its place: never opened through, never
// truncated); -2 when the folder cannot take the lock file (a read-only
// folder: nothing there can be written, so nothing needs the lock).
int TakeLock(const std::string& path, std::string_view holder, long* heldBy, std::string* heldAs, std::string* error);
// Removes the lock file while holding it, then lets it go; fd < 0: nothing.
void ReleaseLock(const std::string& path, int fd);
