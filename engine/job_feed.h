// A DOI list taken into a job while the job already works: batch by batch,
// each batch through the list's file (ListStore::Merge, one transaction),
// so the first request goes out while the rest of a long list is still
// being read and stored.
//
//   Job job(options, hooks, {}, store);
//   job.Start();
//   FeedResult fed = FeedJob(DoiFileLines("dois.txt"), job, store, stop);   // job.Close() is called
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/job.h"
#include "domain/intake.h"
#include "runtime/cancel.h"
#include "runtime/text.h"

struct FeedResult {
  bool read = false;           // the whole list was read
  // Why not: the source's reason, or "内存不足（已读入 N 行）".
  std::string error = {};
  std::int64_t rows = 0;       // rows handed to the job
  bool stopped = false;        // stop was cancelled first
  // Batches the list's file did not take (their rows go to the job marked
  // not stored); why the last failed.
  std::int64_t unstoredRows = 0;
  std::string storeError = {};
};

// Where a job's lines come from: hands them to onBatch in order, at most
// kIntakeBatchLines at a time, with each line's 来源 when it was imported
// (sources empty otherwise), and stops when onBatch returns false
// (returning true: what it handed over stands). false, with *error, when
// the lines cannot all be read.
using LineBatchSink = std::function<bool(TextList&& lines, TextList&& sources)>;
using LineSource = std::function<bool(const LineBatchSink& onBatch, std::string* error)>;

// The lines of the DOI file at path (ReadDoiFile); its error names the file:
// "dois.txt：没有那个文件或目录". *notes (when not null, and alive while the
// source is read) says what its lines met.
LineSource DoiFileLines(std::string path, ListNotes* notes = nullptr);

// Reads the lines of source, hands their rows to job in order
// (index = place in the list) and then closes the job's rows. With a store,
// each batch is merged into it first (rows kept from a run of the same list
// come with their results) and, once the whole file is in, rows past its
// end are removed; a batch the store cannot even read ends the intake there
// (read false, error "无法读取列表文件第 N 行起的行：…"), so that no row it
// holds is asked again and written over. A cancelled stop ends the reading after the batch under
// way. told, when given, hears about every batch handed over: rows so far.
FeedResult FeedJob(const LineSource& source, Job& job, ListStore* store, CancelToken& stop,
                   const std::function<void(std::int64_t rows)>& told = {});
