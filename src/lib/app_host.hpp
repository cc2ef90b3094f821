#pragma once
// Process start-up: the application context is built on a named thread with
// an 8 MiB stack (joined at once), then the desktop host runs on the main
// thread. Fatal failures print one line on standard error and end with 101.

#include <functional>

#include "config/app_config.hpp"
#include "lib/result.hpp"

namespace qavo {

inline constexpr int kFatalExitStatus = 101;
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
inline constexpr const char* kContextThreadName = "gen-app-context";  // at most 15 bytes (kernel limit)

using ContextFactory = std::function<AppContext()>;
using HostRunner = std::function<Result<int>(AppContext)>;

// The start-up sequence with its two steps supplied; returns the exit status
// (the runner's, or 101 after the fatal message).
int run_with(const ContextFactory& createContext, const HostRunner& runHost);

// The process entry's only call: start-up with the real configuration and
// desktop host; ends the process with the resulting status.
[[noreturn]] void run();

}  // namespace qavo
