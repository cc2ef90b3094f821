#include "platform/asset_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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
  auto found = lookup_asset(url(home_.string() + "/./sub/../Pictures.png"), scope_);
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.path, fs::canonical(home_ / "Pictures.png").string());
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
