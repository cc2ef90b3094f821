// The local-file scheme against realpath + a prefix check on a small tree
// with links: an address is served exactly when the system resolves it to a
// file whose real path lies in a scope root and is neither the database, its
// journal files, a copy kept aside beside it nor the key store, and it is
// served as that file. Spellings
// the system cannot resolve ("gone/../a.txt", "a.txt/") and spellings longer
// than PATH_MAX that it can are both held to that.
//
// Tree (under a fresh temporary folder):
//   root/a.txt  root/sub/b.txt  root/up -> ..  root/out -> ../outside
//   root/in -> sub  root/loop -> loop  root/file-link -> sub/b.txt
//   root/data-link -> ../data  outside/secret.txt
//   data/ (app data, also a root): notes.txt, qavo-davoduz.sqlite(-wal,-shm,
//   -journal), qavo-davoduz-damaged-20260101-000000.sqlite,
//   provider-secrets/k.json, keystore/master.key
//
// The first input byte picks the form: 0 = the bytes after the tree's folder
// (with "/" percent-encoded as the interface does), 1 = the bytes after it
// unencoded, else the whole address as given.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "platform/asset_scope.hpp"

namespace {

std::string g_base;
qavo::platform::AssetScope g_scope;
std::string g_rootReal, g_dataReal;

void touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  if (fd >= 0) {
    (void)!::write(fd, "x", 1);
    ::close(fd);
  }
}

std::string real(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

void make_tree() {
  char pattern[] = "/tmp/qavo-fuzz-asset-XXXXXX";
  g_base = ::mkdtemp(pattern);
  for (const char* dir : {"/root", "/root/sub", "/outside", "/data", "/data/provider-secrets", "/data/keystore"})
    ::mkdir((g_base + dir).c_str(), 0755);
  for (const char* file : {"/root/a.txt", "/root/sub/b.txt", "/outside/secret.txt", "/data/notes.txt",
                           "/data/qavo-davoduz.sqlite", "/data/qavo-davoduz.sqlite-wal", "/data/qavo-davoduz.sqlite-shm",
                           "/data/qavo-davoduz.sqlite-journal", "/data/qavo-davoduz-damaged-20260101-000000.sqlite",
                           "/data/provider-secrets/k.json",
                           "/data/keystore/master.key"})
    touch(g_base + file);
  (void)!::symlink("..", (g_base + "/root/up").c_str());
  (void)!::symlink("../outside", (g_base + "/root/out").c_str());
  (void)!::symlink("sub", (g_base + "/root/in").c_str());
  (void)!::symlink("loop", (g_base + "/root/loop").c_str());
  (void)!::symlink("sub/b.txt", (g_base + "/root/file-link").c_str());
  (void)!::symlink("../data", (g_base + "/root/data-link").c_str());
  g_scope = qavo::platform::make_asset_scope({g_base + "/root/**", g_base + "/data/**"}, g_base + "/data");
  g_rootReal = real(g_base + "/root");
  g_dataReal = real(g_base + "/data");
}

bool within(const std::string& path, const std::string& root) {
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// A real path the scheme may serve.
bool allowed(const std::string& resolved) {
  struct stat st{};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const bool inside = within(resolved, g_rootReal) || within(resolved, g_dataReal);
  const bool secret = within(resolved, g_dataReal + "/provider-secrets") || within(resolved, g_dataReal + "/keystore");
  const auto slash = resolved.rfind('/');
  const bool database = resolved.substr(0, slash) == g_dataReal &&
                        resolved.compare(slash + 1, 12, "qavo-davoduz") == 0;
  return inside && !secret && !database;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The address's path, decoded, or nullopt for a broken escape or NUL.
std::optional<std::string> reference_path(std::string_view uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  auto rest = uri.substr(scheme + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size() || hex(rest[i + 1]) < 0 || hex(rest[i + 2]) < 0) return std::nullopt;
      c = static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string encode_slashes(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto tail = qavo::fuzz::as_text(data + 1, size - 1);
  std::string uri;
  if (data[0] == 0) uri = "asset://localhost/" + encode_slashes(g_base + std::string(tail));
  else if (data[0] == 1) uri = "asset://localhost" + g_base + std::string(tail);
  else uri = std::string(tail);

  const auto found = qavo::platform::lookup_asset(uri, g_scope);
  FUZZ_CHECK(found.status == 200 || found.status == 403 || found.status == 404, uri);

  // What the system resolves the address to.
  std::string expectedPath;
  if (auto path = reference_path(uri); path && !path->empty() && path->front() == '/') {
    const std::string resolved = real(*path);
    if (!resolved.empty() && allowed(resolved)) expectedPath = resolved;
  }
  if (found.status == 200) {
    // Never a file outside the roots, the database or the key store.
    FUZZ_CHECK(real(found.path) == found.path, uri + " served " + found.path);
    FUZZ_CHECK(allowed(found.path), uri + " served " + found.path);
    FUZZ_CHECK(found.path == expectedPath, uri + " served " + found.path + " for " + expectedPath);
    // And what is opened is that file.
    const int fd = qavo::platform::open_checked_file(found.path);
    FUZZ_CHECK(fd >= 0, uri + " could not open " + found.path);
    if (fd >= 0) ::close(fd);
  } else {
    FUZZ_CHECK(expectedPath.empty(), uri + " refused with " + std::to_string(found.status));
  }
  return 0;
}
