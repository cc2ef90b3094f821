// Full-text indexes whose shadow tables were damaged: the full check (due
// after an unclean exit) finds and rebuilds them, and every way of emptying
// an index gets past the damage.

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

TEST_F(FtsRepairTest, DueFullCheckRebuildsADamagedIndex) {
  for (const Index& index : kIndexes) {
    for (const Damage& how : kDamages) {
      SCOPED_TRACE(std::string(index.fts) + ": " + how.name);
      fresh();
      write_records(index.kind);
      damage(index, how);
      restart();
      ASSERT_TRUE(init_app_storage(app_).ok());
      // Not closed cleanly: the full check is due, and it mends the index.
      ASSERT_TRUE(claim_due_full_check());
      ASSERT_TRUE(run_due_full_check(app_).ok());
      expect_whole(index, kRecords);
      EXPECT_EQ(query_ids({.kind = index.kind, .limit = 100, .query = "第7号"}).size(), 1u);
    }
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
