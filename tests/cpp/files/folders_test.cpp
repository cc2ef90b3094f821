/*
 * Runs the storage-folder, path-text and asset-saving functions against real files and compares
 * replies and Chinese error texts word for word. The fixture tests work under the fixture's root
 * and its appData folder; the path and name tests are plain tables of input and expected output. A
 * save passes through most of what is checked here: the workspace is trimmed and its folders made,
 * subfolder and file names are cleaned, a free name is found, then the bytes are written. Several
 * tests change process-wide state (working directory, environment, file-size limit, signal
 * handling), so tests in one process must not run side by side.
 */
#include "files/folders.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <map>
#include <set>
#include <thread>

#include "files/commands.hpp"
#include "files/fs_util.hpp"
#include "test_support.hpp"

namespace qavo::files {
namespace {

using namespace testing;

class FoldersTest : public AppDataFixture {};

// Builds the reply with its keys in the expected order, because the caller compares dumped text.
// The database path hangs off appData even with a custom workspace. sep is empty when ws already
// ends in a slash: "/w/" gives "/w/assets", not "/w//assets".
OrderedJson expected_info(const std::string& appData, const std::string& ws, bool custom, const std::string& sep) {
  OrderedJson j = OrderedJson::object();
  j["appDataDir"] = appData;
  j["workspaceDir"] = ws;
  j["usingCustomWorkspace"] = custom;
  j["databasePath"] = appData + "/qavo-davoduz.sqlite";
  for (const char* name : {"assets", "uploads", "generated", "videos", "exports", "avatars", "temp", "logs"}) {
    j[std::string(name) + "Dir"] = ws + sep + name;
  }
  return j;
}

TEST_F(FoldersTest, StorageInfoRecordsComparedWhole) {
  const std::string ws = root.sub("work");
  // The "rel/work" case is created relative to the working directory, so this keeps it under root,
  // where the check after the loop looks for it.
  ASSERT_EQ(::chdir(root.path().c_str()), 0);
  struct Case {
    std::optional<std::string> arg;
    OrderedJson expected;
  };
  // Blank input, including the full-width space U+3000, counts as no workspace. Other input is
  // trimmed, no-break space included, but otherwise returned as typed: a trailing slash stays and
  // a relative path stays relative. Naming appData explicitly still counts as custom.
  const Case cases[] = {
      {std::nullopt, expected_info(appData, appData, false, "/")},
      {std::string(""), expected_info(appData, appData, false, "/")},
      {std::string(" \t\u3000"), expected_info(appData, appData, false, "/")},
      {" " + ws + "\u00a0", expected_info(appData, ws, true, "/")},
      {ws + "/", expected_info(appData, ws + "/", true, "")},
      {std::string("rel/work"), expected_info(appData, "rel/work", true, "/")},
      {appData, expected_info(appData, appData, true, "/")},
  };
  for (const auto& c : cases) {
    auto got = get_app_storage_info(AppHandle{}, c.arg);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value().dump(), c.expected.dump()) << (c.arg ? *c.arg : "<none>");
    // The string test skips the usingCustomWorkspace flag, and databasePath is left out because it
    // names a file, not a folder.
    for (auto it = got.value().begin(); it != got.value().end(); ++it) {
      if (it.value().is_string() && it.key() != "databasePath") {
        EXPECT_TRUE(fs::is_directory(it.value().get<std::string>())) << it.key();
      }
    }
  }
  EXPECT_TRUE(fs::is_directory(root.sub("rel/work/logs")));
  struct stat st {};
  ASSERT_EQ(::stat(appData.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries, leaving the permissions: owner
  // access and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FoldersTest, HomeUsedWhenXdgRelativeOrUnset) {
  ::setenv("XDG_DATA_HOME", "relative/xdg", 1);
  // A relative XDG_DATA_HOME is treated like an unset one, so both give the same folder below
  // HOME.
  EXPECT_EQ(resolve_app_data_dir().value(), root.path() + "/home/.local/share/com.qavo.ecommerce-toolbox");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(resolve_app_data_dir().value(), root.path() + "/home/.local/share/com.qavo.ecommerce-toolbox");
  ::unsetenv("HOME");
  EXPECT_EQ(resolve_app_data_dir().error(), "unknown path");
  // A valid workspace does not make up for an unknown data folder. The missing folder afterwards
  // shows that the failure comes before the workspace is created.
  EXPECT_EQ(storage_info(root.sub("w")).error(), "unknown path");
  EXPECT_FALSE(fs::exists(root.sub("w")));
}

TEST_F(FoldersTest, FileInPlaceOfLogsNamesTheFolderAndKeepsEarlierFolders) {
  const std::string ws = root.sub("ws");
  fs::create_directories(ws);
  write_file(ws + "/logs", "x");
  auto got = storage_info(ws);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "无法使用文件夹 " + ws + "/logs：路径上有同名的文件占着位置（File exists (os error 17)）");
  // These seven folders come before logs in the creation order. They exist after the failure, so a
  // failed call does not roll back what it has made.
  for (const char* name : {"assets", "uploads", "generated", "videos", "exports", "avatars", "temp"}) {
    EXPECT_TRUE(fs::is_directory(ws + "/" + name)) << name;
  }
}

// An unusable data home names the folder and says why in Chinese, whatever
// the reason: a file in its place, a place where nothing may be created, a
// folder this user may not write.
TEST_F(FoldersTest, UnusableDataHomeNamesTheFolderAndTheCause) {
  write_file(root.sub("plain-file"), "x");
  fs::create_directories(root.sub("locked"));
  ::chmod(root.sub("locked").c_str(), 0500);
  // Each cause comes from a different errno: a plain file used as a parent gives ENOTDIR (20),
  // /proc refuses new entries with ENOENT (2), and mode 0500 lacks the write bit, giving EACCES
  // (13).
  struct Case {
    std::string dataHome;
    const char* cause;
  } cases[] = {
      {root.sub("plain-file"), "路径上有同名的文件占着位置（Not a directory (os error 20)）"},
      {"/proc/self/qavo-data", "上级文件夹不存在，或那里不允许新建文件夹（No such file or directory (os error 2)）"},
      {root.sub("locked"), "当前用户没有读写权限（Permission denied (os error 13)）"},
  };
  for (const auto& c : cases) {
    ::setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1);
    // Root passes over mode bits, so the 0500 case can fail as expected only while permission
    // checks apply. The object lives to the end of the iteration and so covers the call below.
    PermissionChecksOn checks;
    auto got = storage_info(std::nullopt);
    ASSERT_FALSE(got.ok()) << c.dataHome;
    EXPECT_EQ(got.error(), "无法使用文件夹 " + c.dataHome + "/com.qavo.ecommerce-toolbox：" + c.cause);
  }
}

TEST_F(FoldersTest, NulInWorkspaceRefusedBeforeAnySystemCall) {
  // The explicit length of 8 keeps the NUL and the "b" after it; built from the bare literal, the
  // string would end at "/tmp/a" and be an ordinary path.
  auto got = storage_info(std::string("/tmp/a\0b", 8));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "file name contained an unexpected NUL byte");
  EXPECT_FALSE(fs::exists(appData));
}

