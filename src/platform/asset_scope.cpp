#include "platform/asset_scope.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qavo::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string canonical_or_normal(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) p = fs::path(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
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
    scope.roots.push_back(canonical_or_normal(root));
  }
  if (!appDataDir.empty()) {
    std::string base = canonical_or_normal(appDataDir);
    // The key store: the key files and the local master key beside them.
    scope.denied.push_back(base + "/provider-secrets");
    scope.denied.push_back(base + "/keystore");
    scope.databaseFolder = base;
    scope.databasePrefix = "qavo-davoduz.sqlite";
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

  // Resolve ".." and symbolic links before comparing, so no spelling of the
  // path can step out of a root.
  std::string resolved = canonical_or_normal(raw);
  bool inside = false;
  for (const auto& root : scope.roots) {
    if (path_within(resolved, root)) {
      inside = true;
      break;
    }
  }
  if (!inside) return refused;
  for (const auto& denied : scope.denied) {
    if (path_within(resolved, denied)) return refused;
  }
  if (!scope.databaseFolder.empty()) {
    fs::path p(resolved);
    if (p.parent_path().string() == scope.databaseFolder &&
        p.filename().string().rfind(scope.databasePrefix, 0) == 0) {
      return refused;
    }
  }

  std::error_code ec;
  auto status = fs::status(resolved, ec);
  if (ec || !fs::exists(status) || !fs::is_regular_file(status)) return AssetLookup{404, {}};
  return AssetLookup{200, resolved};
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
