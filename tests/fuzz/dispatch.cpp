// Command dispatch: a command name and an argument text always get exactly
// one reply, a JSON value or an error text, in bounded time.
//
// Input: byte 0 picks the command (a value past the table: the name is the
// text up to the first NUL); bit 7 of byte 1 marks a bytes payload, bit 6 a
// window label, bit 5 a byte buffer handed over beside the JSON (its key
// picked by the low bits, its bytes the text after the next NUL); the rest
// is the argument text. Commands that keep to the app-data folder run their
// bodies against a throw-away database (storage, windows without a desktop);
// the others (files anywhere, keys, network) take their arguments only.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "lib/dispatch.hpp"
#include "lib/dispatch_table.hpp"
#include "lib/json.hpp"

namespace {

const std::set<std::string_view> kBodiesRun = {
    "init_app_storage", "load_state", "save_state", "load_tool_window_bootstrap_state",
    "upsert_runtime_record", "delete_runtime_record", "clear_runtime_records", "query_runtime_records",
    "count_runtime_records", "rebuild_log_fts", "append_runtime_logs", "prune_runtime_logs",
    "open_tool_window", "list_open_tool_windows", "close_tool_windows", "close_current_window",
    "select_workspace_dir", "select_local_file", "select_local_dir", "file_exists",
};

std::string g_root;
std::string g_data;
size_t g_runs = 0;

// A fresh app-data folder every few thousand inputs keeps the database small.
void fresh_data_folder() {
  std::error_code ec;
  if (!g_data.empty()) std::filesystem::remove_all(g_data, ec);
  g_data = g_root + "/data-" + std::to_string(g_runs);
  ::mkdir(g_data.c_str(), 0700);
  ::setenv("XDG_DATA_HOME", g_data.c_str(), 1);
}

struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  int replies = 0;
  qavo::Reply reply;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/dev/shm/qavo-fuzz-dispatch-XXXXXX";
  if (!::mkdtemp(pattern)) {
    char fallback[] = "/tmp/qavo-fuzz-dispatch-XXXXXX";
    g_root = ::mkdtemp(fallback);
  } else {
    g_root = pattern;
  }
  ::setenv("HOME", g_root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (g_root + "/cache").c_str(), 1);
  fresh_data_folder();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (++g_runs % 5000 == 0) fresh_data_folder();
  static const auto names = qavo::command_names();
  std::string_view rest = qavo::fuzz::as_text(data + 2, size - 2);
  std::string name;
  if (data[0] < names.size()) {
    name = names[data[0]];
  } else {
    const size_t nul = rest.find('\0');
    name = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  }
  qavo::set_arguments_only(!kBodiesRun.count(name));

  auto outcome = std::make_shared<Outcome>();
  qavo::Invocation call;
  call.name = name;
  call.argsJson = std::string(rest);
  if (data[1] & 0x20) {
    static const char* const kKeys[] = {"bytes", "url", "state", "options", "entries", "payload", "keyRef", "path"};
    const size_t nul = call.argsJson.find('\0');
    const std::string bytes = nul == std::string::npos ? std::string() : call.argsJson.substr(nul + 1);
    if (nul != std::string::npos) call.argsJson.resize(nul);
    call.binaryArgs.push_back({kKeys[data[1] & 7], std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  call.rawBytesPayload = (data[1] & 0x80) != 0;
  call.window.label = (data[1] & 0x40) ? "main" : "";
  call.reply = [outcome](qavo::Reply reply) {
    std::lock_guard lock(outcome->m);
    ++outcome->replies;
    outcome->reply = std::move(reply);
    outcome->cv.notify_all();
  };
  const bool known = qavo::dispatch_command(std::move(call));
  FUZZ_CHECK(known == qavo::command_mode(name).has_value(), name);
  if (!known) return 0;

  std::unique_lock lock(outcome->m);
  const bool answered = outcome->cv.wait_for(lock, std::chrono::seconds(20), [&] { return outcome->replies > 0; });
  FUZZ_CHECK(answered, "no reply from " + name);
  // Asynchronous replies come from a worker: give a second reply a moment.
  if (qavo::command_mode(name) == qavo::CommandMode::Async)
    outcome->cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return outcome->replies > 1; });
  FUZZ_CHECK(outcome->replies == 1, "more than one reply from " + name);

  const auto& reply = outcome->reply;
  qavo::Json parsed;
  try {
    parsed = qavo::Json::parse(reply.json);
  } catch (const std::exception&) {
    qavo::fuzz::property_failed("reply is not JSON", name + ": " + reply.json);
  }
  if (!reply.ok) FUZZ_CHECK(parsed.is_string() && !parsed.get<std::string>().empty(), name + ": " + reply.json);
  return 0;
}
