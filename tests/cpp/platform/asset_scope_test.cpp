#include "platform/asset_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace qavo::platform;

namespace {

std::string encode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("qavo-scope-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    home_ = base_ / "home";
    appData_ = home_ / ".local/share/com.qavo.ecommerce-toolbox";
    fs::create_directories(appData_ / "workspace/assets");
    fs::create_directories(appData_ / "provider-secrets");
    fs::create_directories(appData_ / "keystore");
    fs::create_directories(base_ / "home-other");
    write(appData_ / "workspace/assets/a b.png", "PNGDATA0123456789");
    write(appData_ / "qavo-davoduz.sqlite", "db");
    write(appData_ / "qavo-davoduz.sqlite-wal", "wal");
    write(appData_ / "provider-secrets/key.bin", "secret");
    write(appData_ / "keystore/master.key", "master");
    write(home_ / "Pictures.png", "pic");
    write(base_ / "home-other/x.png", "outside");
    write(base_ / "outside.txt", "outside");
    fs::create_symlink(base_ / "outside.txt", home_ / "link-out.txt");
    fs::create_symlink(appData_ / "qavo-davoduz.sqlite", home_ / "db-link");
    scope_ = make_asset_scope({home_.string() + "/**", appData_.string() + "/**"}, appData_.string());
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::string url(const std::string& path) const { return "asset://localhost/" + encode(path); }

  fs::path base_, home_, appData_;
  AssetScope scope_;
};

TEST_F(AssetScopeTest, AnswersByScope) {
  struct Case {
    std::string uri;
    int status;
  };
  const std::string h = home_.string();
  const std::string a = appData_.string();
  const std::vector<Case> cases = {
      {url(a + "/workspace/assets/a b.png"), 200},
      {"asset://localhost" + a + "/workspace/assets/a%20b.png", 200},  // unencoded slashes
      {url(h + "/Pictures.png"), 200},
      {url(h + "/missing.png"), 404},
      {url(h + "/../outside.txt"), 403},                        // ".." escape
      {url(h + "/link-out.txt"), 403},                          // symbolic link out of the scope
      {url(base_.string() + "/home-other/x.png"), 403},         // sibling sharing the root's prefix
      {url(base_.string() + "/home-other/missing.png"), 403},   // missing and outside: no existence leak
      {url(a + "/qavo-davoduz.sqlite"), 403},                   // the database
      {url(a + "/qavo-davoduz.sqlite-wal"), 403},
      {url(h + "/db-link"), 403},                               // the database through a link
      {url(a + "/provider-secrets/key.bin"), 403},              // the key store
      {url(a + "/keystore/master.key"), 403},
      {url(a + "/workspace/../provider-secrets/key.bin"), 403},
      {"asset://localhost/" + encode(h) + "%2FPictures.png%00.txt", 403},  // NUL refused
      {"asset://localhost/%zz", 403},                           // broken escape
      {url("relative/path"), 403},
      {url(h), 404},                                            // a folder is not a file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup_asset(c.uri, scope_).status, c.status) << c.uri;
  }
}

TEST_F(AssetScopeTest, ServedPathIsCanonical) {
  fs::create_directories(home_ / "sub");
  auto found = lookup_asset(url(home_.string() + "/./sub/../Pictures.png"), scope_);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.path, fs::canonical(home_ / "Pictures.png").string());
}

