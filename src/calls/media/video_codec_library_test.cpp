/*
 * Runs a whole H.264 round trip in a child process: a flat picture is encoded to one key frame, a
 * decoder is configured, and the frame is decoded into a sink that notes its size. The library's
 * loaded state is read before the first step and again after the decoder is configured. Each
 * failed check ends the process with its own code, which the parent's test compares with 0.
 */
#include "calls/media/video_codec_library.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <api/video_codecs/sdp_video_format.h>
#include <api/video_codecs/video_codec.h>
#include <api/video_codecs/video_decoder.h>
#include <api/video_codecs/video_encoder.h>
#include <gtest/gtest.h>
#include <modules/video_coding/include/video_error_codes.h>

#include <cstdio>
#include <cstdlib>
#include <optional>


namespace orvik {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Encoder and decoder are both created from this one format, so the two ends cannot disagree on
// profile or packetization.
const webrtc::SdpVideoFormat kH264{"H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}};

// Copies the image, because the reference is only good during the callback. Without a callback the
// optional stays empty, and encodeOneKeyFrame returns it that way.
class KeepEncoded final : public webrtc::EncodedImageCallback {
 public:
  Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override {
    encoded = image;
    return Result(Result::OK);
  }
  std::optional<webrtc::EncodedImage> encoded;
};

class KeepDecoded final : public webrtc::DecodedImageCallback {
 public:
  int32_t Decoded(webrtc::VideoFrame& frame) override {
    width = frame.width();
    height = frame.height();
    return 0;
  }
  // Zero until a frame arrives, so a decoder that reports success but delivers no picture fails
  // the size check too, with code 6.
  int width = 0, height = 0;
};

// One key frame of a flat grey picture, encoded as H.264.
std::optional<webrtc::EncodedImage> encodeOneKeyFrame() {
  auto encoder = webrtc::CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(kH264);
  if (!encoder) return std::nullopt;
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecH264;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.maxFramerate = 30;
  // In kilobits per second, whereas SetBitrate below takes bits: 1000 here and 1'000'000 there are
  // the same rate.
  codec.startBitrate = codec.maxBitrate = 1000;
  codec.numberOfSimulcastStreams = 0;
  *codec.H264() = webrtc::VideoEncoder::GetDefaultH264Settings();
  const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200);
  if (encoder->InitEncode(&codec, settings) != WEBRTC_VIDEO_CODEC_OK) return std::nullopt;
  KeepEncoded sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  webrtc::VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 1'000'000);
  encoder->SetRates(webrtc::VideoEncoder::RateControlParameters(allocation, 30.0));
  auto picture = webrtc::I420Buffer::Create(kWidth, kHeight);
  webrtc::I420Buffer::SetBlack(picture.get());
  const auto frame = webrtc::VideoFrame::Builder().set_video_frame_buffer(picture).set_timestamp_rtp(90000).build();
  // A decoder with no earlier frames can only start from a key frame, so one is asked for
  // explicitly.
  std::vector<webrtc::VideoFrameType> types{webrtc::VideoFrameType::kVideoFrameKey};
  if (encoder->Encode(frame, &types) != WEBRTC_VIDEO_CODEC_OK) return std::nullopt;
  encoder->Release();
  // Read straight after Encode, so this counts on the callback having run before Encode returned.
  return sink.encoded;
}

// The codec library stays out of the process until a call decodes H.264,
// and then decodes through the stand-ins as it would linked directly. Ends
// the process: 0 when all held.
[[noreturn]] void decodeOneFrameFromAFreshProcess() {
  // _Exit runs no static destructors or exit handlers, so teardown cannot change the code. It
  // flushes no streams either, but stderr is unbuffered and the message is already out.
  auto fail = [](int code, const char* what) {
    std::fputs(what, stderr);
    std::_Exit(code);
  };
  if (isVideoCodecLibraryLoaded()) fail(1, "loaded before any decoder\n");
  const auto encoded = encodeOneKeyFrame();
  if (!encoded || encoded->size() == 0) fail(2, "no H.264 key frame to decode\n");
  auto decoder = webrtc::CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(kH264);
  webrtc::VideoDecoder::Settings settings;
  settings.set_codec_type(webrtc::kVideoCodecH264);
  settings.set_max_render_resolution({kWidth, kHeight});
  if (!decoder || !decoder->Configure(settings)) fail(3, "no H.264 decoder\n");
  // Has to follow Configure, the step by which the decoder must have opened the library.
  if (!isVideoCodecLibraryLoaded()) fail(4, "a decoder without the codec library\n");
  KeepDecoded sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  if (decoder->Decode(*encoded, false, 0) != WEBRTC_VIDEO_CODEC_OK) fail(5, "the key frame did not decode\n");
  if (sink.width != kWidth || sink.height != kHeight) fail(6, "decoded at another size\n");
  decoder->Release();
  std::_Exit(0);
}

// "threadsafe" runs the statement in a new process started from scratch:
// other tests of this process may have loaded the library already.
TEST(VideoCodecLibraryDeathTest, OpensWithTheFirstH264DecoderAndDecodesThroughIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(decodeOneFrameFromAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvik
