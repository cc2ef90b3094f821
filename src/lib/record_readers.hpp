#pragma once
// Readers of the records the host takes from JSON (command options and the
// stored shell state). One set of rules for all of them: undeclared members
// are ignored; null means "no value" for an optional member; a missing
// required member fails with "missing field `name`"; a declared member that
// occurs twice fails with "duplicate field `name`"; an array of the values in
// declaration order is accepted in place of the object; unsigned members take
// only whole non-negative numbers in range.

#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "storage/records.hpp"

namespace qavo {

// Each takes the JSON text of one value (blanks around it allowed).
Result<PersistedState> read_persisted_state(std::string_view jsonText);
Result<RuntimeQueryOptions> read_runtime_query_options(std::string_view jsonText);
Result<LogPruneOptions> read_log_prune_options(std::string_view jsonText);
Result<StorageCleanupOptions> read_storage_cleanup_options(std::string_view jsonText);

// From an already parsed value (duplicates cannot be seen any more).
Result<PersistedState> read_persisted_state_value(const Json& value);

}  // namespace qavo
