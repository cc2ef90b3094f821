#pragma once
// The runtime database's status told to every open window: the event
// "runtime-storage-changed" with {"refused": true, "reason": "..."} when the
// file becomes refused, {"refused": false, "reason": null} when it is usable
// again. The storage layer may find either on any thread; the event is
// emitted from the main thread.

#include "lib/window_ops.hpp"

namespace qavo {

inline constexpr const char* kStorageChangedEvent = "runtime-storage-changed";

// Installs the storage listener for the windows; they live until the process ends.
void install_storage_events(WindowOps& windows);

}  // namespace qavo
