#include "lib/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qavo {
namespace {

class GrowingPool final : public WorkerPool {
 public:
  explicit GrowingPool(size_t maxThreads) : maxThreads_(maxThreads) {}

  void submit(Task task) override {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_ < maxThreads_) {
      try {
        std::thread(&GrowingPool::work, this).detach();
        ++threads_;
      } catch (...) {
        if (threads_ == 0) {
          queue_.pop_back();
          throw;
        }
        // the existing workers will get to it
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // the task owns its reply; nothing may leave the worker
      }
      task = nullptr;  // destroy captures outside the lock
      lock.lock();
    }
  }

  const size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

}  // namespace

WorkerPool& worker_pool() {
  static WorkerPool* pool = new GrowingPool(64);  // intentionally never destroyed
  return *pool;
}

}  // namespace qavo
