#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "files/commands.hpp"
#include "files/diagnostics.hpp"
#include "files/folders.hpp"
#include "lib/window_ops.hpp"
#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "test_support.hpp"

namespace qavo::files {
namespace {

using namespace testing;

class UsageTest : public AppDataFixture {};

TEST_F(UsageTest, CountsOnlyAssetsTempAndLogsInTotals) {
  const std::string ws = root.sub("ws");
  // The spaces around the path are trimmed, as the expected workspaceDir shows. A workspace with
  // nothing in it reports zeros and no errors.
  auto empty = get_storage_usage(AppHandle{}, " " + ws + " ");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty.value().dump(),
            R"({"workspaceDir":")" + ws +
                R"(","totalBytes":0,"assetsBytes":0,"uploadsBytes":0,"generatedBytes":0,"videosBytes":0,)"
                R"("exportsBytes":0,"avatarsBytes":0,"tempBytes":0,"logsBytes":0,"fileCount":0,"errors":[]})");

  // Reported as uploadsBytes but kept out of totalBytes and fileCount.
  write_file(ws + "/uploads/u.bin", std::string(10, 'u'));
  write_file(ws + "/assets/a.bin", std::string(5, 'a'));
  fs::create_directories(ws + "/assets/empty/deeper");
  fs::create_directories(ws + "/temp/x");
  write_file(ws + "/temp/x/t.bin", std::string(7, 't'));
  write_file(ws + "/logs/l.log", std::string(3, 'l'));
  write_file(ws + "/loose.bin", std::string(100, 'x'));  // not in a sub-folder: not measured
  // A link to a large folder counts as one small file of its own.
  fs::create_directories(root.sub("big"));
  write_file(root.sub("big/huge.bin"), std::string(100000, 'b'));
  fs::create_directory_symlink(root.sub("big"), ws + "/assets/big-link");
  // A link's own size is the length of its target path. That depends on where the temporary folder
  // lies, so it is worked out here and not written as a number.
  const auto linkSize = fs::read_symlink(ws + "/assets/big-link").string().size();

  auto got = get_storage_usage(AppHandle{}, ws);
  ASSERT_TRUE(got.ok()) << got.error();
  const OrderedJson& u = got.value();
  EXPECT_EQ(u["uploadsBytes"], 10);
  EXPECT_EQ(u["assetsBytes"], 5 + linkSize);
  EXPECT_EQ(u["tempBytes"], 7);
  EXPECT_EQ(u["logsBytes"], 3);
  // Assets (a.bin and the link), temp and logs add up; the 10 upload bytes, the 100 loose bytes
  // and the 100000 behind the link do not.
  EXPECT_EQ(u["totalBytes"], 5 + linkSize + 7 + 3);
  // The four are a.bin, the link itself, t.bin and l.log; the empty folders add nothing.
  EXPECT_EQ(u["fileCount"], 4);
  EXPECT_TRUE(u["errors"].empty());

  // With no folder given, the app-data folder is the workspace.
  auto byDefault = get_storage_usage(AppHandle{}, std::nullopt);
  EXPECT_EQ(byDefault.value()["workspaceDir"], appData);
}

TEST_F(UsageTest, UnreadableFolderGivesTextAndSiblingsStillCount) {
  const std::string ws = root.sub("ws");
  fs::create_directories(ws + "/logs/locked");
  fs::create_directories(ws + "/logs/open");
  write_file(ws + "/logs/locked/hidden.log", "xxxx");
  write_file(ws + "/logs/open/seen.log", "xx");
  ::chmod((ws + "/logs/locked").c_str(), 0);
  PermissionChecksOn checks;
  auto got = get_storage_usage(AppHandle{}, ws);
  ASSERT_TRUE(got.ok()) << got.error();
  // Only the 2 bytes of seen.log count. The 4 bytes in the locked folder cannot be seen and show
  // up as an error entry, while the command as a whole still succeeds.
  EXPECT_EQ(got.value()["logsBytes"], 2);
  // Paths in error texts are cut to their last two parts, so the expected text does not depend on
  // the temporary folder.
  EXPECT_EQ(got.value()["errors"].dump(), R"j(["统计目录失败 .../logs/locked: Permission denied (os error 13)"])j");
}