// Paths resolved as the kernel opens them: long spellings, ".." after a
// link, links out of the scope and the private files, loops.
TEST_F(AssetScopeTest, ResolvesLikeTheKernelBeforeTheScope) {
  const std::string h = home_.string();
  const std::string a = appData_.string();
  const std::string b = base_.string();
  fs::create_directories(home_ / "d");
  fs::create_directories(home_ / "sub");
  fs::create_directories(base_ / "elsewhere/deep");
  write(base_ / "elsewhere/secret.txt", "outside");
  fs::create_symlink(base_ / "elsewhere/deep", home_ / "deep-out");   // a folder outside
  fs::create_symlink(base_ / "elsewhere", home_ / "link");            // the "link/secret"
  fs::create_symlink(home_ / "sub", home_ / "in");                    // a folder inside
  fs::create_symlink(appData_, home_ / "data-link");
  fs::create_symlink(home_ / "loop-b", home_ / "loop-a");
  fs::create_symlink(home_ / "loop-a", home_ / "loop-b");
  fs::create_symlink(base_ / "elsewhere", home_ / "d/far");           // a link below a folder that ".." leaves

  std::string longDots;
  for (int i = 0; i < 1000; ++i) longDots += "/d/..";  // spelled far past PATH_MAX
  ASSERT_GT(h.size() + longDots.size(), static_cast<std::size_t>(PATH_MAX));

  struct Case {
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {h + longDots + "/link/secret.txt", 403},        // the long spelling still reaches the link
      {h + longDots + "/Pictures.png", 200},           // and is served when it stays inside
      {h + longDots + "/data-link/keystore/master.key", 403},
      {h + "/deep-out/../secret.txt", 403},            // ".." climbs from the link's target, outside
      {h + "/in/../Pictures.png", 200},                // ".." from home/sub is home
      {h + "/link/../home/Pictures.png", 200},         // out and back in through ".." is inside
      {h + "/d/far/../home/Pictures.png", 200},
      {h + "/data-link/provider-secrets/key.bin", 403},
      {h + "/data-link/qavo-davoduz.sqlite-wal", 403},
      {h + "/data-link/workspace/assets/a b.png", 200},
      {h + "/loop-a/x.png", 403},                      // cannot be resolved: refused
      {h + "/gone/../Pictures.png", 404},              // the kernel cannot pass a missing folder
      {h + "/Pictures.png/x.png", 404},                // nor use a file as one
      {h + "/Pictures.png/", 404},
      {b + "/elsewhere/secret.txt", 403},
      {a + "/keystore/../keystore/./master.key", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup_asset(url(c.path), scope_).status, c.status) << c.path.substr(0, 120);
  }
  EXPECT_EQ(lookup_asset(url(h + longDots + "/Pictures.png"), scope_).path,
            fs::canonical(home_ / "Pictures.png").string());
}

TEST_F(AssetScopeTest, ResolvePathStates) {
  fs::create_symlink("..", home_ / "up");
  fs::create_symlink(home_ / "self", home_ / "self");
  const std::string h = fs::canonical(home_).string();
  struct Case {
    std::string path;
    PathState state;
    std::string resolved;
  };
  const std::vector<Case> cases = {
      {"/", PathState::Found, "/"},
      {h + "//./Pictures.png", PathState::Found, h + "/Pictures.png"},
      {h + "/Pictures.png/", PathState::Missing, h + "/Pictures.png"},  // a file is no folder
      {h + "/up/", PathState::Found, fs::canonical(base_).string()},
      {h + "/up/home/up/outside.txt", PathState::Found, fs::canonical(base_).string() + "/outside.txt"},
      {h + "/../../../../../..", PathState::Found, "/"},
      {h + "/missing/a/../b", PathState::Missing, h + "/missing/b"},
      {h + "/self", PathState::Unresolvable, ""},
      {h + "/" + std::string(300, 'n') + "/x", PathState::Unresolvable, ""},  // a name longer than NAME_MAX
      {"relative/path", PathState::Unresolvable, ""},
  };
  for (const auto& c : cases) {
    const ResolvedPath r = resolve_path(c.path);
    EXPECT_EQ(r.state, c.state) << c.path;
    if (c.state != PathState::Unresolvable) {
      EXPECT_EQ(r.path, c.resolved) << c.path;
    }
  }
}

// The seller's workspace outside every root is admitted, follows a change,
// and leaves the other outside paths and the private files refused.
TEST_F(AssetScopeTest, ActiveWorkspaceJoinsTheScope) {
  const fs::path first = base_ / "disk1/work";
  const fs::path second = base_ / "disk2/work";
  fs::create_directories(first / "assets/generated");
  fs::create_directories(second / "assets/generated");
  write(first / "assets/generated/one.png", "1");
  write(second / "assets/generated/two.png", "2");
  fs::create_symlink(second, base_ / "disk2-link");
  const std::string one = url((first / "assets/generated/one.png").string());
  const std::string two = url((second / "assets/generated/two.png").string());
  const std::string other = url((base_ / "outside.txt").string());

  EXPECT_EQ(lookup_asset(one, scope_).status, 403);  // the default workspace: only the roots
  scope_.workspace = first.string();
  EXPECT_EQ(lookup_asset(one, scope_).status, 200);
  EXPECT_EQ(lookup_asset(url((first / "assets/missing.png").string()), scope_).status, 404);
  EXPECT_EQ(lookup_asset(two, scope_).status, 403);
  EXPECT_EQ(lookup_asset(other, scope_).status, 403);
  EXPECT_EQ(lookup_asset(url((first / "../../outside.txt").string()), scope_).status, 403);

  scope_.workspace = (base_ / "disk2-link").string();  // changed, named through a link
  EXPECT_EQ(lookup_asset(one, scope_).status, 403);
  EXPECT_EQ(lookup_asset(two, scope_).status, 200);

  // A workspace that holds the app-data folder does not open the key store,
  // nor anything of its own outside the application's folders.
  scope_.workspace = base_.string();
  EXPECT_EQ(lookup_asset(other, scope_).status, 403);
  EXPECT_EQ(lookup_asset(url(appData_.string() + "/keystore/master.key"), scope_).status, 403);
  EXPECT_EQ(lookup_asset(url(appData_.string() + "/qavo-davoduz.sqlite"), scope_).status, 403);

  scope_.workspace.clear();  // back to the default
  EXPECT_EQ(lookup_asset(two, scope_).status, 403);

  // A relative workspace is taken from the working folder, as the folders are.
  const fs::path cwd = fs::current_path();
  fs::current_path(base_ / "disk1");
  scope_.workspace = "work";
  EXPECT_EQ(lookup_asset(one, scope_).status, 200);
  fs::current_path(cwd);
}

