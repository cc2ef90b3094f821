// Full-text indexes whose shadow tables were damaged or emptied: the searches
// still answer and have them rebuilt on a worker, the due full check repairs
// them, every way of emptying an index gets past the damage, and no rebuild
// can leave an index empty.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

struct Index {
  const char* kind;
  const char* fts;
};
const Index kIndexes[] = {{"log", "app_logs_fts"}, {"task", "task_records_fts"}, {"asset", "generated_assets_fts"}};

// Row 10 of "_data" is the index's structure record; rows above it are pages.
struct Damage {
  const char* name;
  const char* sql;  // "{t}" stands for the full-text table
};
const Damage kDamages[] = {
    // Emptying the index fails: it cannot find its segments.
    {"lost structure record", "DELETE FROM {t}_data WHERE rowid = 10"},
    {"garbled pages", "UPDATE {t}_data SET block = randomblob(length(block)) WHERE rowid > 10"},
    // The index cannot even be opened, so neither emptied nor dropped.
    {"settings gone", "DELETE FROM {t}_config"},
    {"pages table gone", "DROP TABLE {t}_data"},
    // Emptying succeeds, yet the broken pages stay behind the delete markers.
    {"zeroed pages", "UPDATE {t}_data SET block = zeroblob(length(block)) WHERE rowid > 10"},
};

constexpr int kRecords = 12;

class FtsRepairTest : public StorageTest {
 protected:
  void write_records(const char* kind) {
    for (int i = 0; i < kRecords; ++i) {
      const std::string id = std::string(kind) + std::to_string(i);
      const std::string text = "保温杯 第" + std::to_string(i) + "号";
      upsert(kind, R"({"id":")" + id + R"(","message":")" + text + R"(","title":")" + text +
                       R"(","inputSummary":")" + text + R"("})");
    }
  }

  void damage(const Index& index, const Damage& how) {
    std::string sql = how.sql;
    sql.replace(sql.find("{t}"), 3, index.fts);
    exec(sql);
    auto db = raw();
    auto intact = fts_index_intact(db.get(), index.fts);
    ASSERT_TRUE(intact.ok()) << intact.error();
    ASSERT_FALSE(intact.value()) << "the damage did not take";
  }

  // The index is whole, holds every record and answers a search.
  void expect_whole(const Index& index, int records) {
    auto db = raw();
    auto intact = fts_index_intact(db.get(), index.fts);
    ASSERT_TRUE(intact.ok()) << intact.error();
    EXPECT_TRUE(intact.value());
    const std::string fts = index.fts;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + fts), std::to_string(records));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + fts + " WHERE content MATCH '\"保温杯\"'"), std::to_string(records));
  }

  // A data folder of its own for one case.
  void fresh() { use_data_home(root_ / ("case" + std::to_string(++folders_))); }

  // The same file under a path this process has not set up: what the next
  // start of the application sees.
  void restart() {
    const fs::path original = db_path();
    fresh();
    fs::create_directories(app_data_dir());
    fs::copy_file(original, db_path());
  }

  int folders_ = 0;
};

// Set-up stays cheap whatever the size of the indexes: it never runs FTS5's
// integrity check, which reads every indexed text.
int g_integrity_checks = 0;
void count_integrity_checks(sqlite3* db) {
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void*, void*, void* sql) {
        if (std::string(static_cast<const char*>(sql)).find("integrity-check") != std::string::npos) {
          ++g_integrity_checks;
        }
        return 0;
      },
      nullptr);
}

TEST_F(FtsRepairTest, SetUpRunsNoIndexCheckAndLeavesADamagedIndexToTheSearches) {
  write_records("task");
  damage(kIndexes[1], kDamages[1]);
  restart();
  g_integrity_checks = 0;
  set_connection_hook(&count_integrity_checks);
  ASSERT_TRUE(init_app_storage(app_).ok());
  EXPECT_EQ(g_integrity_checks, 0);
  EXPECT_EQ(run_held_repairs(), 0u);
}

