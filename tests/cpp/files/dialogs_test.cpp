/*
 * Checks the strict base64 decoder and the commands that ask the user for a folder, a file or a
 * save path, without needing a desktop. ScriptedDialogs takes the place of the real dialogs in the
 * AppHandle: a test queues the answers, runs a command, then compares the reply, the recorded
 * requests and the files on disk. Answers must be queued before the command runs, because an empty
 * queue counts as a cancel. For saving, the tests also fix the order of work: the file type is
 * checked before the dialog, the data only after the user has chosen.
 */
#include <gtest/gtest.h>

#include <deque>

#include "files/base64.hpp"
#include "files/commands.hpp"
#include "files/dialogs.hpp"
#include "test_support.hpp"

namespace qavo::files {
namespace {

using namespace testing;

// Answers each dialog from a script and records what it was shown.
class ScriptedDialogs : public DialogOps {
 public:
  // Taken from the front, one for each dialog shown. An empty optional in the queue is a cancel by
  // the user.
  std::deque<std::optional<std::string>> answers;
  // The reply to each question about replacing a file. It stays the same until a test changes it,
  // unlike the queued answers.
  bool replace = true;
  std::vector<std::string> titles;
  std::vector<SaveDialogRequest> saves;
  std::vector<std::string> confirms;
  int fileCalls = 0;

  std::optional<std::string> choose_folder(const std::string& title) override {
    titles.push_back(title);
    return next();
  }
  std::optional<std::string> choose_file() override {
    ++fileCalls;
    return next();
  }
  std::optional<std::string> choose_save_path(const SaveDialogRequest& request) override {
    saves.push_back(request);
    return next();
  }
  bool confirm_replace(const std::string& path) override {
    confirms.push_back(path);
    return replace;
  }

 private:
  // A used-up script answers like a cancel, so a command that shows more dialogs than expected
  // doesn't read from an empty queue. The answer is copied first because pop_front destroys it.
  std::optional<std::string> next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

TEST(Base64Strict, DecodesAndReportsExactTexts) {
  struct Case {
    std::string in;
    std::string expected;  // decoded bytes, or the error text
    bool ok;
  };
  // No symbol is skipped or forgiven: line ends, spaces and the URL alphabet's "-" and "_" are
  // errors with their byte value and offset. "YR==" fails because R stands for 010001 and one
  // decoded byte uses just its upper two bits, so the rest must be zero, as in Q, 010000. "aGVsb"
  // leaves a single symbol over, whose six bits can't make a byte.
  const Case cases[] = {
      {"", "", true},
      {"aGk=", "hi", true},
      {"aGk", "Invalid padding", false},
      {"aGVsbG8=", "hello", true},
      {"YQ==", "a", true},
      {"YQ=", "Invalid padding", false},
      {"YQ===", "Invalid padding", false},
      {"aGk=\n", "Invalid symbol 10, offset 4.", false},
      {"aG k=", "Invalid symbol 32, offset 2.", false},
      {"aG-k", "Invalid symbol 45, offset 2.", false},
      {"aG_k", "Invalid symbol 95, offset 2.", false},
      {"a%3D", "Invalid symbol 37, offset 1.", false},
      {"YQ=a", "Invalid symbol 61, offset 2.", false},
      {"YR==", "Invalid last symbol 82, offset 1.", false},
      {"aGl=", "Invalid last symbol 108, offset 2.", false},
      {"aGVsb", "Invalid input length: 5", false},
      {"a===", "Invalid input length: 1", false},
      {"\xe5\x9b\xbe", "Invalid symbol 229, offset 0.", false},
  };
  for (const auto& c : cases) {
    auto got = decode_base64_strict(c.in);
    // Stops here on a mismatch, because the branches below read the value or the error and need to
    // know which of the two is present.
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(std::string(got.value().begin(), got.value().end()), c.expected) << c.in;
    } else {
      EXPECT_EQ(got.error(), c.expected) << c.in;
    }
  }
}

class DialogTest : public AppDataFixture {
 protected:
  // Declared before the handle, which stores its address.
  ScriptedDialogs dialogs;
  AppHandle app{nullptr, &dialogs, nullptr};
};

TEST_F(DialogTest, WorkspaceDialogRepliesStorageInfoOfChosenFolder) {
  const std::string ws = root.sub("chosen");
  // One answer for each of the two calls: first a folder, then a cancel.
  dialogs.answers = {ws, std::nullopt};
  auto got = select_workspace_dir(app);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value()["workspaceDir"], ws);
  EXPECT_EQ(got.value()["usingCustomWorkspace"], true);
  // The test doesn't create the chosen folder, so its presence shows that the command sets up the
  // workspace before it replies.
  EXPECT_TRUE(fs::is_directory(ws + "/avatars"));
  EXPECT_EQ(dialogs.titles.back(), "选择 QAVO 工作区目录");

