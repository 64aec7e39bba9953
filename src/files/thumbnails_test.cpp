/*
 * Tests the thumbnail routines against real files made on the spot: pictures saved with
 * gdk-pixbuf, PDFs drawn with cairo, clips encoded by a GStreamer pipeline. The first two tests
 * check the pure size and extension rules. The fixture gives the others a folder for sources and a
 * separate documents folder, so that whatever a call leaves behind can be checked by listing the
 * latter. Results are decoded again and judged by size and by a few sampled pixels, with margins
 * wide enough for JPEG loss.
 */
#include "files/thumbnails.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files/documents_folder.h"
#include "files/pdf_library.h"
#include "files/files_test_support.h"
#include "platform/test_support/late_pipe.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using orvik::testing::TestHome;
using orvik::testing::TempDir;

// Each size is checked as a whole, so a wrong rounding on the shorter side fails even when the
// longer side is right.
TEST(ThumbnailSize, FitsEightHundredSquareRoundedDownAndAtLeastOnePixel) {
  struct Case {
    PixelSize source;
    PixelSize expected;
  };
  // 1000 × 333 gives 333 · 800 / 1000 = 266.4, rounded down to 266. 801 × 1 and 20000 × 10 would
  // round down to a height of 0 and are raised to 1. 800 × 800 sits exactly on the limit and stays
  // as it is.
  const std::vector<Case> cases = {
      {{4000, 3000}, {800, 600}}, {{3000, 4000}, {600, 800}}, {{1000, 333}, {800, 266}},
      {{800, 600}, {800, 600}},   {{800, 800}, {800, 800}},   {{10, 10}, {10, 10}},
      {{801, 1}, {800, 1}},       {{20000, 10}, {800, 1}},    {{10, 20000}, {1, 800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaledThumbnailSize(c.source), c.expected) << c.source.width << "x" << c.source.height;
  }
}

TEST(ThumbnailKind, VideoExtensionsIgnoringCase) {
  for (const char* path : {"/a/b.mp4", "/a/B.MOV", "x.avi", "x.webm", "x.mkv", "x.m4v", "x.3gp"}) {
    EXPECT_TRUE(isVideoPath(path)) << path;
  }
  // Only the last component's own extension counts: a folder called "dir.mp4" does not make its
  // file a video, nor does a bare "mp4" without a dot.
  for (const char* path : {"/a/b.heic", "x.jpg", "x.pdf", "/dir.mp4/file", "mp4"}) {
    EXPECT_FALSE(isVideoPath(path)) << path;
  }
}

// Gives back the one reference a Pixbuf owns; unique_ptr does not call it for null, so a failed
// load needs no special case.
struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// A picture of one colour, given as 0xRRGGBBAA. Without `alpha` the pixbuf has no fourth channel
// and the last byte has no effect.
Pixbuf solid(int width, int height, guint32 rgba, bool alpha = false) {
  Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  return pixbuf;
}

// ASSERT_TRUE returns from this helper only; the calling test is marked as failed but runs on.
void save(GdkPixbuf* pixbuf, const fs::path& file, const char* type) {
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), type, nullptr, nullptr)) << file;
}

// A JPEG whose pixels are stored lying on their side, with the EXIF
// orientation 6 ("rotate 90° clockwise to show") as cameras write it: red
// on the stored left half, blue on the right.
std::string sidewaysJpeg(int width, int height) {
  // Starts all blue; the red half is then copied over the left side.
  Pixbuf pixbuf = solid(width, height, 0x0000FFFF);
  Pixbuf red = solid(width / 2, height, 0xFF0000FF);
  gdk_pixbuf_copy_area(red.get(), 0, 0, width / 2, height, pixbuf.get(), 0, 0);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr));
  std::string jpeg(buffer, size);
  g_free(buffer);
  // APP1 "Exif" with a big-endian TIFF header and one IFD entry: tag 0x0112
  // (Orientation), type SHORT, count 1, value 6.
  const std::string tiff = std::string("MM\0\x2A\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                           std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + std::string("\0\0\0\0", 4);
  // The lengths are spelled out because a string built from a bare literal would end at the first
  // NUL byte.
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: 6 + 26 bytes of payload give
  // 34, stored high byte first as 0x00 0x22.
  const std::size_t length = payload.size() + 2;
  const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) +
                              static_cast<char>(length & 0xFF) + payload;
  // The segment goes right behind the two-byte start-of-image marker, ahead of everything the
  // encoder wrote.
  return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

