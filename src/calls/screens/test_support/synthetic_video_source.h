// A synthetic camera for tests and benchmarks: a WebRTC video source whose
// frames are the moving colour bars of calls/media/colour_bars.h, delivered
// on a thread of its own or one at a time, with a rotation of the test's
// choosing.
//
// THREAD-SAFETY: `deliver` from any one thread at a time (the pump thread
// while it runs).
#pragma once

#include <api/media_stream_interface.h>
#include <media/base/adapted_video_track_source.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "calls/media/colour_bars.h"

namespace orvik::testing {

// The colour-bar picture (calls/media/colour_bars.h) under the names the
// tests know it by.
using Rgb = BarColour;
using orvik::colourBarAt;
using orvik::colourBarsFrame;
using orvik::kColourBars;
inline constexpr int kPatternStep = kColourBarsStep;

class SyntheticVideoSource : public rtc::AdaptedVideoTrackSource {
 public:
  SyntheticVideoSource(int width, int height) : width_(width), height_(height) {}
  ~SyntheticVideoSource() override;

  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return false; }
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }

  // Frame number `index` of the pattern, with `rotation`.
  void deliver(int index, webrtc::VideoRotation rotation = webrtc::kVideoRotation_0);
  // Delivers frames on a thread of its own at `fps` until stop().
  void start(int fps);
  void stop();
  int delivered() const { return delivered_.load(); }

 private:
  int width_;
  int height_;
  std::atomic<int> delivered_{0};
  std::atomic<bool> running_{false};
  std::thread pump_;
};

// A video track over a synthetic source, as a peer connection's remote track
// would be, without a peer connection. Counts the sinks added and removed.
class SyntheticVideoTrack : public webrtc::VideoTrackInterface {
 public:
  explicit SyntheticVideoTrack(rtc::scoped_refptr<SyntheticVideoSource> source) : source_(std::move(source)) {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink, const rtc::VideoSinkWants& wants) override {
    ++adds;
    static_cast<webrtc::VideoTrackSourceInterface*>(source_.get())->AddOrUpdateSink(sink, wants);
  }
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    ++removes;
    static_cast<webrtc::VideoTrackSourceInterface*>(source_.get())->RemoveSink(sink);
  }
  webrtc::VideoTrackSourceInterface* GetSource() const override { return source_.get(); }
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return "synthetic"; }
  bool enabled() const override { return true; }
  bool set_enabled(bool) override { return true; }
  TrackState state() const override { return kLive; }
  void RegisterObserver(webrtc::ObserverInterface*) override {}
  void UnregisterObserver(webrtc::ObserverInterface*) override {}
  std::atomic<int> adds{0}, removes{0};

 private:
  rtc::scoped_refptr<SyntheticVideoSource> source_;
};

}  // namespace orvik::testing