// While running: a search that meets a damaged or emptied index answers with
// the hits the index would give (by the plain scan), and asks for one rebuild
// on a worker; until it has run, searches scan.
TEST_F(FtsRepairTest, ADamagedOrEmptiedIndexStillAnswersAndIsRebuilt) {
  // Zeroed pages read as empty ones: a search cannot tell them from no
  // match, only the integrity check can (the due full check, below).
  std::vector<Damage> damages(std::begin(kDamages), std::end(kDamages) - 1);
  damages.push_back({"emptied", "DELETE FROM {t}"});
  for (const Index& index : kIndexes) {
    for (const Damage& how : damages) {
      SCOPED_TRACE(std::string(index.fts) + ": " + how.name);
      fresh();
      write_records(index.kind);
      if (std::string(how.name) == "emptied") {
        std::string sql = how.sql;
        exec(sql.replace(sql.find("{t}"), 3, index.fts));
      } else {
        damage(index, how);
      }
      const RuntimeQueryOptions search{.kind = index.kind, .limit = 100, .query = std::string("第7号")};
      const std::vector<std::string> hit = {std::string(index.kind) + "7"};
      EXPECT_EQ(query_ids(search), hit);
      auto counted = count_runtime_records(app_, search);
      ASSERT_TRUE(counted.ok()) << counted.error();
      EXPECT_EQ(counted.value(), 1u);
      {
        auto db = raw();
        EXPECT_TRUE(fts_repair_pending(db.get(), index.fts));
      }
      // One rebuild per index however many searches meet it.
      EXPECT_EQ(run_held_repairs(), 1u);
      expect_whole(index, kRecords);
      auto db = raw();
      EXPECT_FALSE(fts_repair_pending(db.get(), index.fts));
      EXPECT_EQ(query_ids(search), hit);
      EXPECT_EQ(run_held_repairs(), 0u) << "a whole index was rebuilt again";
    }
  }
}

// Writes go on while an index is broken: the records are kept, and the
// rebuild that follows indexes them.
TEST_F(FtsRepairTest, RecordsAreSavedAndDeletedWhileTheirIndexIsBroken) {
  // The damages that fail every statement on the index.
  const Damage* breaking[] = {&kDamages[0], &kDamages[2], &kDamages[3]};
  for (const Index& index : kIndexes) {
    for (const Damage* how : breaking) {
      SCOPED_TRACE(std::string(index.fts) + ": " + how->name);
      fresh();
      write_records(index.kind);
      damage(index, *how);
      const std::string kind = index.kind;
      upsert(kind, R"({"id":")" + kind +
                       R"(new","message":"保温杯 新品","title":"保温杯 新品","inputSummary":"保温杯 新品"})");
      auto deleted = delete_runtime_record(app_, kind, kind + "3");
      ASSERT_TRUE(deleted.ok()) << deleted.error();
      EXPECT_EQ(query_ids({.kind = index.kind, .limit = 100, .query = "保温杯 新"}),
                std::vector<std::string>{kind + "new"});
      EXPECT_EQ(run_held_repairs(), 1u);
      expect_whole(index, kRecords);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + std::string(index.fts) + " WHERE id = '" + kind + "3'"), "0");
    }
  }
}

// The same with the worker pool itself.
TEST_F(FtsRepairTest, TheWorkerPoolRebuildsADamagedIndex) {
  set_fts_repair_runner(nullptr);
  write_records("log");
  damage(kIndexes[0], kDamages[0]);
  EXPECT_EQ(query_ids({.kind = "log", .limit = 100, .query = "第7号"}), std::vector<std::string>{"log7"});
  wait_for_fts_repairs();
  expect_whole(kIndexes[0], kRecords);
}

// A rebuild that fails (here the refill is refused) leaves the index as it
// was; searches still answer, and the index is not rebuilt at every search.
int refuse_task_index_refill(void*, int action, const char* table, const char*, const char*, const char*) {
  return action == SQLITE_INSERT && table != nullptr && std::string(table) == "task_records_fts" ? SQLITE_DENY
                                                                                                : SQLITE_OK;
}
void refuse_task_index_writes(sqlite3* db) { sqlite3_set_authorizer(db, &refuse_task_index_refill, nullptr); }

TEST_F(FtsRepairTest, AFailedRebuildLeavesTheIndexAndIsNotRetriedAtOnce) {
  write_records("task");
  exec("DELETE FROM task_records_fts WHERE id = 'task3'");
  const RuntimeQueryOptions search{.kind = "task", .limit = 100, .query = std::string("第3号")};
  EXPECT_EQ(query_ids(search), std::vector<std::string>{"task3"});
  set_connection_hook(&refuse_task_index_writes);
  EXPECT_EQ(run_held_repairs(), 1u);
  set_connection_hook(nullptr);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_records_fts"), std::to_string(kRecords - 1));
  EXPECT_EQ(query_ids(search), std::vector<std::string>{"task3"});
  EXPECT_EQ(run_held_repairs(), 0u);
}