// The workspace brings only the folders the application keeps files in; a
// workspace of "/" does not put the whole file system in the scope.
TEST_F(AssetScopeTest, WorkspaceAddsOnlyTheApplicationFolders) {
  const fs::path ws = base_ / "shop";
  for (const char* sub : {"assets", "uploads", "generated", "videos", "exports", "avatars", "temp", "logs"}) {
    fs::create_directories(ws / sub / "inner");
    write(ws / sub / "inner/p.png", sub);
  }
  fs::create_directories(ws / "private");
  write(ws / "private/p.png", "seller");
  write(ws / "notes.txt", "seller");
  scope_.workspace = ws.string();
  for (const char* sub : {"assets", "uploads", "generated", "videos", "exports", "avatars", "temp", "logs"}) {
    EXPECT_EQ(lookup_asset(url((ws / sub / "inner/p.png").string()), scope_).status, 200) << sub;
  }
  EXPECT_EQ(lookup_asset(url((ws / "notes.txt").string()), scope_).status, 403);
  EXPECT_EQ(lookup_asset(url((ws / "private/p.png").string()), scope_).status, 403);
  EXPECT_EQ(lookup_asset(url((ws / "assets/../notes.txt").string()), scope_).status, 403);

  scope_.workspace = "/";
  EXPECT_EQ(lookup_asset(url("/etc/passwd"), scope_).status, 403);
  EXPECT_EQ(lookup_asset(url((base_ / "outside.txt").string()), scope_).status, 403);
  scope_.workspace = "//";
  EXPECT_EQ(lookup_asset(url("/etc/passwd"), scope_).status, 403);
}

// Copies of a refused database kept aside beside it are as private as the
// database: by name, and through a link.
TEST_F(AssetScopeTest, KeptAsideDatabaseCopiesAreRefused) {
  const std::string a = appData_.string();
  for (const char* name : {"qavo-davoduz-damaged-20261218-093000.sqlite", "qavo-davoduz-damaged-20261218-093000.sqlite-wal",
                           "qavo-davoduz-damaged-20261218-093000-2.sqlite-journal"}) {
    write(appData_ / name, "rows");
    EXPECT_EQ(lookup_asset(url(a + "/" + name), scope_).status, 403) << name;
    fs::create_symlink(appData_ / name, home_ / (std::string("link-") + name));
    EXPECT_EQ(lookup_asset(url(home_.string() + "/link-" + name), scope_).status, 403) << name;
  }
}