struct Rgb {
  int r, g, b;
};

// Rows may be padded, so the offset uses the row stride and not width times channels. The caller
// keeps x and y inside the picture; nothing is checked here.
Rgb pixelAt(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                    x * gdk_pixbuf_get_n_channels(pixbuf);
  return {p[0], p[1], p[2]};
}

class ThumbnailsTest : public ::testing::Test {
 protected:
  // Null when the file cannot be decoded; callers check for that before they read pixels.
  static Pixbuf load(const fs::path& file) {
    GError* error = nullptr;
    Pixbuf pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &error));
    if (error) g_error_free(error);
    return pixbuf;
  }
  // 0 × 0 for an unreadable file, so a comparison with the expected size fails cleanly instead of
  // crashing on a null pixbuf.
  static PixelSize sizeOf(const fs::path& jpeg) {
    Pixbuf pixbuf = load(jpeg);
    if (!pixbuf) return {};
    return {gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get())};
  }
  // Looks at the leading bytes, not the name: the output must be JPEG even when the source was PNG
  // or WebP.
  static bool isJpeg(const fs::path& file) {
    const std::string bytes = TempDir::readFile(file);
    return bytes.size() > 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF";
  }

  // The order of these members matters: `work_` is derived from `home_`, and `docs_` is asked for
  // once `home_` is in place.
  TestHome home_;
  fs::path work_ = home_.outside() / "sources";
  fs::path docs_ = documentsDirectory();

  void SetUp() override { fs::create_directories(work_); }
};

TEST_F(ThumbnailsTest, ImagesAreScaledToFitAndWrittenAsJpegUnderTheThumbName) {
  struct Case {
    std::string file;
    PixelSize source;
    const char* type;
    PixelSize expected;
  };
  // One case for each way through: scaled by width, left at its size, scaled by height (10 · 800 /
  // 4000 = 2), raised to one pixel, and a WebP source.
  const std::vector<Case> cases = {
      {"photo.png", {1600, 1200}, "png", {800, 600}},
      {"small.jpg", {640, 480}, "jpeg", {640, 480}},
      {"strip.png", {10, 4000}, "png", {2, 800}},
      {"thin.png", {20000, 10}, "png", {800, 1}},
      {"shared.webp", {2000, 1000}, "webp", {800, 400}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path source = work_ / c.file;
    save(solid(c.source.width, c.source.height, 0x336699FF).get(), source, c.type);
    // Every case gets an id of its own, so no thumbnail replaces another and all five can be
    // counted below.
    const std::string id = "img" + std::to_string(n++);
    const std::optional<fs::path> thumb = makeImageThumbnail(source, id);
    ASSERT_TRUE(thumb) << c.file;
    EXPECT_EQ(*thumb, docs_ / ("thumb_" + id + ".jpg"));
    EXPECT_TRUE(isJpeg(*thumb)) << c.file;
    EXPECT_EQ(sizeOf(*thumb), c.expected) << c.file;
  }
  // Only finished thumbnails are in the folder: no temporary files remain.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(docs_)) names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"thumb_img0.jpg", "thumb_img1.jpg", "thumb_img2.jpg", "thumb_img3.jpg",
                                              "thumb_img4.jpg"}));
}

