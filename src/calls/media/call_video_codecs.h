// The video encoders a call's peer connection factory hands out: every format
// the library's built-in factory offers, made as it makes them, except that
// VP8 encodes with a faster speed setting, and a camera's picture on one
// thread. At 1280×720 the library's choice (speed 6, three threads on a
// machine of six or more cores) spends much of its time on threads spinning
// to hand rows to each other and on search a call's bitrate hardly shows;
// call_video_codecs.cpp has the measurements.
//
// THREAD-SAFETY: the factory is used as the library uses any encoder factory
// (created on any thread, then used on the worker and encoder queues).
#pragma once

#include <functional>
#include <memory>

namespace webrtc {
class LibvpxInterface;
class VideoEncoderFactory;
}  // namespace webrtc

namespace orvik {

// Makes the VP8 encoder's access to libvpx; the real library unless a test
// records what reaches it.
using LibvpxMaker = std::function<std::unique_ptr<webrtc::LibvpxInterface>()>;

std::unique_ptr<webrtc::VideoEncoderFactory> makeCallVideoEncoderFactory();
std::unique_ptr<webrtc::VideoEncoderFactory> makeCallVideoEncoderFactory(LibvpxMaker makeLibvpx);

}  // namespace orvik
