// Database writes while the file's full check is due: they wait on the
// storage lane behind the check and land in the order sent, or answer the
// refusal when the check fails; and the windows hear of a refusal and of the
// file being usable again.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "lib/dispatch.hpp"
#include "lib/json.hpp"
#include "lib/storage_events.hpp"
#include "lib/window_ops.hpp"
#include "storage/commands.hpp"
#include "storage/internal.hpp"

namespace qavo {
namespace {

namespace fs = std::filesystem;

// Drives storage commands through dispatch_command against a real SQLite file in a temporary
// directory and watches when and how they are answered. Replies gathers answers that may arrive on
// another thread, and the gate, set as connection hook, holds the check's connection so a test can
// queue writes behind it. A test closes the gate, installs the hook, sends its writes, opens the
// gate and then waits for the replies. The last test swaps the gate for FakeWindows, which records
// events instead of showing windows. A Replies object must outlive the commands it was passed to,
// because its callback keeps a pointer to it.
struct Replies {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Reply> got;

  ReplyFn fn() {
    return [this](Reply r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
      arrived.notify_all();
    };
  }
  // Replies that came in before the call count too, since the predicate is tested first. The 20
  // seconds turn a lost reply into a failed test instead of a hang.
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds the first connection opened off the test's thread (the check's own)
// until released.
std::thread::id g_test_thread;
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = true;
std::atomic<bool> g_gate_used{false};

void gate(sqlite3*) {
  // The thread is compared first, so connections of the test itself do not use up the gate.
  // exchange marks it used and reads the old mark in one step, so only one thread can be held.
  if (std::this_thread::get_id() == g_test_thread || g_gate_used.exchange(true)) return;
  std::unique_lock lock(g_gate_mutex);
  g_gate_cv.wait(lock, [] { return g_gate_open; });
}

// The flag changes under the mutex, so a thread about to wait either sees it open or gets the
// wake-up.
void open_gate() {
  std::lock_guard lock(g_gate_mutex);
  g_gate_open = true;
  g_gate_cv.notify_all();
}

class StorageLaneTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the XXXXXX in place, so pattern holds the real directory
  // afterwards. Both environment variables must point below it before the first command, or
  // db_path() would not name the file the commands use.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qavo-lane-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    g_test_thread = std::this_thread::get_id();
    g_gate_used = false;
  }
  void TearDown() override {
    // The gate opens first: a test that stopped early may have left the check waiting on it.
    open_gate();
    storage::set_connection_hook(nullptr);
    storage::set_storage_status_listener(nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path db_path() const { return root_ / "data" / "com.qavo.ecommerce-toolbox" / "qavo-davoduz.sqlite"; }

  // Uses a connection of its own, past the command layer. The ASSERT comes after the close so that
  // a failed statement leaves no handle open, and it ends only this helper, not the calling test.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
  }
  // Gives "<no row>" when the statement does not compile or finds nothing, and "NULL" for an SQL
  // null. The text is copied before finalize, which frees the column's memory.
  std::string scalar(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    std::string out = "<no row>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }

  void send(const std::string& name, const std::string& args, Replies& replies) {
    Invocation in;
    in.name = name;
    in.argsJson = args;
    in.window.label = "main";
    in.reply = replies.fn();
    ASSERT_TRUE(dispatch_command(std::move(in)));
  }
  Reply call(const std::string& name, const std::string& args = "{}") {
    Replies replies;
    send(name, args, replies);
    EXPECT_TRUE(replies.wait_for(1));
    return replies.got.empty() ? Reply{false, "\"no reply\""} : replies.got.front();
  }

  // A file with rows in several tables, then started again without a clean
  // exit: its full check is due.
  void seed_and_restart() {
    ASSERT_TRUE(call("init_app_storage").ok);
    // The recursion runs i from 0 to 199, giving 200 rows with a 400-character note each. The
    // checkpoint moves them from the write-ahead log into the main file, where a later test
    // overwrites a page directly.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 200)"
         " INSERT INTO tool_runs (id, payload) SELECT 'run_' || i, json_object('id', 'run_' || i,"
         " 'note', printf('%.400c', 'x')) FROM n;"
         "PRAGMA wal_checkpoint(TRUNCATE);");
    storage::forget_runtime_database(db_path().string());
    ASSERT_TRUE(call("init_app_storage").ok);
    ASSERT_TRUE(storage::full_check_holds_writes());
  }

  static std::string log_args(int i) {
    return R"({"entries":[{"id":"log_)" + std::to_string(i) + R"(","message":"第)" + std::to_string(i) + R"(条"}]})";
  }

  fs::path root_;
};

TEST_F(StorageLaneTest, WritesDuringADueCheckWaitForItAndLandInOrder) {
  seed_and_restart();
  {
    // The gate is closed before the hook goes in; the other way round the check could pass through
    // while it was still open.
    std::lock_guard lock(g_gate_mutex);
    g_gate_open = false;
  }
  storage::set_connection_hook(&gate);

  constexpr int kWrites = 12;
  Replies replies;
  for (int i = 0; i < kWrites; ++i) send("append_runtime_logs", log_args(i), replies);
  // Reads go on meanwhile, on this thread.
  const Reply read = call("count_runtime_records", R"({"options":{"kind":"toolRun"}})");
  EXPECT_TRUE(read.ok) << read.json;
  EXPECT_EQ(read.json, "200");
  // Leaves time for a write that wrongly skips the queue to be answered. The zero count means
  // something only because the gate was used, which shows that the check had started and was being
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(replies.count(), 0u) << "a write was answered before the check ended";
  EXPECT_TRUE(g_gate_used.load()) << "the check did not start";

  open_gate();
  ASSERT_TRUE(replies.wait_for(kWrites));
  for (const auto& reply : replies.got) EXPECT_TRUE(reply.ok) << reply.json;
  std::string expected;
  for (int i = 0; i < kWrites; ++i) expected += (i ? "," : "") + ("log_" + std::to_string(i));
  // Ordering by rowid shows the order of insertion. Ordering by id would put log_10 ahead of log_2
  // and prove nothing.
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM (SELECT id FROM app_logs ORDER BY rowid)"), expected);
  EXPECT_FALSE(storage::full_check_holds_writes());
  EXPECT_NE(scalar("SELECT value FROM app_state WHERE key = 'storage_full_check_at'"), "<no row>");
}

TEST_F(StorageLaneTest, QueuedWritesAnswerTheRefusalWhenTheDueCheckFails) {
  seed_and_restart();
  const int64_t page = std::stoll(scalar("PRAGMA page_size"));
  const int64_t root = std::stoll(scalar("SELECT rootpage FROM sqlite_master WHERE name = 'tool_runs'"));
  {
    std::fstream out(db_path(), std::ios::binary | std::ios::in | std::ios::out);
    // Pages are numbered from 1, so page r starts at (r - 1) * page: root page 5 with pages of
    // 4096 bytes starts at byte 16384. Opening with both in and out keeps the rest of the file.
    out.seekp(static_cast<std::streamoff>((root - 1) * page));
    const std::string junk(static_cast<size_t>(page), '\x5a');
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  storage::forget_runtime_database(db_path().string());
  // Start-up still succeeds on the damaged file; the damage comes to light only in the full check.
  ASSERT_TRUE(call("init_app_storage").ok);
  // Taken after start-up, so the comparison at the end covers only what the check and the refused
  // writes did.
  const std::string file = read_bytes(db_path());

  {
    std::lock_guard lock(g_gate_mutex);
    g_gate_open = false;
  }
  storage::set_connection_hook(&gate);
  Replies replies;
  for (int i = 0; i < 3; ++i) send("append_runtime_logs", log_args(i), replies);
  open_gate();
  ASSERT_TRUE(replies.wait_for(3));
  for (const auto& reply : replies.got) {
    ASSERT_FALSE(reply.ok);
    const std::string text = Json::parse(reply.json).get<std::string>();
    // rfind from position 0 is a prefix test, so the detail after the fixed wording may vary.
    EXPECT_EQ(text.rfind("sqlite_corrupt: 检查运行时数据库失败：数据库文件已损坏", 0), 0u) << text;
  }
  EXPECT_EQ(read_bytes(db_path()), file);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_logs"), "0");
}

class FakeWindows : public WindowOps {
 public:
  struct Emitted {
    std::string label, event;
    OrderedJson payload;
  };
  // Tasks are only stored here and run when the test calls run_posted, which lets it tell an event
  // queued for the main thread from one emitted at once.
  void post_to_main(std::function<void()> task) override { posted.push_back(std::move(task)); }
  std::vector<std::string> window_labels() override { return {"main", "tool-roi"}; }
  bool has_window(const std::string&) override { return true; }
  std::optional<std::string> window_title(const std::string&) override { return std::nullopt; }
  void unminimize_show_focus(const std::string&) override {}
  std::optional<std::string> create_window(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void request_close(const std::string&) override {}
  void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) override {
    emitted.push_back({label, event, payload});
  }
  std::optional<WindowMetrics> metrics(const std::string&) override { return std::nullopt; }

  void run_posted() {
    // A task must not post another one while this loop runs, as growing the vector would
    // invalidate the iteration.
    for (auto& task : posted) task();
    posted.clear();
  }

  std::vector<std::function<void()>> posted;
  std::vector<Emitted> emitted;
};

TEST_F(StorageLaneTest, EveryWindowHearsOfTheRefusalOnTheMainThreadAndOfTheFileBack) {
  FakeWindows windows;
  install_storage_events(windows);
  ASSERT_TRUE(call("init_app_storage").ok);
  const std::string reason = "运行时数据库文件已损坏，应用已停止写入。sqlite_corrupt: x";
  storage::set_runtime_database_refusal(db_path().string(), reason);
  EXPECT_TRUE(windows.emitted.empty()) << "emitted off the main thread's queue";
  windows.run_posted();
  // One event for each label that window_labels returns.
  ASSERT_EQ(windows.emitted.size(), 2u);
  for (const auto& e : windows.emitted) {
    EXPECT_EQ(e.event, "runtime-storage-changed");
    EXPECT_EQ(e.payload.dump(), R"({"refused":true,"reason":")" + reason + R"("})");
  }
  EXPECT_EQ(windows.emitted[0].label, "main");
  EXPECT_EQ(windows.emitted[1].label, "tool-roi");

  // The same refusal again is not news.
  storage::set_runtime_database_refusal(db_path().string(), reason);
  EXPECT_TRUE(windows.posted.empty());

  windows.emitted.clear();
  // A successful start-up lifts the refusal, and the windows are told with a null reason.
  ASSERT_TRUE(call("init_app_storage").ok);
  windows.run_posted();
  ASSERT_EQ(windows.emitted.size(), 2u);
  for (const auto& e : windows.emitted) EXPECT_EQ(e.payload.dump(), R"({"refused":false,"reason":null})");
}

}  // namespace
}  // namespace qavo
