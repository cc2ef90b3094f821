#pragma once
// The runtime diagnostics report, with its key-store probe as a seam so a
// store that answers wrongly can be shown.

#include <functional>
#include <optional>
#include <string>

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qavo::files {

struct KeyStoreProbeOps {
  std::function<bool(const std::string& keyRef)> entryAvailable;
  std::function<Result<bool>(const std::string& keyRef, const std::string& value)> save;
  std::function<Result<std::string>(const std::string& keyRef)> read;
  std::function<bool(const std::string& keyRef)> clear;
};

// The real key store of the provider gateway.
KeyStoreProbeOps real_key_store_probe(const AppHandle& app);

// `checkLogIndex`: also FTS5's integrity check of the log index, which reads
// every indexed text; the start-up report leaves it out.
Result<OrderedJson> runtime_diagnostics(const AppHandle& app, const std::optional<std::string>& workspaceDir,
                                        const KeyStoreProbeOps& keyStore, bool checkLogIndex = true);

}  // namespace qavo::files
