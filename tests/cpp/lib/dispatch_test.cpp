// The command table and the dispatch of calls: names, modes, argument kinds
// and the texts of argument errors.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "lib/dispatch.hpp"
#include "lib/dispatch_table.hpp"
#include "lib/json.hpp"
#include "lib/worker_pool.hpp"

namespace qavo {
namespace {

// Collects the replies of calls; async replies come from a worker thread.
struct Replies {
  // Guards got, which a worker thread may append to while the test thread waits or counts.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Reply> got;

  // The callback keeps a pointer to this object, so a Replies must outlive every call that was
  // given it.
  ReplyFn fn() {
    return [this](Reply r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
      // Notifying with the lock still held keeps a waiter from returning, and its Replies from
      // being destroyed, while notify_all is still running.
      arrived.notify_all();
    };
  }
  // The predicate also covers a reply that came before the wait began, as with synchronous
  // commands. The reply is copied and stays in got, so count() still includes it; running out of
  // time gives nullopt.
  std::optional<Reply> wait_one(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, limit, [this] { return !got.empty(); })) return std::nullopt;
    return got.front();
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

// Runs one call and waits for its reply (sync or async alike).
Reply call(const std::string& name, const std::string& args, bool rawBytes = false) {
  Replies replies;
  Invocation in;
  in.name = name;
  in.argsJson = args;
  in.rawBytesPayload = rawBytes;
  in.window.label = "main";
  in.reply = replies.fn();
  // EXPECT is used because the ASSERT macros need a function returning void. If the name is
  // refused, the wait below runs to its limit and the caller gets the substitute reply.
  EXPECT_TRUE(dispatch_command(std::move(in))) << name;
  auto reply = replies.wait_one();
  EXPECT_TRUE(reply.has_value()) << "no reply for " << name;
  std::this_thread::sleep_for(std::chrono::milliseconds(0));
  EXPECT_EQ(replies.count(), 1u);
  // The substitute is a JSON string inside a failed reply, so error_of can parse it like a real
  // error and the comparison fails with readable text.
  return reply.value_or(Reply{false, "\"no reply\""});
}

// An unexpected success is turned into marked text instead of being parsed, so comparing it with
// an error text fails and shows what the command returned.
std::string error_of(const Reply& r) {
  if (r.ok) return "<ok: " + r.json + ">";
  return Json::parse(r.json).get<std::string>();
}

// For path and file_exists this gives "invalid args `path` for command `file_exists`: ", the
// opening that argument errors share.
std::string prefix(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: ";
}
std::string missing(const std::string& key, const std::string& command) {
  return prefix(key, command) + "command " + command + " missing required key " + key;
}
// Searching backwards from position 0 tests for a prefix. It separates calls stopped while reading
// arguments from calls whose body ran, since a body may fail for reasons of its own.
bool is_argument_error(const Reply& r) { return !r.ok && error_of(r).rfind("invalid args ", 0) == 0; }

// Bodies that write go to a scratch folder.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test runs going on side by side, and the tests within
    // one run, out of each other's folders.
    root_ = std::filesystem::temp_directory_path() /
            ("qavo-dispatch-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    // The environment belongs to the whole process, so both variables are set again for each test,
    // replacing the folder of the test before.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, so clean-up cannot turn a
    // passed test into a failed one.
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

TEST_F(DispatchTest, EveryCommandHasItsMode) {
  // Names listed here must be asynchronous and all others synchronous. A new command therefore
  // belongs in the full list below, in the count, and here too if it runs on a worker.
  const std::set<std::string> async = {"save_provider_key", "get_provider_key", "has_provider_key",
                                       "clear_provider_key", "provider_request", "provider_upload_image",
                                       "provider_upload_image_from_path", "download_remote_asset", "open_tool_window",
                                       "set_aside_runtime_database", "get_runtime_diagnostics"};
  const std::vector<std::string> all = {
      "init_app_storage", "load_state", "save_state", "load_tool_window_bootstrap_state", "upsert_runtime_record",
      "delete_runtime_record", "clear_runtime_records", "query_runtime_records", "count_runtime_records",
      "rebuild_log_fts", "append_runtime_logs", "prune_runtime_logs", "run_storage_cleanup",
      "set_aside_runtime_database", "save_provider_key",
      "get_provider_key", "has_provider_key", "clear_provider_key", "provider_request", "provider_upload_image",
      "provider_upload_image_from_path", "download_remote_asset", "open_tool_window", "list_open_tool_windows",
      "close_tool_windows", "close_current_window", "get_app_storage_info", "save_binary_asset",
      "select_workspace_dir", "select_local_file", "select_local_dir", "save_data_url_dialog", "find_files_by_names",
      "reveal_path", "file_exists", "delete_local_file", "open_external_url", "get_storage_usage",
      "migrate_workspace_files", "get_runtime_diagnostics"};
  // Checks the list written above, not the table, so that a name lost from the list is noticed
  // before the comparison.
  ASSERT_EQ(all.size(), 40u);
  auto names = command_names();
  // Vectors compare in order, so the commands must also stand in the table in this order.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), all);
  for (const auto& name : all) {
    auto mode = command_mode(name);
    ASSERT_TRUE(mode.has_value()) << name;
    EXPECT_EQ(*mode, async.count(name) ? CommandMode::Async : CommandMode::Sync) << name;
  }
}

// Names match exactly: other letter case, an added space, a cut or lengthened name and the empty
// name are all unknown. The arguments are valid for file_exists, so the name alone decides. An
// unknown name gives false and no reply, which leaves answering to the caller.
TEST_F(DispatchTest, NearMissNamesAreNotFound) {
  for (const std::string name : {"File_exists", "FILE_EXISTS", "file_exists ", " file_exists", "file_exist",
                                 "init_app_storag", "", "get_runtime_diagnosticsX", "x"}) {
    bool replied = false;
    Invocation in;
    in.name = name;
    in.argsJson = R"({"path":"/"})";
    in.reply = [&](Reply) { replied = true; };
    EXPECT_FALSE(dispatch_command(std::move(in))) << '"' << name << '"';
    EXPECT_FALSE(replied) << name;
  }
  EXPECT_EQ(not_found_error("file_exist"), "Command file_exist not found");
}

TEST_F(DispatchTest, StringArgumentKinds) {
  struct Case {
    std::string args;
    std::string expected;  // error text, or "" when the body runs
  };
  const std::string p = prefix("path", "file_exists");
  // Text that holds no object, even empty text, is treated as an object without the key, so it
  // gives the missing-key error and not a parse error. The last row shows that members the command
  // does not ask for are ignored.
  const std::vector<Case> cases = {
      {R"({})", missing("path", "file_exists")},
      {R"([])", missing("path", "file_exists")},  // not an object: no key can be found
      {R"("x")", missing("path", "file_exists")},
      {"", missing("path", "file_exists")},
      {R"({"path":null})", p + "invalid type: null, expected a string"},
      {R"({"path":3})", p + "invalid type: integer `3`, expected a string"},
      {R"({"path":["/"]})", p + "invalid type: sequence, expected a string"},
      {R"({"path":{}})", p + "invalid type: map, expected a string"},
      {R"({"path":true})", p + "invalid type: boolean `true`, expected a string"},
      {R"({"path":"/definitely/not/here"})", ""},
      {R"({"path":"/definitely/not/here","app":1,"window":"x","other":[1,2]})", ""},
  };
  for (const auto& c : cases) {
    Reply r = call("file_exists", c.args);
    if (c.expected.empty()) {
      // Whether the body succeeds is left open here; the row just requires that reading the
      // arguments did not stop the call.
      EXPECT_FALSE(is_argument_error(r)) << c.args << ": " << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), c.expected) << c.args;
    }
  }
}

TEST_F(DispatchTest, MalformedArgumentTextIsAnArgumentError) {
  Reply r = call("file_exists", R"({"path": "/x",)");
  EXPECT_TRUE(is_argument_error(r)) << error_of(r);
  // Searches for part of the message, so the test does not depend on the position reported after
  // it.
  EXPECT_NE(error_of(r).find("EOF while parsing"), std::string::npos) << error_of(r);
}

TEST_F(DispatchTest, BytesPayloadFailsOnTheFirstJsonArgument) {
  // The JSON text is valid and holds the key, so the flag by itself causes the refusal.
  Reply r = call("file_exists", R"({"path":"/"})", /*rawBytes=*/true);
  EXPECT_EQ(error_of(r), prefix("path", "file_exists") +
                             "command file_exists expected a value for key path but the IPC call used a bytes payload");
}

TEST_F(DispatchTest, UpsertEdgeCasesFailOnTheFirstArgument) {
  const std::string c = "upsert_runtime_record";
  struct Case {
    std::string args;
    std::string expected;
  };
  // The kind argument is read before payload and the first failure ends the call. With kind valid
  // and payload absent, the error moves on to payload.
  const std::vector<Case> cases = {
      {R"({"kind":null,"payload":{}})", prefix("kind", c) + "invalid type: null, expected a string"},
      {R"({"payload":{}})", missing("kind", c)},
      // payload is never looked at once kind failed: its broken text is not reported
      {R"({"kind":null,"payload":[1,2})", ""},
      {R"({"kind":"task"})", missing("payload", c)},
  };
  for (const auto& k : cases) {
    Reply r = call(c, k.args);
    if (k.expected.empty()) {
      EXPECT_TRUE(is_argument_error(r)) << k.args;
    } else {
      EXPECT_EQ(error_of(r), k.expected) << k.args;
    }
  }
}

TEST_F(DispatchTest, UpsertWithNullPayloadReachesTheBody) {
  // An unknown kind is refused by the body itself, so no record is written.
  Reply r = call("upsert_runtime_record", R"({"kind":"nope","payload":null})");
  // A JSON value may be null, so both arguments are accepted. The exact text below comes from the
  // body, which proves the call got that far.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(error_of(r), "未知运行时记录类型。");
}

TEST_F(DispatchTest, OptionalCountBoundaries) {
  const std::string c = "find_files_by_names";
  const std::string p = prefix("maxDepth", c);
  struct Case {
    std::string maxDepth;  // "" = key absent
    std::string expected;  // "" = reaches the body
  };
  // The largest 32-bit count, 4294967295, is accepted and one more is refused. An integer out of
  // range is an invalid value, while 2.5, a string or an array is an invalid type.
  const std::vector<Case> cases = {
      {"", ""},
      {"null", ""},
      {"0", ""},
      {"12", ""},
      {"4294967295", ""},
      {"4294967296", p + "invalid value: integer `4294967296`, expected u32"},
      {"2.5", p + "invalid type: floating point `2.5`, expected u32"},
      {"-1", p + "invalid value: integer `-1`, expected u32"},
      {"\"3\"", p + "invalid type: string \"3\", expected u32"},
      {"[3]", p + "invalid type: sequence, expected u32"},
  };
  for (const auto& k : cases) {
    // The other two arguments are valid, so an argument error can come from maxDepth alone. Its
    // text is appended without quotes: "2.5" adds ,"maxDepth":2.5 and an empty entry adds nothing,
    // which tests the absent key.
    std::string args = R"({"rootDir":")" + root_.string() + R"(","fileNames":["a.png"])";
    if (!k.maxDepth.empty()) args += R"(,"maxDepth":)" + k.maxDepth;
    args += "}";
    Reply r = call(c, args);
    if (k.expected.empty()) {
      EXPECT_FALSE(is_argument_error(r)) << k.maxDepth << ": " << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), k.expected) << k.maxDepth;
    }
  }
}

