#pragma once
// Copying what a damaged runtime database still gives up into a new one.

#include <sqlite3.h>

#include <cstdint>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::storage {

// Rows of one kind the seller knows: copied, and found but not readable (a
// row the readers refuse, or one an index lists that no read reached).
struct KindCounts {
  uint64_t copied = 0;
  uint64_t unreadable = 0;
};

struct SalvageReport {
  OrderedJson restored = OrderedJson::object();  // rows copied per table
  KindCounts tasks, assets, logs, other_records, settings;
  bool complete = true;  // false when some part of the old file could not be read
};

// Copies every row of this application's tables that `from` still gives up
// and the readers accept into `to` (set up and empty), then refills the search
// indexes, all in one unit. `from` may be null (the old file cannot be opened).
// Fails only on a write into `to`.
Result<SalvageReport> salvage_rows(sqlite3* from, sqlite3* to);

// `{ tasks, assets, logs, otherRecords, settings }` of one side of the counts.
OrderedJson kind_counts_json(const SalvageReport& report, uint64_t KindCounts::*side);

}  // namespace qavo::storage
