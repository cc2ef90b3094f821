#pragma once
// The "asset" local-file scheme: which file a request names, whether the
// scope admits it, and which byte range it asks for. Pure functions, so the
// rules are tested without a webview.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::platform {

struct AssetScope {
  std::vector<std::string> roots;   // canonical folders; everything below is admitted
  std::vector<std::string> denied;  // canonical folders never served (the key store)
  std::string databaseFolder;       // canonical folder holding the database files
  std::string databasePrefix;       // file-name prefix of the database files
};

// Builds the scope from the configured roots ("…/**" patterns) and the
// app-data folder; roots are canonicalised so symbolic links compare alike.
AssetScope make_asset_scope(const std::vector<std::string>& rootPatterns, const std::string& appDataDir);

// Percent-decodes; nullopt for a broken escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

struct AssetLookup {
  int status = 403;  // 200 (file found), 403 (outside the scope or refused), 404 (missing)
  std::string path;  // canonical path of the file when 200
};

// `uri` is the whole request address ("asset://localhost/%2Fhome%2F…").
AssetLookup lookup_asset(std::string_view uri, const AssetScope& scope);

// True when `path` is `root` or lies below it, compared by whole components.
bool path_within(std::string_view path, std::string_view root);

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeKind { None, Satisfiable, Unsatisfiable };

struct RangeRequest {
  RangeKind kind = RangeKind::None;
  ByteRange range;
};

// Parses a "Range" header against a file size. Only the first range of a
// list is honoured; a header that does not parse is ignored (whole file).
// An open-ended range is cut to at most `maxChunk` bytes.
RangeRequest parse_range(std::string_view header, std::uint64_t fileSize, std::uint64_t maxChunk);

}  // namespace qavo::platform