TEST_F(DispatchTest, StringArrayKind) {
  const std::string c = "find_files_by_names";
  const std::string p = prefix("fileNames", c);
  // Ends in a comma, so each call below completes the object with one member and the closing
  // brace.
  const std::string root = R"({"rootDir":")" + root_.string() + R"(",)";
  EXPECT_EQ(error_of(call(c, root + R"("maxDepth":1})")), missing("fileNames", c));
  EXPECT_EQ(error_of(call(c, root + R"("fileNames":null})")), p + "invalid type: null, expected a sequence");
  EXPECT_EQ(error_of(call(c, root + R"("fileNames":"a.png"})")), p + "invalid type: string \"a.png\", expected a sequence");
  // The list is a valid sequence, so the error describes the element 2 and asks for a string, not
  // for a sequence.
  EXPECT_EQ(error_of(call(c, root + R"("fileNames":["a",2]})")), p + "invalid type: integer `2`, expected a string");
  EXPECT_FALSE(is_argument_error(call(c, root + R"("fileNames":[]})")));
}

TEST_F(DispatchTest, ByteArrayBoundaries) {
  const std::string c = "save_binary_asset";
  const std::string p = prefix("bytes", c);
  // Leaves the object open after a comma, and ws begins with a comma and closes it, so the bytes
  // member fits between them.
  const std::string head = R"({"defaultFilename":"a.bin","subdir":"t","contentType":"application/octet-stream",)";
  const std::string ws = R"(,"workspaceDir":")" + (root_ / "ws").string() + "\"}";
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Two levels can fail: a value that is no array is reported as "expected a sequence", while an
  // array with a bad element is reported as "expected u8".
  const std::vector<Case> cases = {
      {"[0,255]", ""},
      {"[256]", p + "invalid value: integer `256`, expected u8"},
      {"[-1]", p + "invalid value: integer `-1`, expected u8"},
      {"[1.5]", p + "invalid type: floating point `1.5`, expected u8"},
      {"[null]", p + "invalid type: null, expected u8"},
      {R"("AP8=")", p + "invalid type: string \"AP8=\", expected a sequence"},
      {"null", p + "invalid type: null, expected a sequence"},
  };
  for (const auto& k : cases) {
    Reply r = call(c, head + R"("bytes":)" + k.bytes + ws);
    if (k.expected.empty()) {
      EXPECT_FALSE(is_argument_error(r)) << k.bytes << ": " << error_of(r);
    } else {
      EXPECT_EQ(error_of(r), k.expected) << k.bytes;
    }
  }
  // Leaves bytes out altogether; the null workspaceDir merely completes the object after the comma
  // of head.
  EXPECT_EQ(error_of(call(c, head + R"("workspaceDir":null})")), missing("bytes", c));
}

