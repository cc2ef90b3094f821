// Crash consistency: a child process writes records without pause, as the
// interface does, and is killed with SIGKILL at random moments. Whatever the
// child had been told was saved must survive, the file must stay sound, and
// the full-text indexes must agree with their tables once the next process
// has opened the database.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

constexpr int kKills = 20;
constexpr unsigned kKillWindowMicros = 60000;

// Writes forever; each write acknowledged by the storage layer is reported
// on `fd` as "<kind> <id>\n" (one write(2) per line, so a line is whole).
[[noreturn]] void write_records(int fd, int round) {
  AppHandle app;
  auto report = [fd](const std::string& kind, const std::string& id) {
    const std::string line = kind + " " + id + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
  };
  for (int i = 0;; ++i) {
    const std::string tag = std::to_string(round) + "-" + std::to_string(i);
    std::vector<Json> batch;
    for (int k = 0; k < 4; ++k) {
      batch.push_back(Json{{"id", "log-" + tag + "-" + std::to_string(k)},
                           {"level", k == 0 ? "error" : "info"},
                           {"message", "批量生成主图 第" + tag + "步"},
                           {"createdAt", "2026-12-01T08:00:00.000Z"}});
    }
    if (!append_runtime_logs(app, batch).ok()) ::_exit(4);
    for (const auto& entry : batch) report("log", entry["id"].get<std::string>());

    const std::string task = "task-" + tag;
    if (!upsert_runtime_record(app, "task", Json{{"id", task}, {"toolName", "主图生成"}, {"status", "running"}}).ok())
      ::_exit(5);
    report("task", task);
    // Rewrite an earlier task, as status changes do: the index row is replaced.
    if (i > 0) {
      const std::string earlier = "task-" + std::to_string(round) + "-" + std::to_string(i - 1);
      if (!upsert_runtime_record(app, "task", Json{{"id", earlier}, {"toolName", "主图生成"}, {"status", "done"}}).ok())
        ::_exit(6);
    }
    const std::string asset = "asset-" + tag;
    if (!upsert_runtime_record(app, "asset", Json{{"id", asset}, {"title", "白底图 " + tag}, {"taskId", task}}).ok())
      ::_exit(7);
    report("asset", asset);
  }
}

class CrashConsistencyTest : public StorageTest {
 protected:
  // Ids of a table or of its full-text index.
  std::set<std::string> id_set(const std::string& table) const {
    std::set<std::string> out;
    for (const auto& row : rows("SELECT id FROM " + table)) out.insert(row[0]);
    return out;
  }

  // The next process's first open: runs the start-up checks, then exits.
  void open_in_fresh_process() {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(init_app_storage(AppHandle{}).ok() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "init_app_storage failed after a kill";
  }
};

TEST_F(CrashConsistencyTest, KilledWriterLosesNothingAcknowledgedAndIndexesStayInStep) {
  open_in_fresh_process();  // the schema exists before the first writer starts
  std::mt19937 rng(std::random_device{}());
  std::map<std::string, std::set<std::string>> acknowledged;  // kind -> ids
  size_t total = 0;
  for (int round = 0; round < kKills; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      write_records(fds[1], round);
    }
    ::close(fds[1]);
    // Read acknowledgements while the child writes; once it is writing (its
    // first acknowledgement), kill it at a random moment.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string received;
    char buffer[4096];
    auto drain = [&] {
      for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) return n;
        received.append(buffer, static_cast<size_t>(n));
      }
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.empty() && std::chrono::steady_clock::now() < giveUp) {
      drain();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(received.empty()) << "the writer acknowledged nothing in 30 s";
    const auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % kKillWindowMicros);
    while (std::chrono::steady_clock::now() < killAt) {
      drain();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped by itself (status " << status << ")";
    ::fcntl(fds[0], F_SETFL, 0);
    while (drain() > 0) {
    }
    ::close(fds[0]);
    size_t start = 0;
    for (size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = received.substr(start, end - start);
      const auto space = line.find(' ');
      acknowledged[line.substr(0, space)].insert(line.substr(space + 1));
      ++total;
    }

    // The file as the kill left it.
    EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok") << "after kill " << round;
    const std::map<std::string, std::string> tables = {
        {"log", "app_logs"}, {"task", "task_records"}, {"asset", "generated_assets"}};
    for (const auto& [kind, table] : tables) {
      const auto stored = id_set(table);
      for (const auto& id : acknowledged[kind]) {
        ASSERT_TRUE(stored.count(id)) << kind << " " << id << " was acknowledged but is missing after kill " << round;
      }
    }
    // The next start brings the indexes in step with their tables.
    open_in_fresh_process();
    for (const auto& [kind, table] : tables) {
      EXPECT_EQ(id_set(table), id_set(table + "_fts")) << table << " and its index differ after kill " << round;
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + table), scalar("SELECT COUNT(*) FROM " + table + "_fts"))
          << table << " index holds duplicates after kill " << round;
      exec("INSERT INTO " + table + "_fts(" + table + "_fts) VALUES('integrity-check')");
    }
  }
  std::printf("crash consistency: %d kills, %zu acknowledged writes, all present\n", kKills, total);
  EXPECT_GT(total, 0u) << "no write was ever acknowledged";
}

}  // namespace
}  // namespace qavo::storage::testing