TEST_F(UsageTest, DatabaseSetUpFailureFailsTheCommand) {
  // The app-data folder cannot be created: a file stands in its place.
  fs::create_directories(root.sub("xdg"));
  write_file(appData, "not a folder");
  auto got = get_storage_usage(AppHandle{}, root.sub("ws"));
  ASSERT_FALSE(got.ok());
  // The command fails before it makes the requested workspace folder.
  EXPECT_FALSE(fs::exists(root.sub("ws")));
}

// src() and dst() only name paths below the temporary folder. Neither exists until a test or the
// migration creates it, so a test can also start without a source or a target.
class MigrationTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string src() const { return tmp.sub("src"); }
  std::string dst() const { return tmp.sub("dst"); }
};

TEST_F(MigrationTest, CopiesOnceThenSkipsAndKeepsTimesAndModes) {
  fs::create_directories(src() + "/assets/refs/empty");
  fs::create_directories(src() + "/logs");
  fs::create_directories(src() + "/uploads");
  write_file(src() + "/assets/a.png", "aaaa");
  write_file(src() + "/assets/refs/b.png", "bb");
  write_file(src() + "/logs/old.log", "log");
  write_file(src() + "/uploads/u.png", "not copied");
  write_file(src() + "/loose.txt", "not copied");
  ::chmod((src() + "/logs/old.log").c_str(), 0640);
  // A time well in the past, which a freshly written copy could not have by chance.
  const struct timeval old[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimes((src() + "/logs/old.log").c_str(), old), 0);
  write_file(tmp.sub("elsewhere.txt"), "x");
  fs::create_symlink(tmp.sub("elsewhere.txt"), src() + "/assets/link.png");

  // Leading spaces and a trailing tab are trimmed from both paths, and the result carries the
  // trimmed forms.
  auto first = migrate_workspace_files(" " + src() + " ", dst() + "\t");
  ASSERT_TRUE(first.ok()) << first.error();
  // Three files are copied: 4 bytes of a.png, 2 of b.png and 3 of old.log make 9. The link counts
  // as skipped and is also named in errors, though it is no failure.
  EXPECT_EQ(first.value().dump(), R"({"sourceWorkspaceDir":")" + src() + R"(","targetWorkspaceDir":")" + dst() +
                                      R"(","copiedFiles":3,"skippedFiles":1,"failedFiles":0,"copiedBytes":9,)"
                                      R"("errors":["跳过符号链接 .../assets/link.png"]})");
  EXPECT_EQ(read_file(dst() + "/assets/refs/b.png"), "bb");
  // Empty folders are carried over although they hold no file to count.
  EXPECT_TRUE(fs::is_directory(dst() + "/assets/refs/empty"));
  EXPECT_FALSE(fs::exists(dst() + "/assets/link.png"));
  EXPECT_FALSE(fs::exists(dst() + "/uploads"));
  EXPECT_FALSE(fs::exists(dst() + "/loose.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((dst() + "/logs/old.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The two entries are a.png and the refs folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dst() + "/assets"), fs::directory_iterator()), 2)
      << "no temporary file left";

  auto second = migrate_workspace_files(src(), dst());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value()["copiedFiles"], 0);
  // The three files already at the target plus the link, which is skipped on every run.
  EXPECT_EQ(second.value()["skippedFiles"], 4);
  EXPECT_EQ(second.value()["copiedBytes"], 0);
}

TEST_F(MigrationTest, DanglingLinkAtTargetIsNotFollowed) {
  fs::create_directories(src() + "/assets");
  fs::create_directories(dst() + "/assets");
  write_file(src() + "/assets/a.png", "new");
  // The name is taken at the target by a link to a file that does not exist. An existence check
  // that follows links would see a free name, and writing through the link would create victim.txt
  // outside the workspace.
  fs::create_symlink(tmp.sub("victim.txt"), dst() + "/assets/a.png");
  auto got = migrate_workspace_files(src(), dst());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()["skippedFiles"], 1);
  EXPECT_EQ(got.value()["copiedFiles"], 0);
  EXPECT_FALSE(fs::exists(tmp.sub("victim.txt")));
}

