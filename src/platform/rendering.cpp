/*
 * Picks CPU or GPU work for the web engine from the render nodes and one environment variable. The
 * result stays in a flag that window opening reads back and passes in with each new view's
 * settings. Until the probe has run, the flag claims a GPU and scrolling is left alone.
 */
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
    // "renderD128" matches, "card0" does not; a node without both read and write access is passed
    // over and the search goes on.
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
  // Unset, empty, "0" and "false" leave the decision to the node search; other values, even "no",
  // rule the GPU out.
  if (libglAlwaysSoftware != nullptr && *libglAlwaysSoftware != '\0' &&
      std::string_view(libglAlwaysSoftware) != "0" && std::string_view(libglAlwaysSoftware) != "false") {
    return false;
  }
  return has_gpu_render_node(driDir);
}

namespace {
bool gpuFound = true;  // written once, before any thread starts
}

void choose_painting_mode() {
  gpuFound = gpu_painting_useful("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
  if (!gpuFound) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

bool gpu_useful() { return gpuFound; }

WebKitFeature* scrolling_thread_switch() {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* found = nullptr;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "ThreadedScrolling") {
      // Own reference, since the list is released before returning.
      found = webkit_feature_ref(feature);
    }
  }
  webkit_feature_list_unref(features);
  return found;
}

void choose_scrolling_mode(WebKitSettings* settings, bool gpuUseful) {
  if (gpuUseful) return;
  if (WebKitFeature* threaded = scrolling_thread_switch()) {
    webkit_settings_set_feature_enabled(settings, threaded, FALSE);
    webkit_feature_unref(threaded);
  }
}

}  // namespace qavo::platform