// The due full check: every damaged index is found and rebuilt, the intact
// ones are left alone.
TEST_F(FtsRepairTest, TheFullCheckRepairsEachDamagedIndex) {
  for (const Damage& how : kDamages) {
    SCOPED_TRACE(how.name);
    fresh();
    for (const Index& index : kIndexes) write_records(index.kind);
    damage(kIndexes[0], how);
    damage(kIndexes[2], how);
    std::string statements;
    {
      auto db = open_runtime_database(app_);
      ASSERT_TRUE(db.ok());
      sqlite3_trace_v2(
          db.value().get(), SQLITE_TRACE_STMT,
          [](unsigned, void* out, void*, void* sql) {
            *static_cast<std::string*>(out) += std::string(static_cast<const char*>(sql)) + "\n";
            return 0;
          },
          &statements);
      auto repaired = check_and_repair_fts_indexes(db.value().get());
      ASSERT_TRUE(repaired.ok()) << repaired.error();
    }
    for (const Index& index : kIndexes) expect_whole(index, kRecords);
    EXPECT_NE(statements.find("INSERT INTO app_logs_fts (rowid, id, content) SELECT"), std::string::npos);
    EXPECT_NE(statements.find("INSERT INTO generated_assets_fts (id, content) SELECT"), std::string::npos);
    EXPECT_EQ(statements.find("INSERT INTO task_records_fts (id, content) SELECT"), std::string::npos)
        << "the intact index was rebuilt";
  }
}

// The same repair reached the way the application reaches it: a file not
// closed cleanly makes the full check due at the next start.
TEST_F(FtsRepairTest, DueFullCheckRebuildsADamagedIndex) {
  for (const Index& index : kIndexes) {
    SCOPED_TRACE(index.fts);
    fresh();
    write_records(index.kind);
    damage(index, kDamages[1]);
    restart();
    ASSERT_TRUE(init_app_storage(app_).ok());
    ASSERT_TRUE(claim_due_full_check());
    ASSERT_TRUE(run_due_full_check(app_).ok());
    expect_whole(index, kRecords);
  }
}