TEST_F(MigrationTest, TargetEqualOrInsideSourceRefused) {
  fs::create_directories(src() + "/assets");
  write_file(src() + "/assets/a.png", "a");
  fs::create_directory_symlink(src(), tmp.sub("alias"));
  const std::string refused = "新工作区不能与原工作区相同，也不能位于原工作区内部。";
  // The same folder in several spellings, a folder inside it, and both again through a symbolic
  // link. Comparing the path texts would miss the alias, so the refusal has to rest on resolved
  // paths.
  for (const std::string& target : {src(), src() + "/", src() + "/./", src() + "/inner", tmp.sub("alias"),
                                    tmp.sub("alias/new")}) {
    auto got = migrate_workspace_files(src(), target);
    ASSERT_FALSE(got.ok()) << target;
    EXPECT_EQ(got.error(), refused);
  }
  EXPECT_TRUE(fs::is_directory(src() + "/inner"));  // created before the check, left in place
  // The refusal comes before anything is copied; otherwise the source would be copied into itself.
  EXPECT_FALSE(fs::exists(src() + "/inner/assets"));
  EXPECT_EQ(read_file(src() + "/assets/a.png"), "a");

  // A source inside the target is fine.
  fs::create_directories(tmp.sub("outer/ws/assets"));
  EXPECT_TRUE(migrate_workspace_files(tmp.sub("outer/ws"), tmp.sub("outer")).ok());
}

TEST_F(MigrationTest, MissingSourceAndFailuresCollected) {
  // A blank path and a path that does not exist get the same answer.
  for (const std::string& s : {std::string(" "), tmp.sub("none")}) {
    EXPECT_EQ(migrate_workspace_files(s, dst()).error(), "原工作区目录不存在。");
  }
  // A target that cannot be made is named by its step, the system's words after it.
  fs::create_directories(src());
  write_file(tmp.sub("plain"), "a file, not a folder");
  // A plain file stands where a parent folder is needed, so making the target fails with "Not a
  // directory". Unlike a failure on a single file, this ends the whole command with an error.
  EXPECT_EQ(migrate_workspace_files(src(), tmp.sub("plain") + "/ws").error(),
            "file_not_found: 创建新工作区目录失败：Not a directory (os error 20)");
  fs::create_directories(src() + "/logs/locked");
  write_file(src() + "/logs/locked/x.log", "x");
  write_file(src() + "/logs/ok.log", "ok");
  ::chmod((src() + "/logs/locked").c_str(), 0);
  PermissionChecksOn checks;
  auto got = migrate_workspace_files(src(), dst());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value()["copiedFiles"], 1);
  // The locked folder itself is the one failure. x.log inside it is never listed and so is not
  // counted, while ok.log beside it is still copied.
  EXPECT_EQ(got.value()["failedFiles"], 1);
  EXPECT_EQ(got.value()["errors"].dump(), R"j(["读取目录失败 .../logs/locked: Permission denied (os error 13)"])j");
}