TEST_F(DispatchTest, OptionalStringAndRecordArguments) {
  EXPECT_EQ(error_of(call("get_app_storage_info", R"({"workspaceDir":5})")),
            prefix("workspaceDir", "get_app_storage_info") + "invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(call("get_runtime_diagnostics", R"({"checkLogIndex":"no"})")),
            prefix("checkLogIndex", "get_runtime_diagnostics") + R"(invalid type: string "no", expected a boolean)");
  // The prefix names the argument, options, while the message names the field missing inside it.
  // The limit that was given does not make up for the required kind.
  EXPECT_EQ(error_of(call("query_runtime_records", R"({"options":{"limit":1}})")),
            prefix("options", "query_runtime_records") + "missing field `kind`");
  EXPECT_EQ(error_of(call("count_runtime_records", R"({})")), missing("options", "count_runtime_records"));
  EXPECT_EQ(error_of(call("prune_runtime_logs", R"({"options":null})")),
            prefix("options", "prune_runtime_logs") + "invalid type: null, expected struct LogPruneOptions");
  // The other three lists are present and empty, which is accepted, so the error concerns the
  // absent providers alone.
  EXPECT_EQ(error_of(call("save_state", R"({"state":{"tasks":[],"assets":[],"logs":[]}})")),
            prefix("state", "save_state") + "missing field `providers`");
  EXPECT_EQ(error_of(call("append_runtime_logs", R"({"entries":{}})")),
            prefix("entries", "append_runtime_logs") + "invalid type: map, expected a sequence");
}

