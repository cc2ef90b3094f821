// GPU painting is kept only where a usable render node exists and the user
// has not forced Mesa's software rasteriser; a user's own engine switch wins.
#include "platform/rendering.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using qavo::platform::choose_painting_mode;
using qavo::platform::scrolling_thread_switch;
using qavo::platform::gpu_painting_useful;

namespace {

struct Case {
  const char* name;
  std::vector<const char*> nodes;  // files in the DRM folder; empty + !made = no folder
  bool made;
  const char* libglAlwaysSoftware;
  bool useful;
};

TEST(Rendering, GpuPaintingNeedsARenderNodeAndNoSoftwareGl) {
  const Case cases[] = {
      {"no DRM folder", {}, false, nullptr, false},
      {"empty DRM folder", {}, true, nullptr, false},
      {"display card without render node", {"card0"}, true, nullptr, false},
      {"render node", {"card0", "renderD128"}, true, nullptr, true},
      {"render node, software GL forced", {"renderD128"}, true, "1", false},
      {"render node, software GL switch off", {"renderD128"}, true, "0", true},
      {"render node, empty switch", {"renderD128"}, true, "", true},
  };
  for (const Case& c : cases) {
    fs::path dir = fs::temp_directory_path() / ("qavo-dri-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    if (c.made) fs::create_directory(dir);
    for (const char* node : c.nodes) std::ofstream(dir / node).put('x');
    EXPECT_EQ(gpu_painting_useful(dir.string(), c.libglAlwaysSoftware), c.useful) << c.name;
    fs::remove_all(dir);
  }
}

TEST(Rendering, UsersOwnEngineSwitchIsKept) {
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  choose_painting_mode();
  EXPECT_STREQ(getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

// Found by name: a renamed switch would silently leave scrolling threaded.
TEST(Rendering, TheEnginesScrollingThreadSwitchIsFound) {
  WebKitFeature* threaded = scrolling_thread_switch();
  ASSERT_NE(threaded, nullptr);
  EXPECT_TRUE(webkit_feature_get_default_value(threaded)) << "scrolling is threaded unless told otherwise";
  webkit_feature_unref(threaded);
}

}  // namespace
