/*
 * Checks how the shell state is split between one JSON document, stored in app_state under
 * 'runtime_state', and the record tables. A save stores the document with its record arrays
 * emptied, and a load fills those arrays from the tables. Documents that still hold records are
 * the delicate case: load_state imports them, and save_state rescues those never imported before
 * it overwrites the document. Tests plant such documents with store_raw() and compare the results
 * through stored(), loaded() and direct SQL. Saving and loading also set the active workspace,
 * which is shared by the whole process.
 */
#include "files/active_workspace.hpp"
#include "lib/record_readers.hpp"
#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class ShellStateTest : public StorageTest {
 protected:
  // The state as the dispatcher reads it from a command argument.
  static PersistedState state(std::string_view text) {
    // ASSERT macros need a void function, so a refused text is recorded with EXPECT and an empty
    // state stands in for it.
    auto read = read_persisted_state(text);
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? read.value() : PersistedState{};
  }

  void save(std::string_view text) {
    auto saved = save_state(app_, state(text));
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  // Writes the row without going through save_state, so the text may be malformed or still hold
  // records that a save would have emptied out.
  void store_raw(const std::string& value) {
    // Creates the app_state table that the insert below needs.
    ASSERT_TRUE(init_app_storage(app_).ok());
    auto db = raw();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.get(), "INSERT OR REPLACE INTO app_state (key, value) VALUES ('runtime_state', ?1)", -1,
                       &stmt, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and the length -1 means it is
    // read up to the first NUL.
    sqlite3_bind_text(stmt, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }

  std::string stored() { return scalar("SELECT value FROM app_state WHERE key = 'runtime_state'"); }

  // Not a pure read: load_state may import stored records into the tables and sets the active
  // workspace, so some tests call this only for its effects. On failure it returns the error text,
  // which then shows up in the caller's comparison.
  std::string loaded() {
    auto state = load_state(app_);
    EXPECT_TRUE(state.ok()) << state.error();
    return state.ok() ? state.value().dump() : state.error();
  }
};

TEST_F(ShellStateTest, SaveStoresTheDocumentWithEmptyRecordArrays) {
  save(R"({"tasks":[{"id":"t1"}],"assets":[{"id":"a1"}],
           "logs":[{"id":"l1","message":"保存"},{"id":7},{"message":"no id"},{"id":"  "},{"id":" l2 "}],
           "providers":[{"name":"B","id":"p1","models":{"z":1,"a":2}}],
           "keyPresence":{"p2":false,"p1":true},
           "roiHistory":[{"id":"roi1"}],"toolRuns":[{"id":"r1"}],
           "preferences":{"theme":"dark","workspaceDir":"系统默认应用数据目录"},"extra":1})");
  // Top-level members come out in a fixed order and the unknown "extra" is dropped, while members
  // inside providers and keyPresence are sorted by name.
  EXPECT_EQ(stored(),
            R"({"tasks":[],"assets":[],"logs":[],"providers":[{"id":"p1","models":{"a":2,"z":1},"name":"B"}],)"
            R"("keyPresence":{"p1":true,"p2":false},"roiHistory":[],"toolRuns":[],)"
            R"("preferences":{"theme":"dark","workspaceDir":"系统默认应用数据目录"}})");
  // Only the logs with a usable id reach their table; the row key keeps its blanks.
  EXPECT_EQ(rows("SELECT id FROM app_logs ORDER BY id"), (Rows{{" l2 "}, {"l1"}}));
  // Tasks, assets, tool runs and ROI history passed to a save are neither stored in the document
  // nor written to their tables. Of the record arrays, only logs are.
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM task_records) + (SELECT COUNT(*) FROM generated_assets) +"
                   " (SELECT COUNT(*) FROM tool_runs) + (SELECT COUNT(*) FROM roi_history_records)"),
            "0");
}