TEST_F(DispatchTest, AsyncArgumentErrorArrivesAfterDispatchReturned) {
  std::mutex mutex;
  std::condition_variable cv;
  bool returned = false;
  bool repliedBeforeReturn = false;
  std::optional<Reply> got;
  Invocation in;
  in.name = "provider_request";
  // The keyRef argument is left out, so the call ends while its arguments are read and no request
  // is made.
  in.argsJson = R"({"url":"http://127.0.0.1:9/","method":"GET"})";
  in.reply = [&](Reply r) {
    // The test thread holds this lock during dispatch, so a worker stops here until wait_for
    // releases it. By then returned is true, and the flag is read under the same lock that
    // protected its change.
    std::lock_guard lock(mutex);
    repliedBeforeReturn = !returned;
    got = std::move(r);
    cv.notify_all();
  };
  {
    // Hold the lock across dispatch so a fast worker cannot answer first.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(dispatch_command(std::move(in)));
    returned = true;
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
  }
  EXPECT_FALSE(repliedBeforeReturn);
  EXPECT_EQ(error_of(*got), missing("keyRef", "provider_request"));
}

TEST_F(DispatchTest, SyncReplyArrivesBeforeDispatchReturns) {
  // A plain bool is enough, with no lock or wait, because a synchronous command replies on this
  // thread before dispatch_command returns.
  bool replied = false;
  Invocation in;
  in.name = "file_exists";
  in.argsJson = R"({"path":"/"})";
  in.reply = [&](Reply r) {
    replied = true;
    EXPECT_FALSE(is_argument_error(r)) << r.json;
  };
  EXPECT_TRUE(dispatch_command(std::move(in)));
  EXPECT_TRUE(replied);
}

