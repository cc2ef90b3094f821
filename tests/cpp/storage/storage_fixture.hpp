#pragma once
// Each test gets its own data folder (XDG_DATA_HOME redirected), so each test
// works on a database path that this process has not set up yet.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/folders.hpp"
#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

// Options are written with designated initialisers; the rest stay absent.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qavo::storage::testing {

namespace fs = std::filesystem;

// Index repairs that searches ask for wait here until a test runs them, so
// that no repair changes an index behind a test's back.
inline std::vector<std::function<void()>>& held_repairs() {
  static std::vector<std::function<void()>> tasks;
  return tasks;
}
inline void hold_repair(std::function<void()> task) { held_repairs().push_back(std::move(task)); }

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_fts_repair_runner(&hold_repair);
    std::string pattern = (fs::temp_directory_path() / "qavo-storage-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    use_data_home(root_ / "data");
    setenv("HOME", (root_ / "home").c_str(), 1);
  }

  void TearDown() override {
    held_repairs().clear();  // a repair never run gives its slot back
    set_fts_repair_runner(nullptr);
    wait_for_fts_repairs();
    set_connection_hook(nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void use_data_home(const fs::path& folder) { setenv("XDG_DATA_HOME", folder.c_str(), 1); }

  fs::path app_data_dir() const {
    return fs::path(getenv("XDG_DATA_HOME")) / "com.qavo.ecommerce-toolbox";
  }
  fs::path db_path() const { return app_data_dir() / "qavo-davoduz.sqlite"; }

  // A direct connection to the database file, for seeding and inspection.
  Connection raw() const {
    fs::create_directories(app_data_dir());
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    return Connection(db);
  }

  void exec(const std::string& sql) const {
    auto db = raw();
    char* message = nullptr;
    const int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
  }

  // Every row of a query, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    auto db = raw();
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db.get());
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string scalar(const std::string& sql) const {
    auto result = rows(sql);
    return result.empty() || result[0].empty() ? std::string("<no row>") : result[0][0];
  }

  // Ids of a query result, in order.
  static std::vector<std::string> ids(const RawJson& page) {
    std::vector<std::string> out;
    for (const auto& record : Json::parse(page.text)) out.push_back(record.value("id", std::string("?")));
    return out;
  }

  std::vector<std::string> query_ids(const RuntimeQueryOptions& options) {
    auto page = query_runtime_records(app_, options);
    EXPECT_TRUE(page.ok()) << page.error();
    return page.ok() ? ids(page.value()) : std::vector<std::string>{"<error>"};
  }

  void upsert(const std::string& kind, const std::string& payload) {
    auto written = upsert_record_row_text(kind, payload);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  Result<bool> upsert_record_row_text(const std::string& kind, const std::string& payload) {
    return upsert_runtime_record(app_, kind, Json::parse(payload));
  }

  // Runs the repairs asked for so far, each on a thread of its own as on the
  // worker pool; returns how many ran.
  size_t run_held_repairs() {
    std::vector<std::function<void()>> tasks;
    tasks.swap(held_repairs());
    for (auto& task : tasks) std::thread(task).join();
    return tasks.size();
  }

  fs::path root_;
  AppHandle app_;
};

}  // namespace qavo::storage::testing
