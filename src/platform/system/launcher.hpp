#pragma once
// The desktop's file manager (org.freedesktop.FileManager1 over D-Bus) and
// default handlers (GIO) behind the reveal and link commands.

#include <chrono>

#include "files/launcher.hpp"

namespace qavo::system {

class SystemLauncher final : public LauncherOps {
 public:
  explicit SystemLauncher(std::chrono::milliseconds busLimit = std::chrono::milliseconds(5000))
      : busLimit_(busLimit) {}
  std::optional<std::string> reveal(const std::string& absolutePath, bool isFolder) override;
  std::optional<std::string> open_uri(const std::string& uri) override;

 private:
  std::chrono::milliseconds busLimit_;
};

}  // namespace qavo::system
