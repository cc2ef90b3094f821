#include "platform/asset_scope.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "files/folders.hpp"

namespace qavo::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr int kMaxLinks = 40;  // the kernel's own limit (ELOOP)

// Pushes the components of `text` so that the first comes off the back first.
// A trailing "/" becomes a final ".", so only a folder passes it, as in open().
void push_components(std::vector<std::string>& pending, std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!parts.empty() && text.back() == '/') parts.emplace_back(".");
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::optional<std::string> read_link(const std::string& path, std::size_t sizeHint) {
  std::string target(std::max<std::size_t>(sizeHint, 64) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() > 65536) return std::nullopt;
    target.resize(target.size() * 2);  // the link changed since lstat
  }
}

// A configured root or the workspace: resolved like a request path; a root
// that cannot be resolved admits nothing.
std::optional<std::string> resolve_root(const std::string& folder) {
  std::string absolute = folder;
  if (absolute.empty()) return std::nullopt;
  if (absolute.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return std::nullopt;
    absolute = std::string(cwd) + "/" + absolute;
    std::free(cwd);
  }
  ResolvedPath resolved = resolve_path(absolute);
  if (resolved.state == PathState::Unresolvable) return std::nullopt;
  return resolved.path;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

AssetScope make_asset_scope(const std::vector<std::string>& rootPatterns, const std::string& appDataDir) {
  AssetScope scope;
  for (std::string root : rootPatterns) {
    if (root.size() >= 3 && root.compare(root.size() - 3, 3, "/**") == 0) root.resize(root.size() - 3);
    if (root.empty() || root.front() != '/') continue;  // an unresolved root admits nothing
    if (auto resolved = resolve_root(root)) scope.roots.push_back(*resolved);
  }
  if (!appDataDir.empty() && appDataDir.front() == '/') {
    // Unresolvable, it is still denied by its spelling.
    std::string base = resolve_root(appDataDir).value_or(appDataDir);
    // The key store: the key files and the local master key beside them.
    scope.denied.push_back(base + "/provider-secrets");
    scope.denied.push_back(base + "/keystore");
    scope.databaseFolder = base;
    // "qavo-davoduz.sqlite" with its journals, and the copies kept aside as
    // "qavo-davoduz-damaged-….sqlite" with theirs.
    scope.databasePrefix = "qavo-davoduz";
  }
  return scope;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool path_within(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

AssetLookup lookup_asset(std::string_view uri, const AssetScope& scope) {
  AssetLookup refused;  // 403
  auto schemeEnd = uri.find("://");
  if (schemeEnd == std::string_view::npos) return refused;
  std::string_view rest = uri.substr(schemeEnd + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return refused;
  std::string_view encoded = rest.substr(slash);
  auto cut = encoded.find_first_of("?#");
  if (cut != std::string_view::npos) encoded = encoded.substr(0, cut);

  auto decoded = percent_decode(encoded);
  if (!decoded) return refused;
  // "asset://localhost/" + "%2Fhome%2F…" decodes to "//home/…"
  std::string raw = *decoded;
  if (raw.empty() || raw.front() != '/') return refused;

  // Resolve ".." and symbolic links as the kernel will before comparing, so
  // no spelling of the path can step out of a root.
  const ResolvedPath found = resolve_path(raw);
  if (found.state == PathState::Unresolvable) return refused;
  const std::string& resolved = found.path;
  bool inside = std::any_of(scope.roots.begin(), scope.roots.end(),
                            [&](const std::string& root) { return path_within(resolved, root); });
  if (!inside && !scope.workspace.empty()) {
    // Only the folders the application keeps files in: a workspace set to
    // "/" or to the home folder's parent opens nothing else.
    for (const char* sub : files::kWorkspaceSubfolders) {
      auto folder = resolve_root(scope.workspace + "/" + sub);
      if (folder && path_within(resolved, *folder)) {
        inside = true;
        break;
      }
    }
  }
  if (!inside) return refused;
  for (const auto& denied : scope.denied) {
    if (path_within(resolved, denied)) return refused;
  }
  if (!scope.databaseFolder.empty()) {
    const auto slash = resolved.rfind('/');
    const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(resolved).substr(0, slash);
    if (folder == scope.databaseFolder && resolved.compare(slash + 1, scope.databasePrefix.size(), scope.databasePrefix) == 0) {
      return refused;
    }
  }

  struct stat st {};
  if (found.state == PathState::Missing || ::lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return AssetLookup{404, {}};
  }
  return AssetLookup{200, resolved};
}

ResolvedPath resolve_path(std::string_view absolutePath) {
  ResolvedPath result;
  if (absolutePath.empty() || absolutePath.front() != '/') return result;
  std::vector<std::string> pending;
  push_components(pending, absolutePath);
  std::string done;  // resolved so far, link-free; "" is the root
  int links = 0;
  bool missing = false;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // `done` holds no link, so its parent is the folder ".." reaches.
      const auto slash = done.rfind('/');
      done.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = done + "/" + name;
    if (missing) {
      done = std::move(next);
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return result;  // loop, no access, name too long…
      missing = true;
      done = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return result;
      auto target = read_link(next, static_cast<std::size_t>(st.st_size));
      if (!target || target->empty()) return result;
      if (target->front() == '/') done.clear();
      push_components(pending, *target);
      continue;
    }
    // A file followed by more components is a folder the kernel cannot enter.
    if (!S_ISDIR(st.st_mode) && !pending.empty()) missing = true;
    done = std::move(next);
  }
  result.state = missing ? PathState::Missing : PathState::Found;
  result.path = done.empty() ? "/" : done;
  return result;
}

int open_checked_file(const std::string& path) {
  if (path.empty() || path.front() != '/') return -1;
  std::vector<std::string> parts;
  push_components(parts, path);  // reversed: the first component at the back
  if (parts.empty()) return -1;
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (dir >= 0 && parts.size() > 1) {
    const std::string name = std::move(parts.back());
    parts.pop_back();
    const int next = (name == "." || name == "..")
                         ? -1
                         : ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir < 0) return -1;
  const std::string& last = parts.back();
  // Non-blocking, so a file swapped for a pipe cannot hold the request.
  const int fd = (last == "." || last == "..")
                     ? -1
                     : ::openat(dir, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  ::close(dir);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when a file in `folder` (and below, a few levels deep) whose name
// starts with `prefix` is the file `st` describes. Links are not followed.
bool folder_holds(const std::string& folder, const std::string& prefix, const struct stat& st, int depth) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  std::vector<std::string> below;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat own {};
    if (::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(own.st_mode)) {
      if (depth > 0) below.emplace_back(folder + "/" + std::string(name));
    } else {
      found = same_file(own, st);
    }
  }
  ::closedir(dir);
  for (const auto& sub : below) {
    if (found) break;
    found = folder_holds(sub, "", st, depth - 1);
  }
  return found;
}

}  // namespace

int open_scoped_file(const std::string& path, const AssetScope& scope) {
  const int fd = open_checked_file(path);
  if (fd < 0) return -1;
  struct stat st {};
  bool refused = ::fstat(fd, &st) != 0;
  // The private files are found by what they are, not by the name asked for.
  for (const auto& denied : scope.denied) {
    if (refused) break;
    refused = folder_holds(denied, "", st, 3);
  }
  if (!refused && !scope.databaseFolder.empty()) {
    refused = folder_holds(scope.databaseFolder, scope.databasePrefix, st, 0);
  }
  if (refused) {
    ::close(fd);
    return -1;
  }
  return fd;
}

RangeRequest parse_range(std::string_view header, std::uint64_t fileSize, std::uint64_t maxChunk) {
  RangeRequest none;
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() <= unit.size() || header.compare(0, unit.size(), unit) != 0) return none;
  std::string_view spec = header.substr(unit.size());
  auto comma = spec.find(',');
  if (comma != std::string_view::npos) spec = spec.substr(0, comma);
  spec = trim(spec);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return none;
  std::string_view first = trim(spec.substr(0, dash));
  std::string_view last = trim(spec.substr(dash + 1));

  RangeRequest unsatisfiable{RangeKind::Unsatisfiable, {}};
  if (first.empty()) {  // suffix: the last N bytes
    auto n = parse_number(last);
    if (!n) return none;
    if (*n == 0 || fileSize == 0) return unsatisfiable;
    std::uint64_t length = std::min(*n, fileSize);
    return RangeRequest{RangeKind::Satisfiable, {fileSize - length, length}};
  }
  auto start = parse_number(first);
  if (!start) return none;
  if (*start >= fileSize) return unsatisfiable;
  std::uint64_t end;
  if (last.empty()) {
    end = *start + std::min(fileSize - *start, std::max<std::uint64_t>(maxChunk, 1)) - 1;  // no overflow near 2^64
  } else {
    auto e = parse_number(last);
    if (!e || *e < *start) return none;
    end = std::min(*e, fileSize - 1);
  }
  return RangeRequest{RangeKind::Satisfiable, {*start, end - *start + 1}};
}

}  // namespace qavo::platform