TEST_F(MigrationTest, FailedCopyIsCountedAndLeavesNoPartialFile) {
  fs::create_directories(src() + "/assets");
  write_file(src() + "/assets/secret.png", "s");
  write_file(src() + "/assets/open.png", "o");
  ::chmod((src() + "/assets/secret.png").c_str(), 0);
  // Declared outside the block so that the result outlives the checks object. The starting value
  // is a failure, so it could not pass for a finished run.
  Result<OrderedJson> got = fail("not run");
  {
    PermissionChecksOn checks;
    got = migrate_workspace_files(src(), dst());
  }
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value()["copiedFiles"], 1);
  EXPECT_EQ(got.value()["failedFiles"], 1);
  // Source and target are both shortened to their last two parts, which is why the two sides read
  // the same.
  EXPECT_EQ(got.value()["errors"].dump(),
            R"j(["复制文件失败 .../assets/secret.png -> .../assets/secret.png: Permission denied (os error 13)"])j");
  EXPECT_FALSE(fs::exists(dst() + "/assets/secret.png"));
  // Only open.png is there: neither a partial secret.png nor a temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dst() + "/assets"), fs::directory_iterator()), 1);

  // A re-run with the file readable again repairs the gap.
  ::chmod((src() + "/assets/secret.png").c_str(), 0600);
  auto again = migrate_workspace_files(src(), dst());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()["copiedFiles"], 1);
  // open.png arrived in the first run and is skipped now; only the file that failed is copied.
  EXPECT_EQ(again.value()["skippedFiles"], 1);
  EXPECT_EQ(read_file(dst() + "/assets/secret.png"), "s");
}

TEST_F(MigrationTest, CopyStoppedPartWayLeavesNothingAtTheTarget) {
  fs::create_directories(src() + "/logs");
  write_file(src() + "/logs/big.log", std::string(10, 'x'));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the file-size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write fails with "File too large" and the migration can report it.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only 4 of the 10 bytes fit, so the copy has started when it fails. The limit is lowered after
  // the source file is written, since it holds for the whole process.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = migrate_workspace_files(src(), dst());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are put back before the first assertion on the result, so a failure here
  // does not spill into later tests.
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value()["failedFiles"], 1);
  // The bytes written before the failure are not counted as copied.
  EXPECT_EQ(got.value()["copiedBytes"], 0);
  EXPECT_EQ(got.value()["errors"].dump(),
            R"j(["复制文件失败 .../logs/big.log -> .../logs/big.log: File too large (os error 27)"])j");
  // Holds for temporary names as well as for the real one.
  EXPECT_TRUE(fs::is_empty(dst() + "/logs"));
}

// A target that fills up part-way: what did not fit is counted, named and
// absent at the target, so nothing there passes for a copied file.
TEST_F(MigrationTest, TargetThatFillsUpHoldsOnlyWholeCopies) {
  const std::string target = tmp.sub("small");
  fs::create_directories(target);
  // Ten files of 100 KiB need 1000 KiB and the mount has 640, so at most six can fit and at least
  // four must fail. The test asks only for some of each and does not fix the split.
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=640k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string path;
    // Runs on every way out of the test, a failed ASSERT included, and before the fixture removes
    // its temporary folder. MNT_DETACH lets the unmount go through even if something still holds
    // the mount.
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{target};
  fs::create_directories(src() + "/assets");
  // Each file is filled with a letter of its own, 0.png with 'a' and 3.png with 'd', so the
  // expected content can be worked out from the name alone.
  for (int i = 0; i < 10; ++i) write_file(src() + "/assets/" + std::to_string(i) + ".png", std::string(100 * 1024, 'a' + i));

  auto got = migrate_workspace_files(src(), target);
  ASSERT_TRUE(got.ok()) << got.error();
  const OrderedJson& m = got.value();
  const int copied = m["copiedFiles"].get<int>();
  const int failed = m["failedFiles"].get<int>();
  EXPECT_GT(copied, 0);
  EXPECT_GT(failed, 0);
  EXPECT_EQ(copied + failed, 10);
  EXPECT_EQ(m["copiedBytes"], copied * 100 * 1024);
  // Each file that failed has its own error entry, and each entry carries the system's reason.
  ASSERT_EQ(m["errors"].size(), static_cast<size_t>(failed));
  for (const auto& error : m["errors"]) {
    EXPECT_NE(error.get<std::string>().find("No space left on device (os error 28)"), std::string::npos) << error;
  }
  int present = 0;
  for (const auto& entry : fs::directory_iterator(target + "/assets")) {
    ++present;
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(read_file(entry.path().string()), std::string(100 * 1024, 'a' + std::stoi(name))) << name;
  }
  // present counts every entry in the folder, so a leftover under any name would make it differ
  // from the number reported as copied.
  EXPECT_EQ(present, copied);
}

