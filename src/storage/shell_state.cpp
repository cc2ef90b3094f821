// The persisted shell state (one row of app_state) and the bootstrap state
// that every window reads at start.

#include <string>
#include <vector>

#include "files/active_workspace.hpp"
#include "files/folders.hpp"
#include "lib/record_readers.hpp"
#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

namespace qavo::storage {

namespace {

// The stored text that means "no custom folder". workspace_preference trims before comparing, so
// the phrase with spaces around it still selects the default, while other text is returned exactly
// as stored.
constexpr const char* kDefaultWorkspacePreference = "系统默认应用数据目录";

// The custom workspace folder the preferences name; nullopt for the default.
std::optional<std::string> workspace_preference(const PersistedState& state) {
  // The shape is checked first because preferences are free-form JSON: a missing value, a
  // non-object or a non-string member selects the default instead of raising an error.
  if (!state.preferences || !state.preferences->is_object()) return std::nullopt;
  auto dir = state.preferences->find("workspaceDir");
  if (dir == state.preferences->end() || !dir->is_string()) return std::nullopt;
  const auto& text = dir->get_ref<const std::string&>();
  if (trim_unicode(text) == kDefaultWorkspacePreference) return std::nullopt;
  return text;
}

// What readers get while no row exists. The key map is created empty so that key_presence_json
// writes {} for a new installation, where an unset map would be written as null.
PersistedState default_state() {
  PersistedState state;
  state.keyPresence.emplace();
  return state;
}

// Payloads keep their sorted member order inside the ordered result.
OrderedJson to_ordered(const Json& value) {
  // Scalars go through their native C++ type. Signed and unsigned integers have separate cases so
  // that a number above the int64 range, such as 18446744073709551615, keeps its value.
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson object = OrderedJson::object();
      // Recurses once per nesting level. Assigning a new name appends it, so the result keeps the
      // order in which the source is iterated.
      for (const auto& [name, member] : value.items()) object[name] = to_ordered(member);
      return object;
    }
    case Json::value_t::array: {
      OrderedJson array = OrderedJson::array();
      for (const auto& element : value) array.push_back(to_ordered(element));
      return array;
    }
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    // Null ends up here, and so does a kind with no case above, such as binary.
    default:
      return nullptr;
  }
}

// An empty vector gives [], never null. stored_document_json has to overwrite that result where
// the stored text had no value.
OrderedJson json_array(const std::vector<Json>& values) {
  OrderedJson array = OrderedJson::array();
  for (const auto& value : values) array.push_back(to_ordered(value));
  return array;
}

// Keeps two cases apart for the reader: an unset map becomes null, a map without entries becomes
// {}.
OrderedJson key_presence_json(const PersistedState& state) {
  if (!state.keyPresence) return nullptr;
  OrderedJson map = OrderedJson::object();
  for (const auto& [provider, present] : *state.keyPresence) map[provider] = present;
  return map;
}

OrderedJson preferences_json(const PersistedState& state) {
  if (!state.preferences) return nullptr;
  return to_ordered(*state.preferences);
}

// Members in declared order; a member without value is written as null.
OrderedJson state_json(const PersistedState& state) {
  // Members are appended on first assignment, so the order of these statements is the order in the
  // output. Assigning to a name again later replaces its value in place without moving it.
  OrderedJson out;
  out["tasks"] = json_array(state.tasks);
  out["assets"] = json_array(state.assets);
  out["logs"] = json_array(state.logs);
  out["providers"] = json_array(state.providers);
  out["keyPresence"] = key_presence_json(state);
  out["roiHistory"] = json_array(state.roiHistory);
  out["toolRuns"] = json_array(state.toolRuns);
  out["preferences"] = preferences_json(state);
  return out;
}

// Keeps the parsed state next to the exact text it came from. The text is needed to compare with
// the import marker and to tell a null array from an empty one.
struct StoredState {
  PersistedState state;
  std::optional<std::string> text;  // none: no row yet
};

