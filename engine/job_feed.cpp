#include "engine/job_feed.h"

#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "domain/intake.h"
#include "listfile/list_store.h"

namespace {

// The first rows go to the job in a batch of their own, this small: the
// first request waits for their write, not for a whole batch's.
constexpr std::size_t kFirstRows = 256;

}  // namespace

LineSource DoiFileLines(std::string path, ListNotes* notes) {
  return [path = std::move(path), notes](const LineBatchSink& onBatch, std::string* error) {
    const auto lines = [&onBatch](TextList&& batch) { return onBatch(std::move(batch), {}); };
    if (ReadDoiFile(path, lines, error, {}, notes)) return true;
    if (error) *error = path + "：" + *error;
    return false;
  };
}

FeedResult FeedJob(const LineSource& source, Job& job, ListStore* store, CancelToken& stop,
                   const std::function<void(std::int64_t rows)>& told) {
  FeedResult result;
  std::vector<HarvestRow> merged;
  // Merges lines into the store (when there is one) and hands their rows to
  // the job.
  // Hands lines over; false when the list file could not say what it holds
  // at their places (unseen says why): the intake ends there.
  std::string unseen;
  const auto handOver = [&](TextList&& lines, TextList&& sources) {
    const std::int64_t first = result.rows;
    const std::size_t count = lines.size();
    std::vector<JobRow> rows;
    rows.reserve(count);
    bool stored = true;
    if (store != nullptr) {
      std::string error;
      stored = store->Merge(first, std::move(lines), std::move(sources), &merged, &error);
      if (merged.size() != count) {
        unseen = "无法读取列表文件第 " + std::to_string(first + 1) + " 行起的行：" + error;
        return false;
      }
      if (!stored) {
        result.unstoredRows += static_cast<std::int64_t>(merged.size());
        result.storeError = error;
      }
      for (HarvestRow& row : merged) rows.push_back({.index = first + static_cast<std::int64_t>(rows.size()), .row = std::move(row)});
      merged.clear();
    } else {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        HarvestRow row(std::move(lines[i]));
        if (i < sources.size()) row.SetSource(sources[i]);
        rows.push_back({.index = first + static_cast<std::int64_t>(i), .row = std::move(row)});
      }
    }
    result.rows += static_cast<std::int64_t>(rows.size());
    job.Add(std::move(rows), stored || store->readOnly());
    if (told) told(result.rows);
    return true;
  };
  const auto batch = [&](TextList&& lines, TextList&& sources) {
    if (stop.IsCancelled()) {
      result.stopped = true;
      return false;
    }
    if (result.rows == 0 && lines.size() > kFirstRows) {
      TextList head(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.begin() + kFirstRows));
      lines.erase(lines.begin(), lines.begin() + kFirstRows);
      TextList headSources;
      if (!sources.empty()) {
        headSources.assign(std::make_move_iterator(sources.begin()), std::make_move_iterator(sources.begin() + kFirstRows));
        sources.erase(sources.begin(), sources.begin() + kFirstRows);
      }
      if (!handOver(std::move(head), std::move(headSources))) return false;
    }
    return handOver(std::move(lines), std::move(sources));
  };
  try {
    result.read = source(batch, &result.error);
    if (!unseen.empty()) {
      result.read = false;
      result.error = unseen;
    }
  } catch (const std::bad_alloc&) {
    // The batches handed over stand, stored; the rest of the list is not read.
    result.read = false;
    result.error = "内存不足（已读入 " + std::to_string(result.rows) + " 行）";
  }
  if (result.read && !result.stopped && store != nullptr && !store->readOnly()) {
    // The list ends here: rows an earlier, longer list left are not its.
    std::string error;
    if (!store->Truncate(result.rows, &error)) result.storeError = error;
  }
  job.Close();
  return result;
}