// A main window whose metrics the test chooses.
class FakeWindows : public WindowOps {
 public:
  bool hasMain = true;
  std::optional<WindowMetrics> m = WindowMetrics{1.5, 1920, 1080};
  // Runs the task at once on the calling thread, as there is no main loop in these tests.
  void post_to_main(std::function<void()> task) override { task(); }
  std::vector<std::string> window_labels() override { return {"main"}; }
  // Setting hasMain to false stands for a main window that has been closed.
  bool has_window(const std::string& label) override { return hasMain && label == "main"; }
  std::optional<std::string> window_title(const std::string&) override { return std::nullopt; }
  void unminimize_show_focus(const std::string&) override {}
  std::optional<std::string> create_window(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void request_close(const std::string&) override {}
  void emit_to(const std::string&, const std::string&, const OrderedJson&) override {}
  // Answers whatever m holds without looking at the label or hasMain, so a test can pair a closed
  // window with metrics that are still present.
  std::optional<WindowMetrics> metrics(const std::string&) override { return m; }
};

// A key store in memory, optionally answering with another value.
KeyStoreProbeOps memory_store(std::map<std::string, std::string>& store, bool corrupt) {
  KeyStoreProbeOps ops;
  // Reported as keyringInitialized; the probe's save, read and clear go ahead regardless.
  ops.entryAvailable = [](const std::string&) { return false; };
  // The callbacks hold the map by reference, so it has to outlive the returned ops.
  ops.save = [&store](const std::string& k, const std::string& v) -> Result<bool> {
    store[k] = v;
    return true;
  };
  ops.read = [&store, corrupt](const std::string& k) -> Result<std::string> {
    // With corrupt set, the value comes back with an "x" added, so reading works but the
    // comparison with the saved value fails. Note that reading an unknown key adds an empty entry
    // to the map.
    return corrupt ? store[k] + "x" : store[k];
  };
  // True only if the key was there to be removed.
  ops.clear = [&store](const std::string& k) { return store.erase(k) == 1; };
  return ops;
}

class DiagnosticsTest : public AppDataFixture {};

// OrderedJson keeps its members in the order they were added, so the list can be compared with the
// expected order directly.
std::vector<std::string> member_names(const OrderedJson& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(DiagnosticsTest, MemberOrderWindowAndHealthyProbes) {
  FakeWindows windows;
  AppHandle app{&windows, nullptr, nullptr};
  std::map<std::string, std::string> store;
  auto got = runtime_diagnostics(app, std::nullopt, memory_store(store, false));
  ASSERT_TRUE(got.ok()) << got.error();
  const OrderedJson& d = got.value();
  const std::vector<std::string> order = {
      "os", "arch", "appVersion", "webView2Runtime", "windowScaleFactor", "mainWindowInnerSize", "appDataDir",
      "workspaceDir", "databasePath", "directoriesWritable", "sqliteReady", "logFts", "keyringReady",
      "keyringInitialized", "keyringWritable", "keyringReadable", "keyringDeletable", "pathContainsUnicode",
      "pathContainsSpaces", "errors"};
  EXPECT_EQ(member_names(d), order);
  EXPECT_EQ(member_names(d["webView2Runtime"]), (std::vector<std::string>{"installed", "version", "source", "error"}));
  // No WebKit in this headless process; the desktop host reports its own.
  EXPECT_EQ(d["webView2Runtime"].dump(),
            R"({"installed":false,"version":null,"source":null,"error":"WebKitGTK runtime not loaded"})");
  EXPECT_EQ(d["os"], "linux");
  EXPECT_EQ(d["appVersion"], "1.0.6");
  EXPECT_EQ(d["windowScaleFactor"], 1.5);
  EXPECT_EQ(d["mainWindowInnerSize"], "1920x1080");
  EXPECT_EQ(d["workspaceDir"], appData);
  // The app-data folder, the workspace and its seven sub-folders.
  EXPECT_EQ(d["directoriesWritable"].size(), 9u);
  for (auto& [k, v] : d["directoriesWritable"].items()) EXPECT_TRUE(v.get<bool>()) << k;
  EXPECT_EQ(d["sqliteReady"], true);
  EXPECT_EQ(d["keyringReady"], true);
  EXPECT_EQ(d["keyringInitialized"], false);  // does not gate the rest
  EXPECT_EQ(d["pathContainsUnicode"], false);
  EXPECT_EQ(d["errors"], OrderedJson::array());
  // The probe saved its key, read it back and cleared it again, so nothing is left in the map.
  EXPECT_TRUE(store.empty()) << "probe key left behind";
  EXPECT_FALSE(fs::exists(appData + "/logs/.qavo-write-test.tmp"));

  // The window exists but gives no metrics: the scale factor becomes null.
  windows.m.reset();
  auto noMetrics = runtime_diagnostics(app, std::nullopt, memory_store(store, false));
  EXPECT_TRUE(noMetrics.value()["windowScaleFactor"].is_null());
  // The reverse case: metrics are there but the window is gone, and the size must still be null.
  windows.hasMain = false;
  windows.m = WindowMetrics{};
  auto closed = runtime_diagnostics(app, std::nullopt, memory_store(store, false));
  EXPECT_TRUE(closed.value()["mainWindowInnerSize"].is_null());
  // No window object at all. That is a normal way to run, so the window members are null and no
  // error is added.
  auto headless = runtime_diagnostics(AppHandle{}, std::nullopt, memory_store(store, false));
  EXPECT_TRUE(headless.value()["windowScaleFactor"].is_null());
  EXPECT_TRUE(headless.value()["mainWindowInnerSize"].is_null());
  EXPECT_EQ(headless.value()["errors"], OrderedJson::array());
}

TEST_F(DiagnosticsTest, ProbeFailuresAreCollected) {
  // The name holds both non-ASCII letters and a space, which sets both path flags.
  const std::string ws = root.sub("工作 区");
  fs::create_directories(ws + "/temp");
  fs::create_directories(ws + "/logs");
  ::chmod((ws + "/temp").c_str(), 0500);
  // A probe name that is a link must not write through it.
  write_file(root.sub("victim.txt"), "keep");
  // The probe must refuse the link instead of following it. That makes logsDir unwritable in the
  // report, with the system's "Too many levels of symbolic links", and leaves victim.txt as it
  // was.
  fs::create_symlink(root.sub("victim.txt"), ws + "/logs/.qavo-write-test.tmp");
  // Not a database.
  fs::create_directories(appData);
  // A page of 'z' bytes has no SQLite header, so setting up the connection fails, while the
  // diagnostics command itself still succeeds.
  write_file(appData + "/qavo-davoduz.sqlite", std::string(4096, 'z'));
  std::map<std::string, std::string> store;
  OrderedJson d;
  {
    PermissionChecksOn checks;
    auto got = runtime_diagnostics(AppHandle{}, ws, memory_store(store, true));
    ASSERT_TRUE(got.ok()) << got.error();
    d = got.value();
  }
  EXPECT_EQ(read_file(root.sub("victim.txt")), "keep");
  EXPECT_EQ(d["directoriesWritable"]["tempDir"], false);
  EXPECT_EQ(d["directoriesWritable"]["logsDir"], false);
  EXPECT_EQ(d["directoriesWritable"]["uploadsDir"], true);
  EXPECT_EQ(d["pathContainsUnicode"], true);
  EXPECT_EQ(d["pathContainsSpaces"], true);
  EXPECT_EQ(d["sqliteReady"], false);
  // Only the start of the text is checked here. The full text is then reused below, which ties
  // logFts and the errors list to the same reason.
  const std::string reason = d["logFts"]["fallbackReason"].get<std::string>();
  EXPECT_NE(reason.find("配置运行时数据库失败："), std::string::npos) << reason;
  OrderedJson fixed = {{"available", false}, {"ready", false},  {"tokenizer", "trigram"},
                       {"indexedRows", 0},   {"logRows", 0},    {"fallbackReason", reason}};
  EXPECT_EQ(d["logFts"].dump(), fixed.dump());
  EXPECT_EQ(d["keyringWritable"], true);
  EXPECT_EQ(d["keyringReadable"], false);
  EXPECT_EQ(d["keyringDeletable"], true);
  // Saving and clearing work, but one failed step out of the three is enough to make the key store
  // not ready.
  EXPECT_EQ(d["keyringReady"], false);
  // Errors come in the order of the probes: folders, database, key store. A folder closed by its
  // mode gets the short text, and one whose write was refused for another reason gets the system's
  // words.
  const OrderedJson expectedErrors = {
      "tempDir 不可写",
      "logsDir 写入检测失败：Too many levels of symbolic links (os error 40)",
      "SQLite 检测失败：" + reason,
      "系统凭据读写检测失败：provider key probe read mismatch",
  };
  EXPECT_EQ(d["errors"].dump(), expectedErrors.dump());
}

// Counting cannot see a broken log index; the report must not call it ready.
TEST_F(DiagnosticsTest, DamagedLogIndexIsNotReady) {
  ASSERT_TRUE(storage::append_runtime_logs(AppHandle{}, {Json::parse(R"({"id":"l1","message":"下载失败"})"),
                                                         Json::parse(R"({"id":"l2","message":"上传失败"})")})
                  .ok());
  {
    // The block closes this connection before the diagnostics open the database themselves.
    auto db = storage::open_runtime_database(AppHandle{});
    ASSERT_TRUE(db.ok());
    // Overwrites index blocks with random bytes of the same length. FTS5 keeps its totals and
    // structure records at row ids 1 and 10, so those stay intact and the damage lies in the index
    // content.
    ASSERT_EQ(sqlite3_exec(db.value().get(),
                           "UPDATE app_logs_fts_data SET block = randomblob(length(block)) WHERE rowid > 10", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  std::map<std::string, std::string> store;
  auto got = runtime_diagnostics(AppHandle{}, std::nullopt, memory_store(store, false));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value()["sqliteReady"], true);
  // Both counts are still 2, so they agree as in a sound index; ready is false because the full
  // check looks at the index itself.
  EXPECT_EQ(got.value()["logFts"].dump(),
            R"({"available":true,"ready":false,"tokenizer":"trigram","indexedRows":2,"logRows":2,)"
            R"("fallbackReason":"日志全文索引已损坏，请在设置页重建日志全文索引"})");
  // The start-up report reads the counts only: it cannot see the damage
  // (the searches and the due full check find it instead).
  auto quick = runtime_diagnostics(AppHandle{}, std::nullopt, memory_store(store, false), false);
  ASSERT_TRUE(quick.ok()) << quick.error();
  EXPECT_EQ(quick.value()["logFts"]["ready"], true);
}

TEST_F(DiagnosticsTest, ShortProbeWriteReportsTheSystemError) {
  // A one-byte file-size limit lets the first byte of "ok" through only.
  std::map<std::string, std::string> store;
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // As in the migration test, ignoring SIGXFSZ turns the signal into a failed write that can be
  // reported.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto got = runtime_diagnostics(AppHandle{}, std::nullopt, memory_store(store, false));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(got.ok()) << got.error();
  const OrderedJson& errors = got.value()["errors"];
  // The nine folder errors come first, so indexes 0 and 8 are the app-data and logs folders. The
  // count is a lower limit because the file-size limit also applies to anything else written
  // during the run.
  ASSERT_GE(errors.size(), 9u);
  EXPECT_EQ(errors[0], "appDataDir 写入检测失败：File too large (os error 27)");
  EXPECT_EQ(errors[8], "logsDir 写入检测失败：File too large (os error 27)");
  EXPECT_EQ(got.value()["directoriesWritable"]["tempDir"], false);
  EXPECT_FALSE(fs::exists(appData + "/logs/.qavo-write-test.tmp"));  // the short file is removed too
}

// A full disk lets the probe's file be made but not written: it is removed
// all the same, in every folder probed.
TEST_F(DiagnosticsTest, ProbeOnAFullDiskLeavesNoFileBehind) {
  const std::string ws = root.sub("ws");
  fs::create_directories(ws);
  if (::mount("tmpfs", ws.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{ws};
  // Has to succeed while the mount still has room, before the filler below uses it up.
  ASSERT_TRUE(storage_info(ws).ok());
  {
    std::ofstream filler(ws + "/filler.bin", std::ios::binary);
    const std::string block(4096, 'f');
    // Up to 64 blocks of 4 KiB are 256 KiB, sixteen times the size of the mount, so the disk is
    // full when the loop ends. The stream turns false at the first failed write and stops it
    // early, and the block closes the file before the probes run.
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  std::map<std::string, std::string> store;
  auto got = runtime_diagnostics(AppHandle{}, ws, memory_store(store, false));
  ASSERT_TRUE(got.ok()) << got.error();
  const OrderedJson& d = got.value();
  EXPECT_EQ(d["directoriesWritable"]["appDataDir"], true);  // not on the full disk
  for (const char* member : {"workspaceDir", "uploadsDir", "generatedDir", "videosDir", "exportsDir", "avatarsDir",
                             "tempDir", "logsDir"}) {
    EXPECT_EQ(d["directoriesWritable"][member], false) << member;
    const std::string expected = std::string(member) + " 写入检测失败：No space left on device (os error 28)";
    // Looked up by content and not by position, so other entries in the list do not disturb the
    // check.
    EXPECT_NE(std::find(d["errors"].begin(), d["errors"].end(), expected), d["errors"].end()) << expected;
  }
  for (const auto& entry : fs::recursive_directory_iterator(ws)) {
    EXPECT_NE(entry.path().filename(), ".qavo-write-test.tmp") << entry.path();
  }
  EXPECT_FALSE(fs::exists(appData + "/.qavo-write-test.tmp"));
}

TEST_F(DiagnosticsTest, FailedKeySaveSkipsReadAndClear) {
  // The counters show that the later steps were not tried at all, which a false in the report
  // alone could not tell from a failed attempt.
  int reads = 0;
  int clears = 0;
  KeyStoreProbeOps ops;
  ops.entryAvailable = [](const std::string&) { return true; };
  ops.save = [](const std::string&, const std::string&) -> Result<bool> { return fail("密钥目录不可用"); };
  ops.read = [&reads](const std::string&) -> Result<std::string> {
    ++reads;
    return std::string();
  };
  ops.clear = [&clears](const std::string&) {
    ++clears;
    return true;
  };
  auto got = runtime_diagnostics(AppHandle{}, std::nullopt, ops);
  ASSERT_TRUE(got.ok()) << got.error();
  const OrderedJson& d = got.value();
  // An entry being present does not make the key store ready; the failed save decides that.
  EXPECT_EQ(d["keyringInitialized"], true);
  EXPECT_EQ(d["keyringWritable"], false);
  EXPECT_EQ(d["keyringReadable"], false);
  EXPECT_EQ(d["keyringDeletable"], false);
  EXPECT_EQ(d["keyringReady"], false);
  EXPECT_EQ(reads + clears, 0);
  // One error for the failed save; the skipped read and clear add none of their own.
  EXPECT_EQ(d["errors"].dump(), R"(["系统凭据读写检测失败：密钥目录不可用"])");
}

TEST_F(DiagnosticsTest, RealKeyStoreRoundTrip) {
  // Goes through the command itself, which takes no key store callbacks, so the round trip runs on
  // the store the program really uses.
  auto got = get_runtime_diagnostics(AppHandle{}, std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error();
  const OrderedJson& d = got.value();
  // The collected errors are printed on failure, because the flag alone does not say why the store
  // refused.
  EXPECT_EQ(d["keyringWritable"], true) << d["errors"].dump();
  EXPECT_EQ(d["keyringReadable"], true) << d["errors"].dump();
  EXPECT_EQ(d["keyringDeletable"], true);
  EXPECT_EQ(d["keyringReady"], true);
  EXPECT_EQ(d["sqliteReady"], true);
}

}  // namespace
}  // namespace qavo::files
