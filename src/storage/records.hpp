#pragma once
// Records the host reads from command arguments (and, for PersistedState,
// from the stored shell state). Readers live in src/lib/record_readers.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace qavo {

struct PersistedState {
  std::vector<Json> tasks;
  std::vector<Json> assets;
  std::vector<Json> logs;
  std::vector<Json> providers;
  // Absent or null -> none, written back as null (the interface tells the two apart).
  std::optional<std::map<std::string, bool>> keyPresence;
  std::vector<Json> roiHistory;             // absent or null -> empty
  std::vector<Json> toolRuns;               // absent or null -> empty
  std::optional<Json> preferences;          // object or null
};

struct RuntimeQueryOptions {
  std::string kind;
  std::optional<uint32_t> limit;
  std::optional<uint32_t> offset;
  std::optional<std::string> createdAfter;
  std::optional<std::string> query;
  std::optional<std::string> status;
  std::optional<std::string> level;
  std::optional<std::string> category;
  std::optional<std::string> toolId;
  std::optional<std::string> assetCategory;
  std::optional<std::string> sort;
  std::optional<std::string> id;  // one record by its id
};

struct LogPruneOptions {
  uint64_t errorRetentionDays = 0;
  uint64_t warningRetentionDays = 0;
  uint64_t infoRetentionDays = 0;
  uint64_t debugRetentionDays = 0;
  uint64_t shortRetentionDays = 0;
  uint64_t keepErrors = 0;
  uint64_t keepWarnings = 0;
  uint64_t keepInfo = 0;
  uint64_t keepDebug = 0;
};

struct StorageCleanupOptions {
  std::optional<std::string> workspaceDir;
  uint64_t logRetentionDays = 0;
  uint64_t tempRetentionDays = 0;
  uint64_t exportRetentionDays = 0;
  uint64_t videoRetentionDays = 0;
};

}  // namespace qavo
