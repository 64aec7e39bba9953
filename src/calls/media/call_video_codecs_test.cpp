#include "calls/media/call_video_codecs.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <api/video_codecs/sdp_video_format.h>
#include <api/video_codecs/video_codec.h>
#include <api/video_codecs/video_decoder.h>
#include <api/video_codecs/video_encoder.h>
#include <api/video_codecs/video_encoder_factory.h>
#include <gtest/gtest.h>
#include <media/base/media_constants.h>
#include <modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "calls/media/colour_bars.h"
#include "calls/media/libvpx_forwarder.h"

namespace orvik {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 45;
constexpr int kBitrateKbps = 1500;
// What the encoder is told a machine of eight cores has: the library gives a
// 720p stream more than one thread from three cores up.
constexpr int kCores = 8;

// What reached the real libvpx: every configuration's thread count and every
// speed set, from whichever thread the encoder ran on.
struct LibvpxRecord {
  std::mutex lock;
  std::vector<unsigned> threads;
  std::vector<int> speeds;
};

class RecordingLibvpx final : public LibvpxForwarder {
 public:
  explicit RecordingLibvpx(LibvpxRecord& record)
      : LibvpxForwarder(webrtc::LibvpxInterface::Create()), record_(record) {}

  vpx_codec_err_t codec_enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface, const vpx_codec_enc_cfg_t* cfg,
                                 vpx_codec_flags_t flags) const override {
    keepThreads(cfg->g_threads);
    return LibvpxForwarder::codec_enc_init(ctx, iface, cfg, flags);
  }
  vpx_codec_err_t codec_enc_config_set(vpx_codec_ctx_t* ctx, const vpx_codec_enc_cfg_t* cfg) const override {
    keepThreads(cfg->g_threads);
    return LibvpxForwarder::codec_enc_config_set(ctx, cfg);
  }
  using LibvpxForwarder::codec_control;
  vpx_codec_err_t codec_control(vpx_codec_ctx_t* ctx, vp8e_enc_control_id id, int param) const override {
    if (id == VP8E_SET_CPUUSED) {
      std::lock_guard hold(record_.lock);
      record_.speeds.push_back(param);
    }
    return LibvpxForwarder::codec_control(ctx, id, param);
  }

 private:
  void keepThreads(unsigned threads) const {
    std::lock_guard hold(record_.lock);
    record_.threads.push_back(threads);
  }

  LibvpxRecord& record_;
};

class KeepEncoded final : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override {
    images.push_back(image);
    return Result(Result::OK);
  }
  std::vector<webrtc::EncodedImage> images;
};

// The luma PSNR of each decoded picture against the frame it was made from.
class ComparePictures final : public webrtc::DecodedImageCallback {
 public:
  explicit ComparePictures(const std::map<std::uint32_t, rtc::scoped_refptr<webrtc::I420Buffer>>& sources)
      : sources_(sources) {}