TEST_F(ThumbnailsTest, OrientationTagIsApplied) {
  const fs::path source = work_ / "sideways.jpg";
  // Both sides must be treated in the right order: the stored picture is wider than high, so a
  // missed turn would show up as 800 × 400.
  TempDir::writeFile(source, sidewaysJpeg(1600, 800));
  const std::optional<fs::path> thumb = makeImageThumbnail(source, "rot");
  ASSERT_TRUE(thumb);
  Pixbuf pixbuf = load(*thumb);
  ASSERT_TRUE(pixbuf);
  // Stored 1600 × 800, shown upright 800 × 1600, fitted to 400 × 800.
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 400);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 800);
  // Turned clockwise, the stored left (red) half is on top.
  const Rgb top = pixelAt(pixbuf.get(), 200, 100);
  // Red and blue meet at row 400; rows 100 and 700 lie far from that edge, where scaling and JPEG
  // compression blur the colours.
  const Rgb bottom = pixelAt(pixbuf.get(), 200, 700);
  EXPECT_GT(top.r, 200);
  EXPECT_LT(top.b, 60);
  EXPECT_GT(bottom.b, 200);
  EXPECT_LT(bottom.r, 60);
}

TEST_F(ThumbnailsTest, TransparencyIsLaidOnWhite) {
  const fs::path source = work_ / "clear.png";
  // Fully transparent black: if the alpha channel were simply dropped, the result would be black,
  // so only a real white background passes. At 100 × 50 the picture is not scaled, and (50, 25) is
  // its centre.
  save(solid(100, 50, 0x00000000, true).get(), source, "png");
  const std::optional<fs::path> thumb = makeImageThumbnail(source, "alpha");
  ASSERT_TRUE(thumb);
  Pixbuf pixbuf = load(*thumb);
  const Rgb centre = pixelAt(pixbuf.get(), 50, 25);
  EXPECT_GT(centre.r, 240);
  EXPECT_GT(centre.g, 240);
  EXPECT_GT(centre.b, 240);
}

TEST_F(ThumbnailsTest, PdfGivesItsFirstPage) {
  const fs::path source = work_ / "doc.pdf";
  // The page is 1200 × 600 points with its left half painted black; the right half is left
  // unpainted.
  cairo_surface_t* surface = cairo_pdf_surface_create(source.c_str(), 1200, 600);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, 600, 600);
  cairo_fill(cr);
  cairo_show_page(cr);
  // The new size applies to the page begun after cairo_show_page(). The second page is square and
  // blank, so a thumbnail taken from it would have the wrong shape.
  cairo_pdf_surface_set_size(surface, 100, 100);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Dropping the last reference finishes the PDF on disk; the file must not be read before this.
  cairo_surface_destroy(surface);

  const std::optional<fs::path> thumb = makeImageThumbnail(source, "pdf1");
  ASSERT_TRUE(thumb);
  Pixbuf pixbuf = load(*thumb);
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 800);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 400);
  // The black part covers 600 of 1200 points, thus columns 0 to 399 of the 800; column 100 lies
  // well inside it and column 700 well outside.
  EXPECT_LT(pixelAt(pixbuf.get(), 100, 200).r, 40);   // the black left half
  EXPECT_GT(pixelAt(pixbuf.get(), 700, 200).r, 220);  // white paper
}

