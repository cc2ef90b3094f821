// Serving the embedded interface: request path rules, lookup order, content
// types, broken entries, and a round trip of the real interface build.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_catalogue.hpp"

namespace qavo {
namespace {

// Compresses one text the way catalogue entries are stored, so that the tests can write their
// contents in plain form.
std::string brotli(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
  std::string out(size, '\0');
  // The size goes in as the room available and comes back as the number of bytes written. The
  // resize below needs that second meaning to cut off the unused tail.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kRootPage = "<!doctype html><html lang=\"zh-CN\"><title>QAVO verar</title><div id=\"root\"></div>";
const std::string kScript = "export const shell = 1;\n";
// The length of 16 is given explicitly because the literal holds zero bytes. Without it the string
// would end at the first of them, after 8 bytes, and the picture header would be incomplete.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "rest-of-picture";
const std::string kCss = "body{margin:0}";

// A small catalogue in the generator's shape; entries stay alive in `stored`.
class SmallCatalogue {
 public:
  // The sort gives the entries the same key order that the embedded catalogue is checked for
  // further down, whatever order the calls above it have.
  SmallCatalogue() {
    add("/assets/app-icon-Dh3G1Nbd.png", brotli(kPng));
    // Stored without compression on purpose, so that unpacking this entry fails while its key is
    // still found.
    add("/assets/broken-AAAAAAAA.js", "this is not brotli data");
    add("/assets/index-CZfeA3rq.js", brotli(kScript));
    add("/assets/index-DIKkbkBz.css", brotli(kCss));
    add("/docs/index.html", brotli("docs page"));
    add("/index.html", brotli(kRootPage));
    add("/settings.html", brotli("settings page"));
    std::sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.key < b.key; });
  }
  ServedAsset serve(std::string_view path) const { return serve_asset_from(entries_, path); }
  // Must be called before the request under test, because serving reads the entries as they are at
  // that moment.
  void break_root() { add_replace("/index.html", "garbage"); }