TEST_F(FtsRepairTest, AFullCheckThatCannotRunIsAnError) {
  write_records("task");
  auto holder = raw();
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  sqlite3_busy_timeout(db.value().get(), 0);
  auto repaired = check_and_repair_fts_indexes(db.value().get());
  ASSERT_FALSE(repaired.ok());
  EXPECT_EQ(repaired.error().rfind("sqlite_locked", 0), 0u) << repaired.error();
  sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// A process killed after an index was emptied and before its refill: the
// next process finds the old index whole, never an empty one.
void kill_at_refill(sqlite3* db) {
  sqlite3_set_authorizer(
      db,
      [](void*, int action, const char* table, const char*, const char*, const char*) {
        // The index's first write after its emptying: the refill, or the
        // integrity check that comes before it.
        static bool emptied = false;
        if (table == nullptr) return SQLITE_OK;
        const std::string name = table;
        if (action == SQLITE_DELETE && (name == "app_logs_fts" || name == "task_records_fts")) emptied = true;
        if (emptied && action == SQLITE_INSERT && (name == "app_logs_fts" || name == "task_records_fts")) {
          ::kill(::getpid(), SIGKILL);
        }
        return SQLITE_OK;
      },
      nullptr);
}

TEST_F(FtsRepairTest, AKillBetweenEmptyingAndRefillingLeavesTheIndexWhole) {
  struct Operation {
    const char* name;
    const Index& index;
    std::function<void(const AppHandle&)> run;
  };
  const Operation operations[] = {
      {"rebuild_log_fts", kIndexes[0], [](const AppHandle& app) { (void)rebuild_log_fts(app); }},
      {"prune_runtime_logs", kIndexes[0],
       [](const AppHandle& app) {
         (void)prune_runtime_logs(app, {.errorRetentionDays = 30, .warningRetentionDays = 30, .infoRetentionDays = 30,
                                        .debugRetentionDays = 30, .shortRetentionDays = 30, .keepErrors = 1000,
                                        .keepWarnings = 1000, .keepInfo = 1000, .keepDebug = 1000});
       }},
      {"repair of the task index", kIndexes[1],
       [](const AppHandle& app) {
         auto db = open_runtime_database(app);
         if (db.ok()) (void)rebuild_fts_index(db.value().get(), "task_records_fts");
       }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    fresh();
    write_records(op.index.kind);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      set_connection_hook(&kill_at_refill);
      op.run(AppHandle{});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed mid-way";
    expect_whole(op.index, kRecords);
  }
}

TEST_F(FtsRepairTest, EmptyingOrRebuildingGetsPastADamagedIndex) {
  struct Operation {
    const char* name;
    const Index& index;
    int left;  // records afterwards
    std::function<Result<bool>(const AppHandle&)> run;
  };
  const Operation operations[] = {
      {"rebuild_log_fts", kIndexes[0], kRecords,
       [](const AppHandle& app) -> Result<bool> {
         auto status = rebuild_log_fts(app);
         if (!status) return fail(status.error());
         EXPECT_EQ(status.value()["ready"], true);
         EXPECT_EQ(status.value()["indexedRows"], kRecords);
         return true;
       }},
      {"prune_runtime_logs", kIndexes[0], kRecords,
       [](const AppHandle& app) -> Result<bool> {
         auto pruned = prune_runtime_logs(app, {.errorRetentionDays = 30, .warningRetentionDays = 30,
                                                .infoRetentionDays = 30, .debugRetentionDays = 30,
                                                .shortRetentionDays = 30, .keepErrors = 1000,
                                                .keepWarnings = 1000, .keepInfo = 1000, .keepDebug = 1000});
         if (!pruned) return fail(pruned.error());
         return true;
       }},
      {"clear logs", kIndexes[0], 0, [](const AppHandle& app) { return clear_runtime_records(app, "log"); }},
      {"clear tasks", kIndexes[1], 0, [](const AppHandle& app) { return clear_runtime_records(app, "task"); }},
      {"clear assets", kIndexes[2], 0, [](const AppHandle& app) { return clear_runtime_records(app, "asset"); }},
  };
  for (const Operation& op : operations) {
    for (const Damage& how : kDamages) {
      SCOPED_TRACE(std::string(op.name) + ": " + how.name);
      fresh();
      write_records(op.index.kind);
      damage(op.index, how);
      auto done = op.run(app_);
      ASSERT_TRUE(done.ok()) << done.error();
      expect_whole(op.index, op.left);
      EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = '" + std::string(op.index.fts) + "'"),
                "CREATE VIRTUAL TABLE " + std::string(op.index.fts) +
                    " USING fts5(id UNINDEXED, content, tokenize='trigram')");
    }
  }
}

TEST_F(FtsRepairTest, WholeCheckReportsADamagedLogIndexAsNotReady) {
  write_records("log");
  {
    auto db = open_runtime_database(app_);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(log_fts_status(db.value().get(), FtsCheck::integrity)["ready"], true);
  }
  damage(kIndexes[0], kDamages[1]);
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(log_fts_status(db.value().get(), FtsCheck::integrity).dump(),
            R"({"available":true,"ready":false,"tokenizer":"trigram","indexedRows":12,"logRows":12,)"
            R"("fallbackReason":"日志全文索引已损坏，请在设置页重建日志全文索引"})");
  // The counts alone cannot see it.
  EXPECT_EQ(log_fts_status(db.value().get())["ready"], true);
}

// A check that cannot run (the database is locked) says nothing about the
// index: nothing is rebuilt on its word.
TEST_F(FtsRepairTest, ACheckThatCannotRunIsAnErrorNotDamage) {
  write_records("task");
  auto holder = raw();
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto db = open_runtime_database(app_);
  ASSERT_TRUE(db.ok());
  sqlite3_busy_timeout(db.value().get(), 0);
  auto intact = fts_index_intact(db.value().get(), "task_records_fts");
  ASSERT_FALSE(intact.ok());
  EXPECT_EQ(intact.error().rfind("sqlite_locked: 检查全文索引失败：", 0), 0u) << intact.error();
  sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace qavo::storage::testing