// The PDF library stays out of the process until a PDF is read. In a new
// process started from scratch ("threadsafe"): other tests of this one have
// read PDFs already.
TEST_F(ThumbnailsTest, ThePdfLibraryLoadsWithTheFirstPdfReadNotBefore) {
  const fs::path source = work_ / "one.pdf";
  cairo_surface_t* surface = cairo_pdf_surface_create(source.c_str(), 200, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // In this style the child runs the test binary afresh and repeats this test up to the statement
  // below, so the fixture and the PDF are made again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells which step failed: 1 when the library was loaded too early, 2 when no
  // thumbnail came out, 3 when one came out without the library showing as loaded.
  EXPECT_EXIT(
      {
        if (isPdfLibraryLoaded()) std::_Exit(1);
        if (!makeImageThumbnail(source, "lazy")) std::_Exit(2);
        std::_Exit(isPdfLibraryLoaded() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ThumbnailsTest, WhatCannotBeReadGivesNoThumbnailAndKeepsAnEarlierOne) {
  TempDir::writeFile(work_ / "notes.txt", "just text, no picture");
  // The right first bytes with no picture behind them, so the failure comes from decoding and not
  // from the file type; the fake PDF does the same for its format.
  TempDir::writeFile(work_ / "broken.jpg", "\xFF\xD8\xFF\xE0 truncated");
  TempDir::writeFile(work_ / "fake.pdf", "%PDF-1.4 nothing more");
  EXPECT_FALSE(makeImageThumbnail(work_ / "notes.txt", "t1"));
  EXPECT_FALSE(makeImageThumbnail(work_ / "broken.jpg", "t2"));
  EXPECT_FALSE(makeImageThumbnail(work_ / "fake.pdf", "t3"));
  EXPECT_FALSE(makeImageThumbnail(work_ / "missing.png", "t4"));
  EXPECT_FALSE(makeVideoThumbnail(work_ / "notes.txt", "t5"));
  EXPECT_TRUE(fs::is_empty(docs_));

  save(solid(20, 20, 0xFF00FFFF).get(), work_ / "good.png", "png");
  ASSERT_TRUE(makeImageThumbnail(work_ / "good.png", "keep"));
  // Compared byte for byte: a failed attempt under the same name must neither delete nor rewrite
  // the finished thumbnail.
  const std::string before = TempDir::readFile(docs_ / "thumb_keep.jpg");
  EXPECT_FALSE(makeImageThumbnail(work_ / "broken.jpg", "keep"));
  EXPECT_EQ(TempDir::readFile(docs_ / "thumb_keep.jpg"), before);
}

// An upload is thumbnailed only from the plain picture formats (never a
// TIFF or icon, which gdk-pixbuf would read by sniffing), and only from a
// regular file: a pipe in its place is not waited on.
TEST_F(ThumbnailsTest, OnlyPlainPicturesInRegularFilesAreRead) {
  // Both files are valid pictures, so a refusal can only come from their format.
  save(solid(40, 30, 0xFF0000FF).get(), work_ / "scan.tiff", "tiff");
  save(solid(32, 32, 0xFF0000FF, true).get(), work_ / "icon.ico", "ico");
  EXPECT_FALSE(makeImageThumbnail(work_ / "scan.tiff", "t1"));
  EXPECT_FALSE(makeImageThumbnail(work_ / "icon.ico", "t2"));
  save(solid(40, 30, 0xFF0000FF).get(), work_ / "photo.png", "png");
  // The pipe offers the bytes of a good PNG under a ".png" name; only its being a pipe speaks
  // against it.
  orvik::testing::LatePipe pipe(work_ / "late.png", TempDir::readFile(work_ / "photo.png"), 20.0);
  ASSERT_TRUE(pipe.isReady());
  EXPECT_FALSE(makeImageThumbnail(pipe.path(), "t3"));
  EXPECT_FALSE(pipe.wasForced()) << "the thumbnail waited on the pipe";
  EXPECT_TRUE(fs::is_empty(docs_));
  // The same bytes in a regular file do give a thumbnail, which shows that the pipe was refused
  // for its kind and not for its content.
  EXPECT_TRUE(makeImageThumbnail(work_ / "photo.png", "t4"));
}

TEST_F(ThumbnailsTest, NamesBreakingTheIdRuleAreRefused) {
  save(solid(20, 20, 0xFF00FFFF).get(), work_ / "good.png", "png");
  // The source is readable, so only the name can cause the refusal. The first two would lead out
  // of the folder or into a subfolder.
  for (const char* name : {"../../escape", "a/b", "", "x.y"}) {
    EXPECT_FALSE(makeImageThumbnail(work_ / "good.png", name)) << name;
  }
  EXPECT_TRUE(fs::is_empty(docs_));
}

// A short clip from videotestsrc, `frames` frames at 10 per second: VP8 in
// WebM, or with `encodeAndMux` another encoder and container.
bool makeClip(const fs::path& file, int frames, int width, int height,
              const std::string& encodeAndMux = "vp8enc deadline=1 ! webmmux") {
  // Can be called for every clip: once GStreamer is initialised, further calls do nothing.
  gst_init(nullptr, nullptr);
  const std::string description = "videotestsrc num-buffers=" + std::to_string(frames) +
                                  " ! video/x-raw,width=" + std::to_string(width) + ",height=" +
                                  std::to_string(height) + ",framerate=10/1 ! " + encodeAndMux +
                                  " ! filesink location=\"" + file.string() + "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    if (error) g_error_free(error);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits without a time limit. The end-of-stream message arrives only after the sink has taken
  // everything, including what the muxer writes last; an error ends the wait too and makes the
  // clip count as failed.
  GstMessage* message = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  // An element has to be back in the NULL state before its last reference goes; this also closes
  // the file.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

TEST_F(ThumbnailsTest, VideosGiveAFrameAtOneSecondOrAtTheStart) {
  const fs::path longer = work_ / "clip.webm";
  const fs::path shorter = work_ / "blink.webm";
  const fs::path wide = work_ / "wide.webm";
  // At 10 frames per second these last 2.0, 0.3 and 1.2 seconds, so only the second has no frame
  // at 1.0 s. The third is also wider than 800 and is scaled to 800 × 200.
  ASSERT_TRUE(makeClip(longer, 20, 320, 240));
  ASSERT_TRUE(makeClip(shorter, 3, 160, 120));
  ASSERT_TRUE(makeClip(wide, 12, 1280, 320));

  const std::optional<fs::path> a = makeVideoThumbnail(longer, "v1");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, docs_ / "thumb_v1.jpg");
  EXPECT_EQ(sizeOf(*a), (PixelSize{320, 240}));
  // 0.3 s long: nothing at 1.0 s, so the first frame.
  const std::optional<fs::path> b = makeVideoThumbnail(shorter, "v2");
  ASSERT_TRUE(b);
  EXPECT_EQ(sizeOf(*b), (PixelSize{160, 120}));
  const std::optional<fs::path> c = makeVideoThumbnail(wide, "v3");
  ASSERT_TRUE(c);
  EXPECT_EQ(sizeOf(*c), (PixelSize{800, 200}));
}

TEST_F(ThumbnailsTest, APortraitRecordingGivesAnUprightFrame) {
  // Stored 320 × 240 with the track turned a quarter, as phones record
  // portrait video.
  const fs::path portrait = work_ / "portrait.mov";
  ASSERT_TRUE(makeClip(portrait, 15, 320, 240, "jpegenc ! qtmux"));
  // qtmux writes no rotation, so set the track header's matrix by hand to a
  // quarter turn clockwise (a=0, b=1, c=-1, d=0 in 16.16; w=1 in 2.30), as
  // a phone's recording carries it.
  std::string movie = TempDir::readFile(portrait);
  // The clip has a single track, so the first match is its header.
  const std::size_t tkhd = movie.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  // The version is the byte right behind the four-letter type. Version 1 uses wider time fields,
  // which would move the matrix away from the offset used below.
  ASSERT_EQ(movie[tkhd + 4], 0) << "a version-0 track header";
  const std::string matrix("\0\0\0\0" "\0\x01\0\0" "\0\0\0\0"
                           "\xFF\xFF\0\0" "\0\0\0\0" "\0\0\0\0"
                           "\0\0\0\0" "\0\0\0\0" "\x40\0\0\0", 36);
  // From the type: 4 bytes of type, 4 of version and flags, 20 of times, track id and duration, 8
  // reserved, 8 of layer, group and volume make 44. Replacing 36 bytes by 36 keeps every box size
  // and offset in the file valid.
  movie.replace(tkhd + 44, 36, matrix);
  TempDir::writeFile(portrait, movie);
  const std::optional<fs::path> thumb = makeVideoThumbnail(portrait, "v4");
  ASSERT_TRUE(thumb);
  // Both sides are below 800, so the turn swaps them and nothing is scaled.
  EXPECT_EQ(sizeOf(*thumb), (PixelSize{240, 320}));
}

}  // namespace
}  // namespace orvik
