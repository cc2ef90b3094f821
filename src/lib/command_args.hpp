#pragma once
// Taking the arguments of one call out of its JSON text, by key and kind.
// The top-level object is scanned once on first use (member spans only, no
// DOM); each argument is converted from its span when it is asked for, so
// arguments after the first failing one are never examined.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/json_scan.hpp"
#include "lib/result.hpp"
#include "storage/records.hpp"

namespace qavo {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::string_view argsJson, bool rawBytesPayload,
              const std::vector<BinaryArg>* binary = nullptr)
      : command_(command), text_(argsJson), rawBytes_(rawBytesPayload), binary_(binary) {}

  Result<std::string> string(std::string_view key);
  Result<std::optional<std::string>> optional_string(std::string_view key);
  // The text as sent: a lone surrogate escape is kept as bytes that are not
  // valid UTF-8 instead of becoming U+FFFD, for callers that refuse it.
  Result<std::string> exact_string(std::string_view key);
  Result<Json> json_value(std::string_view key);
  Result<std::optional<Json>> optional_json_value(std::string_view key);
  Result<std::vector<uint8_t>> byte_array(std::string_view key);
  // The same bytes without a copy of a buffer handed over beside the JSON
  // (a large picture); valid while this object lives.
  Result<const std::vector<uint8_t>*> byte_buffer(std::string_view key);
  Result<std::vector<std::string>> string_array(std::string_view key);
  Result<std::vector<Json>> json_array(std::string_view key);
  Result<std::optional<uint32_t>> optional_count(std::string_view key);
  Result<std::optional<bool>> optional_bool(std::string_view key);
  Result<PersistedState> persisted_state(std::string_view key);
  Result<RuntimeQueryOptions> runtime_query_options(std::string_view key);
  Result<LogPruneOptions> log_prune_options(std::string_view key);
  Result<StorageCleanupOptions> storage_cleanup_options(std::string_view key);

 private:
  // The value span of `key`, nullopt when absent; an error for a bytes
  // payload or unreadable text.
  Result<std::optional<std::string_view>> find(std::string_view key);
  Result<std::string_view> require(std::string_view key);
  std::string prefix(std::string_view key) const;
  Error ill_typed(std::string_view key, const std::string& description) const;
  const BinaryArg* binary_member(std::string_view key) const;

  std::string_view command_;
  std::string_view text_;
  bool rawBytes_;
  const std::vector<BinaryArg>* binary_;
  std::deque<std::vector<uint8_t>> parsedBytes_;  // byte_buffer reads of number arrays
  bool scanned_ = false;
  bool notObject_ = false;
  std::optional<std::string> scanError_;
  std::vector<jsonscan::Member> members_;
};

}  // namespace qavo