// A large picture is saved on a worker thread; a small one, and any other
// synchronous command however large its byte members, stays on the caller's.
TEST_F(DispatchTest, OnlyALargeSaveLeavesTheCallingThread) {
  const std::string ws = (root_ / "ws").string();
  const std::string saveArgs =
      R"({"defaultFilename":"big.bin","subdir":"t","contentType":"image/png","workspaceDir":")" + ws + "\"}";
  struct Case {
    const char* command;
    std::string args;
    size_t bytes;
    bool offThread;
  };
  // The limit itself counts as large: kLargeBodyBytes leaves the calling thread and one byte less
  // stays. The third row carries the same large buffer with another command, which stays too, so
  // size alone does not move a call.
  const Case cases[] = {
      {"save_binary_asset", saveArgs, kLargeBodyBytes, true},
      {"save_binary_asset", saveArgs, kLargeBodyBytes - 1, false},
      {"file_exists", R"({"path":"/"})", kLargeBodyBytes, false},
  };
  for (const auto& c : cases) {
    Replies replies;
    std::thread::id repliedOn;
    Invocation in;
    in.name = c.command;
    in.argsJson = c.args;
    in.binaryArgs.push_back(BinaryArg{"bytes", std::vector<uint8_t>(c.bytes, 7)});
    in.reply = [&, inner = replies.fn()](Reply r) {
      // The thread id is stored before inner adds the reply under the mutex. When wait_one has
      // seen the reply, it is therefore also certain to see this value.
      repliedOn = std::this_thread::get_id();
      inner(std::move(r));
    };
    ASSERT_TRUE(dispatch_command(std::move(in)));
    auto reply = replies.wait_one();
    ASSERT_TRUE(reply) << c.command;
    ASSERT_TRUE(reply->ok) << c.command << ": " << reply->json;
    EXPECT_EQ(repliedOn != std::this_thread::get_id(), c.offThread) << c.command << " " << c.bytes;
    if (std::string(c.command) == "save_binary_asset") {
      const auto saved = Json::parse(reply->json);
      // The file size confirms that the whole buffer was written on either route, not just that a
      // reply came.
      EXPECT_EQ(std::filesystem::file_size(saved["filePath"].get<std::string>()), c.bytes);
    }
  }
}

