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
  std::string databasePrefix;       // file-name prefix of the database files and their kept-aside copies
  // The seller's active workspace folder as the preferences name it (may be
  // relative, may not exist yet); resolved at each request, so it follows a
  // workspace change and a link created later. Only its sub-folders where the
  // application keeps files join the scope, never the folder itself. Empty:
  // the default workspace, which lies in the app-data folder.
  std::string workspace;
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

enum class PathState { Found, Missing, Unresolvable };

struct ResolvedPath {
  PathState state = PathState::Unresolvable;
  std::string path;  // absolute, without links, "." or ".."; lexical after a missing component
};

// Resolves an absolute path the way the kernel opens it: component by
// component, every symbolic link followed where it stands (so ".." after a
// link climbs from the link's target), at most 40 links. No length limit on
// the spelling. A missing component (or a file used as a folder) gives
// Missing with the rest taken lexically: nothing there can be opened. A
// loop, an unreadable folder or a name the system refuses gives Unresolvable.
ResolvedPath resolve_path(std::string_view absolutePath);

// Opens, read-only, a path `lookup_asset` answered 200 for, one component at
// a time with no link followed: a folder on the way swapped for a link since
// the check makes it fail, so the file opened is the file checked. Only a
// regular file opens. Returns the descriptor (close-on-exec) or -1.
int open_checked_file(const std::string& path);

// `open_checked_file`, refusing (-1) also a file that is one of the private
// files under another name (a hard link, a bind mount): same device and inode
// as a file of the key store folders or a database file.
int open_scoped_file(const std::string& path, const AssetScope& scope);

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
