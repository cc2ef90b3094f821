// The real start-up. Kept apart from app_host.cpp so that programs without
// the desktop layer (tests, benchmarks) can link the start-up sequence.

#include <cstdio>
#include <cstdlib>

#include "lib/app_host.hpp"
#include "platform/desktop.hpp"
#include "platform/single_instance.hpp"

namespace qavo {

void run() {
  // One process per data folder: a second start hands over and ends here,
  // before anything opens the database.
  if (auto status = platform::claim_single_instance()) {
    std::fflush(stdout);
    std::exit(*status);
  }
  const int status = run_with([] { return create_app_context(); },
                              [](AppContext context) { return platform::run_desktop(std::move(context)); });
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace qavo