// Has three outcomes: a database or parse error, the default state without text when no row
// exists, or the parsed state with its text. A missing row is therefore not a failure.
Result<StoredState> read_stored_state(sqlite3* db) {
  constexpr std::string_view phrase = "读取运行时外壳状态";
  auto statement = Statement::prepare(db, "SELECT value FROM app_state WHERE key = 'runtime_state'", phrase);
  if (!statement) return fail(statement.error());
  auto row = statement.value().step(phrase);
  if (!row) return fail(row.error());
  if (!row.value()) return StoredState{default_state(), std::nullopt};
  // Copied because the view points into memory owned by the statement, which is gone once this
  // function returns, while the text travels on in the result.
  std::string text(statement.value().text(0));
  auto state = read_persisted_state(text);
  // The parser's error is passed on unchanged. keep_unimported_legacy_records tells it from a
  // database failure by the "sqlite_" prefix.
  if (!state) return fail(state.error());
  return StoredState{std::move(state).value(), std::move(text)};
}

Result<PersistedState> read_shell_state(sqlite3* db) {
  auto stored = read_stored_state(db);
  if (!stored) return fail(stored.error());
  return std::move(stored.value().state);
}

// The stored document as it was written: optional record arrays it holds no
// value for stay null (the struct cannot tell them from empty arrays).
OrderedJson stored_document_json(const StoredState& stored) {
  OrderedJson out = state_json(stored.state);
  if (!stored.text) return out;
  // With exceptions switched off, malformed text gives a discarded value, which is neither object
  // nor array, so the lambda below reports false and nothing is nulled.
  const Json document = Json::parse(*stored.text, nullptr, false);
  // Accepts both shapes of the document: members are looked up by name in an object and by
  // zero-based position in an array. An array of 5 elements ends at index 4, so position 5 counts
  // as having no value.
  const auto without_value = [&](const char* name, size_t position) {
    if (document.is_object()) {
      auto it = document.find(name);
      return it == document.end() || it->is_null();
    }
    if (document.is_array()) return document.size() <= position || document[position].is_null();
    return false;
  };
  // The positions follow the member order of state_json: tasks is 0, keyPresence is 4, roiHistory
  // is 5 and toolRuns is 6. Reordering members means changing these numbers too.
  if (without_value("roiHistory", 5)) out["roiHistory"] = nullptr;
  if (without_value("toolRuns", 6)) out["toolRuns"] = nullptr;
  return out;
}

// Returns the payloads of one table in descending time order. Table and column names are joined
// into the SQL because SQLite cannot bind identifiers; they come from the RecordTable entry, not
// from record data.
Result<std::vector<Json>> load_all_records(sqlite3* db, const RecordTable& table) {
  const std::string_view name = table.table;
  std::string sql = "SELECT payload FROM ";
  sql += name;
  sql += "\n ORDER BY ";
  // Logs sort by the createdAt inside the payload and fall back to the created_at column when the
  // payload has none. The other tables sort by their own time column.
  sql += name == "app_logs" ? "COALESCE(json_extract(payload, '$.createdAt'), created_at)" : table.time_column;
  sql += " DESC";
  auto statement = Statement::prepare(db, sql, "读取运行时记录");
  if (!statement) return fail(statement.error());
  if (auto bound = statement.value().bind({}, "查询运行时记录"); !bound) return fail(bound.error());
  std::vector<Json> records;
  while (true) {
    auto row = statement.value().step("读取运行时记录行");
    if (!row) return fail(row.error());
    if (!row.value()) break;
    // One payload that does not parse fails the whole load; it is not skipped, so the caller never
    // gets a silently shortened list.
    auto payload = parse_json_text(statement.value().text(0));
    if (!payload) return fail(payload.error());
    records.push_back(std::move(payload).value());
  }
  return records;
}

// Links one record array of a state to its table. The pointer borrows from the state, which must
// outlive this entry.
struct LegacyArray {
  const std::vector<Json>* elements;
  const char* table;
};

std::vector<LegacyArray> legacy_arrays(const PersistedState& state) {
  return {{&state.tasks, "task_records"},
          {&state.assets, "generated_assets"},
          {&state.logs, "app_logs"},
          {&state.toolRuns, "tool_runs"},
          {&state.roiHistory, "roi_history_records"}};
}

