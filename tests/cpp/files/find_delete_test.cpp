/*
 * Checks the search for files by name, the existence check, the guarded delete and the commands
 * that hand links and paths to the desktop. Search and delete run on real temporary trees, with
 * symbolic links and closed folders where those matter. The delete tests work with three places:
 * the app data folder, a workspace and a folder outside both. RecordingLauncher stands in for the
 * desktop and keeps what it was given, so a test can tell a refused request from one that was
 * passed on and failed.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <set>

#include "files/commands.hpp"
#include "files/launcher.hpp"
#include "test_support.hpp"

namespace qavo::files {
namespace {

using namespace testing;

// Collects the keys as a set, so the comparisons don't depend on the order in which the search met
// the files.
std::set<std::string> keys(const OrderedJson& j) {
  std::set<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.insert(it.key());
  return out;
}

class FindTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(FindTest, DepthLimits) {
  // l1.txt in the root (level 1), l2.txt one folder down, ... l13.txt.
  std::string dir = tmp.path();
  std::vector<std::string> names;
  // The file is written before the step down, so level n lies n - 1 folders below the root and
  // l13.txt lies twelve folders down.
  for (int level = 1; level <= 13; ++level) {
    write_file(dir + "/l" + std::to_string(level) + ".txt", "");
    names.push_back("l" + std::to_string(level) + ".txt");
    dir += "/d";
    fs::create_directory(dir);
  }
  // Builds the expected names, for example upTo(3) = l1.txt, l2.txt and l3.txt; upTo(0) is empty.
  auto upTo = [](int n) {
    std::set<std::string> s;
    for (int i = 1; i <= n; ++i) s.insert("l" + std::to_string(i) + ".txt");
    return s;
  };
  // Depth 0 searches nothing, 1 is the root folder alone, and an absent depth means 8. Larger
  // values are held to 12, so l13.txt is not found even with the largest 32-bit number, which must
  // not wrap round to a small one.
  const std::pair<std::optional<uint32_t>, int> cases[] = {
      {0u, 0}, {1u, 1}, {std::nullopt, 8}, {20u, 12}, {4294967295u, 12}, {3u, 3}};
  for (const auto& [depth, found] : cases) {
    auto got = find_files_by_names(tmp.path(), names, depth);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(keys(got.value()), upTo(found)) << (depth ? std::to_string(*depth) : "absent");
  }
}

TEST_F(FindTest, CaseFoldingKeysAndStoredNames) {
  for (const char* n : {"Photo.JPG", "\u0130.txt", "\u039F\u0394\u039F\u03A3", "\u039F\u0394\u039F\u03A3.txt"}) {
    write_file(tmp.sub(n), "");
  }
  struct Case {
    std::string requested, key, file;
  };
  // The key is the requested name trimmed and in lower case, while the value keeps the spelling on
  // disk. U+0130 becomes two code points, "i" and a combining dot, so a key can be longer than the
  // name it came from.
  const Case cases[] = {
      {"  PHOTO.jpg ", "photo.jpg", "Photo.JPG"},
      {"\u0130.TXT", "i\u0307.txt", "\u0130.txt"},
      {"i\u0307.txt", "i\u0307.txt", "\u0130.txt"},
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},  // final sigma
      {"\u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},
      // "." is case-ignorable: a letter still follows, so the sigma is not final.
      {"\u039F\u0394\u039F\u03A3.TXT", "\u03BF\u03B4\u03BF\u03C3.txt", "\u039F\u0394\u039F\u03A3.txt"},
  };
  for (const auto& c : cases) {
    // The root is given with a closing "/", and the expected path below still has a single one.
    auto got = find_files_by_names(tmp.path() + "/", {c.requested}, std::nullopt);
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(keys(got.value()), std::set<std::string>{c.key}) << c.requested;
    EXPECT_EQ(got.value()[c.key], tmp.path() + "/" + c.file);
  }
  // Two spellings of one name give one key; blank names are dropped.
  auto both = find_files_by_names(tmp.path(), {"photo.jpg", "PHOTO.JPG", "  ", ""}, std::nullopt);
  EXPECT_EQ(keys(both.value()), std::set<std::string>{"photo.jpg"});
  // With no usable name left the answer is an empty object, not an error.
  EXPECT_TRUE(find_files_by_names(tmp.path(), {" ", ""}, std::nullopt).value().empty());
}

TEST_F(FindTest, LowerCasingIgnoresTheUserLocale) {
  // A Turkish locale lower-cases "İ" without the combining dot in GLib's
  // string functions; the search keys must not change with the locale.
  if (std::system("command -v localedef >/dev/null 2>&1") != 0) GTEST_SKIP() << "localedef missing";
  const std::string loc = tmp.sub("locales");
  fs::create_directories(loc);
  // The locale is built inside the temporary folder, so the test needs no Turkish locale installed
  // on the machine.
  const std::string build = "localedef -i tr_TR -f UTF-8 " + loc + "/tr_TR.UTF-8 >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "cannot build tr_TR";
  const char* oldLocpath = std::getenv("LOCPATH");
  const std::string savedLocpath = oldLocpath ? oldLocpath : "";
  // Copied because a later setlocale call may overwrite the text this one returns. The LOCPATH
  // value above is copied for the same kind of reason.
  const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
  ::setenv("LOCPATH", loc.c_str(), 1);
  // Whether the switch worked is only noted here. Skipping at this point would leave the changed
  // environment behind.
  const bool turkish = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
  write_file(tmp.sub("\u0130.txt"), "");
  auto got = find_files_by_names(tmp.path(), {"\u0130.TXT"}, std::nullopt);
  // Locale and LOCPATH are restored before the first check, because a failed assertion leaves the
  // test at once and later tests would run under Turkish rules.
  std::setlocale(LC_ALL, savedLocale.c_str());
  if (oldLocpath) {
    ::setenv("LOCPATH", savedLocpath.c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  if (!turkish) GTEST_SKIP() << "tr_TR.UTF-8 not usable";
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(keys(got.value()), std::set<std::string>{"i\u0307.txt"});
}

TEST_F(FindTest, BadRootsFailFirst) {
  write_file(tmp.sub("file"), "");
  // A blank root, a missing one and a plain file share one error. The list of names is empty, so
  // the root must be checked even when there is nothing to look for.
  for (const std::string& root : {std::string("  "), tmp.sub("missing"), tmp.sub("file")}) {
    auto got = find_files_by_names(root, {}, std::nullopt);
    ASSERT_FALSE(got.ok()) << root;
    EXPECT_EQ(got.error(), "搜索目录不存在或不是文件夹。");
  }
}

TEST_F(FindTest, SelfLinksEndTheSearchAndLinkedFilesAreFound) {
  fs::create_directories(tmp.sub("a/b"));
  // Each of the five links leads back to the root, so a walk that followed them freely would
  // branch again at each level.
  for (const char* link : {"loop1", "loop2", "loop3", "a/up", "a/b/top"}) {
    fs::create_directory_symlink(tmp.path(), tmp.sub(link));
  }
  write_file(tmp.sub("a/b/deep.txt"), "");
  fs::create_symlink(tmp.sub("a/b/deep.txt"), tmp.sub("a/link.txt"));
  // Followed loops would make this search run for ever (CTest's limit ends it).
  auto got = find_files_by_names(tmp.path(), {"nowhere.txt", "link.txt"}, 12u);
  ASSERT_TRUE(got.ok());
  // A link to a file counts as a file under the link's own name. Its target deep.txt was not asked
  // for and stays out of the answer.
  EXPECT_EQ(keys(got.value()), std::set<std::string>{"link.txt"});
}

TEST_F(FindTest, AncestorReachedAgainThroughALinkIsSearchedThere) {
  // root/sub/up links back to root. With depth 3 the walk meets root (level 1),
  // sub (2), root again through up (3): a file that root lists after "sub" is
  // first met at root/sub/up/<name>, before the outer listing reaches it.
  fs::create_directories(tmp.sub("sub"));
  fs::create_directory_symlink(tmp.path(), tmp.sub("sub/up"));
  for (int i = 0; i < 20; ++i) write_file(tmp.sub("f" + std::to_string(i) + ".txt"), "");
  std::string after;  // a file listed after "sub"
  bool seenSub = false;
  // The order of a folder listing is up to the file system, so the test reads it and picks a
  // suitable name instead of assuming one.
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "sub") seenSub = true;
    if (seenSub && name != "sub" && after.empty()) after = name;
  }
  if (after.empty()) GTEST_SKIP() << "the file system lists \"sub\" last";
  // Three levels are just enough: the root is 1, sub is 2 and up is 3. With 2 the file would be
  // met in the root itself.
  auto got = find_files_by_names(tmp.path(), {after}, 3u);
  ASSERT_TRUE(got.ok()) << got.error();
  // The first match is kept, so the outer listing doesn't overwrite this path later. The chosen
  // name is already in lower case and can serve as the key unchanged.
  EXPECT_EQ(got.value()[after], tmp.path() + "/sub/up/" + after);
}

TEST_F(FindTest, UnreadableFolderSkippedDepthFirstOrderKept) {
  fs::create_directories(tmp.sub("locked"));
  write_file(tmp.sub("locked/x.txt"), "");
  fs::create_directories(tmp.sub("open/inner"));
  write_file(tmp.sub("open/inner/x.txt"), "");
  ::chmod(tmp.sub("locked").c_str(), 0);
  // Without effective permission checks, as for root, the closed folder could be read and its
  // x.txt might be the one found.
  PermissionChecksOn checks;
  auto got = find_files_by_names(tmp.path(), {"x.txt"}, std::nullopt);
  // A folder that can't be opened is passed over and doesn't fail the search.
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()["x.txt"], tmp.sub("open/inner/x.txt"));
}

TEST(FileExists, Table) {
  TempDir tmp;
  write_file(tmp.sub("f"), "");
  write_file(tmp.sub(" s "), "");
  fs::create_symlink(tmp.sub("f"), tmp.sub("good-link"));
  fs::create_symlink(tmp.sub("gone"), tmp.sub("broken-link"));
  // The path is taken literally: " s " names an existing file, while "s" and "f " with a trailing
  // blank do not. Links are followed, so a link to a file is true and one whose target is gone is
  // false. A folder is false as well.
  const std::pair<std::string, bool> cases[] = {
      {"", false},           {"   ", false},           {tmp.sub("f"), true},          {tmp.path(), false},
      {tmp.sub("gone"), false}, {tmp.sub("good-link"), true}, {tmp.sub("broken-link"), false},
      {tmp.sub(" s "), true},   {tmp.sub("s"), false},    {tmp.sub("f") + " ", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(file_exists(path).value(), expected) << "[" << path << "]";
}

class DeleteTest : public AppDataFixture {
 protected:
  void SetUp() override {
    // The base must run first, because the folders below are created inside the locations it
    // prepares.
    AppDataFixture::SetUp();
    fs::create_directories(appData + "/assets");
    fs::create_directories(appData + "/provider-secrets");
    fs::create_directories(appData + "/keystore");
    fs::create_directories(root.sub("ws"));
    fs::create_directories(root.sub("outside"));
  }
};

TEST_F(DeleteTest, GuardTable) {
  const std::string ws = root.sub("ws");
  write_file(appData + "/assets/a.png", "x");
  write_file(ws + "/w.png", "x");
  write_file(root.sub("outside/o.png"), "x");
  write_file(ws + "/target.png", "x");
  fs::create_symlink(root.sub("outside/o.png"), ws + "/to-outside.png");
  fs::create_symlink(ws + "/target.png", root.sub("outside/to-inside.png"));
  // The link is made before its target. That is allowed for symbolic links, and the loop below
  // then writes the file it points to.
  fs::create_symlink(appData + "/keystore/master.key", ws + "/to-master.key");
  for (const char* f : {"qavo-davoduz.sqlite", "qavo-davoduz.sqlite-wal", "qavo-davoduz.sqlite-shm",
                        "provider-secrets/k.bin", "keystore/master.key", "keystore/.master.key.0a1b.tmp"}) {
    write_file(appData + "/" + f, "secret");
  }
  struct Case {
    std::string path;
    std::optional<std::string> workspace;
    std::string outcome;  // "true", "false" or the error text
    std::string gone;     // a file that must be gone afterwards
  };
  const std::string outsideError = "拒绝删除工作区外的文件。";
  const std::string guarded = "拒绝删除运行时数据库或密钥文件。";
  // Links are resolved before the guard decides: to-outside.png lies in the workspace but is
  // refused, while to-inside.png lies outside and its target is deleted. An absent or blank
  // workspace leaves just the app data folder open, and there the database, its side files and the
  // key folders stay refused. Rows share files, so the refusal of w.png has to stand before the
  // row that deletes it.
  const Case cases[] = {
      {root.sub("missing.png"), std::nullopt, "false", ""},
      {ws, ws, "只能删除文件，不能删除目录。", ""},
      {root.sub("outside/o.png"), ws, outsideError, ""},
      {ws + "/w.png", std::nullopt, outsideError, ""},
      {ws + "/to-outside.png", ws, outsideError, ""},
      {appData + "/qavo-davoduz.sqlite", std::nullopt, guarded, ""},
      {appData + "/qavo-davoduz.sqlite-wal", std::nullopt, guarded, ""},
      {appData + "/qavo-davoduz.sqlite-shm", ws, guarded, ""},
      {appData + "/provider-secrets/k.bin", std::nullopt, guarded, ""},
      {appData + "/keystore/master.key", std::nullopt, guarded, ""},
      {appData + "/keystore/.master.key.0a1b.tmp", ws, guarded, ""},
      {ws + "/to-master.key", ws, guarded, ""},
      {appData + "/assets/a.png", std::string("  "), "true", appData + "/assets/a.png"},
      {ws + "/w.png", " " + ws + " ", "true", ws + "/w.png"},
      {root.sub("outside/to-inside.png"), ws, "true", ws + "/target.png"},
  };
  for (const auto& c : cases) {
    auto got = delete_local_file(AppHandle{}, c.path, c.workspace);
    // Folds the three possible outcomes into one text, so that a missing file ("false") and a
    // refusal can stand in the same column.
    const std::string outcome = got.ok() ? (got.value() ? "true" : "false") : got.error();
    EXPECT_EQ(outcome, c.outcome) << c.path;
    if (!c.gone.empty()) EXPECT_FALSE(fs::exists(c.gone)) << c.gone;
  }
  EXPECT_TRUE(fs::exists(root.sub("outside/o.png")));
  EXPECT_TRUE(fs::exists(appData + "/qavo-davoduz.sqlite"));
  EXPECT_TRUE(fs::exists(appData + "/provider-secrets/k.bin"));
  EXPECT_TRUE(fs::exists(appData + "/keystore/master.key"));
  EXPECT_TRUE(fs::exists(appData + "/keystore/.master.key.0a1b.tmp"));
  // is_symlink looks at the link itself, so it is still true although the target is gone. The
  // delete removed the file and left the link.
  EXPECT_TRUE(fs::is_symlink(root.sub("outside/to-inside.png")));
}

TEST_F(DeleteTest, NewWorkspaceIsCreatedThenOutsideFileRefused) {
  write_file(root.sub("outside/o.png"), "x");
  auto got = delete_local_file(AppHandle{}, root.sub("outside/o.png"), root.sub("new-ws"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "拒绝删除工作区外的文件。");
  // The workspace folder is created before the guard runs, so it remains even though the delete is
  // refused.
  EXPECT_TRUE(fs::is_directory(root.sub("new-ws")));
}

// Records what the commands hand to the desktop.
class RecordingLauncher : public LauncherOps {
 public:
  std::vector<std::pair<std::string, bool>> reveals;
  std::vector<std::string> uris;
  // Empty means that the desktop took the request. A text is returned from both calls as the
  // reason for a failure.
  std::optional<std::string> failure;
  std::optional<std::string> reveal(const std::string& path, bool isFolder) override {
    // Recorded before the result is known, so failed requests count as well.
    reveals.emplace_back(path, isFolder);
    return failure;
  }
  std::optional<std::string> open_uri(const std::string& uri) override {
    uris.push_back(uri);
    return failure;
  }
};

TEST(Links, ChecksAndTexts) {
  RecordingLauncher launcher;
  AppHandle app{nullptr, nullptr, &launcher};
  const std::string scheme = "只允许打开 http 或 https 链接";
  const std::string bad = "外部链接不合法。";
  // The second text is the address handed over or the error. Blanks at both ends are trimmed,
  // including U+3000 and U+00A0, but the rest is passed on as typed: capitals stay and an inner
  // space is not encoded. Control characters are refused anywhere inside, including U+007F and the
  // range up to U+009F.
  const std::pair<std::string, std::string> cases[] = {
      {" HTTPS://X ", "HTTPS://X"},
      {"http://", "http://"},
      {"\u3000https://例子.cn/a b\u00a0", "https://例子.cn/a b"},
      {"file:///etc/passwd", scheme},
      {"mailto:a@b.c", scheme},
      {"ftp://x", scheme},
      {"javascript:alert(1)", scheme},
      {"", bad},
      {"  ", bad},
      {"https://a\tb", bad},
      {"https://a\nb", bad},
      {"https://a\u0085b", bad},
      {"https://a\u009fb", bad},
      {"https://a\x7f", bad},
  };
  for (const auto& [url, expected] : cases) {
    // Cleared for each case, so that an address accepted earlier can't hide a refused one that got
    // through.
    launcher.uris.clear();
    auto got = open_external_url(app, url);
    if (got.ok()) {
      EXPECT_EQ(launcher.uris, std::vector<std::string>{expected}) << url;
    } else {
      EXPECT_EQ(got.error(), expected) << url;
      EXPECT_TRUE(launcher.uris.empty());
    }
  }
  launcher.failure = "no handler";
  // The launcher's own reason is appended to the fixed phrase, so the user sees why nothing
  // opened.
  EXPECT_EQ(open_external_url(app, "https://x").error(), "打开外部链接失败：no handler");
}

TEST(Reveal, SeamGetsAbsolutePathsAndKind) {
  TempDir tmp;
  RecordingLauncher launcher;
  AppHandle app{nullptr, nullptr, &launcher};
  fs::create_directories(tmp.sub("a folder"));
  write_file(tmp.sub("a folder/my file.png"), "");
  // A name that starts with "-" could be read as an option by a program started with it. As an
  // absolute path it begins with "/".
  write_file(tmp.sub("-rf"), "");
  fs::create_directory_symlink(tmp.sub("a folder"), tmp.sub("link"));
  // The two relative paths below are resolved against this folder. The change holds for the whole
  // process.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  for (const std::string& p : {tmp.sub("a folder"), tmp.sub("a folder/my file.png"), std::string("-rf"),
                               std::string("link")}) {
    auto got = reveal_path(app, p);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got.value());
  }
  // A link is handed over under its own path and is not resolved, but its kind is that of the
  // target, here a folder.
  const std::vector<std::pair<std::string, bool>> expected = {
      {tmp.sub("a folder"), true}, {tmp.sub("a folder/my file.png"), false}, {tmp.sub("-rf"), false},
      {tmp.sub("link"), true}};
  EXPECT_EQ(launcher.reveals, expected);

  auto missing = reveal_path(app, tmp.sub("nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "file_not_found: 检查本地文件失败：path does not exist");
  // The leading blank makes this a relative path that doesn't exist, so it gives the same error as
  // a missing file.
  EXPECT_EQ(reveal_path(app, " " + tmp.sub("-rf")).error(), missing.error());  // not trimmed
  // Still the four from the loop, so neither missing path reached the launcher.
  EXPECT_EQ(launcher.reveals.size(), 4u);

  // Neither a file manager nor a folder handler took it: an error naming why,
  // in the file-manager class, never the missing-file one.
  launcher.failure = "no file manager";
  // One folder and one file, as the same error must come back for both kinds.
  for (const std::string& p : {tmp.path(), tmp.sub("-rf")}) {
    auto refused = reveal_path(app, p);
    ASSERT_FALSE(refused.ok()) << p;
    EXPECT_EQ(refused.error(), "file_io_error: 打开系统文件管理器失败：no file manager") << p;
  }
  // Four earlier requests and these two: the launcher was asked each time, and the error came from
  // its answer.
  EXPECT_EQ(launcher.reveals.size(), 6u);
  // A missing path stays an error and reaches no file manager.
  EXPECT_EQ(reveal_path(app, tmp.sub("nothing")).error(), missing.error());
  EXPECT_EQ(launcher.reveals.size(), 6u);
}

}  // namespace
}  // namespace qavo::files
