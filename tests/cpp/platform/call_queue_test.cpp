#include "platform/call_queue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A call that arrives while another one runs (as from inside a file
// dialog's nested loop) waits until the running one has finished.
TEST(CallQueue, CallsArrivingDuringACallRunAfterItInOrder) {
  std::vector<std::string> log;
  std::function<void(const std::string&)> push;
  auto runner = [&](std::string& call) {
    log.push_back("begin " + call);
    if (call == "dialog") {
      push("a");  // arrive inside the nested loop
      push("b");
      log.push_back("dialog closed");
    }
    log.push_back("end " + call);
  };
  qavo::platform::CallQueue<std::string, decltype(runner)> queue(runner);
  push = [&](const std::string& call) { queue.push(call); };

  queue.push("first");
  queue.push("dialog");
  EXPECT_FALSE(queue.busy());
  EXPECT_EQ(log, (std::vector<std::string>{"begin first", "end first", "begin dialog", "dialog closed", "end dialog",
                                           "begin a", "end a", "begin b", "end b"}));
}

// A call that throws neither escapes into the engine's callback nor stops
// the calls queued behind it or arriving later.
TEST(CallQueue, AThrowingCallDoesNotStopTheQueue) {
  std::vector<std::string> log;
  std::function<void(const std::string&)> push;
  auto runner = [&](std::string& call) {
    log.push_back(call);
    if (call == "bad") {
      push("queued");
      throw std::runtime_error("body failed");
    }
  };
  qavo::platform::CallQueue<std::string, decltype(runner)> queue(runner);
  push = [&](const std::string& call) { queue.push(call); };

  EXPECT_NO_THROW(queue.push("bad"));
  EXPECT_FALSE(queue.busy());
  queue.push("later");
  EXPECT_EQ(log, (std::vector<std::string>{"bad", "queued", "later"}));
}

}  // namespace