// A byte buffer beside the JSON is taken only by an argument of the byte
// kind; given for any other argument it is refused as bytes, not read as a
// number array of many times its size first.
TEST_F(DispatchTest, ByteMembersOnlyWhereACommandTakesBytes) {
  const std::string refused = "invalid type: byte buffer, expected a value that is not bytes";
  struct Case {
    const char* command;
    const char* key;
    // Either {} or an object with members, since the tested key is spliced in at the front.
    // {"kind":"tasks"} loses its opening brace and becomes {"payload":[1,2],"kind":"tasks"}; {}
    // becomes {"entries":[1,2]}.
    std::string args;  // every other argument, well formed
    bool accepted;
  };
  const Case cases[] = {
      {"save_binary_asset", "bytes", R"({"defaultFilename":"a.png","subdir":"t","contentType":"image/png"})", true},
      {"provider_upload_image", "bytes",
       R"({"keyRef":"provider:x","url":"http://127.0.0.1/","fileName":"a.png","contentType":"image/png"})", true},
      {"upsert_runtime_record", "payload", R"({"kind":"tasks"})", false},
      {"append_runtime_logs", "entries", "{}", false},
      {"get_app_storage_info", "workspaceDir", "{}", false},
      {"provider_request", "body", R"({"keyRef":"provider:x","url":"http://127.0.0.1/","method":"POST"})", false},
      {"save_data_url_dialog", "dataUrl", R"({"defaultFilename":"a","extension":"png","description":"d"})", false},
      {"find_files_by_names", "fileNames", R"({"rootDir":"/"})", false},
  };
  set_arguments_only(true);
  for (const auto& c : cases) {
    Replies replies;
    Invocation in;
    in.name = c.command;
    // Numbers in the text under the same key as well: the buffer is what counts.
    in.argsJson = std::string("{\"") + c.key + "\":[1,2]" + (c.args == "{}" ? "}" : "," + c.args.substr(1));
    // One mebibyte, so reading it as a JSON number array would create over a million elements
    // before any type check could refuse it.
    in.binaryArgs.push_back(BinaryArg{c.key, std::vector<uint8_t>(1 << 20, 1)});
    in.reply = replies.fn();
    ASSERT_TRUE(dispatch_command(std::move(in)));
    auto reply = replies.wait_one();
    ASSERT_TRUE(reply) << c.command;
    if (c.accepted) {
      EXPECT_TRUE(reply->ok) << c.command << ": " << reply->json;
    } else {
      EXPECT_EQ(error_of(*reply), prefix(c.key, c.command) + refused) << c.command;
    }
  }
  set_arguments_only(false);
}

// All calls share one Replies, and the empty arguments end each of them in an argument error
// before a body runs. The total is what reveals a lost or doubled reply.
TEST_F(DispatchTest, ConcurrentAsyncCallsEachGetOneReply) {
  Replies replies;
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) {
    Invocation in;
    in.name = i % 2 ? "open_tool_window" : "download_remote_asset";
    in.argsJson = "{}";
    in.reply = replies.fn();
    ASSERT_TRUE(dispatch_command(std::move(in)));
  }
  std::unique_lock lock(replies.mutex);
  ASSERT_TRUE(replies.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return replies.got.size() >= kCalls; }));
  // The lock has to go first: count() takes the same mutex, and a worker with a surplus reply
  // would be kept waiting by it.
  lock.unlock();
  // Leaves time for a surplus reply to arrive; counting at once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(replies.count(), static_cast<size_t>(kCalls));
  for (const auto& r : replies.got) EXPECT_TRUE(is_argument_error(r)) << r.json;
}

