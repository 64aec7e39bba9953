// VP8 encoding for a call. libwebrtc's VP8 encoder talks to libvpx through
// LibvpxInterface; ours hands it the real library behind a thin layer that
// changes two settings on their way in and forwards everything else.
// Measured with libvpx configured as the library configures it (1280×720,
// 30 fps, 1.5 Mbit/s CBR, adaptive denoiser):
//
// - VP8E_SET_CPUUSED: speed 10 rather than the library's 6. On a camera-like
//   picture (the colour bars under sensor noise and a moving texture) a frame
//   takes about a quarter less time, for 0.1 dB less PSNR; on the plain
//   moving bars it takes about the same time and PSNR rises by 0.9 dB.
// - g_threads: one, up to 1280×720. The library gives 1280×720 three
//   threads on six cores or more; libvpx's VP8 threads wait for each other's
//   macroblock rows by spinning, so on a busy machine three threads spend
//   1.6 to 3 times the CPU of one on the same frames, and one thread still
//   encodes a 720p frame in 8 to 10 ms of the 33 ms it has.
//
// In a call of the test camera (1280×720 bars) the encoder's threads went
// from 8.6–11.4 % of a core to 4.6–6.4 % (same seconds, same machine).
//
// Every other codec, and VP8 simulcast's fallback, is made as the built-in
// factory makes it.
#include "calls/media/call_video_codecs.h"

#include <absl/strings/match.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <api/video_codecs/sdp_video_format.h>
#include <api/video_codecs/video_encoder.h>
#include <api/video_codecs/video_encoder_factory.h>
#include <media/base/media_constants.h>
#include <media/engine/encoder_simulcast_proxy.h>
#include <modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "calls/media/libvpx_forwarder.h"

namespace orvik {
namespace {

// libvpx's VP8 speed: negative is a fixed speed (positive lets libvpx move it
// with the time each frame took); the larger its size, the faster.
constexpr int kCallVp8Speed = -10;
constexpr unsigned kCallVp8Threads = 1;
constexpr std::uint64_t kOneThreadPixels = 1280 * 720;

// The real libvpx with the call's speed and thread count; the rest passes
// through unchanged.
class CallLibvpx final : public LibvpxForwarder {
 public:
  using LibvpxForwarder::LibvpxForwarder;

  // The configuration is set again on every rate change: each time it has to
  // say one thread, or libvpx would be told to use threads it never made.
  vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx, const vpx_codec_enc_cfg_t* cfg) const override {
    const vpx_codec_enc_cfg_t call = withCallThreads(*cfg);
    return LibvpxForwarder::codec_enc_config_set(ctx, &call);
  }
  vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg,
                                 vpx_codec_flags_t flags) const override {
    const vpx_codec_enc_cfg_t call = withCallThreads(*cfg);
    return LibvpxForwarder::codec_enc_init(ctx, iface, &call, flags);
  }
  vpx_codec_err_t codec_enc_init_multi(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                       int num_enc, vpx_codec_flags_t flags, vpx_rational_t* dsf) const override {
    // Simulcast: the encoder keeps these configurations, so they change in place.
    for (int i = 0; i < num_enc; ++i) cfg[i] = withCallThreads(cfg[i]);
    return LibvpxForwarder::codec_enc_init_multi(ctx, iface, cfg, num_enc, flags, dsf);
  }
  using LibvpxForwarder::codec_control;
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, int param) const override {
    return LibvpxForwarder::codec_control(ctx, id, id == VP8E_SET_CPUUSED ? callSpeed(param) : param);
  }

 private:
  // A camera's picture (up to 1280×720) fits one thread's time; a large
  // screen shared at 2560×1440 or more may not, and keeps the library's
  // threads, whose waiting costs less than frames dropped.
  static vpx_codec_enc_cfg_t withCallThreads(vpx_codec_enc_cfg_t cfg) {
    if (std::uint64_t{cfg.g_w} * cfg.g_h <= kOneThreadPixels) cfg.g_threads = std::min(cfg.g_threads, kCallVp8Threads);
    return cfg;
  }

  // The library asks for a slower speed below 352×288, where a frame is cheap
  // and detail scarce, and for one a caller chose; those stay. Only its usual
  // speed becomes the call's.
  static int callSpeed(int requested) {
    constexpr int kLibraryUsualSpeed = -6;
    return requested == kLibraryUsualSpeed ? kCallVp8Speed : requested;
  }
};

// Makes only VP8 encoders, over the call's libvpx: what the simulcast proxy
// below asks for, one encoder per stream.
class CallVp8EncoderFactory final : public webrtc::VideoEncoderFactory {
 public:
  explicit CallVp8EncoderFactory(LibvpxMaker makeLibvpx) : makeLibvpx_(std::move(makeLibvpx)) {}

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {webrtc::SdpVideoFormat(cricket::kVp8CodecName)};
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
    return std::make_unique<webrtc::LibvpxVp8Encoder>(std::make_unique<CallLibvpx>(makeLibvpx_()),
                                                      webrtc::VP8Encoder::Settings());
  }

 private:
  const LibvpxMaker makeLibvpx_;
};

class CallVideoEncoderFactory final : public webrtc::VideoEncoderFactory {
 public:
  explicit CallVideoEncoderFactory(LibvpxMaker makeLibvpx) : vp8_(std::move(makeLibvpx)) {}

  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return builtin_->GetSupportedFormats(); }
  CodecSupport QueryCodecSupport(const webrtc::SdpVideoFormat& format,
                                 absl::optional<std::string> scalabilityMode) const override {
    return builtin_->QueryCodecSupport(format, std::move(scalabilityMode));
  }
  // VP8 goes through the same simulcast proxy as the built-in factory's, so a
  // simulcast configuration still falls back to one encoder per stream.
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat& format) override {
    if (!absl::EqualsIgnoreCase(format.name, cricket::kVp8CodecName)) return builtin_->CreateVideoEncoder(format);
    return std::make_unique<webrtc::EncoderSimulcastProxy>(&vp8_, format);
  }

 private:
  const std::unique_ptr<webrtc::VideoEncoderFactory> builtin_ = webrtc::CreateBuiltinVideoEncoderFactory();
  CallVp8EncoderFactory vp8_;
};

}  // namespace

std::unique_ptr<webrtc::VideoEncoderFactory> makeCallVideoEncoderFactory() {
  return makeCallVideoEncoderFactory([] { return webrtc::LibvpxInterface::Create(); });
}

std::unique_ptr<webrtc::VideoEncoderFactory> makeCallVideoEncoderFactory(LibvpxMaker makeLibvpx) {
  return std::make_unique<CallVideoEncoderFactory>(std::move(makeLibvpx));
}

}  // namespace orvik
