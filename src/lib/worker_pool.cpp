#include "lib/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qavo {
namespace {

// Workers are started by a grower thread of the pool's own, never by the
// caller of submit(): the caller is the main thread, and starting dozens of
// threads there when a burst of calls first arrives stalled every window.
class GrowingPool final : public WorkerPool {
 public:
  explicit GrowingPool(size_t maxThreads) : maxThreads_(maxThreads) {
    std::thread(&GrowingPool::grow, this).detach();
  }

  void submit(Task task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      growthFailed_ = false;
    }
    wake_.notify_one();
    grow_.notify_one();
  }

 private:
  bool wantsWorker() const { return !growthFailed_ && queue_.size() > idle_ + starting_ && threads_ < maxThreads_; }

  void grow() {
    std::unique_lock lock(mutex_);
    for (;;) {
      grow_.wait(lock, [this] { return wantsWorker(); });
      ++threads_;
      ++starting_;
      lock.unlock();
      bool started = true;
      try {
        std::thread(&GrowingPool::work, this).detach();
      } catch (...) {
        started = false;
      }
      lock.lock();
      if (started) continue;
      --threads_;
      --starting_;
      growthFailed_ = true;  // retried at the next submit
      if (threads_ == 0) {
        // Nobody can run them: dropping a task answers its call with an error.
        std::deque<Task> dropped;
        dropped.swap(queue_);
        lock.unlock();
        dropped.clear();
        lock.lock();
      }
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    --starting_;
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
  std::condition_variable grow_;
  std::deque<Task> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t starting_ = 0;  // started, not yet waiting for work
  bool growthFailed_ = false;
};

}  // namespace

WorkerPool& worker_pool(Lane lane) {
  // Intentionally never destroyed.
  static WorkerPool* local = new GrowingPool(kLocalLaneThreads);
  static WorkerPool* network = new GrowingPool(kNetworkLaneThreads);
  static WorkerPool* storage = new GrowingPool(kStorageLaneThreads);
  switch (lane) {
    case Lane::Network:
      return *network;
    case Lane::Storage:
      return *storage;
    case Lane::Local:
      break;
  }
  return *local;
}

}  // namespace qavo
