// An asynchronous call answers exactly once, whatever happens to its task.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "lib/async_call.hpp"
#include "lib/json.hpp"

namespace qavo {
namespace {

// Pools that misbehave on purpose.
struct InlinePool : WorkerPool {
  // The task runs inside submit, so the reply exists before schedule_call returns and an escaping
  // exception would pass through submit.
  void submit(Task task) override { task(); }
};
struct DroppingPool : WorkerPool {
  void submit(Task task) override { (void)task; }  // the task is destroyed unrun
};
struct RefusingPool : WorkerPool {
  // Two things happen to the task here: submit throws, and the unrun task is destroyed. Both could
  // lead to an answer, yet a single reply is expected, carrying the exception's text.
  void submit(Task) override { throw std::runtime_error("no thread can be started"); }
};
struct HoldingPool : WorkerPool {
  std::vector<Task> held;
  void submit(Task task) override { held.push_back(std::move(task)); }
};

struct Outcome {
  std::vector<Reply> replies;
};

// The reply callback keeps a reference to out, so the Outcome has to outlive the invocation and
// any task still holding it. HoldingPool makes this matter, as its tasks live past schedule_call.
Invocation invocation_for(Outcome& out) {
  Invocation in;
  in.name = "provider_request";
  in.reply = [&out](Reply r) { out.replies.push_back(std::move(r)); };
  return in;
}

std::string text_of(const Reply& r) { return Json::parse(r.json).get<std::string>(); }

TEST(AsyncCall, EveryFateOfTheTaskGivesExactlyOneReply) {
  struct Case {
    std::string what;
    WorkerPool* pool;
    CallWork work;
    bool ok;
    std::string text;  // the error text, when not ok
  };
  InlinePool inlinePool;
  DroppingPool dropping;
  RefusingPool refusing;
  const CallWork good = [](const Invocation&) { return Reply{true, "true"}; };
  const CallWork throwing = [](const Invocation&) -> Reply { throw std::runtime_error("boom"); };
  // An int has no what() to quote, so this case ends in a fixed text where the runtime_error case
  // ends in "boom".
  const CallWork throwingOther = [](const Invocation&) -> Reply { throw 42; };
  const std::vector<Case> cases = {
      {"runs", &inlinePool, good, true, ""},
      {"work throws", &inlinePool, throwing, false, "命令 provider_request 执行失败：boom"},
      {"work throws a non-exception", &inlinePool, throwingOther, false, "命令 provider_request 执行失败：未知异常"},
      {"task dropped", &dropping, good, false, "命令 provider_request 未能完成：任务在执行前被丢弃。"},
      {"pool refuses", &refusing, good, false, "命令 provider_request 执行失败：no thread can be started"},
  };
  for (const auto& c : cases) {
    Outcome out;
    schedule_call(*c.pool, invocation_for(out), c.work);
    // Stops the test here on a wrong count, because the next lines index replies[0].
    ASSERT_EQ(out.replies.size(), 1u) << c.what;
    EXPECT_EQ(out.replies[0].ok, c.ok) << c.what;
    if (!c.ok) EXPECT_EQ(text_of(out.replies[0]), c.text) << c.what;
  }
}

TEST(AsyncCall, ReplyComesOnlyWhenTheTaskRuns) {
  HoldingPool pool;
  Outcome out;
  schedule_call(pool, invocation_for(out), [](const Invocation&) { return Reply{true, "1"}; });
  EXPECT_TRUE(out.replies.empty());
  ASSERT_EQ(pool.held.size(), 1u);
  pool.held[0]();
  pool.held.clear();  // destroying the finished task adds no second reply
  ASSERT_EQ(out.replies.size(), 1u);
  EXPECT_EQ(out.replies[0].json, "1");
}

TEST(AsyncCall, ThrowingReplyChannelIsContained) {
  InlinePool pool;
  int calls = 0;
  Invocation in;
  in.name = "open_tool_window";
  in.reply = [&](Reply) {
    ++calls;
    throw std::runtime_error("webview gone");
  };
  // The work succeeds and its reply throws. A count of one shows that the failed delivery is not
  // followed by a second, error reply, and nothing escapes to the caller.
  EXPECT_NO_THROW(schedule_call(pool, std::move(in), [](const Invocation&) { return Reply{true, "true"}; }));
  EXPECT_EQ(calls, 1);
}

TEST(AsyncCall, ProcessPoolRunsManyBlockingTasksAtOnce) {
  // Tasks that wait for each other only finish if they all run at once: the
  // pool grows a worker for each, though each blocks its worker.
  constexpr int kTasks = 24;
  std::atomic<int> arrived{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    worker_pool(Lane::Network).submit([&] {
      ++arrived;
      // The bound makes a pool with too few workers fail instead of hang: a task that gives up
      // while fewer than 24 have arrived is not counted in done, so the final comparison falls
      // short.
      for (int spin = 0; spin < 20000 && arrived.load() < kTasks; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (arrived.load() >= kTasks) ++done;
    });
  }
  for (int spin = 0; spin < 30000 && done.load() < kTasks; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done.load(), kTasks);
}

}  // namespace
}  // namespace qavo