  auto cancelled = select_workspace_dir(app);
  ASSERT_TRUE(cancelled.ok());
  // A cancel is a success with a JSON null, not an error, so callers have to look at the value and
  // not just at ok().
  EXPECT_TRUE(cancelled.value().is_null());
}

TEST_F(DialogTest, FolderAndFileDialogsReplyChoiceOrNull) {
  dialogs.answers = {std::string("/some/dir"), std::nullopt, std::string("/a b/file.txt"), std::nullopt};
  EXPECT_EQ(select_local_dir(app).value(), std::optional<std::string>("/some/dir"));
  EXPECT_EQ(dialogs.titles.back(), "选择文件搜索目录");
  EXPECT_EQ(select_local_dir(app).value(), std::nullopt);
  EXPECT_EQ(select_local_file(app).value(), std::optional<std::string>("/a b/file.txt"));
  EXPECT_EQ(select_local_file(app).value(), std::nullopt);
  // Counts the two scripted calls. File dialogs get no title, so this number is the one trace they
  // leave.
  EXPECT_EQ(dialogs.fileCalls, 2);
  // No desktop: the same as a cancel.
  EXPECT_EQ(select_local_file(AppHandle{}).value(), std::nullopt);
  EXPECT_TRUE(select_workspace_dir(AppHandle{}).value().is_null());
}

TEST_F(DialogTest, SaveDialogExtensionRules) {
  struct Case {
    std::string extension, chosen, saved;
  };
  // The wanted extension loses its dots and other unusable characters, is put in lower case and
  // cut to 12: "tar.gz" becomes "targz", and "图片" leaves nothing to append. It is added only when
  // the chosen name has none. "archive." counts as having one, while the leading dot of ".env"
  // belongs to the name, which gives ".env.txt".
  const Case cases[] = {
      {"json", "报告", "报告.json"},
      {".JPG", "photo", "photo.jpg"},
      {"png", "photo.jpeg", "photo.jpeg"},
      {"png", "photo.PNG", "photo.PNG"},
      {"png", "archive.", "archive."},
      {"txt", ".env", ".env.txt"},
      {"tar.gz", "backup", "backup.targz"},
      {"abcdefghijklmnop", "data", "data.abcdefghijkl"},
      {"图片", "photo", "photo"},
      {"", "plain", "plain"},
  };
  for (const auto& c : cases) {
    // The position in the table names a separate folder for each case. This works because c refers
    // to the array element itself; a copy would have an unrelated address.
    const std::string dir = root.sub("out-" + std::to_string(&c - cases));
    fs::create_directories(dir);
    dialogs.answers = {dir + "/" + c.chosen};
    auto got = save_data_url_dialog(app, "x", "data:text/plain;base64,aGk=", c.extension, "类型");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), std::optional<std::string>(dir + "/" + c.saved)) << c.extension << " " << c.chosen;
    EXPECT_EQ(read_file(dir + "/" + c.saved), "hi");
    // Exactly one entry may remain. A temporary file left beside the target would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "temp file left";
  }
  EXPECT_EQ(dialogs.saves.back().filterName, "类型");
  EXPECT_EQ(dialogs.saves.back().pattern, "*.");
  EXPECT_EQ(dialogs.saves.front().pattern, "*.json");
  // Even the names that received an extension raised no question, because no file of the final
  // name existed yet.
  EXPECT_TRUE(dialogs.confirms.empty());
}

TEST_F(DialogTest, SaveDialogProposesCleanedNameAndCancelWritesNothing) {
  dialogs.answers = {std::nullopt, std::nullopt};
  // This text is no data URL, yet the call succeeds: after a cancel the data is not looked at.
  auto got = save_data_url_dialog(app, "con.txt", "no comma at all", "txt", "文本");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), std::nullopt);
  // "con" is a reserved device name on Windows, so the proposal is changed even though the
  // extension would follow it.
  EXPECT_EQ(dialogs.saves.at(0).proposedName, "con-file.txt");
  ASSERT_TRUE(save_data_url_dialog(app, "", ",", "txt", "文本").ok());
  // An empty name gets a complete replacement, and the requested "txt" has no influence on it.
  EXPECT_EQ(dialogs.saves.at(1).proposedName, "asset.bin");
  EXPECT_FALSE(fs::exists(root.sub("home")));
}