// Copies the document's records into their tables; load_state calls it only when all five are
// empty. Elements without a usable id are passed over, and the first failing write ends the
// import.
Result<bool> import_legacy_records(sqlite3* db, const PersistedState& stored) {
  for (const auto& array : legacy_arrays(stored)) {
    const RecordTable& table = record_table_by_name(array.table);
    for (const Json& element : *array.elements) {
      auto id = usable_record_id(element);
      if (!id) continue;
      if (auto r = upsert_record_row(db, table, *id, element); !r) return r;
    }
  }
  // Rebuilt after the last upsert so that the rebuild sees all imported rows. This happens even
  // when the document had no records.
  if (auto r = rebuild_records_fts(db, "task_records"); !r) return r;
  return rebuild_records_fts(db, "generated_assets");
}

// Counts elements regardless of their ids, so a document holding nothing but elements without a
// usable id still counts as carrying records.
bool carries_records(const PersistedState& state) {
  for (const auto& array : legacy_arrays(state)) {
    if (!array.elements->empty()) return true;
  }
  return false;
}

// The text of a stored document whose records load_state has imported. From
// then on its records live in the tables, and one deleted there stays deleted.
constexpr const char* kImportedKey = "runtime_state_imported";

// The outer Result reports database errors and the inner optional says whether a marker row
// exists, so "never imported" is not mistaken for a failure.
Result<std::optional<std::string>> read_imported_marker(sqlite3* db) {
  constexpr std::string_view phrase = "读取运行时外壳状态";
  auto statement = Statement::prepare(db, "SELECT value FROM app_state WHERE key = ?1", phrase);
  if (!statement) return fail(statement.error());
  if (auto bound = statement.value().bind({std::string_view(kImportedKey)}, phrase); !bound) return fail(bound.error());
  auto row = statement.value().step(phrase);
  if (!row) return fail(row.error());
  if (!row.value()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(statement.value().text(0)));
}

// The upsert keeps a single marker row. Storing the full text, not a flag, ties the marker to one
// document: if the stored document changes, the marker no longer matches.
Result<bool> mark_imported(sqlite3* db, const std::string& text) {
  return run_statement(db,
                       "INSERT INTO app_state (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP",
                       {std::string_view(kImportedKey), std::string_view(text)}, "保存运行时外壳状态");
}

// Records a stored document still carries would be lost once the document is
// replaced with empty arrays: the ones missing from their tables go in first,
// unless load_state has imported this very document already (then a missing
// record was deleted on purpose). Only adds rows; an unparsable stored
// document has nothing to rescue.
Result<bool> keep_unimported_legacy_records(sqlite3* db) {
  auto stored_row = read_stored_state(db);
  if (!stored_row) {
    // A database failure ends the save; an unparsable document is replaced.
    if (stored_row.error().rfind("sqlite_", 0) == 0) return fail(stored_row.error());
    return true;
  }
  const StoredState& stored = stored_row.value();
  // Nothing can be lost without a row or without records. save_state writes documents with empty
  // arrays, so saves after the first normally stop here.
  if (!stored.text || !carries_records(stored.state)) return true;
  auto imported = read_imported_marker(db);
  if (!imported) return fail(imported.error());
  // Compares two optionals. stored.text has a value at this point, so a missing marker is unequal
  // and the rescue goes ahead.
  if (imported.value() == stored.text) return true;
  for (const auto& array : legacy_arrays(stored.state)) {
    const RecordTable& table = record_table_by_name(array.table);
    for (const Json& element : *array.elements) {
      auto id = usable_record_id(element);
      if (!id) continue;
      auto exists = record_row_exists(db, table, *id, "查询运行时记录");
      if (!exists) return fail(exists.error());
      // A row already in the table wins over the document's copy. If task "t1" was edited in its
      // table, an upsert from the document would undo that edit.
      if (exists.value()) continue;
      if (auto r = upsert_record_row(db, table, *id, element); !r) return r;
    }
  }
  return true;
}

}  // namespace