 private:
  // Key and data each get their own heap string. The entry keeps a raw pointer to the data, and
  // short strings hold their characters inside the object, so storing them directly in a growing
  // vector would leave earlier entries pointing at moved text.
  void add(const std::string& key, std::string data) {
    keys_.push_back(std::make_unique<std::string>(key));
    stored_.push_back(std::make_unique<std::string>(std::move(data)));
    entries_.push_back(CatalogueEntry{*keys_.back(), reinterpret_cast<const unsigned char*>(stored_.back()->data()),
                                      stored_.back()->size()});
  }
  // Just the pointer and the size of the matching entry change, so the key order stays intact. The
  // old bytes remain in the store, and a key that is not listed changes nothing.
  void add_replace(const std::string& key, std::string data) {
    for (auto& e : entries_) {
      if (e.key != key) continue;
      stored_.push_back(std::make_unique<std::string>(std::move(data)));
      e.data = reinterpret_cast<const unsigned char*>(stored_.back()->data());
      e.size = stored_.back()->size();
    }
  }
  std::vector<std::unique_ptr<std::string>> keys_, stored_;
  // Declared after the stores it points into, so it is destroyed before them.
  std::vector<CatalogueEntry> entries_;
};

TEST(AssetCatalogue, RequestPathsFollowTheLookupRules) {
  SmallCatalogue catalogue;
  struct Case {
    std::string request;
    std::string body;
    std::string type;
  };
  // Body and type are checked separately because they can come from different places. A miss is
  // answered with the root page, yet the type is still that of the path asked for:
  // "/assets/missing.json" gives the HTML text as application/json.
  const std::vector<Case> cases = {
      {"", kRootPage, "text/html"},
      {"/", kRootPage, "text/html"},
      {"/index.html", kRootPage, "text/html"},
      {"index.html?toolId=roi-calculator", kRootPage, "text/html"},
      {"/index.html#top", kRootPage, "text/html"},
      {"qavo://localhost/index.html?toolId=x", kRootPage, "text/html"},
      {"qavo://localhost", kRootPage, "text/html"},
      {"qavo://localhost/assets/index-CZfeA3rq.js", kScript, "text/javascript"},
      // an address of another origin has an empty path: the root page
      {"https://example.com/assets/index-CZfeA3rq.js", kRootPage, "text/html"},
      {"qavo://localhost.example/assets/index-CZfeA3rq.js", kRootPage, "text/html"},
      {"/assets/index-CZfeA3rq.js", kScript, "text/javascript"},
      {"/assets/index-CZfeA3rq.js/", kScript, "text/javascript"},  // trailing "/"
      {"/index%2Ehtml", kRootPage, "text/html"},                     // percent-encoded point
      {"/assets\\index-CZfeA3rq.js", kScript, "text/javascript"},   // "\" separates too
      {"//assets//index-CZfeA3rq.js", kScript, "text/javascript"},
      {"/assets/index-DIKkbkBz.css", kCss, "text/css"},
      {"/tools/roi", kRootPage, "text/html"},                         // a route without a point
      {"/settings", "settings page", "text/html"},                   // key + ".html"
      {"/docs", "docs page", "text/html"},                           // key + "/index.html"
      {"/assets/missing-ZZZZZZZZ.js", kRootPage, "text/javascript"},  // type follows the path
      {"/assets/missing.json", kRootPage, "application/json"},
      {"/assets/missing.svg", kRootPage, "image/svg+xml"},
      {"/assets/missing.weird", kRootPage, "text/html"},
      {"/assets/app-icon-Dh3G1Nbd.png", kPng, "image/png"},
      {"/assets/broken-AAAAAAAA.js", kRootPage, "text/javascript"},  // undecompressible = miss
      {"/%FF%FE", kRootPage, "text/html"},                            // invalid UTF-8 stays harmless
  };
  for (const auto& c : cases) {
    ServedAsset served = catalogue.serve(c.request);
    EXPECT_EQ(served.body, c.body) << c.request;
    EXPECT_EQ(served.contentType, c.type) << c.request;
  }
}

// The first bytes win over the extension, so PNG data named icon.js is still announced as
// image/png. The extension decides when the bytes match no picture signature, as with "plain", and
// a name without an extension ends at text/html.
TEST(AssetCatalogue, PictureIsTypedByItsSignatureWhateverItsName) {
  EXPECT_EQ(content_type_for("assets/icon.js", kPng), "image/png");
  EXPECT_EQ(content_type_for("assets/icon.txt", "\xFF\xD8\xFF\xE0 jpeg"), "image/jpeg");
  // An SVG is typed by its name, never sniffed.
  EXPECT_EQ(content_type_for("assets/logo.svg", kPng), "image/svg+xml");
  EXPECT_EQ(content_type_for("assets/data.ico", "plain"), "image/vnd.microsoft.icon");
  EXPECT_EQ(content_type_for("README", "plain"), "text/html");
}

// The two helpers use different forms: a request path has no leading "/", while a catalogue key
// has exactly one. A path that is empty after cleaning becomes "index.html".
TEST(AssetCatalogue, PathAndKeyHelpers) {
  EXPECT_EQ(request_path(""), "index.html");
  EXPECT_EQ(request_path("/"), "index.html");
  EXPECT_EQ(request_path("//"), "index.html");
  // Decoding happens before the leading slashes are removed. The text first becomes
  // "///assets/x.js" and then "assets/x.js"; in the opposite order two slashes would be left at
  // the front.
  EXPECT_EQ(request_path("/%2F%2Fassets/x.js"), "assets/x.js");
  EXPECT_EQ(request_path("/a/b/"), "a/b");
  EXPECT_EQ(request_path("/%E4%BD%A0"), "你");
  // The byte 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, whose UTF-8 form is the three
  // bytes expected here.
  EXPECT_EQ(request_path("/%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(catalogue_key("assets/./x.js"), "/assets/./x.js");  // nothing is resolved
  EXPECT_EQ(catalogue_key("a\\b//c"), "/a/b/c");
}

TEST(AssetCatalogue, BrokenRootPageLeavesAnEmptyAnswer) {
  SmallCatalogue catalogue;
  catalogue.break_root();
  // This path is no key, so the lookup falls back to the root page, and that one can't be unpacked
  // either. With nothing left to fall back to, the answer is empty.
  ServedAsset served = catalogue.serve("/nothing-here");
  EXPECT_TRUE(served.body.empty());
  EXPECT_FALSE(served.found);  // the request fails rather than showing an empty page
  // A good entry is still served.
  EXPECT_EQ(catalogue.serve("/assets/index-CZfeA3rq.js").body, kScript);
  EXPECT_TRUE(catalogue.serve("/assets/index-CZfeA3rq.js").found);
}

// Binary mode keeps the bytes exactly as they are on disk. A file that can't be opened gives an
// empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AssetCatalogue, EmbeddedCatalogueRoundTripsTheInterfaceBuild) {
  const auto catalogue = embedded_catalogue();
  ASSERT_FALSE(catalogue.empty());
  // Checked on the generated data itself, since the small catalogue above sorts its own entries
  // and would not show a wrong order in the generator.
  EXPECT_TRUE(std::is_sorted(catalogue.begin(), catalogue.end(),
                             [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.key < b.key; }));
  // The checks up to the skip also hold in a build without an interface, so even there a root page
  // with the "root" element must be embedded.
  const ServedAsset root = serve_embedded_asset("/");
  EXPECT_NE(root.body.find("id=\"root\""), std::string::npos);
  EXPECT_EQ(root.contentType, "text/html");
  if (!embedded_catalogue_has_interface()) GTEST_SKIP() << "built without an interface build";

  // The folder must still hold the build that was embedded. A rebuild of the interface without a
  // rebuild of this program makes the comparison below fail.
  const std::filesystem::path dist = std::filesystem::path(QAVO_SOURCE_DIR) / "ui" / "dist";
  size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // generic_string gives "/" as separator on each platform, and the leading "/" completes the
    // form of a catalogue key.
    const std::string key = "/" + std::filesystem::relative(item.path(), dist).generic_string();
    const ServedAsset served = serve_embedded_asset(key);
    EXPECT_EQ(served.body, read_file(item.path())) << key;
  }
  // The loop above goes from disk to catalogue and the one below from catalogue to disk. Equal
  // counts tie the two together, so neither side holds a file the other lacks.
  EXPECT_EQ(files, catalogue.size());
  for (const auto& entry : catalogue) {
    // Unpacked directly instead of being served, because serving hides a broken entry behind the
    // root page.
    auto plain = brotli_decompress(entry.data, entry.size);
    ASSERT_TRUE(plain.has_value()) << entry.key;
    // The leading "/" is cut off because joining a path with an absolute one discards the left
    // side, and the check would then look outside the build folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(dist / std::string(entry.key.substr(1)))) << entry.key;
  }
}

}  // namespace
}  // namespace qavo
