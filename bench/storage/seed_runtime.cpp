// Fills an application-data folder with a year of a busy seller's records:
// logs, tasks and assets shaped like the interface's payloads (Chinese texts,
// metadata), spread over the last 365 days, with the full-text indexes built.
//
//   seed_runtime <data-home> [logs] [tasks] [assets]
//
// <data-home> is used as XDG_DATA_HOME, so the application started with the
// same XDG_DATA_HOME finds the records. Defaults: 100000 logs, 20000 tasks,
// 20000 assets.

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "storage/commands.hpp"
#include "storage/database.hpp"
#include "storage/internal.hpp"

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "seed_runtime: %s\n", what.c_str());
    std::exit(1);
  }
}

// Returns fallback only when the argument is absent. Zero is a valid count and adds no rows to
// that table, while -5 ends the program with a message.
long count_arg(int argc, char** argv, int index, long fallback) {
  if (argc <= index) return fallback;
  const long value = std::atol(argv[index]);
  check(value >= 0, std::string("not a count: ") + argv[index]);
  return value;
}

// ?1 logs, ?2 tasks, ?3 assets. Row i lies i/N of a year back from now.
constexpr const char* kSeed = R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?1 >= 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1),
t(i, at) AS (SELECT i, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i * 31536 / ?1) || '000 seconds') FROM n)
INSERT INTO app_logs (id, payload, created_at)
SELECT 'log_seed_' || i, json_patch(json_object(
  'id', 'log_seed_' || i,
  'level', CASE i % 20 WHEN 0 THEN 'error' WHEN 1 THEN 'warning' WHEN 2 THEN 'warning' WHEN 3 THEN 'debug' ELSE 'info' END,
  'category', CASE i % 5 WHEN 0 THEN 'provider' WHEN 1 THEN 'tool' WHEN 2 THEN 'storage' WHEN 3 THEN 'image' ELSE 'system' END,
  'event', CASE i % 6 WHEN 0 THEN 'provider.request_failed' WHEN 1 THEN 'tool_window.opened_or_focused'
           WHEN 2 THEN 'image_suite.generate_finished' WHEN 3 THEN 'storage.records_loaded'
           WHEN 4 THEN 'marketing_image.generate_started' ELSE 'roi.analysis_finished' END,
  'scope', CASE i % 4 WHEN 0 THEN '模型服务' WHEN 1 THEN '套图生成' WHEN 2 THEN '本地存储' ELSE '利润计算' END,
  'message', CASE WHEN i % 97 = 0 THEN '图片下载失败，请检查网络连接后重试'
                  WHEN i % 89 = 0 THEN '请求超时，已自动切换备用服务商'
                  WHEN i % 7 = 0 THEN '防晒衣主图生成完成，共 6 张，已写入画廊'
                  WHEN i % 5 = 0 THEN '保温杯营销图任务已提交，等待服务商返回'
                  ELSE '工具窗口已打开：商品套图（第 ' || i || ' 次）' END,
  'source', 'ImageSuiteTool.submitSuite',
  'providerId', CASE i % 3 WHEN 0 THEN 'apimart' WHEN 1 THEN 'evolink' ELSE 'openai' END,
  'platformId', CASE i % 4 WHEN 0 THEN 'taobao' WHEN 1 THEN 'amazon' WHEN 2 THEN 'shopee' ELSE 'douyin' END,
  'durationMs', (i * 37) % 9000,
  'createdAt', at,
  'metadata', json_object('attempt', i % 3, 'model', 'gpt-image-2', 'productName', '防晒衣 ' || (i % 300),
                          'toolId', 'main-image', 'count', i % 12)),
  CASE WHEN i % 20 = 0 THEN json_object('detail', 'HTTP 502 Bad Gateway · 请求 ID req_' || hex(randomblob(6))) ELSE '{}' END),
  datetime(at)
FROM t;

WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?2 >= 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2),
t(i, at) AS (SELECT i, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i * 31536 / ?2) || '000 seconds') FROM n)
INSERT INTO task_records (id, payload, updated_at)
SELECT 'task_seed_' || i, json_patch(json_object(
  'id', 'task_seed_' || i,
  'toolId', CASE i % 4 WHEN 0 THEN 'main-image' WHEN 1 THEN 'marketing-image' WHEN 2 THEN 'custom-product-image' ELSE 'competitor-template' END,
  'toolName', CASE i % 4 WHEN 0 THEN '商品套图' WHEN 1 THEN '营销生图' WHEN 2 THEN '定制类产品生图' ELSE '竞品图套版' END,
  'platformId', CASE i % 4 WHEN 0 THEN 'taobao' WHEN 1 THEN 'amazon' WHEN 2 THEN 'shopee' ELSE 'douyin' END,
  'providerId', CASE i % 2 WHEN 0 THEN 'apimart' ELSE 'evolink' END,
  'prompt', '为「' || '防晒衣 ' || (i % 300) || '」生成电商主图：白底，主体居中，突出轻薄透气与 UPF50+ 面料细节',
  'status', CASE WHEN i % 23 = 0 THEN 'failed' ELSE 'succeeded' END,
  'progress', 100,
  'createdAt', at, 'updatedAt', at,
  'inputSummary', '防晒衣 ' || (i % 300) || ' · 主图 4 张 · 详情 2 张 · 1:1',
  'outputAssetIds', json_array('asset_seed_' || i),
  'durationMs', 20000 + (i * 53) % 90000,
  'productName', '防晒衣 ' || (i % 300),
  'modelName', 'gpt-image-2',
  'metadata', json_object('suiteRunId', 'suite_' || i, 'managedByTool', 1)),
  CASE WHEN i % 23 = 0 THEN json_object('errorSummary', 'provider_timeout: 生成任务轮询超时') ELSE '{}' END),
  datetime(at)
