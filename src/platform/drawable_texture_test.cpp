/*
 * Runs both ways of making a drawable texture over tables of cases: sizes and premultiplied pixels
 * for textures built in memory, sizes or null for files written to a temporary folder. The helpers
 * build a source of one uniform colour and read a texture back as bytes, so checking the middle
 * pixel is enough to see how the colour was converted, away from any effect of scaling at the
 * edges.
 */
#include "platform/drawable_texture.h"

#include <gtest/gtest.h>
#include <gdk/gdk.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

// A picture in straight (not premultiplied) RGBA, as a decoded PNG is.
GdkTexture* straightRgba(int width, int height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  // g_bytes_new copies the data, so the vector may go when this function returns.
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes, 4 * width);
  g_bytes_unref(bytes);
  return texture;
}

std::vector<std::uint8_t> downloaded(GdkTexture* texture) {
  // Four bytes a pixel and no padding between rows, matching the stride passed below; two
  // downloads of equal size can therefore be compared byte for byte.
  std::vector<std::uint8_t> pixels(4 * gdk_texture_get_width(texture) * gdk_texture_get_height(texture));
  gdk_texture_download(texture, pixels.data(), 4 * gdk_texture_get_width(texture));
  return pixels;
}

TEST(DrawableTexture, HoldsThePicturesPixelsPremultipliedScaledOnlyDownToTheSideAskedFor) {
  struct Case {
    int width, height, shorterSide;
    int expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {1000, 500, 100, 200, 100},  // landscape: the height becomes the side
      {300, 600, 100, 100, 200},   // portrait: the width does
      {50, 40, 100, 50, 40},       // smaller than asked: never enlarged
      {640, 480, 0, 640, 480},     // no side: full size
  };
  for (const Case& c : cases) {
    // Half-transparent red: premultiplied, its red is halved.
    GdkTexture* source = straightRgba(c.width, c.height, {255, 0, 0, 128});
    GdkTexture* drawable = drawableTexture(source, c.shorterSide);
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(gdk_texture_get_width(drawable), c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(gdk_texture_get_height(drawable), c.expectedHeight) << c.width << "x" << c.height;
    const auto pixels = downloaded(drawable);
    // Byte offset of the centre pixel: full rows above it times the width, plus its column, times
    // four. For 200 × 100 that is 4 * (50 * 200 + 100) = 40400.
    const std::size_t middle = 4 * (std::size_t(c.expectedHeight / 2) * c.expectedWidth + c.expectedWidth / 2);
    // Downloads are premultiplied BGRA.
    EXPECT_NEAR(pixels[middle + 2], 128, 1);
    EXPECT_EQ(pixels[middle + 1], 0);
    EXPECT_EQ(pixels[middle + 0], 0);
    // Alpha itself is not halved: it stays at 128, give or take one for rounding, while red drops
    // from 255 to meet it.
    EXPECT_NEAR(pixels[middle + 3], 128, 1);
    if (c.shorterSide == 0) {
      // At full size nothing is resampled, so the copy must equal GTK's own premultiplied download
      // of the source in every byte.
      EXPECT_EQ(pixels, downloaded(source));
    }
    g_object_unref(drawable);
    g_object_unref(source);
  }
  EXPECT_EQ(drawableTexture(nullptr, 10), nullptr);
}

TEST(DrawableTexture, AFileIsDrawnInsideTheSideAskedForOrNotAtAll) {
  orvik::testing::TempDir dir;
  // The unnamed stream closes at the end of the statement, so the file is complete before it is
  // read. The drawing is twice as wide as high, hence 32 × 16 inside 32 and 1000 × 500 inside
  // 1000.
  std::ofstream(dir / "logo.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='500' height='250'>"
                                     "<rect width='500' height='250' fill='#9b30ff'/></svg>";
  // This file exists but cannot be decoded, while missing.png is never written; both must give
  // null.
  std::ofstream(dir / "broken.png") << "not a picture";
  struct Case {
    const char* file;
    int side;
    int width, height;  // 0: no texture
  };
  const Case cases[] = {
      {"logo.svg", 32, 32, 16},
      {"logo.svg", 1000, 1000, 500},  // a drawing is drawn at the size asked for
      {"broken.png", 32, 0, 0},
      {"missing.png", 32, 0, 0},
  };
  for (const Case& c : cases) {
    GdkTexture* texture = drawableTextureFromFile((dir / c.file).c_str(), c.side);
    if (c.width == 0) {
      EXPECT_EQ(texture, nullptr) << c.file;
      continue;
    }
    // Stops the test here on null, before the size calls and the unref use the pointer.
    ASSERT_NE(texture, nullptr) << c.file;
    EXPECT_EQ(gdk_texture_get_width(texture), c.width) << c.file << " at " << c.side;
    EXPECT_EQ(gdk_texture_get_height(texture), c.height) << c.file << " at " << c.side;
    g_object_unref(texture);
  }
}

}  // namespace
}  // namespace orvik::platform
