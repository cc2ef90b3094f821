#pragma once
// What the command bodies need of the desktop's windows. Implemented over
// GTK/WebKit in src/platform, faked in tests. Every call happens on the main
// thread; workers reach it through post_to_main.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace qavo {

// A text a page hands to the window system (a window's title, a file type's
// label) has at most this many characters: the window system refuses a huge
// one outright, ending the application, and a merely large one stalls every
// window while it is laid out.
inline constexpr size_t kMaxWindowTextLength = 256;

struct WindowMetrics {
  double scaleFactor = 1.0;
  unsigned width = 0;   // inner size in physical pixels
  unsigned height = 0;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  virtual void post_to_main(std::function<void()> task) = 0;  // any thread
  // True on the thread that owns the windows (work may run inline there).
  virtual bool is_main_thread() { return false; }

  virtual std::vector<std::string> window_labels() = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::optional<std::string> window_title(const std::string& label) = 0;
  virtual void unminimize_show_focus(const std::string& label) = 0;
  // Builds a window with the configured sizes; an error text on failure.
  virtual std::optional<std::string> create_window(const std::string& label, const std::string& page,
                                                   const std::string& title) = 0;
  virtual void request_close(const std::string& label) = 0;  // same as the user's close button
  virtual void emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) = 0;
  virtual std::optional<WindowMetrics> metrics(const std::string& label) = 0;
};

}  // namespace qavo