TEST(FileErrorClass, ErrnoMapsToTheSixClasses) {
  using detail::errno_code;
  struct Case {
    std::error_code ec;
    std::string expected;
  };
  // The last two codes are not errno values, so their text has no "(os error N)" tail, yet they
  // share classes with EINVAL and ENOENT. EROFS and ENAMETOOLONG have no class of their own and
  // land in file_io_error.
  const Case cases[] = {
      {errno_code(ENOENT), "file_not_found: 删除本地文件失败：No such file or directory (os error 2)"},
      {errno_code(EACCES), "file_permission_denied: 删除本地文件失败：Permission denied (os error 13)"},
      {errno_code(EEXIST), "file_already_exists: 删除本地文件失败：File exists (os error 17)"},
      {errno_code(EINVAL), "file_invalid_path: 删除本地文件失败：Invalid argument (os error 22)"},
      {errno_code(ENOSPC), "file_disk_full: 删除本地文件失败：No space left on device (os error 28)"},
      {errno_code(EROFS), "file_io_error: 删除本地文件失败：Read-only file system (os error 30)"},
      {errno_code(ENAMETOOLONG), "file_io_error: 删除本地文件失败：File name too long (os error 36)"},
      {detail::make_error(detail::FsErrc::nul_in_path),
       "file_invalid_path: 删除本地文件失败：file name contained an unexpected NUL byte"},
      {detail::make_error(detail::FsErrc::path_does_not_exist), "file_not_found: 删除本地文件失败：path does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_error_class("删除本地文件", c.ec), c.expected);
}

TEST(PathRules, DisplayPath) {
  // At most the last two components are shown. Blank components are dropped first, so "/a/ /b.png"
  // leaves a and b.png, and a backslash separates like a slash. When no component is left, the
  // fixed placeholder is returned.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/demo/.local/share/x/uploads/a.png", ".../uploads/a.png"},
      {"/", "[redacted-path]"},
      {"", "[redacted-path]"},
      {"   ", "[redacted-path]"},
      {"//", "[redacted-path]"},
      {"a.png", ".../a.png"},
      {"/a/ /b.png", ".../a/b.png"},
      {"C:\\Users\\x\\b.png", ".../x/b.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(display_path(in), out) << in;
}

TEST(PathRules, PathIsInside) {
  struct Case {
    std::string inner, outer;
    bool expected;
  };
  // Comparison goes by whole components, so "/data2" is not inside "/data" although the text
  // starts the same. Equal paths count as inside. Repeated slashes and "." are dropped:
  // "/data//x/./y" becomes data, x, y. A ".." stays an ordinary component, and a relative path
  // never matches an absolute one.
  const Case cases[] = {
      {"/data/x.png", "/data/", true},
      {"/data", "/data", true},
      {"/data//x/./y", "/data/x", true},
      {"/data/../other", "/data", true},  // lexical
      {"/data2", "/data", false},
      {"/data", "/data/x", false},
      {"/Data/x", "/data", false},  // byte for byte
      {"work/a", "work", true},
      {"Work/A", "work", false},
      {"work", "/work", false},
      {"./work/a", "./work", true},
      {"/anything", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_inside(c.inner, c.outer), c.expected) << c.inner << " in " << c.outer;
}

TEST(NameCleaning, FileNames) {
  const std::string chinese200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "图";
    return s;
  }();
  std::string chinese83;
  for (int i = 0; i < 83; ++i) chinese83 += "图";  // 249 bytes: the most within 251
  const std::string ext300(300, 'e');
  // Reserved device names match in either case on the part before the first dot, ignoring a space
  // at its end, but "-file" goes before the last dot: "NUL.tar.gz" becomes "NUL.tar-file.gz". It
  // is added before the cut to 251 bytes, as the "con." case with the long extension shows. An
  // 84th "图" would make 252 bytes, so 83 remain and ".png" is lost. In ". .a" the second dot
  // survives, while a result of nothing but dots becomes "asset.bin".
  const std::pair<std::string, std::string> cases[] = {
      {"", "asset.bin"},
      {"   ", "asset.bin"},
      {"...", "asset.bin"},
      {". .", "asset.bin"},
      {". . .", "asset.bin"},   // not "."
      {" . .. . ", "asset.bin"},  // not ".."
      {"..", "asset.bin"},
      {"报告:2024/05?.png", "报告-2024-05-.png"},
      {" ..photo.jpg.. ", "photo.jpg"},
      {"a\tb", "a-b"},
      {". .a", ".a"},
      {"con.txt", "con-file.txt"},
      {"NUL.tar.gz", "NUL.tar-file.gz"},
      {"Lpt9", "Lpt9-file"},
      {"aux .png", "aux -file.png"},
      {"COM10.txt", "COM10.txt"},
      {"a/../../b", "a-..-..-b"},
      {std::string("a\0b", 3), "a-b"},
      {"a\u0085b\u009fc", "a-b-c"},
      {chinese200 + ".png", chinese83},
      {"con." + ext300, ("con-file." + ext300).substr(0, 251)},
      {"emoji 😀 name.png", "emoji 😀 name.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
  // The cut never splits a character and leaves room for "-999".
  EXPECT_LE(sanitize_file_name(std::string(300, 'a')).size(), 180u);
}

TEST(NameCleaning, Subfolders) {
  // Characters outside the accepted set become dashes, then dashes at both ends are stripped while
  // inner runs stay: "--a--b--" gives "a--b". A name with nothing usable gives an empty string
  // rather than a default name.
  const std::pair<std::string, std::string> cases[] = {
      {"references", "references"}, {"exports-roi", "exports-roi"}, {"a b/c", "a-b-c"}, {"../x", "x"},
      {"参考图", ""},                {"", ""},                       {"@#$", ""},        {"--a--b--", "a--b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_subdir_name(in), out) << in;
}

class SaveAssetTest : public AppDataFixture {};

TEST_F(SaveAssetTest, SavesUnderCleanedNameAndRepliesRecord) {
  const std::string ws = root.sub("ws");
  // The subfolder cleans to an empty string, so the file lands directly in assets. The spaces
  // around the workspace are trimmed before the path is built.
  auto got = save_binary_asset(AppHandle{}, "报告:1.png", "参考图", "", {1, 2, 3}, " " + ws + " ");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value().dump(), R"({"filePath":")" + ws + R"(/assets/报告-1.png","bytes":3,"contentType":""})");
  EXPECT_EQ(read_file(ws + "/assets/报告-1.png"), std::string("\x01\x02\x03", 3));

  // Without a workspace the save goes to appData, and an empty byte list is a valid save that
  // still creates a file.
  auto empty = save_binary_asset(AppHandle{}, "e.bin", "exports-roi", "image/png", {}, std::nullopt);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value()["filePath"], appData + "/assets/exports-roi/e.bin");
  EXPECT_EQ(empty.value()["bytes"], 0);
  EXPECT_EQ(fs::file_size(appData + "/assets/exports-roi/e.bin"), 0u);
}

TEST_F(SaveAssetTest, NumberedNamesBeforeTheExtension) {
  const std::string dir = root.sub("d");
  fs::create_directories(dir);
  // The number goes before the last dot, hence "a.tar-1.gz". A leading dot does not start an
  // extension, so ".env" is numbered at its end like README. With photo.png and photo-1.png taken,
  // the search goes on to 2.
  for (const char* n : {"a.tar.gz", "README", "photo.png", "photo-1.png", ".env"}) write_file(dir + "/" + n, "old");
  EXPECT_EQ(write_unique_asset_file(dir + "/a.tar.gz", {}).value(), dir + "/a.tar-1.gz");
  EXPECT_EQ(write_unique_asset_file(dir + "/README", {}).value(), dir + "/README-1");
  EXPECT_EQ(write_unique_asset_file(dir + "/photo.png", {}).value(), dir + "/photo-2.png");
  EXPECT_EQ(write_unique_asset_file(dir + "/.env", {}).value(), dir + "/.env-1");
  EXPECT_EQ(read_file(dir + "/photo.png"), "old");
}

TEST_F(SaveAssetTest, AllThousandNamesTakenFailsAndCreatesNothing) {
  const std::string dir = root.sub("full");
  fs::create_directories(dir);
  write_file(dir + "/p.png", "");
  // The plain name plus suffixes 1 to 999 use up the 1000 candidates. The count at the end would
  // be 1001 if the failed call had left a file behind.
  for (int i = 1; i <= 999; ++i) write_file(dir + "/p-" + std::to_string(i) + ".png", "");
  auto got = write_unique_asset_file(dir + "/p.png", {9});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "无法创建唯一的资产文件名，请更换文件名或清理目标目录。");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1000);
}

TEST_F(SaveAssetTest, TwoThreadsSavingOneNameNeverOverwrite) {
  const std::string ws = root.sub("race");
  auto worker = [&](uint8_t tag) {
    for (int i = 0; i < 50; ++i) {
      std::vector<uint8_t> bytes(4096, tag);
      // Byte 0 carries the round number and the other 4095 carry the thread's tag, so each file
      // tells which save wrote it.
      bytes[0] = static_cast<uint8_t>(i);
      auto r = save_binary_asset(AppHandle{}, "same.png", "race", "image/png", bytes, ws);
      ASSERT_TRUE(r.ok()) << r.error();
    }
  };
  std::thread a(worker, 0xAA), b(worker, 0xBB);
  a.join();
  b.join();
  std::map<uint8_t, std::set<uint8_t>> seen;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(ws + "/assets/race")) {
    const std::string content = read_file(entry.path().string());
    ASSERT_EQ(content.size(), 4096u);
    const auto tag = static_cast<uint8_t>(content[1]);
    // The search starts at index 1 to skip the round number; a foreign byte after it would mean
    // two writers shared one file.
    EXPECT_EQ(content.find_first_not_of(static_cast<char>(tag), 1), std::string::npos) << "mixed content";
    seen[tag].insert(static_cast<uint8_t>(content[0]));
    ++files;
  }
  EXPECT_EQ(files, 100);
  // Fifty different round numbers per tag, with 100 files in total, prove that each save kept its
  // own file and none was lost or replaced.
  EXPECT_EQ(seen[0xAA].size(), 50u);
  EXPECT_EQ(seen[0xBB].size(), 50u);
}

TEST_F(SaveAssetTest, FailedWriteRemovesThePartialFile) {
  // A file-size limit of 4 bytes makes the write stop part-way.
  const std::string ws = root.sub("ws3");
  fs::create_directories(ws + "/assets");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ ends the process by default. Ignored, it lets the write past the limit fail with EFBIG
  // (27), which the save can report.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process can
  // raise it again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = save_binary_asset(AppHandle{}, "big.bin", "", "", std::vector<uint8_t>(10, 7), ws);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  // Checks wait until the limit and handler are restored, because a failing ASSERT returns at once
  // and would leave the 4-byte limit on later tests.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "file_io_error: 写入资产文件失败：File too large (os error 27)");
  EXPECT_TRUE(fs::is_empty(ws + "/assets"));
}

TEST_F(SaveAssetTest, FolderErrorsUseTheirStepPhrases) {
  const std::string ws = root.sub("ws2");
  fs::create_directories(ws + "/assets");
  write_file(ws + "/assets/blocked", "");
  // A plain file stands where the subfolder belongs, so the save stops at the folder step and its
  // message names that step.
  auto dirFail = save_binary_asset(AppHandle{}, "x.png", "blocked", "", {1}, ws);
  ASSERT_FALSE(dirFail.ok());
  EXPECT_EQ(dirFail.error(), "file_already_exists: 创建资产目录失败：File exists (os error 17)");

  fs::create_directories(ws + "/assets/ro");
  ::chmod((ws + "/assets/ro").c_str(), 0500);
  {
    PermissionChecksOn checks;
    // The folder already exists, so the folder step passes and the missing write permission shows
    // up when the file is created, under a different phrase.
    auto createFail = save_binary_asset(AppHandle{}, "x.png", "ro", "", {1}, ws);
    ASSERT_FALSE(createFail.ok());
    EXPECT_EQ(createFail.error(), "file_permission_denied: 创建资产文件失败：Permission denied (os error 13)");
  }
}

}  // namespace
}  // namespace qavo::files