  int32_t Decoded(webrtc::VideoFrame& frame) override {
    const auto source = sources_.find(frame.timestamp());
    if (source == sources_.end() || frame.width() != kWidth || frame.height() != kHeight) {
      psnr.push_back(0.0);
      return 0;
    }
    const auto picture = frame.video_frame_buffer()->ToI420();
    double squares = 0;
    for (int row = 0; row < kHeight; ++row) {
      for (int x = 0; x < kWidth; ++x) {
        const int d = picture->DataY()[row * picture->StrideY() + x] - source->second->DataY()[row * source->second->StrideY() + x];
        squares += d * d;
      }
    }
    const double mse = squares / (kWidth * kHeight);
    psnr.push_back(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
    return 0;
  }

  std::vector<double> psnr;

 private:
  const std::map<std::uint32_t, rtc::scoped_refptr<webrtc::I420Buffer>>& sources_;
};

struct Encoding {
  int initResult = WEBRTC_VIDEO_CODEC_ERROR;
  std::vector<webrtc::EncodedImage> images;
  std::vector<double> psnr;
};

// Encodes moving colour bars as a camera call does (1280×720, 30 fps,
// 1.5 Mbit/s), then decodes them with the built-in VP8 decoder.
Encoding encodeAndDecodeBars(webrtc::VideoEncoder& encoder) {
  Encoding result;
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecVP8;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.maxFramerate = 30;
  codec.startBitrate = codec.maxBitrate = kBitrateKbps;
  codec.qpMax = 56;
  codec.numberOfSimulcastStreams = 0;
  *codec.VP8() = webrtc::VideoEncoder::GetDefaultVp8Settings();
  const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), kCores, 1200);
  result.initResult = encoder.InitEncode(&codec, settings);
  if (result.initResult != WEBRTC_VIDEO_CODEC_OK) return result;
  KeepEncoded sink;
  encoder.RegisterEncodeCompleteCallback(&sink);
  webrtc::VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, kBitrateKbps * 1000);
  encoder.SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, 30.0));

  std::map<std::uint32_t, rtc::scoped_refptr<webrtc::I420Buffer>> sources;
  for (int i = 0; i < kFrames; ++i) {
    const std::uint32_t rtp = 90000 + i * 3000;
    auto picture = colourBarsFrame(kWidth, kHeight, i * kColourBarsStep);
    sources[rtp] = picture;
    const auto frame = webrtc::VideoFrame::Builder()
                           .set_video_frame_buffer(picture)
                           .set_timestamp_rtp(rtp)
                           .set_timestamp_us(1'000'000 + i * 33'333)
                           .build();
    std::vector<webrtc::VideoFrameType> types{i == 0 ? webrtc::VideoFrameType::kVideoFrameKey
                                                     : webrtc::VideoFrameType::kVideoFrameDelta};
    if (encoder.Encode(frame, &types) != WEBRTC_VIDEO_CODEC_OK) break;
  }
  encoder.Release();
  result.images = sink.images;

  auto decoder = webrtc::CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(
      webrtc::SdpVideoFormat(cricket::kVp8CodecName));
  webrtc::VideoDecoder::Settings decoding;
  decoding.set_codec_type(webrtc::kVideoCodecVP8);
  decoding.set_max_render_resolution({kWidth, kHeight});
  if (!decoder || !decoder->Configure(decoding)) return result;
  ComparePictures compare(sources);
  decoder->RegisterDecodeCompleteCallback(&compare);
  for (const auto& image : result.images) (void)decoder->Decode(image, false, 0);
  decoder->Release();
  result.psnr = compare.psnr;
  return result;
}