// The file type's label and extension end up in the dialog: each is refused
// beyond 256 characters, before any dialog is shown.
TEST_F(DialogTest, SaveDialogRefusesAnOverLongFileType) {
  std::string chinese256;
  // Each of these characters takes three bytes in UTF-8, so the text has 256 characters but 768
  // bytes. It passes only if the limit counts characters.
  for (int i = 0; i < 256; ++i) chinese256 += "文";
  struct Case {
    std::string extension, description;
    std::string error;  // empty when the dialog is shown
  };
  // The first case sits exactly on both limits, and the others exceed one of them by a single
  // character or by far. The extension is measured as given, before it is shortened for the file
  // name.
  const Case cases[] = {
      {std::string(256, 'x'), chinese256, ""},
      {"txt", chinese256 + "本", "文件类型说明过长：最多 256 个字符。"},
      {"txt", std::string(size_t{16} << 20, 'd'), "文件类型说明过长：最多 256 个字符。"},
      {std::string(257, 'x'), "文本", "文件扩展名过长：最多 256 个字符。"},
  };
  for (const auto& c : cases) {
    // A new script for each case lets the number of dialogs start at zero. It holds no answers, so
    // an accepted case ends as a cancel and writes nothing.
    ScriptedDialogs shown;
    AppHandle handle{nullptr, &shown, nullptr};
    auto got = save_data_url_dialog(handle, "t", ",", c.extension, c.description);
    EXPECT_EQ(shown.saves.size(), c.error.empty() ? 1u : 0u) << c.error;
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok());
      EXPECT_EQ(shown.saves.at(0).filterName, c.description);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(DialogTest, SaveDialogOpensInTheSuggestedFolderElseTheWorkspaceExports) {
  const std::string suggested = root.sub("suggested");
  const std::string custom = root.sub("custom-ws");
  fs::create_directories(suggested);
  fs::create_directories(custom + "/exports");
  fs::create_directories(appData + "/exports");
  write_file(root.sub("a-file"), "x");
  struct Case {
    std::optional<std::string> defaultDir, workspaceDir;
    std::string start;
  };
  // A suggested folder wins if it exists once blanks are trimmed. Otherwise the exports folder of
  // the workspace is used, and a missing or blank workspace means the app data folder. A workspace
  // that is named but doesn't exist gives an empty start folder; it does not fall back to the app
  // data.
  const Case cases[] = {
      {suggested, std::nullopt, suggested},
      {" " + suggested + " ", custom, suggested},
      {std::nullopt, custom, custom + "/exports"},
      {root.sub("missing"), custom, custom + "/exports"},   // a suggestion that is no folder
      {root.sub("a-file"), std::nullopt, appData + "/exports"},
      {std::string(""), std::string("  "), appData + "/exports"},
      {std::nullopt, root.sub("no-such-ws"), ""},  // nothing to open in: the system's choice
  };
  for (const auto& c : cases) {
    dialogs.answers = {std::nullopt};
    ASSERT_TRUE(save_data_url_dialog(app, "r", ",", "json", "JSON 文件", c.defaultDir, c.workspaceDir).ok());
    EXPECT_EQ(dialogs.saves.back().startFolder, c.start) << c.defaultDir.value_or("-") << " " << c.workspaceDir.value_or("-");
  }
  EXPECT_FALSE(fs::exists(root.sub("no-such-ws"))) << "a cancelled dialog creates no folder";
}

TEST_F(DialogTest, SaveDialogErrorsComeAfterTheChoiceAndWriteNothing) {
  const std::string target = root.sub("t.txt");
  struct Case {
    std::string dataUrl, error;
  };
  // A comma is required, and what follows it is decoded as base64 even where the header doesn't
  // say so. Offsets count from the first character after the comma: in "data:,aGk=" plus a line
  // end, the line end is at offset 4.
  const Case cases[] = {
      {"plain text", "无效 data URL。"},
      {"data:,aGk=\n", "文件数据解码失败：Invalid symbol 10, offset 4."},
      {"data:;base64,hello world", "文件数据解码失败：Invalid symbol 32, offset 5."},
  };
  for (const auto& c : cases) {
    dialogs.answers = {target};
    auto got = save_data_url_dialog(app, "t", c.dataUrl, "txt", "文本");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_FALSE(fs::exists(target));
  }
  // The parent folder of the chosen path doesn't exist. It is not created for the user; the
  // system's error is passed on under the file_not_found class.
  dialogs.answers = {root.sub("missing/t.txt")};
  auto noFolder = save_data_url_dialog(app, "t", ",", "txt", "文本");
  ASSERT_FALSE(noFolder.ok());
  EXPECT_EQ(noFolder.error(), "file_not_found: 保存导出文件失败：No such file or directory (os error 2)");
}

TEST_F(DialogTest, SaveDialogEmptyPayloadAndReplacing) {
  const std::string target = root.sub("r.json");
  write_file(target, "old content");
  ::chmod(target.c_str(), 0640);
  // The user picked the existing name itself: the dialog already asked.
  dialogs.answers = {target};
  // Nothing after the comma is valid data of zero bytes, so the old content is replaced by an
  // empty file.
  ASSERT_EQ(save_data_url_dialog(app, "r", "data:,", "json", "JSON").value(), std::optional<std::string>(target));
  EXPECT_EQ(read_file(target), "");
  EXPECT_TRUE(dialogs.confirms.empty());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The permissions of the replaced file carry over to the new content. The mask removes the file
  // type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The host appended ".json" to "r": ask first; a refusal keeps the old file.
  write_file(target, "keep");
  dialogs.replace = false;
  // The user picks "r", and the name becomes "r.json", which the system's dialog never asked
  // about.
  dialogs.answers = {root.sub("r")};
  EXPECT_EQ(save_data_url_dialog(app, "r", "data:,aGk=", "json", "JSON").value(), std::nullopt);
  // The question must name the final path, since that is the file that would be lost. A refusal
  // then reads like a cancel.
  EXPECT_EQ(dialogs.confirms, std::vector<std::string>{target});
  EXPECT_EQ(read_file(target), "keep");
  dialogs.replace = true;
  dialogs.answers = {root.sub("r")};
  EXPECT_EQ(save_data_url_dialog(app, "r", "data:,aGk=", "json", "JSON").value(), std::optional<std::string>(target));
  EXPECT_EQ(read_file(target), "hi");
}

TEST_F(DialogTest, NewSavedFileFollowsTheUmask) {
  struct Case {
    mode_t umask, mode;
  };
  // A new file starts from 0666 less the bits of the umask: 022 leaves 0644 and 077 leaves 0600. A
  // fixed mode, such as that of a private temporary file, would fail at least two of these.
  for (const Case c : {Case{077, 0600}, Case{022, 0644}, Case{002, 0664}}) {
    const std::string target = root.sub("new-" + std::to_string(c.umask) + ".txt");
    // The umask belongs to the whole process. It is put back right after the call and before the
    // first assertion, so that a failure can't pass it on to later tests.
    const mode_t saved = ::umask(c.umask);
    dialogs.answers = {target};
    // The "data:" prefix is not required; the comma alone separates header and data.
    auto got = save_data_url_dialog(app, "n", ",aGk=", "txt", "文本");
    ::umask(saved);
    ASSERT_TRUE(got.ok()) << got.error();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << std::oct << c.umask;
  }
}

TEST_F(DialogTest, FailedReplaceKeepsTheOldFile) {
  const std::string dir = root.sub("locked");
  fs::create_directories(dir);
  write_file(dir + "/f.txt", "old");
  ::chmod(dir.c_str(), 0500);
  // Mode bits don't hold back the root user, so the refusal can be tested only while permission
  // checks apply to this process.
  PermissionChecksOn checks;
  dialogs.answers = {dir + "/f.txt"};
  auto got = save_data_url_dialog(app, "f", ",aGk=", "txt", "文本");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "file_permission_denied: 保存导出文件失败：Permission denied (os error 13)");
  // The folder is closed to writing, but the file in it is not. The failure therefore shows that
  // saving needs to change the folder, and the old content has to survive it.
  EXPECT_EQ(read_file(dir + "/f.txt"), "old");
}

}  // namespace
}  // namespace qavo::files
