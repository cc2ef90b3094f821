// The real start-up. Kept apart from app_host.cpp so that programs without
// the desktop layer (tests, benchmarks) can link the start-up sequence.

#include <cstdio>
#include <cstdlib>

#include "lib/app_host.hpp"
#include "platform/desktop.hpp"

namespace qavo {

void run() {
  const int status = run_with([] { return create_app_context(); },
                              [](AppContext context) { return platform::run_desktop(std::move(context)); });
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace qavo