// A lone surrogate in a key reference must not become U+FFFD and so name the
// key saved under another reference.
TEST_F(DispatchTest, KeyReferencesWithLoneSurrogatesAreRefusedByEveryKeyCommand) {
  // A session bus is commonly found through these two variables. One is removed and the other
  // points to the scratch folder, so neither leads to the bus of a running desktop.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  // Stores a key under the replacement character first. If a lone surrogate were turned into that
  // character, the commands below would reach this key instead of refusing the reference.
  ASSERT_TRUE(call("save_provider_key", R"({"keyRef":"provider:\uFFFD","apiKey":"sk-1"})").ok);
  const std::string refused = "密钥引用不合法：不是有效的 Unicode 文本。";
  // Raw strings keep the escapes as JSON text, to be decoded by the dispatcher. They cover a first
  // half alone, a second half alone, the last first half, and the last second half followed by a
  // letter.
  for (const char* ref : {R"(provider:\uD800)", R"(provider:\uDC00)", R"(provider:\uDBFF)", R"(provider:\uDFFFx)"}) {
    const std::string arg = std::string(R"("keyRef":")") + ref + "\"";
    for (const std::string& command : {"get_provider_key", "has_provider_key", "clear_provider_key"}) {
      EXPECT_EQ(error_of(call(command, "{" + arg + "}")), refused) << command << " " << ref;
    }
    // Uses a different key text, so a save wrongly accepted under the replacement character would
    // overwrite sk-1 and show in the check after the loop.
    EXPECT_EQ(error_of(call("save_provider_key", "{" + arg + R"(,"apiKey":"sk-2"})")), refused) << ref;
    EXPECT_EQ(error_of(call("provider_request", "{" + arg + R"(,"url":"http://127.0.0.1:9/","method":"GET"})")),
              refused)
        << ref;
  }
  Reply kept = call("get_provider_key", R"({"keyRef":"provider:\uFFFD"})");
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(kept.json, "\"sk-1\"");
  // A proper pair is valid text: D83D and DE00 together are U+1F600. The reference is therefore
  // accepted, and the answer is false because no key was saved under it, not an error.
  EXPECT_EQ(call("has_provider_key", R"({"keyRef":"provider:\uD83D\uDE00"})").json, "false");
}

// Fills a lane: every worker it may start is taken by a task that waits for
// release(), and a few more tasks queue behind them.
class LaneFiller {
 public:
  // The tasks share the state by shared_ptr, not by a pointer to this object, so a task that
  // outlasts the wait in release() still has valid data to use.
  LaneFiller(Lane lane, size_t workers) : state_(std::make_shared<State>()), tasks_(workers + 4) {
    for (size_t i = 0; i < tasks_; ++i) {
      worker_pool(lane).submit([state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->running;
        state->changed.notify_all();
        // Waiting gives up the mutex but keeps the worker, so the other tasks can count themselves
        // while this one goes on occupying its thread.
        state->changed.wait(lock, [&] { return state->released; });
        ++state->done;
        state->changed.notify_all();
      });
    }
    std::unique_lock lock(state_->mutex);
    // The limit only stops a hung test.
    full_ = state_->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state_->running >= workers; });
  }
  // Also runs when a failed ASSERT leaves the test early, so the lane is not left blocked for
  // later tests.
  ~LaneFiller() { release(); }
  bool full() const { return full_; }
  // May be called again: released stays true, and once all tasks are done the wait ends at once.
  // Waiting for the queued tasks too hands the lane back empty to the next case.
  void release() {
    std::unique_lock lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
    state_->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state_->done == tasks_; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    size_t running = 0;
    size_t done = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
  size_t tasks_;
  bool full_ = false;
};

// Provider calls may each wait out a silent server; however many do, window
// and file work runs at once, and provider calls never take the workers of
// window and file work. Each call here is answered on its worker (an
// argument error), so its answer shows it ran.
TEST_F(DispatchTest, AFullLaneDelaysNoCallOfTheOtherLane) {
  struct Case {
    Lane filled;
    size_t workers;
    const char* command;
    // Zero means no binary member is attached.
    size_t bytes;
  };
  // The worker count must be the limit of the lane being filled: a smaller one would leave a free
  // worker and prove nothing. save_binary_asset needs the large buffer, since with a smaller body
  // it runs on the calling thread and uses no lane.
  const Case cases[] = {
      {Lane::Network, kNetworkLaneThreads, "open_tool_window", 0},
      {Lane::Network, kNetworkLaneThreads, "save_binary_asset", kLargeBodyBytes},
      {Lane::Local, kLocalLaneThreads, "provider_request", 0},
      {Lane::Local, kLocalLaneThreads, "provider_upload_image", 0},
      {Lane::Local, kLocalLaneThreads, "provider_upload_image_from_path", 0},
      {Lane::Local, kLocalLaneThreads, "download_remote_asset", 0},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so the lane stays full while the call is answered and is
    // released before the next case fills its own.
    LaneFiller filler(c.filled, c.workers);
    ASSERT_TRUE(filler.full()) << c.command;
    Replies replies;
    Invocation in;
    in.name = c.command;
    in.argsJson = "{}";
    if (c.bytes) in.binaryArgs.push_back(BinaryArg{"bytes", std::vector<uint8_t>(c.bytes, 7)});
    in.reply = replies.fn();
    ASSERT_TRUE(dispatch_command(std::move(in)));
    // The filler keeps its lane blocked during this wait, so a call queued behind it would get no
    // answer here. The long limit allows for a slow machine and does not hide such a delay.
    auto reply = replies.wait_one(std::chrono::seconds(120));
    ASSERT_TRUE(reply.has_value()) << c.command << " waited behind the full lane";
    EXPECT_TRUE(is_argument_error(*reply)) << c.command << ": " << reply->json;
  }
}

TEST_F(DispatchTest, CloseCurrentWindowNeedsTheCallingWindow) {
  Replies replies;
  // The window is left at its defaults, where call() sets the label "main". The name is still
  // accepted, so the refusal arrives as a reply, and its text lacks the "invalid args" opening.
  Invocation in;
  in.name = "close_current_window";
  in.argsJson = "{}";
  in.reply = replies.fn();
  ASSERT_TRUE(dispatch_command(std::move(in)));
  auto r = replies.wait_one();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(error_of(*r), "the calling webview is not a window's own webview");
}

}  // namespace
}  // namespace qavo