FROM t;

WITH RECURSIVE n(i) AS (SELECT 1 WHERE ?3 >= 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3),
t(i, at) AS (SELECT i, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (i * 31536 / ?3) || '000 seconds') FROM n)
INSERT INTO generated_assets (id, payload, updated_at)
SELECT 'asset_seed_' || i, json_object(
  'id', 'asset_seed_' || i, 'taskId', 'task_seed_' || i, 'type', 'image',
  'title', '防晒衣 ' || (i % 300) || ' 主图 ' || (i % 6 + 1),
  'uri', '', 'filePath', '/seed/assets/generated-2026-01-01/防晒衣-' || i || '.png',
  'remoteUrl', 'https://files.example.invalid/' || i || '.png',
  'platformId', CASE i % 4 WHEN 0 THEN 'taobao' WHEN 1 THEN 'amazon' WHEN 2 THEN 'shopee' ELSE 'douyin' END,
  'providerId', 'apimart', 'toolId', 'main-image', 'toolName', '商品套图', 'modelName', 'gpt-image-2',
  'productName', '防晒衣 ' || (i % 300),
  'prompt', '白底主图，主体居中，突出面料细节与防晒标识',
  'width', 1024, 'height', 1024, 'format', 'png', 'aspectRatio', '1:1', 'resolution', '1k',
  'source', CASE i % 9 WHEN 0 THEN 'export' ELSE 'generated' END, 'assetRole', 'final',
  'reusable', json('true'), 'galleryVisible', json('true'),
  'createdAt', at,
  'metadata', json_object('slotId', 'main-' || (i % 6), 'outputType', 'main')),
  datetime(at)
FROM t;
)SQL";

}  // namespace

int main(int argc, char** argv) {
  check(argc >= 2, "usage: seed_runtime <data-home> [logs] [tasks] [assets]");
  const long logs = count_arg(argc, argv, 2, 100000);
  const long tasks = count_arg(argc, argv, 3, 20000);
  // Task i names asset i as its output and asset i names task i, so the links are complete only
  // when both counts are equal. With 5 tasks and 2 assets, tasks 3 to 5 refer to assets that were
  // not seeded.
  const long assets = count_arg(argc, argv, 4, 20000);
  // Has to be set before the storage calls below, which find the database through it.
  setenv("XDG_DATA_HOME", argv[1], 1);
  const qavo::AppHandle app;
  const auto start = std::chrono::steady_clock::now();

  // The seed text holds only inserts, so the tables must be there after this step.
  check(qavo::storage::init_app_storage(app).ok(), "set-up");
  auto opened = qavo::storage::open_runtime_database(app);
  check(opened.ok(), "open");
  sqlite3* db = opened.value().get();
  // One transaction covers all three inserts. If a step fails, the process exits before COMMIT and
  // SQLite discards the rows, so the folder never keeps logs without their tasks and assets. It
  // also spares a separate commit for each table.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
  // Holds three INSERT statements, for logs, tasks and assets. The optional fields come from
  // json_patch: every 20th log gains a detail and every 23rd task an errorSummary, while the other
  // rows are merged with '{}', which changes nothing.
  const char* tail = kSeed;
  while (tail && *tail) {
    sqlite3_stmt* statement = nullptr;
    // Compiles one statement and moves tail to the text after it, so each pass of the loop handles
    // the next insert.
    check(sqlite3_prepare_v2(db, tail, -1, &statement, &tail) == SQLITE_OK, sqlite3_errmsg(db));
    // The line break after the last insert still counts as text but compiles to no statement.
    // SQLite reports success with a null pointer for it, and this ends the loop.
    if (!statement) break;
    // The parameter count is the highest number used, not how many appear: the task insert uses
    // only ?2 and reports 2, so ?1 is bound as well and ignored. Binding integers matters, because
    // the age of a row is i * 31536 / N in whole thousands of seconds with '000' appended as text.
    // For row 50,000 of 100,000 that is 15768, hence 15768000 seconds or 182.5 days; a real number
    // would give '15768.0000', a thousandth of that. A count of 0 yields no first row, so the
    // division is never reached.
    if (sqlite3_bind_parameter_count(statement) >= 1) sqlite3_bind_int64(statement, 1, logs);
    if (sqlite3_bind_parameter_count(statement) >= 2) sqlite3_bind_int64(statement, 2, tasks);
    if (sqlite3_bind_parameter_count(statement) >= 3) sqlite3_bind_int64(statement, 3, assets);
    // An insert returns no rows, so a single step does all its work and SQLITE_DONE is the only
    // successful result.
    const int rc = sqlite3_step(statement);
    // The result is kept in rc first, so the statement is released whether or not the step worked.
    // An open statement would also keep the connection from closing.
    sqlite3_finalize(statement);
    check(rc == SQLITE_DONE, sqlite3_errmsg(db));
  }
  // Must precede the index rebuilds: rebuild_log_fts is given app and not this connection, and
  // rows of an open transaction cannot be seen from another one.
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  check(qavo::storage::rebuild_records_fts(db, "task_records").ok(), "task index");
  check(qavo::storage::rebuild_records_fts(db, "generated_assets").ok(), "asset index");
  check(qavo::storage::rebuild_log_fts(app).ok(), "log index");
  // Prints the requested counts, not counts read back from the tables. The time covers the set-up,
  // the inserts and the three index rebuilds.
  std::printf("seeded %ld logs, %ld tasks, %ld assets into %s in %.1f s\n", logs, tasks, assets,
              qavo::storage::runtime_database_path(app).value().c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
