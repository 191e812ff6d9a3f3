// A list file whose check of every page takes long (seconds) while it holds
// few rows: for the tests of a check that is not waited out.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

#include "store/store.h"

// Makes a list file of the store's schema at path with small pages (512
// bytes: the check visits every page) and `links` last links per DOI, which
// the check reads and a restore does not; the rows table stays empty.
inline void MakeLongCheckFile(const std::string& path, int links) {
  {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA page_size = 512; VACUUM");
  }
  {
    StoreOpening opening = OpenStore(path);
    ASSERT_TRUE(opening.store) << opening.error;
  }
  // Made by SQLite itself, keys in order, without a log: seconds.
  SQLite::Database db(path, SQLite::OPEN_READWRITE);
  db.exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF");
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(links) +
          ") INSERT INTO last_results (doi, link, time_ms, mirror)"
          " SELECT CAST(printf('10.1/%09d', i) AS BLOB), x'', i, x'' FROM n");
}