TEST_F(ShellStateTest, KeyPresenceNullOrAbsentIsStoredAndLoadedAsNull) {
  struct Case {
    const char* key_presence;  // the member as written, or empty for absent
    const char* stored;
  };
  // Null and {} must stay apart: an absent member is stored as null, but an empty object stays an
  // empty object.
  for (const Case& c : {Case{"", "null"}, Case{R"(,"keyPresence":null)", "null"},
                        Case{R"(,"keyPresence":{})", "{}"}}) {
    SCOPED_TRACE(c.key_presence);
    save(std::string(R"({"tasks":[],"assets":[],"logs":[],"providers":[])") + c.key_presence + "}");
    const std::string expected = std::string(R"({"tasks":[],"assets":[],"logs":[],"providers":[],"keyPresence":)") +
                                 c.stored + R"(,"roiHistory":[],"toolRuns":[],"preferences":null})";
    EXPECT_EQ(stored(), expected);
    // With no records in the tables, a load gives back exactly the stored text.
    EXPECT_EQ(loaded(), expected);
  }
}

TEST_F(ShellStateTest, NoStoredRowGivesTheDefaultState) {
  // Here keyPresence is {}, unlike the null that comes back after a save without that member.
  EXPECT_EQ(loaded(),
            R"({"tasks":[],"assets":[],"logs":[],"providers":[],"keyPresence":{},"roiHistory":[],"toolRuns":[],)"
            R"("preferences":null})");
}

TEST_F(ShellStateTest, UnreadableStoredDocumentFailsWithTheReadersTextAlone) {
  struct Case {
    const char* value;
    const char* must_contain;
  };
  for (const Case& c : {Case{"{not json", ""},
                        Case{R"({"tasks":[],"assets":[],"logs":[],"providers":[],"providers":[]})",
                             "duplicate field `providers`"},
                        Case{R"({"tasks":[],"assets":[],"logs":[]})", "missing field `providers`"},
                        Case{R"({"tasks":[],"assets":[],"logs":[],"providers":[],"keyPresence":{"p":1}})", ""}}) {
    SCOPED_TRACE(c.value);
    store_raw(c.value);
    // The expected text is taken from the reader itself, so the comparisons below fail as soon as
    // storage adds a prefix or wording of its own.
    const std::string reader_text = read_persisted_state(c.value).error();
    EXPECT_NE(reader_text.find(c.must_contain), std::string::npos) << reader_text;
    auto state = load_state(app_);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error(), reader_text);
    // The tool window reads the same document by another call, which must fail with the same text.
    auto bootstrap = load_tool_window_bootstrap_state(app_);
    ASSERT_FALSE(bootstrap.ok());
    EXPECT_EQ(bootstrap.error(), reader_text);
  }
  // A save replaces the unreadable document.
  save(R"({"tasks":[],"assets":[],"logs":[],"providers":[]})");
  EXPECT_TRUE(load_state(app_).ok());
}

TEST_F(ShellStateTest, ArrayFormOfTheStoredDocumentIsAccepted) {
  // Members go by position: tasks, assets, logs, providers, keyPresence, roiHistory, toolRuns,
  // preferences. A null in the sixth or seventh place is loaded as null, not as an empty array.
  store_raw(R"([[],[],[],[{"id":"p"}],{"p":true},null,null,{"theme":"light"}])");
  EXPECT_EQ(loaded(),
            R"({"tasks":[],"assets":[],"logs":[],"providers":[{"id":"p"}],"keyPresence":{"p":true},)"
            R"("roiHistory":null,"toolRuns":null,"preferences":{"theme":"light"}})");
}

