#include "platform/rendering.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace qavo::platform {

bool has_gpu_render_node(const std::string& driDir) {
  DIR* dir = opendir(driDir.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (std::string_view(entry->d_name).starts_with("renderD") &&
        access((driDir + "/" + entry->d_name).c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool gpu_painting_useful(const std::string& driDir, const char* libglAlwaysSoftware) {
  if (libglAlwaysSoftware != nullptr && *libglAlwaysSoftware != '\0' &&
      std::string_view(libglAlwaysSoftware) != "0" && std::string_view(libglAlwaysSoftware) != "false") {
    return false;
  }
  return has_gpu_render_node(driDir);
}

void choose_painting_mode() {
  if (!gpu_painting_useful("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) {
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  }
}

}  // namespace qavo::platform
