/*
 * Runs start-up in two stages: the factory builds the context on a helper thread, then the calling
 * thread moves it into the host runner. An exception in either stage becomes text, so both
 * failures end as one printed line and the fatal status.
 */
#include "lib/app_host.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace qavo {
namespace {

// Lives on the stack of run_with and is written by the helper thread; the join must come before
// any read of it, and makes a lock unnecessary.
struct ContextJob {
  const ContextFactory* factory;
  std::optional<AppContext> context;
  std::string panic;
};

void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), kContextThreadName);
  // An exception leaving a thread's start routine would terminate the process before the fatal
  // line is printed.
  try {
    job->context = (*job->factory)();
  } catch (const std::exception& e) {
    job->panic = e.what();
  } catch (...) {
    job->panic = "unknown exception";
  }
  return nullptr;
}

void fatal_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

int run_with(const ContextFactory& createContext, const HostRunner& runHost) {
  ContextJob job{&createContext, std::nullopt, {}};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error code instead of setting errno, so rc itself goes to
  // strerror.
  if (rc != 0) {
    fatal_line(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + " (os error " +
               std::to_string(rc) + ")");
    return kFatalExitStatus;
  }
  pthread_join(thread, nullptr);

  // The missing context is the sign of failure, not the text, since what() may be empty.
  if (!job.context) {
    fatal_line("the generated context panicked during creation: " + job.panic);
    return kFatalExitStatus;
  }

  Result<int> outcome = [&]() -> Result<int> {
    try {
      return runHost(std::move(*job.context));
    } catch (const std::exception& e) {
      return fail(e.what());
    } catch (...) {
      return fail("unknown exception");
    }
  }();
  if (!outcome) {
    fatal_line("error while running the application: " + outcome.error());
    return kFatalExitStatus;
  }
  return outcome.value();
}

}  // namespace qavo
