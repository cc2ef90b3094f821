#pragma once
// The desktop host behind run_desktop: one web context, the two schemes, the
// command channel and the windows. Exposed so benchmarks can drive the very
// same host inside their own loop. Main thread only.

#include <string>

#include <webkit2/webkit2.h>

#include "config/app_config.hpp"
#include "lib/result.hpp"

namespace qavo::platform {

class Host;

// Builds the host and its "main" window; GTK must be initialised. The host
// quits the GTK main loop when its last window has been destroyed.
Result<Host*> start_host(AppContext context);

// The webview of the window with `label`, or null.
WebKitWebView* host_web_view(Host* host, const std::string& label);

}  // namespace qavo::platform
