/*
 * Picks a row's cell text by column: the fetching status stands in for the link while fetching,
 * and other columns give empty text.
 */
#include "domain/row_cells.h"

#include "domain/answer.h"

Text RowCellText(const HarvestRow& row, int column, bool fetching, std::chrono::system_clock::time_point now) {
  switch (column) {
    case kDoiColumn:
      return row.doi();
    case kLinkColumn:
      return fetching ? Text(kFetchingStatus) : Text(row.link());
    case kOutcomeColumn:
      return RowDescription(row, now);
    case kFileColumn:
      return row.file().reason;
    default:
      break;
  }
  return {};
}
