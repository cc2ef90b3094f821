/*
 * Holds a call and its work in one shared object that the queued task keeps alive. Running the
 * work, a refusal by the pool and the object's destruction all go through the same answer step,
 * where the first reply wins.
 */
#include "lib/async_call.hpp"

#include <exception>
#include <memory>

#include "lib/reply.hpp"

namespace qavo {
namespace {

void send(const ReplyFn& reply, Reply value) {
  if (!reply) return;
  try {
    reply(std::move(value));
  } catch (...) {
    // a failing reply channel must not take a worker down
  }
}

struct PendingCall {
  Invocation invocation;
  CallWork work;
  bool answered = false;

  PendingCall(Invocation in, CallWork w) : invocation(std::move(in)), work(std::move(w)) {}
  // A copy would carry its own answered flag and send a second reply from its destructor.
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(Reply reply) {
    if (answered) return;
    // Set before sending, so a channel that throws is not tried again by the destructor.
    answered = true;
    send(invocation.reply, std::move(reply));
  }
  void run() {
    try {
      answer(work(invocation));
    } catch (const std::exception& e) {
      answer(error_reply(call_failure_text(invocation.name, e.what())));
    } catch (...) {
      answer(error_reply(call_failure_text(invocation.name, nullptr)));
    }
  }
  // Speaks only if nothing has answered yet, as when the last copy of the task is destroyed unrun.
  ~PendingCall() { answer(error_reply("命令 " + invocation.name + " 未能完成：任务在执行前被丢弃。")); }
};

}  // namespace

std::string call_failure_text(std::string_view name, const char* what) {
  return "命令 " + std::string(name) + " 执行失败：" + (what ? what : "未知异常");
}

void schedule_call(WorkerPool& pool, Invocation invocation, CallWork work) {
  // Copies of the lambda share this one object and its flag; the local reference keeps it alive
  // for the handlers below.
  auto call = std::make_shared<PendingCall>(std::move(invocation), std::move(work));
  try {
    pool.submit([call] { call->run(); });
  } catch (const std::exception& e) {
    call->answer(error_reply(call_failure_text(call->invocation.name, e.what())));
  } catch (...) {
    call->answer(error_reply(call_failure_text(call->invocation.name, nullptr)));
  }
}

}  // namespace qavo
