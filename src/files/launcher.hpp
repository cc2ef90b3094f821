#pragma once
// Handing paths and links to the desktop (file manager, default handlers).
// Implemented over GIO / D-Bus in src/platform/system, recorded in tests.
// Arguments are always absolute paths or complete URIs.

#include <optional>
#include <string>

namespace qavo {

class LauncherOps {
 public:
  virtual ~LauncherOps() = default;
  // Shows a file selected in its folder, or a folder's content. Returns the
  // failure's message when no file manager or folder handler took it.
  virtual std::optional<std::string> reveal(const std::string& absolutePath, bool isFolder) = 0;
  // Opens an http(s) link with the default handler; the failure's message.
  virtual std::optional<std::string> open_uri(const std::string& uri) = 0;
};

}  // namespace qavo
