#pragma once
// The desktop's file manager (org.freedesktop.FileManager1 over D-Bus) and
// default handlers (GIO) behind the reveal and link commands.

#include <chrono>
#include <string>
#include <utility>

#include "files/launcher.hpp"

namespace qavo::system {

class SystemLauncher final : public LauncherOps {
 public:
  // `busAddress` empty: the user's session bus.
  explicit SystemLauncher(std::chrono::milliseconds busLimit = std::chrono::milliseconds(5000),
                          std::string busAddress = {})
      : busLimit_(busLimit), busAddress_(std::move(busAddress)) {}
  std::optional<std::string> reveal(const std::string& absolutePath, bool isFolder) override;
  std::optional<std::string> open_uri(const std::string& uri) override;

 private:
  std::chrono::milliseconds busLimit_;
  std::string busAddress_;
};

}  // namespace qavo::system
