#include "viewers/test_support/picture_loader_probe.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
// libjpeg's header needs the standard types first.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>

namespace orvik::testing {
namespace {

const char* loaderName(PictureType type) {
  switch (type) {
    case PictureType::png: return "png";
    case PictureType::jpeg: return "jpeg";
    case PictureType::gif: return "gif";
    case PictureType::bmp: return "bmp";
    case PictureType::webp: return "webp";
    case PictureType::svg: return "svg";
    case PictureType::wmf: return "wmf";
    case PictureType::emf: return "emf";
  }
  return "png";
}

struct Sizes {
  std::optional<std::pair<int, int>> first;
  bool stop;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto& sizes = *static_cast<Sizes*>(data);
  if (!sizes.first) sizes.first = std::pair{width, height};
  // Past the size, only a GIF's images are wanted: the rest stops here.
  if (sizes.stop) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Steps through the animation frame by frame: the GIF's iterator says when
// it stands on the last image.
int framesOf(GdkPixbufAnimation* animation) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GTimeVal now{0, 0};
  GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &now);
  int frames = 1;
  while (!gdk_pixbuf_animation_iter_on_currently_loading_frame(iter) && frames < (1 << 20)) {
    const int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
    if (delay < 0) break;
    g_time_val_add(&now, glong(delay) * 1000);
    gdk_pixbuf_animation_iter_advance(iter, &now);
    ++frames;
  }
  g_object_unref(iter);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return frames;
}

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void failJpeg(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }
void quietJpeg(j_common_ptr, int) {}

// As the loader's source: what is there, then a wait for more that never
// comes (libjpeg's own memory source would make up an end instead, and
// read a segment cut short as if it were whole).
void startSource(j_decompress_ptr) {}
boolean waitForMore(j_decompress_ptr) { return FALSE; }
void skipSource(j_decompress_ptr info, long bytes) {
  const std::size_t skipped = std::min<std::size_t>(info->src->bytes_in_buffer, std::size_t(std::max(0L, bytes)));
  info->src->next_input_byte += skipped;
  info->src->bytes_in_buffer -= skipped;
}
void endSource(j_decompress_ptr) {}

void countScans(std::string_view bytes, double maxCoefficientBytes, LoaderReading& reading) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = failJpeg;
  failure.manager.emit_message = quietJpeg;
  jpeg_create_decompress(&info);
  // Volatile: written between the jump's setting and the jump.
  volatile bool started = false;
  jpeg_source_mgr source{};
  source.next_input_byte = reinterpret_cast<const JOCTET*>(bytes.data());
  source.bytes_in_buffer = bytes.size();
  source.init_source = startSource;
  source.fill_input_buffer = waitForMore;
  source.skip_input_data = skipSource;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = endSource;
  info.src = &source;
  if (setjmp(failure.jump) == 0) {
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
      reading.scans = 1;
      reading.scansWhole = !jpeg_has_multiple_scans(&info);
      if (jpeg_has_multiple_scans(&info)) {
        double coefficients = 0;
        for (int c = 0; c < info.num_components; ++c) {
          const jpeg_component_info& component = info.comp_info[c];
          const auto up = [](double n, int f) { return double((long(n) + f - 1) / f * f); };
          coefficients += 128 * up(component.width_in_blocks, component.h_samp_factor) *
                          up(component.height_in_blocks, component.v_samp_factor);
        }
        reading.coefficientBytes = coefficients;
        reading.scans = 0;
        if (coefficients <= maxCoefficientBytes) {
          // As the loader does: buffered for a progressive picture, else
          // the whole file read into its coefficients at the start.
          info.buffered_image = info.progressive_mode;
          jpeg_start_decompress(&info);
          started = true;
          while (info.buffered_image && !jpeg_input_complete(&info)) {
            const int step = jpeg_consume_input(&info);
            if (step == JPEG_SUSPENDED || step == JPEG_REACHED_EOI) break;
          }
          reading.scans = info.input_scan_number;
          reading.scansWhole = true;
        }
      }
    }
  } else if (started) {
    reading.scans = info.input_scan_number;
  }
  jpeg_destroy_decompress(&info);
}

}  // namespace

LoaderReading readWithLoader(PictureType type, std::string_view bytes, double maxCoefficientBytes) {
  LoaderReading reading;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loaderName(type), nullptr);
  if (!loader) return reading;
  Sizes sizes{std::nullopt, type != PictureType::gif};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &sizes);
  // In the pieces decodePicture feeds it: a WebP's size is read from its first.
  const std::size_t piece = type == PictureType::gif ? bytes.size() : 64 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t length = std::min(piece, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), length, nullptr)) break;
    if (sizes.first && sizes.stop) break;
  }
  gdk_pixbuf_loader_close(loader, nullptr);
  reading.size = sizes.first;
  if (type == PictureType::gif) {
    if (GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(loader)) reading.frames = framesOf(animation);
  }
  g_object_unref(loader);
  if (type == PictureType::jpeg) countScans(bytes, maxCoefficientBytes, reading);
  return reading;
}

}  // namespace orvik::testing
