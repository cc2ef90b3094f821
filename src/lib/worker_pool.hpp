#pragma once
// The process-wide pool that runs the asynchronous commands, one task per
// call. Bodies block on network and files, so the pool grows a thread when
// every worker is busy (up to a cap) instead of queueing behind a long call.

#include <cstddef>
#include <functional>

namespace qavo {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  virtual ~WorkerPool() = default;
  // Runs `task` on a worker; never blocks nor starts a thread on the caller.
  // A task that throws is contained by the worker. When no thread can be
  // started and no worker exists, queued tasks are destroyed unrun.
  virtual void submit(Task task) = 0;
};

// The process runs two pools, one a lane. Provider calls and downloads may
// wait on a silent server for their whole time limit; they run in the
// network lane, so that window and file work (the local lane) never queues
// behind them however many hang. Database writes that must wait (for the
// full check of the file) go to the storage lane: one thread, so they land in
// the order they were sent.
enum class Lane { Local, Network, Storage };

inline constexpr size_t kLocalLaneThreads = 16;
inline constexpr size_t kNetworkLaneThreads = 64;
inline constexpr size_t kStorageLaneThreads = 1;

// The pool of a lane; created on first use and never torn down, so a worker
// still blocked in a request at exit touches nothing destroyed.
WorkerPool& worker_pool(Lane lane);

}  // namespace qavo
