/*
 * Passes storage status reports on to the windows: the listener builds the payload on the
 * reporting thread, then posts a task that lists the windows and emits to each.
 */
#include "lib/storage_events.hpp"

#include <atomic>
#include <string>

#include "storage/commands.hpp"

namespace qavo {
namespace {

std::atomic<WindowOps*> g_windows{nullptr};

void on_storage_status(bool refused, const std::string& reason) {
  WindowOps* windows = g_windows.load();
  if (windows == nullptr) return;
  OrderedJson payload = OrderedJson::object();
  payload["refused"] = refused;
  payload["reason"] = refused ? OrderedJson(reason) : OrderedJson(nullptr);
  windows->post_to_main([windows, payload = std::move(payload)] {
    for (const auto& label : windows->window_labels()) windows->emit_to(label, kStorageChangedEvent, payload);
  });
}

}  // namespace

void install_storage_events(WindowOps& windows) {
  // Stored before the listener is registered, so the first report already finds the windows.
  g_windows.store(&windows);
  storage::set_storage_status_listener(&on_storage_status);
}

}  // namespace qavo
