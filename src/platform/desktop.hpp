#pragma once
// The desktop webview host: builds the configured windows and runs the event
// loop on the calling (main) thread until the last window has closed.

#include <string>

#include "config/app_config.hpp"
#include "lib/result.hpp"

namespace qavo::platform {

// Returns the exit status when the loop ends, or the host's error text when
// the application could not be built.
Result<int> run_desktop(AppContext context);

}  // namespace qavo::platform