TEST_F(ShellStateTest, LegacyRecordsAreImportedOnceWhenEveryTableIsEmpty) {
  const std::string document =
      R"({"tasks":[{"id":"t1","productName":"保温杯"},{"name":"no id"},{"id":"t3","createdAt":"2001"}],)"
      R"("assets":[{"id":"a1","title":"主图"}],"logs":[{"id":"l1"}],"providers":[{"id":"p"}],)"
      R"("keyPresence":{"p":true},"toolRuns":[{"id":"r1"}],"preferences":null})";
  // Has to be stored raw, since a save would empty the arrays that this test wants imported.
  store_raw(document);
  // The reply is the stored document itself, all three tasks included and the
  // ROI history it does not hold as null.
  EXPECT_EQ(loaded(),
            R"({"tasks":[{"id":"t1","productName":"保温杯"},{"name":"no id"},{"createdAt":"2001","id":"t3"}],)"
            R"("assets":[{"id":"a1","title":"主图"}],"logs":[{"id":"l1"}],"providers":[{"id":"p"}],)"
            R"("keyPresence":{"p":true},"roiHistory":null,"toolRuns":[{"id":"r1"}],"preferences":null})");
  // The task without an id appears in the first reply but gets no row, as there is no key to store
  // it under.
  EXPECT_EQ(rows("SELECT id FROM task_records ORDER BY id"), (Rows{{"t1"}, {"t3"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records_fts"), "2");
  EXPECT_EQ(scalar("SELECT id FROM generated_assets_fts"), "a1");
  EXPECT_EQ(rows("SELECT id FROM tool_runs"), (Rows{{"r1"}}));

  // Now the tables answer; the stored arrays are no longer used.
  exec("UPDATE task_records SET updated_at = '2000-01-01 00:00:00' WHERE id = 't3'");
  // With t3's row time set back, t1 must be listed first. The task without an id is gone from this
  // second reply because it never reached the table.
  auto state = Json::parse(loaded());
  EXPECT_EQ(state["tasks"], Json::parse(R"([{"id":"t1","productName":"保温杯"},{"createdAt":"2001","id":"t3"}])"));
  // Providers have no table of their own and still come from the document.
  EXPECT_EQ(state["providers"], Json::parse(R"([{"id":"p"}])"));
}

TEST_F(ShellStateTest, LoadStateListsLogsNewestFirstByPayloadTimeThenRowTime) {
  upsert("log", R"({"id":"old","createdAt":"2001-01-01T00:00:00Z"})");
  upsert("log", R"({"id":"no_time"})");
  upsert("log", R"({"id":"newer","createdAt":"2002-01-01T00:00:00Z"})");
  auto state = Json::parse(loaded());
  std::vector<std::string> ids;
  for (const auto& log : state["logs"]) ids.push_back(log["id"]);
  // The log without createdAt is placed by its row time, which is now, and so comes before 2002
  // and 2001. The expected order differs from the insertion order, so a plain table scan would not
  // pass.
  EXPECT_EQ(ids, (std::vector<std::string>{"no_time", "newer", "old"}));
}

// A record written before the first save must not make the stored legacy
// records disappear when the save empties the document's arrays.
TEST_F(ShellStateTest, SaveKeepsLegacyRecordsThatWereNeverImported) {
  store_raw(R"({"tasks":[{"id":"t1","status":"old"},{"id":"t2"}],"assets":[{"id":"a1","title":"旧图片"}],)"
            R"("logs":[{"id":"l_legacy"}],"providers":[],"roiHistory":[{"id":"roi1"}]})");
  // From here t1 exists twice, newer in the table and older in the document, and the tables are no
  // longer all empty.
  upsert("task", R"({"id":"t1","status":"new"})");
  // No load comes first, so the save itself has to move the stored records into the tables before
  // it replaces the document.
  save(R"({"tasks":[],"assets":[],"logs":[],"providers":[{"id":"p"}]})");

  // The existing row wins over the document's copy: t1 stays "new", and only the missing t2 is
  // added.
  EXPECT_EQ(rows("SELECT id, payload FROM task_records ORDER BY id"),
            (Rows{{"t1", R"({"id":"t1","status":"new"})"}, {"t2", R"({"id":"t2"})"}}));
  // Rescued records must be indexed as well, or they would exist but not be found by a search.
  EXPECT_EQ(rows("SELECT id FROM generated_assets_fts WHERE content MATCH '旧图片'"), (Rows{{"a1"}}));
  EXPECT_EQ(rows("SELECT id FROM app_logs"), (Rows{{"l_legacy"}}));
  EXPECT_EQ(rows("SELECT id FROM roi_history_records"), (Rows{{"roi1"}}));
  EXPECT_EQ(stored(),
            R"({"tasks":[],"assets":[],"logs":[],"providers":[{"id":"p"}],"keyPresence":null,"roiHistory":[],)"
            R"("toolRuns":[],"preferences":null})");
}

// Once load_state has imported the stored records, records deleted afterwards
// (by the user or the clean-up) stay deleted: the next save re-inserts nothing.
TEST_F(ShellStateTest, RecordsDeletedAfterTheImportStayDeletedAtTheNextSave) {
  store_raw(R"({"tasks":[{"id":"t1","status":"failed"},{"id":"t2"}],"assets":[{"id":"a1","title":"旧图片"}],)"
            R"("logs":[],"providers":[],"roiHistory":[{"id":"roi1"}]})");
  // Called only for the import; the reply is not needed.
  loaded();
  // Stops here if the import did not happen, since the deletions below would then have nothing to
  // remove and the test would prove little.
  ASSERT_EQ(rows("SELECT id FROM task_records ORDER BY id"), (Rows{{"t1"}, {"t2"}}));
  ASSERT_TRUE(delete_runtime_record(app_, "task", "t1").ok());
  ASSERT_TRUE(clear_runtime_records(app_, "asset").ok());
  ASSERT_TRUE(delete_runtime_record(app_, "roiHistory", "roi1").ok());

  // The save must tell records deleted after an import from records that were never imported,
  // which the previous test expects it to add.
  save(R"({"tasks":[],"assets":[],"logs":[],"providers":[{"id":"p"}]})");
  EXPECT_EQ(rows("SELECT id FROM task_records ORDER BY id"), (Rows{{"t2"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM generated_assets"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM generated_assets_fts"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM roi_history_records"), "0");
  EXPECT_EQ(Json::parse(loaded())["tasks"], Json::parse(R"([{"id":"t2"}])"));
}

// A document replaced after its import (an older build writing records into
// it again) is a new document: its missing records are kept at the save.
TEST_F(ShellStateTest, ADocumentReplacedAfterItsImportIsRescuedAgain) {
  store_raw(R"({"tasks":[{"id":"t1"}],"assets":[],"logs":[],"providers":[]})");
  loaded();
  ASSERT_TRUE(delete_runtime_record(app_, "task", "t1").ok());
  // Replaces the imported document with one whose t9 is in no table yet.
  store_raw(R"({"tasks":[{"id":"t9"}],"assets":[],"logs":[],"providers":[]})");
  save(R"({"tasks":[],"assets":[],"logs":[],"providers":[]})");
  // Having imported one document says nothing about the next. A single "already imported" mark for
  // the whole database would lose t9 here, while the deleted t1 must not return.
  EXPECT_EQ(rows("SELECT id FROM task_records ORDER BY id"), (Rows{{"t9"}}));
}


// The local-file scope follows the workspace the stored preferences name: at
// start (load), at every save, and when a tool window reads its bootstrap.
TEST_F(ShellStateTest, TheActiveWorkspaceFollowsTheStoredPreferences) {
  const std::string custom = root_.string() + "/outside-home/work";
  const auto document = [](const std::string& preferences) {
    return R"({"tasks":[],"assets":[],"logs":[],"providers":[],"keyPresence":{},"roiHistory":[],"toolRuns":[],)"
           R"("preferences":)" + preferences + "}";
  };
  // The active workspace outlives a single test, so it is cleared first; otherwise a leftover
  // value could satisfy the check.
  files::set_active_workspace(std::nullopt);
  // The blanks around the path must be trimmed before it becomes the active workspace.
  save(document(R"({"workspaceDir":" )" + custom + R"( "})"));
  EXPECT_EQ(files::active_workspace(), custom);

  files::set_active_workspace(std::nullopt);  // as a fresh process starts
  loaded();
  EXPECT_EQ(files::active_workspace(), custom);

  struct Case {
    std::string preferences;
    std::string active;
  };
  // Keep the path case last: the bootstrap check after the loop expects custom + "/b" from the
  // document saved last. The other cases name no usable folder, and the workspace then reads as
  // empty.
  const std::vector<Case> cases = {
      {R"({"workspaceDir":"系统默认应用数据目录"})", ""},
      {R"({"workspaceDir":"  "})", ""},
      {R"({"workspaceDir":7})", ""},
      {R"({"theme":"dark"})", ""},
      {"null", ""},
      {R"({"workspaceDir":")" + custom + R"(/b"})", custom + "/b"},
  };
  for (const auto& c : cases) {
    // Starting from a set workspace shows that the save cleared it, not that it was empty all
    // along.
    files::set_active_workspace(custom);
    save(document(c.preferences));
    EXPECT_EQ(files::active_workspace(), c.active) << c.preferences;
  }
  files::set_active_workspace(std::nullopt);
  // Nothing is loaded in between, so the bootstrap read alone must restore the workspace.
  ASSERT_TRUE(load_tool_window_bootstrap_state(app_).ok());
  EXPECT_EQ(files::active_workspace(), custom + "/b");
  // Leaves no workspace set for tests that run later in the same process.
  files::set_active_workspace(std::nullopt);
}

}  // namespace
}  // namespace qavo::storage::testing
