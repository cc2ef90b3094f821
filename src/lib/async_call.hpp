#pragma once
// One asynchronous call on a worker pool. Whatever happens to it, the caller
// gets exactly one reply: the work's, or an error text when the work throws,
// the pool refuses the task, or the task is dropped without running.

#include <functional>
#include <string>

#include "lib/dispatch.hpp"
#include "lib/worker_pool.hpp"

namespace qavo {

using CallWork = std::function<Reply(const Invocation&)>;

void schedule_call(WorkerPool& pool, Invocation invocation, CallWork work);

// "命令 {name} 执行失败：{what}"
std::string call_failure_text(std::string_view name, const char* what);

}  // namespace qavo