// Builds the reply from one of two sources. Once any record table holds a row, the tables supply
// all records and the document supplies the rest; while all are empty, the document supplies
// everything and its records are imported.
Result<OrderedJson> load_state(const AppHandle& app) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  sqlite3* db = connection.value().get();

  auto stored_row = read_stored_state(db);
  if (!stored_row) return fail(stored_row.error());
  auto& stored = stored_row.value();
  // Done before the tables are read, so the workspace takes effect even if a later step fails.
  files::set_active_workspace(workspace_preference(stored.state));

  // The order matters: the results are picked out of loaded by index further down, so index 3 must
  // stay tool_runs and index 4 roi_history_records.
  const char* order[] = {"task_records", "generated_assets", "app_logs", "tool_runs", "roi_history_records"};
  std::vector<std::vector<Json>> loaded;
  bool any = false;
  for (const char* name : order) {
    auto records = load_all_records(db, record_table_by_name(name));
    if (!records) return fail(records.error());
    // One row in one table is enough. With a single log and no tasks, the reply has tasks as []
    // and the document's tasks are not consulted.
    any = any || !records.value().empty();
    loaded.push_back(std::move(records).value());
  }

  if (!any) {
    if (auto r = import_legacy_records(db, stored.state); !r) return fail(r.error());
    // Marked only after the import has succeeded. If the import fails, no marker is written and a
    // later save still rescues the missing records.
    if (stored.text && carries_records(stored.state)) {
      if (auto r = mark_imported(db, *stored.text); !r) return fail(r.error());
    }
    // Answers from the document rather than reading the tables again, so elements skipped for want
    // of a usable id still appear, in the document's own order.
    return stored_document_json(stored);
  }
  PersistedState reply;
  reply.tasks = std::move(loaded[0]);
  reply.assets = std::move(loaded[1]);
  reply.logs = std::move(loaded[2]);
  reply.toolRuns = std::move(loaded[3]);
  reply.roiHistory = std::move(loaded[4]);
  // These three members have no table of their own. Moving them is fine because stored is not used
  // again after this.
  reply.providers = std::move(stored.state.providers);
  reply.keyPresence = std::move(stored.state.keyPresence);
  reply.preferences = std::move(stored.state.preferences);
  return state_json(reply);
}

// Replaces the stored document and writes the given logs to their table. Tasks, assets, tool runs
// and ROI history in the argument are not written here; the document gets empty arrays for them.
Result<bool> save_state(const AppHandle& app, const PersistedState& state) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  sqlite3* db = connection.value().get();

  // Has to run before the document is replaced, since the old text may be the only copy of some
  // records.
  if (auto r = keep_unimported_legacy_records(db); !r) return r;

  // Logs are added or updated by id. Rows whose ids are absent from the argument stay in the
  // table.
  const RecordTable& logs = record_table_by_name("app_logs");
  for (const Json& element : state.logs) {
    auto id = usable_record_id(element);
    if (!id) continue;
    if (auto r = upsert_record_row(db, logs, *id, element); !r) return r;
  }

  // The record vectors are left empty on purpose, which is what lets carries_records return false
  // for this document later.
  PersistedState document;
  document.providers = state.providers;
  document.keyPresence = state.keyPresence;
  document.preferences = state.preferences;
  const std::string text = dump_compact(state_json(document));
  auto stored = run_statement(db,
                              "INSERT INTO app_state (key, value, updated_at) VALUES ('runtime_state', ?1, CURRENT_TIMESTAMP) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP",
                              {std::string_view(text)}, "保存运行时外壳状态");
  // Leaving here keeps both the active workspace and the import marker as they were, matching the
  // document that is still stored.
  if (!stored) return stored;
  files::set_active_workspace(workspace_preference(state));
  // The document now carries no records: the import marker has served. A
  // failure to drop it is harmless (it matches only the replaced text).
  (void)run_statement(db, "DELETE FROM app_state WHERE key = ?1", {std::string_view(kImportedKey)},
                      "保存运行时外壳状态");
  return stored;
}

// Reads only the document and the storage information. It loads no record tables and imports
// nothing, so its reply has no record arrays.
Result<OrderedJson> load_tool_window_bootstrap_state(const AppHandle& app) {
  auto connection = prepare_connection(app);
  if (!connection) return fail(connection.error());
  auto stored = read_shell_state(connection.value().get());
  if (!stored) return fail(stored.error());
  const PersistedState& state = stored.value();

  const std::optional<std::string> workspace = workspace_preference(state);
  // The same value is activated and then passed to storage_info, so the reported storage belongs
  // to the workspace just set.
  files::set_active_workspace(workspace);
  auto info = files::storage_info(workspace);
  if (!info) return fail(info.error());

  OrderedJson reply;
  reply["providers"] = json_array(state.providers);
  reply["keyPresence"] = key_presence_json(state);
  reply["preferences"] = preferences_json(state);
  reply["storageInfo"] = files::to_json(info.value());
  return reply;
}

}  // namespace qavo::storage