// The library's own VP8 encoder over the same recording layer shows what it
// would have asked of libvpx; the call's must ask for less work per frame and
// still show the picture as well.
TEST(CallVideoCodecsTest, Vp8EncodesHdBarsFasterOnOneThreadAndTheyDecodeClean) {
  LibvpxRecord library, call;
  webrtc::LibvpxVp8Encoder libraryEncoder(std::make_unique<RecordingLibvpx>(library), webrtc::VP8Encoder::Settings());
  const Encoding byLibrary = encodeAndDecodeBars(libraryEncoder);

  auto factory = makeCallVideoEncoderFactory([&call] { return std::make_unique<RecordingLibvpx>(call); });
  const auto callEncoder = factory->CreateVideoEncoder(webrtc::SdpVideoFormat(cricket::kVp8CodecName));
  ASSERT_NE(callEncoder, nullptr);
  const Encoding byCall = encodeAndDecodeBars(*callEncoder);

  ASSERT_EQ(byLibrary.initResult, WEBRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(byCall.initResult, WEBRTC_VIDEO_CODEC_OK);
  ASSERT_FALSE(call.threads.empty()) << "the call's VP8 encoder did not reach libvpx through the given layer";
  ASSERT_FALSE(library.threads.empty());
  ASSERT_FALSE(library.speeds.empty());
  ASSERT_FALSE(call.speeds.empty());

  // The setting the library would use for this machine is more than one
  // thread; otherwise this test shows nothing.
  ASSERT_GT(library.threads.front(), 1u);
  for (unsigned threads : call.threads) EXPECT_EQ(threads, 1u) << "every configuration of the call's encoder";
  // Negative speeds are fixed; the larger their size, the less search.
  for (int speed : call.speeds) {
    EXPECT_LT(speed, 0) << "a speed libvpx would move on its own";
    EXPECT_GT(-speed, -library.speeds.front()) << "no faster than the library's speed " << library.speeds.front();
  }

  // Every frame reaches the viewer, as sharp as the library's within 1 dB.
  ASSERT_EQ(byCall.images.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(byCall.psnr.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(byLibrary.psnr.size(), static_cast<std::size_t>(kFrames));
  double callSum = 0, librarySum = 0;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_GE(byCall.psnr[i], 35.0) << "frame " << i;
    callSum += byCall.psnr[i];
    librarySum += byLibrary.psnr[i];
  }
  EXPECT_GE(callSum / kFrames, librarySum / kFrames - 1.0);
}

// What a VP8 encoder asks of libvpx for its first configuration of a picture
// of this size, on the machine of kCores cores.
unsigned threadsAskedFor(webrtc::VideoEncoder& encoder, const LibvpxRecord& record, int width, int height) {
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecVP8;
  codec.width = width;
  codec.height = height;
  codec.maxFramerate = 15;
  codec.startBitrate = codec.maxBitrate = 2500;
  codec.qpMax = 56;
  *codec.VP8() = webrtc::VideoEncoder::GetDefaultVp8Settings();
  const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), kCores, 1200);
  const int result = encoder.InitEncode(&codec, settings);
  encoder.Release();
  return result == WEBRTC_VIDEO_CODEC_OK && !record.threads.empty() ? record.threads.front() : 0;
}

// A large shared screen may not fit one thread's time: it keeps the threads
// the library gives it.
TEST(CallVideoCodecsTest, ALargeSharedScreenKeepsTheLibrarysThreads) {
  LibvpxRecord library, call;
  webrtc::LibvpxVp8Encoder libraryEncoder(std::make_unique<RecordingLibvpx>(library), webrtc::VP8Encoder::Settings());
  auto factory = makeCallVideoEncoderFactory([&call] { return std::make_unique<RecordingLibvpx>(call); });
  const auto callEncoder = factory->CreateVideoEncoder(webrtc::SdpVideoFormat(cricket::kVp8CodecName));
  ASSERT_NE(callEncoder, nullptr);

  const unsigned libraryThreads = threadsAskedFor(libraryEncoder, library, 2560, 1440);
  ASSERT_GT(libraryThreads, 1u);
  EXPECT_EQ(threadsAskedFor(*callEncoder, call, 2560, 1440), libraryThreads);
}

// Every format the built-in factory offers is offered in its order, and each
// makes an encoder.
TEST(CallVideoCodecsTest, OffersAndMakesEveryBuiltInFormat) {
  const auto builtin = webrtc::CreateBuiltinVideoEncoderFactory();
  const auto factory = makeCallVideoEncoderFactory();
  const auto formats = factory->GetSupportedFormats();
  ASSERT_EQ(formats, builtin->GetSupportedFormats());
  bool offersVp8 = false;
  for (const auto& format : formats) {
    offersVp8 = offersVp8 || format.name == cricket::kVp8CodecName;
    EXPECT_NE(factory->CreateVideoEncoder(format), nullptr) << format.ToString();
    EXPECT_EQ(factory->QueryCodecSupport(format, absl::nullopt).is_supported,
              builtin->QueryCodecSupport(format, absl::nullopt).is_supported)
        << format.ToString();
  }
  EXPECT_TRUE(offersVp8);
}

}  // namespace
}  // namespace orvik
