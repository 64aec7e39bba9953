// tg_owt's calls into the video codec library (H.264 decoding), each handed
// on to the library opened on first use. Until a call decodes H.264, neither
// the library nor the thirty it pulls in are loaded. Without the library a
// function fails as it would for a codec the library lacks: no object, an
// error code, nothing done; tg_owt then reports the decoder as unavailable.
//
// The declarations restate the library's ABI for its major version (the
// soname is read from the library tg_owt was built against): pointers to its
// opaque types, ints and sizes.
#include "calls/media/video_codec_library.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/process/lazy_library.h"

namespace {

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVPacket;

// The library's AVERROR(ENOSYS).
constexpr int kNotAvailable = -ENOSYS;

orvik::platform::LazyLibrary& codecs() {
  static auto* library = new orvik::platform::LazyLibrary(ORVIK_AVCODEC_SONAME);
  return *library;
}

orvik::platform::LazyLibrary& utilities() {
  static auto* library = new orvik::platform::LazyLibrary(ORVIK_AVUTIL_SONAME);
  return *library;
}

}  // namespace

namespace orvik {

bool isVideoCodecLibraryLoaded() { return codecs().isOpen(); }

}  // namespace orvik

extern "C" {

AVBufferRef* av_buffer_create(std::uint8_t* data, std::size_t size, void (*release)(void*, std::uint8_t*),
                              void* opaque, int flags) {
  static const auto real =
      utilities().function<AVBufferRef* (*)(std::uint8_t*, std::size_t, void (*)(void*, std::uint8_t*), void*, int)>(
          "av_buffer_create");
  return real ? real(data, size, release, opaque, flags) : nullptr;
}

void* av_buffer_get_opaque(const AVBufferRef* buffer) {
  static const auto real = utilities().function<void* (*)(const AVBufferRef*)>("av_buffer_get_opaque");
  return real ? real(buffer) : nullptr;
}

AVFrame* av_frame_alloc() {
  static const auto real = utilities().function<AVFrame* (*)()>("av_frame_alloc");
  return real ? real() : nullptr;
}

void av_frame_free(AVFrame** frame) {
  static const auto real = utilities().function<void (*)(AVFrame**)>("av_frame_free");
  if (real) real(frame);
}

void av_frame_unref(AVFrame* frame) {
  static const auto real = utilities().function<void (*)(AVFrame*)>("av_frame_unref");
  if (real) real(frame);
}

int av_image_check_size(unsigned width, unsigned height) {
  static const auto real = utilities().function<int (*)(unsigned, unsigned)>("av_image_check_size");
  return real ? real(width, height) : kNotAvailable;
}

AVPacket* av_packet_alloc() {
  static const auto real = codecs().function<AVPacket* (*)()>("av_packet_alloc");
  return real ? real() : nullptr;
}

void av_packet_free(AVPacket** packet) {
  static const auto real = codecs().function<void (*)(AVPacket**)>("av_packet_free");
  if (real) real(packet);
}

void avcodec_align_dimensions(AVCodecContext* context, int* width, int* height) {
  static const auto real = codecs().function<void (*)(AVCodecContext*, int*, int*)>("avcodec_align_dimensions");
  if (real) real(context, width, height);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  static const auto real = codecs().function<AVCodecContext* (*)(const AVCodec*)>("avcodec_alloc_context3");
  return real ? real(codec) : nullptr;
}

// The codec identifier is an enum, passed as an int.
const AVCodec* avcodec_find_decoder(int id) {
  static const auto real = codecs().function<const AVCodec* (*)(int)>("avcodec_find_decoder");
  return real ? real(id) : nullptr;
}

void avcodec_free_context(AVCodecContext** context) {
  static const auto real = codecs().function<void (*)(AVCodecContext**)>("avcodec_free_context");
  if (real) real(context);
}

int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
  static const auto real =
      codecs().function<int (*)(AVCodecContext*, const AVCodec*, AVDictionary**)>("avcodec_open2");
  return real ? real(context, codec, options) : kNotAvailable;
}

int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame) {
  static const auto real = codecs().function<int (*)(AVCodecContext*, AVFrame*)>("avcodec_receive_frame");
  return real ? real(context, frame) : kNotAvailable;
}

int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
  static const auto real = codecs().function<int (*)(AVCodecContext*, const AVPacket*)>("avcodec_send_packet");
  return real ? real(context, packet) : kNotAvailable;
}

}  // extern "C"