// A hard link is a second name for the same file: the path check admits it,
// the opened file's identity does not.
TEST_F(AssetScopeTest, HardLinksToPrivateFilesAreNotOpened) {
  fs::create_directories(appData_ / "provider-secrets/nested");
  write(appData_ / "provider-secrets/nested/deep.bin", "secret");
  write(appData_ / "qavo-davoduz-damaged-20261218-093000.sqlite", "kept");
  const std::vector<fs::path> privateFiles = {
      appData_ / "keystore/master.key",          appData_ / "provider-secrets/key.bin",
      appData_ / "provider-secrets/nested/deep.bin", appData_ / "qavo-davoduz.sqlite",
      appData_ / "qavo-davoduz.sqlite-wal",      appData_ / "qavo-davoduz-damaged-20261218-093000.sqlite",
  };
  int n = 0;
  for (const auto& file : privateFiles) {
    const fs::path alias = home_ / ("picture-" + std::to_string(n++) + ".png");
    fs::create_hard_link(file, alias);
    const AssetLookup found = lookup_asset(url(alias.string()), scope_);
    ASSERT_EQ(found.status, 200) << alias;  // the path alone says nothing
    EXPECT_EQ(open_scoped_file(found.path, scope_), -1) << file;
  }
  // An ordinary picture with a second name is served.
  fs::create_hard_link(home_ / "Pictures.png", home_ / "same-picture.png");
  const AssetLookup ordinary = lookup_asset(url((home_ / "same-picture.png").string()), scope_);
  ASSERT_EQ(ordinary.status, 200);
  const int fd = open_scoped_file(ordinary.path, scope_);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

std::string read_fd(int fd) {
  std::string out(64, '\0');
  const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// What was checked is what is opened: a link put in place of a folder or of
// the file after the check is not followed.
TEST_F(AssetScopeTest, OpensOnlyTheCheckedFile) {
  fs::create_directories(home_ / "shots");
  fs::create_directories(base_ / "elsewhere");
  write(home_ / "shots/p.png", "inside");
  write(base_ / "elsewhere/p.png", "outside");
  const std::string checked = url((home_ / "shots/p.png").string());

  AssetLookup found = lookup_asset(checked, scope_);
  ASSERT_EQ(found.status, 200);
  int fd = open_checked_file(found.path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_fd(fd), "inside");
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);

  // The folder is swapped for a link to the outside between check and open.
  fs::rename(home_ / "shots", home_ / "shots-old");
  fs::create_symlink(base_ / "elsewhere", home_ / "shots");
  EXPECT_EQ(open_checked_file(found.path), -1);
  EXPECT_EQ(lookup_asset(checked, scope_).status, 403);  // and a fresh check refuses it
  fs::remove(home_ / "shots");
  fs::rename(home_ / "shots-old", home_ / "shots");

  // The file itself is swapped for a link.
  fs::remove(home_ / "shots/p.png");
  fs::create_symlink(base_ / "elsewhere/p.png", home_ / "shots/p.png");
  EXPECT_EQ(open_checked_file(found.path), -1);

  // A pipe in its place does not hold the request.
  fs::remove(home_ / "shots/p.png");
  ASSERT_EQ(::mkfifo((home_ / "shots/p.png").c_str(), 0600), 0);
  EXPECT_EQ(open_checked_file(found.path), -1);
}

TEST(AssetScope, PathWithinComparesWholeComponents) {
  EXPECT_TRUE(path_within("/home/u", "/home/u"));
  EXPECT_TRUE(path_within("/home/u/a", "/home/u"));
  EXPECT_FALSE(path_within("/home/user2/a", "/home/u"));
  EXPECT_FALSE(path_within("/home", "/home/u"));
  EXPECT_TRUE(path_within("/anything", "/"));
}

TEST(AssetScope, PercentDecode) {
  EXPECT_EQ(percent_decode("%2Fa%20b%E4%B8%AD").value(), "/a b\xE4\xB8\xAD");
  EXPECT_FALSE(percent_decode("%2").has_value());
  EXPECT_FALSE(percent_decode("%G0").has_value());
  EXPECT_FALSE(percent_decode("a%00b").has_value());
}

TEST(AssetScope, ParsesRanges) {
  struct Case {
    std::string header;
    RangeKind kind;
    std::uint64_t start, length;
  };
  const std::vector<Case> cases = {
      {"", RangeKind::None, 0, 0},
      {"bytes=0-9", RangeKind::Satisfiable, 0, 10},
      {"bytes=5-", RangeKind::Satisfiable, 5, 95},
      {"bytes=-10", RangeKind::Satisfiable, 90, 10},
      {"bytes=-500", RangeKind::Satisfiable, 0, 100},
      {"bytes=90-500", RangeKind::Satisfiable, 90, 10},
      {"bytes=0-1, 5-6", RangeKind::Satisfiable, 0, 2},
      {"bytes=100-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=9-3", RangeKind::None, 0, 0},
      {"items=0-1", RangeKind::None, 0, 0},
      {"bytes=x-1", RangeKind::None, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, 100, 1000);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == RangeKind::Satisfiable) {
      EXPECT_EQ(r.range.start, c.start) << c.header;
      EXPECT_EQ(r.range.length, c.length) << c.header;
    }
  }
  // An open-ended range of a large file comes back in one chunk.
  auto chunk = parse_range("bytes=10-", 1'000'000, 4096);
  EXPECT_EQ(chunk.range.start, 10u);
  EXPECT_EQ(chunk.range.length, 4096u);
  // Near the top of the number range the chunk's end does not wrap around.
  const std::uint64_t huge = ~std::uint64_t{0};
  auto top = parse_range("bytes=" + std::to_string(huge - 10) + "-", huge, 4096);
  EXPECT_EQ(top.kind, RangeKind::Satisfiable);
  EXPECT_EQ(top.range.start, huge - 10);
  EXPECT_EQ(top.range.length, 10u);
}

}  // namespace
