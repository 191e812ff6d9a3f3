// The one mapping between a row of the list and its stored form: every
// column, both ways. Every reader and writer of the list's file goes
// through it, so no path keeps some columns and drops others.
//
//   store.PutRow(7, StoredFormOf(row), &error);
//   store.ReadRows([&](const StoreRowView& stored) { list.rows.push_back(RowFromStored(stored)); }, &error);
#pragma once

#include "domain/answer.h"
#include "domain/harvest_list.h"
#include "store/store.h"

// The row's DOI, link cell (the fetching status is no link and is stored as
// none), page outcome, file outcome, attempts and source, as the file keeps
// them.
StoreRow StoredFormOf(const HarvestRow& row);

// The row a stored row gives back. Kinds no version wrote read as nothing
// done (OutcomeKindFromStored, FileKindFromStored); a row with nothing but
// its DOI (and maybe its source) gets no record beyond that.
HarvestRow RowFromStored(const StoreRowView& stored);

// An attempt as the file keeps it among a row's attempts, and back.
StoredAttempt StoredFormOf(const Attempt& attempt);
Attempt AttemptFromStored(const StoredAttempt& stored);

// What MergeRows gives a row whose DOI had its link found before: found,
// with the found reason.
StoredResult FoundEarlierResult();
