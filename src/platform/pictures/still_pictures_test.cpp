/*
 * Checks the byte and file loaders on pictures the tests make themselves, as PNGs in memory or
 * files in a temporary folder. Each table row gives an input and the size expected back. Failures
 * are checked as null textures, and for bytes as a set error too.
 */
#include "platform/pictures/still_pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

// A PNG of `width` × `height` half-transparent red pixels, made with
// gdk-pixbuf.
GBytes* redPng(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  // The fill colour is packed as RGBA: red 0xff, green and blue 0, alpha 0x80, which is 128 of
  // 255.
  gdk_pixbuf_fill(pixbuf, 0xff000080);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // The bytes take over the saved buffer and free it with their last reference.
  return g_bytes_new_take(data, size);
}

TEST(StillPictures, APictureIsScaledDownOnlyToTheShorterSideAskedForKeepingItsShapeAndColour) {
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
    GBytes* png = redPng(c.width, c.height);
    GError* error = nullptr;
    GdkTexture* texture = stillPictureFromBytes(png, c.shorterSide, nullptr, &error);
    g_bytes_unref(png);
    // Stops the test here on a null texture, which the calls below could not use, and prints the
    // loader's own message.
    ASSERT_NE(texture, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_texture_get_width(texture), c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(gdk_texture_get_height(texture), c.expectedHeight) << c.width << "x" << c.height;
    // Downloads are premultiplied BGRA: half-transparent red is (0, 0, 128, 128).
    std::vector<std::uint8_t> pixel(4 * std::size_t(c.expectedWidth) * c.expectedHeight);
    // The stride is four bytes a pixel with no padding: 800 for the 200 pixel wide case, 80000
    // bytes in all.
    gdk_texture_download(texture, pixel.data(), 4 * std::size_t(c.expectedWidth));
    // Looking at the first pixel is enough, as the whole picture has one colour. Premultiplied red
    // is 255 × 128 / 255 = 128, with one step allowed for rounding in scaling or conversion.
    EXPECT_NEAR(pixel[2], 128, 1);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_NEAR(pixel[3], 128, 1);
    g_object_unref(texture);
  }
}

TEST(StillPictures, BytesOrFilesThatAreNoPictureGiveNothingAndSaySo) {
  // 13 is the text's length without its closing null byte.
  GBytes* text = g_bytes_new_static("not a picture", 13);
  GError* error = nullptr;
  EXPECT_EQ(stillPictureFromBytes(text, 64, nullptr, &error), nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
  g_bytes_unref(text);

  orvik::testing::TempDir dir;
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is loaded.
  std::ofstream(dir / "logo.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='500' height='250'>"
                                     "<rect width='500' height='250' fill='#9b30ff'/></svg>";
  // The name promises a PNG but the content is plain text, so the load has to fail on what is
  // inside.
  std::ofstream(dir / "broken.png") << "not a picture";
  struct Case {
    const char* file;
    int side;
    int width, height;  // 0: no picture
  };
  const Case cases[] = {
      {"logo.svg", 32, 32, 16},
      {"logo.svg", 1000, 1000, 500},  // a drawing is drawn at the size asked for
      {"broken.png", 32, 0, 0},
      {"missing.png", 32, 0, 0},
  };
  for (const Case& c : cases) {
    GdkTexture* texture = stillPictureFromFile((dir / c.file).c_str(), c.side);
    // A width of 0 marks a row that must give null, with nothing to measure or release.
    if (c.width == 0) {
      EXPECT_EQ(texture, nullptr) << c.file;
      continue;
    }
    ASSERT_NE(texture, nullptr) << c.file;
    // The 500 × 250 drawing keeps its 2:1 shape: side 32 gives 32 × 16.
    EXPECT_EQ(gdk_texture_get_width(texture), c.width) << c.file << " at " << c.side;
    EXPECT_EQ(gdk_texture_get_height(texture), c.height) << c.file << " at " << c.side;
    g_object_unref(texture);
  }
}

}  // namespace
}  // namespace orvik::platform
