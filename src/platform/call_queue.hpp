#pragma once
// Page calls run one at a time, first in first out. A call may spin a
// nested main loop (a file dialog); calls arriving meanwhile are queued and
// run after it has returned, never inside it.

#include <deque>
#include <utility>

namespace qavo::platform {

template <class Call, class Runner>
class CallQueue {
 public:
  explicit CallQueue(Runner runner) : runner_(std::move(runner)) {}

  void push(Call call) {
    queue_.push_back(std::move(call));
    if (draining_) return;  // re-entered from a nested loop: the outer drain runs it
    draining_ = true;
    while (!queue_.empty()) {
      Call next = std::move(queue_.front());
      queue_.pop_front();
      try {
        runner_(next);
      } catch (...) {
        // A call that fails must not wedge the queue: the calls behind it
        // (and every later one) would otherwise never run nor be answered.
      }
    }
    draining_ = false;
  }

  bool busy() const { return draining_; }

 private:
  Runner runner_;
  std::deque<Call> queue_;
  bool draining_ = false;
};

}  // namespace qavo::platform
