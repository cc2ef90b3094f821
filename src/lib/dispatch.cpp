// The command table: name, mode, argument extraction and the body of each of
// the 40 commands, and the dispatch of one invocation.

#include "lib/dispatch.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "files/commands.hpp"
#include "lib/async_call.hpp"
#include "lib/command_args.hpp"
#include "lib/dispatch_table.hpp"
#include "lib/receive_buffer.hpp"
#include "lib/reply.hpp"
#include "lib/tool_windows.hpp"
#include "lib/worker_pool.hpp"
#include "providers/commands.hpp"
#include "storage/commands.hpp"

namespace qavo {
namespace {

using Handler = Reply (*)(CommandArgs&, const Invocation&);

struct Command {
  std::string_view name;
  CommandMode mode;
  Handler run;
  Lane lane = Lane::Local;  // where an asynchronous run goes
};

// Takes one argument or answers its error without running the body.
#define ARG(var, expr)                              \
  auto var##_arg = (expr);                          \
  if (!var##_arg) return error_reply(var##_arg.error()); \
  auto var = std::move(var##_arg).value()

// Arguments-only mode (fuzzing): the body is skipped once its arguments are
// taken, so commands that reach files, keys or the network can be fed any
// argument text.
std::atomic<bool> g_argumentsOnly{false};
#define RUN(expr) (g_argumentsOnly.load(std::memory_order_relaxed) ? Reply{true, "null"} : to_reply(expr))

namespace st = storage;
namespace pv = providers;
namespace fl = files;
namespace tw = tool_windows;

const Command kCommands[] = {
    {"init_app_storage", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(st::init_app_storage(in.app)); }},
    {"load_state", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(st::load_state(in.app)); }},
    {"save_state", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(state, a.persisted_state("state"));
       return RUN(st::save_state(in.app, state));
     }},
    {"load_tool_window_bootstrap_state", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(st::load_tool_window_bootstrap_state(in.app)); }},
    {"upsert_runtime_record", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(kind, a.string("kind"));
       ARG(payload, a.json_value("payload"));
       return RUN(st::upsert_runtime_record(in.app, kind, payload));
     }},
    {"delete_runtime_record", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(kind, a.string("kind"));
       ARG(id, a.string("id"));
       return RUN(st::delete_runtime_record(in.app, kind, id));
     }},
    {"clear_runtime_records", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(kind, a.string("kind"));
       return RUN(st::clear_runtime_records(in.app, kind));
     }},
    {"query_runtime_records", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(options, a.runtime_query_options("options"));
       return RUN(st::query_runtime_records(in.app, options));
     }},
    {"count_runtime_records", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(options, a.runtime_query_options("options"));
       return RUN(st::count_runtime_records(in.app, options));
     }},
    {"rebuild_log_fts", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(st::rebuild_log_fts(in.app)); }},
    {"append_runtime_logs", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(entries, a.json_array("entries"));
       return RUN(st::append_runtime_logs(in.app, entries));
     }},
    {"prune_runtime_logs", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(options, a.log_prune_options("options"));
       return RUN(st::prune_runtime_logs(in.app, options));
     }},
    {"run_storage_cleanup", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(options, a.storage_cleanup_options("options"));
       return RUN(st::run_storage_cleanup(in.app, options));
     }},
    // A large file takes many seconds to copy: the windows stay live meanwhile.
    {"set_aside_runtime_database", CommandMode::Async,
     [](CommandArgs&, const Invocation& in) { return RUN(st::set_aside_runtime_database(in.app)); }},
    {"save_provider_key", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(keyRef, a.exact_string("keyRef"));
       ARG(apiKey, a.string("apiKey"));
       return RUN(pv::save_provider_key(in.app, keyRef, apiKey));
     }},
    {"get_provider_key", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(keyRef, a.exact_string("keyRef"));
       return RUN(pv::get_provider_key(in.app, keyRef));
     }},
    {"has_provider_key", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(keyRef, a.exact_string("keyRef"));
       return RUN(pv::has_provider_key(in.app, keyRef));
     }},
    {"clear_provider_key", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(keyRef, a.exact_string("keyRef"));
       return RUN(pv::clear_provider_key(in.app, keyRef));
     }},
    {"provider_request", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(keyRef, a.exact_string("keyRef"));
       ARG(url, a.string("url"));
       ARG(method, a.string("method"));
       ARG(body, a.optional_json_value("body"));
       return RUN(pv::provider_request(in.app, keyRef, url, method, body));
     },
     Lane::Network},
    {"provider_upload_image", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(keyRef, a.exact_string("keyRef"));
       ARG(url, a.string("url"));
       ARG(fileName, a.string("fileName"));
       ARG(contentType, a.string("contentType"));
       ARG(bytes, a.byte_array("bytes"));
       return RUN(pv::provider_upload_image(in.app, keyRef, url, fileName, contentType, bytes));
     },
     Lane::Network},
    {"provider_upload_image_from_path", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(keyRef, a.exact_string("keyRef"));
       ARG(url, a.string("url"));
       ARG(filePath, a.string("filePath"));
       ARG(fileName, a.string("fileName"));
       ARG(contentType, a.string("contentType"));
       return RUN(pv::provider_upload_image_from_path(in.app, keyRef, url, filePath, fileName, contentType));
     },
     Lane::Network},
    {"download_remote_asset", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(url, a.string("url"));
       ARG(defaultFilename, a.string("defaultFilename"));
       ARG(subdir, a.string("subdir"));
       ARG(workspaceDir, a.optional_string("workspaceDir"));
       return RUN(pv::download_remote_asset(in.app, url, defaultFilename, subdir, workspaceDir));
     },
     Lane::Network},
    {"open_tool_window", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(toolId, a.string("toolId"));
       ARG(title, a.string("title"));
       return RUN(tw::open_tool_window(in.app, toolId, title));
     }},
    {"list_open_tool_windows", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(tw::list_open_tool_windows(in.app)); }},
    {"close_tool_windows", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(tw::close_tool_windows(in.app)); }},
    {"close_current_window", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) {
       if (in.window.label.empty()) return error_reply("the calling webview is not a window's own webview");
       return RUN(tw::close_current_window(in.app, in.window));
     }},
    {"get_app_storage_info", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(workspaceDir, a.optional_string("workspaceDir"));
       return RUN(fl::get_app_storage_info(in.app, workspaceDir));
     }},
    {"save_binary_asset", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(defaultFilename, a.string("defaultFilename"));
       ARG(subdir, a.string("subdir"));
       ARG(contentType, a.string("contentType"));
       ARG(bytes, a.byte_buffer("bytes"));
       ARG(workspaceDir, a.optional_string("workspaceDir"));
       return RUN(fl::save_binary_asset(in.app, defaultFilename, subdir, contentType, *bytes, workspaceDir));
     }},
    {"select_workspace_dir", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(fl::select_workspace_dir(in.app)); }},
    {"select_local_file", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(fl::select_local_file(in.app)); }},
    {"select_local_dir", CommandMode::Sync,
     [](CommandArgs&, const Invocation& in) { return RUN(fl::select_local_dir(in.app)); }},
    {"save_data_url_dialog", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(defaultFilename, a.string("defaultFilename"));
       ARG(dataUrl, a.string("dataUrl"));
       ARG(extension, a.string("extension"));
       ARG(description, a.string("description"));
       ARG(defaultDir, a.optional_string("defaultDir"));
       ARG(workspaceDir, a.optional_string("workspaceDir"));
       return RUN(fl::save_data_url_dialog(in.app, defaultFilename, dataUrl, extension, description, defaultDir,
                                           workspaceDir));
     }},
    {"find_files_by_names", CommandMode::Sync,
     [](CommandArgs& a, const Invocation&) {
       ARG(rootDir, a.string("rootDir"));
       ARG(fileNames, a.string_array("fileNames"));
       ARG(maxDepth, a.optional_count("maxDepth"));
       return RUN(fl::find_files_by_names(rootDir, fileNames, maxDepth));
     }},
    {"reveal_path", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(path, a.string("path"));
       return RUN(fl::reveal_path(in.app, path));
     }},
    {"file_exists", CommandMode::Sync,
     [](CommandArgs& a, const Invocation&) {
       ARG(path, a.string("path"));
       return RUN(fl::file_exists(path));
     }},
    {"delete_local_file", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(path, a.string("path"));
       ARG(workspaceDir, a.optional_string("workspaceDir"));
       return RUN(fl::delete_local_file(in.app, path, workspaceDir));
     }},
    {"open_external_url", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(url, a.string("url"));
       return RUN(fl::open_external_url(in.app, url));
     }},
    {"get_storage_usage", CommandMode::Sync,
     [](CommandArgs& a, const Invocation& in) {
       ARG(workspaceDir, a.optional_string("workspaceDir"));
       return RUN(fl::get_storage_usage(in.app, workspaceDir));
     }},
    {"migrate_workspace_files", CommandMode::Sync,
     [](CommandArgs& a, const Invocation&) {
       ARG(sourceWorkspaceDir, a.string("sourceWorkspaceDir"));
       ARG(targetWorkspaceDir, a.string("targetWorkspaceDir"));
       return RUN(fl::migrate_workspace_files(sourceWorkspaceDir, targetWorkspaceDir));
     }},
    // On a worker: it asks the key store, which a silent keyring may keep
    // waiting, and probes the database and every folder.
    {"get_runtime_diagnostics", CommandMode::Async,
     [](CommandArgs& a, const Invocation& in) {
       ARG(workspaceDir, a.optional_string("workspaceDir"));
       ARG(checkLogIndex, a.optional_bool("checkLogIndex"));
       return RUN(fl::get_runtime_diagnostics(in.app, workspaceDir, checkLogIndex.value_or(true)));
     }},
};

