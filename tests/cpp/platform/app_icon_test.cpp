// The window icon compiled into the program is the 32-pixel icon installed
// for the desktop, and every installed size is there at its size.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

#include "platform/app_icon_rgba.inc"

// Both tests decode PNGs from the source tree, found three folders above this file's own; a
// relative __FILE__ resolves only from the directory the compiler ran in.
const std::filesystem::path kIcons =
    std::filesystem::path(__FILE__).parent_path() / "../../../data/icons/hicolor";

// The caller owns the returned reference; a missing or undecodable file gives null, with the error
// detail discarded.
GdkPixbuf* load(int size) {
  auto file = kIcons / (std::to_string(size) + "x" + std::to_string(size)) / "apps/qavo-ecommerce-toolbox.png";
  return gdk_pixbuf_new_from_file(file.c_str(), nullptr);
}

TEST(AppIcon, EveryInstalledSizeIsThere) {
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    GdkPixbuf* icon = load(size);
    ASSERT_NE(icon, nullptr) << size;
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    g_object_unref(icon);
  }
}

TEST(AppIcon, WindowIconIsThe32PixelPicture) {
  ASSERT_EQ(sizeof(kAppIconRgba32), 4096u);
  GdkPixbuf* icon = load(32);
  ASSERT_NE(icon, nullptr);
  // Three-channel pixels would not line up with the array's four bytes each.
  ASSERT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  const guchar* pixels = gdk_pixbuf_get_pixels(icon);
  // Compared by row since the pixbuf may pad its rows, while the array packs 32 * 4 = 128 bytes:
  // its row 2 starts at 256.
  for (int row = 0; row < 32; ++row) {
    EXPECT_EQ(std::memcmp(pixels + row * stride, kAppIconRgba32 + row * 128, 128), 0) << "row " << row;
  }
  g_object_unref(icon);
}

}  // namespace
