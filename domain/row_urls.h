// Where a row's link points: the page it was found on, and the file's URL
// as a browser on that page would follow the link.
//
//   FetchFile(FileUrlOf(row), folder, RowPdfFileName(row.doi()), {.pageUrl = PageUrlOf(row)});
#pragma once

#include "domain/harvest_row.h"
#include "runtime/text.h"

// The URL of the page the row's link was found on: RowOutcome::finalUrl (the
// page that answered, after its redirects); without one, the URL asked
// (RowOutcome::pageUrl), or the URL of the DOI's page on the mirror that gave
// the row its result (MirrorPageUrl); "" when the row has none of them.
Text PageUrlOf(const HarvestRow& row);

// The link of a row as a browser on the row's page would follow it
// (ResolveUrl against PageUrlOf, or as plain http without one), an http or
// https one as ParseWebAddress reads it (user information and fragment
// left out): what the job paces, fetches and reports. "" for a row without
// a link.
// FileUrlOf(row with link "//u@h:81/a.pdf#p" on "https://m/x") == "https://h:81/a.pdf".
Text FileUrlOf(const HarvestRow& row);