static_assert(std::size(kCommands) == 40);

const Command* find_command(std::string_view name) {
  // Names are 10 to 32 bytes long; anything else cannot match.
  if (name.size() < 10 || name.size() > 32) return nullptr;
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, const Command*>();
    for (const auto& c : kCommands) map->emplace(c.name, &c);
    return map;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

// Runs one call to its reply; no exception leaves it.
Reply run_command(const Command& command, const Invocation& invocation) {
  try {
    CommandArgs args(command.name, invocation.argsJson, invocation.rawBytesPayload, &invocation.binaryArgs);
    return command.run(args, invocation);
  } catch (const std::exception& e) {
    return error_reply(call_failure_text(command.name, e.what()));
  } catch (...) {
    return error_reply(call_failure_text(command.name, nullptr));
  }
}

}  // namespace

BinaryArg::~BinaryArg() { keep_receive_buffer(std::move(bytes)); }

std::string not_found_error(const std::string& name) { return "Command " + name + " not found"; }

std::optional<CommandMode> command_mode(std::string_view name) {
  const Command* c = find_command(name);
  if (!c) return std::nullopt;
  return c->mode;
}

void set_arguments_only(bool on) { g_argumentsOnly.store(on); }

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  return names;
}

namespace {

// A large picture being saved is written on a worker thread: the event loop
// keeps answering every window's calls meanwhile. Only the saving command:
// the others may touch windows or dialogs, which belong to the main thread.
bool carries_large_body(const Command& command, const Invocation& invocation) {
  if (command.name != "save_binary_asset") return false;
  size_t total = 0;
  for (const auto& arg : invocation.binaryArgs) total += arg.bytes.size();
  return total >= kLargeBodyBytes;
}

// Commands that write the runtime database. While its full check is due or
// running they queue on the storage lane behind it, and behind each other
// until that queue is empty, so none lands out of order or before the check.
bool writes_storage(const Command& command) {
  static constexpr std::string_view kWrites[] = {
      "save_state",         "upsert_runtime_record", "delete_runtime_record", "clear_runtime_records",
      "append_runtime_logs", "prune_runtime_logs",    "run_storage_cleanup",   "rebuild_log_fts",
      "set_aside_runtime_database"};
  for (std::string_view name : kWrites) {
    if (command.name == name) return true;
  }
  return false;
}

// Tasks on the storage lane not yet finished; changed on the main thread
// (up) and the lane's thread (down).
std::atomic<size_t> g_storageQueued{0};

void start_due_full_check(const AppHandle& app) {
  g_storageQueued.fetch_add(1);
  worker_pool(Lane::Storage).submit([app] {
    try {
      (void)storage::run_due_full_check(app);
    } catch (...) {
      // the check's own failure refuses the file; nothing else to do here
    }
    g_storageQueued.fetch_sub(1);
  });
}

}  // namespace

