#pragma once
// What command bodies may reach of the desktop besides their arguments.
// Each seam is an interface implemented in src/platform and faked in tests;
// a null pointer means "no desktop" (headless tests, benchmarks).

#include <string>

namespace qavo {

class WindowOps;    // src/lib/window_ops.hpp: windows, titles, events, metrics
class DialogOps;    // src/files/dialogs.hpp: native file dialogs
class LauncherOps;  // src/files/launcher.hpp: reveal paths, open links (GIO, src/platform/system)

struct AppHandle {
  WindowOps* windows = nullptr;
  DialogOps* dialogs = nullptr;
  LauncherOps* launcher = nullptr;
};

// The window whose page made the call (injected, never read from JSON).
struct CallingWindow {
  std::string label;
};

}  // namespace qavo
