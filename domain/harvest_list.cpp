/*
 * Keeps the harvest's rows in one vector and gives index-based access to a row's two cells: column
 * 0 is the DOI and column 1 the link. Room can be made ahead in two ways: ReserveRows, or
 * RoomForRows on one thread followed by AdoptRoom on the list's thread. Appends grow the vector
 * through GrowFor. RemoveRows compacts the vector in place, and RepeatedRows gives ascending
 * indexes in the form that RemoveRows takes.
 */
#include "domain/harvest_list.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "domain/doi.h"
#include "runtime/memory.h"

namespace {

bool IsValidCell(const HarvestList& list, int row, int column) {
  return row >= 0 && row < GetRowCount(list) && column >= 0 && column < kHarvestColumnCount;
}

}  // namespace

int GetRowCount(const HarvestList& list) { return static_cast<int>(list.rows.size()); }

void ReserveRows(HarvestList& list, std::size_t more) {
  std::vector<HarvestRow>& rows = list.rows;
  // size never exceeds max_size, so this subtraction cannot wrap. A request that would pass
  // max_size is dropped, as a hint that cannot be kept.
  if (more > rows.max_size() - rows.size()) return;
  try {
    rows.reserve(rows.size() + more);
  } catch (const std::bad_alloc&) {
    // The rows still come; the vector grows as they do.
  }
}

std::vector<HarvestRow> RoomForRows(std::size_t rows) {
  std::vector<HarvestRow> room;
  if (rows > room.max_size()) return room;
  try {
    room.reserve(rows);
  } catch (const std::bad_alloc&) {
    return room;
  }
  // Only the capacity is mapped; size stays 0. A failed reserve returns before this point, with no
  // room.
  MapPagesNow(room.data(), room.capacity() * sizeof(HarvestRow));
  return room;
}

void AdoptRoom(HarvestList& list, std::vector<HarvestRow>&& room) {
  std::vector<HarvestRow>& rows = list.rows;
  // The swap is taken only for an empty list, so no row has to move. Example: an empty list of
  // capacity 0 takes a room of capacity 1,000,000 whole. Otherwise the room's capacity only
  // becomes a reserve, and its mapped pages are let go.
  if (rows.empty() && room.capacity() > rows.capacity()) {
    rows.swap(room);
  } else {
    ReserveRows(list, room.capacity());
  }
  // Whatever array is left over goes now, not in the caller's hands.
  std::vector<HarvestRow>().swap(room);
}

int InsertRow(HarvestList& list) { return AppendRows(list, TextList(1)); }

std::string_view CellText(const HarvestList& list, int row, int column) {
  if (!IsValidCell(list, row, column)) return {};
  const HarvestRow& r = list.rows[static_cast<std::size_t>(row)];
  return column == 0 ? r.doi() : r.link();
}

Text GetCellText(const HarvestList& list, int row, int column) { return Text(CellText(list, row, column)); }

bool SetCellText(HarvestList& list, int row, int column, std::string_view text) {
  if (!IsValidCell(list, row, column)) return false;
  HarvestRow& r = list.rows[static_cast<std::size_t>(row)];
  if (column == 0) {
    r.SetDoi(text);
  } else {
    r.SetLink(text);
  }
  return true;
}

namespace {

// Room for `more` rows after those there are: exact on the first drop (no
// slack per row); geometric after that, so many small drops stay linear.
void GrowFor(std::vector<HarvestRow>& rows, std::size_t more) {
  const std::size_t needed = rows.size() + more;
  // Example: size 3 and capacity 4, adding 2, gives needed 5, so it reserves max(5, 8) = 8. An
  // empty vector adding 1000 reserves exactly 1000.
  if (needed > rows.capacity()) rows.reserve(rows.empty() ? needed : std::max(needed, 2 * rows.capacity()));
}

}  // namespace

int AppendRows(HarvestList& list, TextList&& firstCells) {
  std::vector<HarvestRow>& rows = list.rows;
  const int first = static_cast<int>(rows.size());
  GrowFor(rows, firstCells.size());
  // Each row is built from its moved Text; firstCells is left holding moved-from texts.
  for (Text& cell : firstCells) rows.emplace_back(std::move(cell));
  return first;
}

int AppendWholeRows(HarvestList& list, std::vector<HarvestRow>&& more) {
  std::vector<HarvestRow>& rows = list.rows;
  const int first = static_cast<int>(rows.size());
  GrowFor(rows, more.size());
  std::move(more.begin(), more.end(), std::back_inserter(rows));
  return first;
}

void RemoveRows(HarvestList& list, const std::vector<int>& ascendingRows) {
  std::vector<HarvestRow>& rows = list.rows;
  std::size_t kept = 0;
  std::size_t next = 0;  // the next index of ascendingRows to drop
  // A single pass moves each kept row down to slot kept and skips the row that ascendingRows[next]
  // names. Example: dropping {0, 2} from a, b, c, d moves b to 0 and d to 1, then erases from 2.
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (next < ascendingRows.size() && static_cast<std::size_t>(ascendingRows[next]) == row) {
      ++next;
      continue;
    }
    // The index check avoids moving a row onto itself.
    if (kept != row) rows[kept] = std::move(rows[row]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

std::vector<int> RepeatedRows(const HarvestList& list) {
  std::unordered_set<Text, DoiHash, DoiEqual> seen;
  seen.reserve(list.rows.size());
  std::vector<int> repeated;
  for (std::size_t row = 0; row < list.rows.size(); ++row) {
    // A row whose text gives no DOI never enters seen. Only the second and later rows of a DOI
    // fail the insert, as compared by DoiHash and DoiEqual.
    std::optional<Text> doi = DoiOfLine(list.rows[row].doi());
    if (doi && !seen.insert(std::move(*doi)).second) repeated.push_back(static_cast<int>(row));
  }
  return repeated;
}
