// The real start-up. Kept apart from app_host.cpp so that programs without
// the desktop layer (tests, benchmarks) can link the start-up sequence.

#include <cstdio>
#include <cstdlib>

#include "lib/app_host.hpp"
#include "platform/desktop.hpp"
#include "platform/single_instance.hpp"
#include "storage/commands.hpp"

namespace qavo {

void run() {
  // One process per data folder: a second start hands over and ends here,
  // before anything opens the database.
  if (auto status = platform::claim_single_instance()) {
    std::fflush(stdout);
    std::exit(*status);
  }
  // This thread owns the windows: its database calls never wait long for
  // another program, and a set-up again takes the (new) folder's lock first.
  storage::mark_interactive_thread();
  storage::set_folder_claim(&platform::renew_instance_lock);
  const int status = run_with([] { return create_app_context(); },
                              [](AppContext context) { return platform::run_desktop(std::move(context)); });
  // The loop ended normally: the files are marked closed cleanly, which
  // spares the next start their full check.
  if (status == 0) storage::record_clean_exit();
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace qavo