bool dispatch_command(Invocation invocation) {
  const Command* command = find_command(invocation.name);
  if (!command) return false;

  // A due check starts with the first call after the set-up: by then the
  // first page is being shown, and it runs on the lane, off this thread.
  if (command->name != "init_app_storage" && storage::claim_due_full_check()) start_due_full_check(invocation.app);
  // Keeping a file aside checks it in full first (every page read): never on
  // this thread.
  const bool always_queued = command->name == "set_aside_runtime_database";
  if (writes_storage(*command) &&
      (always_queued || g_storageQueued.load() > 0 || storage::full_check_holds_writes())) {
    g_storageQueued.fetch_add(1);
    // Counted down when the call is done with, run or dropped unrun.
    auto queued = std::shared_ptr<void>(nullptr, [](void*) { g_storageQueued.fetch_sub(1); });
    schedule_call(worker_pool(Lane::Storage), std::move(invocation),
                  [command, queued](const Invocation& in) { return run_command(*command, in); });
    return true;
  }

  if (command->mode == CommandMode::Async || carries_large_body(*command, invocation)) {
    schedule_call(worker_pool(command->lane), std::move(invocation),
                  [command](const Invocation& in) { return run_command(*command, in); });
    return true;
  }
  Reply reply = run_command(*command, invocation);
  if (invocation.reply) {
    try {
      invocation.reply(std::move(reply));
    } catch (...) {
      // a failing reply channel must not take the dispatcher down
    }
  }
  return true;
}

}  // namespace qavo
