/*
 * Turns WebRTC frames into pictures ready to draw and hands the newest one to a handler on the
 * main queue. The delivering thread copies the target, converts the frame and leaves the result in
 * a single slot; a posted task empties the slot and calls the handlers. Both sides meet in Shared,
 * which a posted task keeps alive after the sink is gone. One mutex guards the conversion and
 * another the slot and target, and they are never held together, so the main queue does not wait
 * for a conversion to read or set the target.
 */
#include "calls/screens/video_frame_sink.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame_buffer.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "calls/media/call_peer_connection_internal.h"
#include "calls/screens/video_frame_sink_internal.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {

// Falls back to the picture's own size when either source side is unset.
StageSize RgbaVideoFrame::sourceSize() const {
  return sourceWidth > 0 && sourceHeight > 0 ? StageSize{double(sourceWidth), double(sourceHeight)}
                                             : StageSize{double(width), double(height)};
}

// A crop without an area stands for the whole source.
VideoCrop RgbaVideoFrame::sourceCrop() const {
  if (crop.width > 0 && crop.height > 0) return crop;
  const StageSize source = sourceSize();
  return {0, 0, static_cast<int>(source.width), static_cast<int>(source.height)};
}

// The size once upright: a 1280×720 source with rotation 90 gives 720×1280.
StageSize RgbaVideoFrame::displaySize() const {
  const StageSize source = sourceSize();
  const bool quarter = rotation == 90 || rotation == 270;
  return quarter ? StageSize{source.height, source.width} : source;
}

// Chooses which part of the source to read and how large to make it, both in stored orientation,
// before any rotation. An empty target or a source without pixels gives the whole source at its
// own size.
VideoConversionPlan planVideoConversion(int sourceWidth, int sourceHeight, int rotation, const VideoTarget& target) {
  VideoConversionPlan plan{{0, 0, sourceWidth, sourceHeight}, sourceWidth, sourceHeight};
  if (sourceWidth < 1 || sourceHeight < 1 || target.empty()) return plan;
  // The box as the picture is stored: a quarter turn swaps its sides.
  const bool quarter = rotation == 90 || rotation == 270;
  const int boxWidth = quarter ? target.height : target.width;
  const int boxHeight = quarter ? target.width : target.height;
  // Box pixels per source pixel on each axis. The larger factor covers the box, the smaller one
  // fits the whole picture inside it.
  const double sx = double(boxWidth) / sourceWidth;
  const double sy = double(boxHeight) / sourceHeight;
  if (target.fill) {
    // The part of the source that covers the box; the rest is cut off.
    const double scale = std::max(sx, sy);
    // For a 1280×720 source and a 400×400 box the factors are 0.3125 and 0.556; dividing the box
    // by the larger gives a 720×720 crop at x = 280, scaled to 400×400. The clamp keeps rounding
    // from leaving the source or reaching zero.
    const int width = std::clamp(static_cast<int>(std::lround(boxWidth / scale)), 1, sourceWidth);
    const int height = std::clamp(static_cast<int>(std::lround(boxHeight / scale)), 1, sourceHeight);
    // Clearing the lowest bit rounds an offset down to even, 279 to 278, so the crop stays inside
    // the source and sits at most a pixel further off centre. convert() halves these offsets for
    // the chroma planes.
    plan.crop = {((sourceWidth - width) / 2) & ~1, ((sourceHeight - height) / 2) & ~1, width, height};
    plan.width = boxWidth;
    plan.height = boxHeight;
  } else {
    const double scale = std::min(sx, sy);
    // The same source fitted into 400×400 becomes 400×225. A small source is enlarged, and a very
    // thin one keeps at least one pixel per side.
    plan.width = std::max(1, static_cast<int>(std::lround(sourceWidth * scale)));
    plan.height = std::max(1, static_cast<int>(std::lround(sourceHeight * scale)));
  }
  return plan;
}

std::shared_ptr<std::vector<std::uint8_t>> I420ToRgbaConverter::takeBuffer(int width, int height) {
  // The pool holds buffers of one size. Emptying it does not harm frames still in use, as each
  // shares ownership of its pixels.
  if (width != width_ || height != height_) {
    buffers_.clear();
    width_ = width;
    height_ = height;
  }
  // A buffer only the pool holds is no longer shown anywhere.
  for (const auto& buffer : buffers_) {
    // The returned copy raises the count to 2, so the buffer is passed over until its frame lets
    // go.
    if (buffer.use_count() == 1) return buffer;
  }
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
  ++allocations_;
  // With the pool full, the new buffer belongs to its frame alone and is freed with it.
  if (buffers_.size() < kPooledBuffers) buffers_.push_back(buffer);
  return buffer;
}

namespace {

// An I420 picture of `width` × `height` in one buffer (chroma rounded up).
I420Planes planesIn(std::vector<std::uint8_t>& buffer, int width, int height) {
  // A 5×3 picture has 3×2 chroma planes, so it takes 15 + 6 + 6 = 27 bytes.
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = static_cast<std::size_t>(chromaWidth) * chromaHeight;
  // The planes returned point into this buffer and hold only until its next resize.
  buffer.resize(luma + 2 * chroma);
  std::uint8_t* y = buffer.data();
  return {width, height, y, y + luma, y + luma + chroma, width, chromaWidth, chromaWidth};
}

}  // namespace

// Crops, scales, mirrors and then converts the colours, with `from` naming the result of the
// latest step. Cropping only moves the plane pointers, so no pixels are copied for it. A libyuv
// failure returns null, which OnFrame counts as dropped.
std::shared_ptr<RgbaVideoFrame> I420ToRgbaConverter::convert(const I420Planes& planes, int rotation,
                                                              const VideoTarget& target) {
  if (planes.width < 1 || planes.height < 1) return nullptr;
  const VideoConversionPlan plan = planVideoConversion(planes.width, planes.height, rotation, target);
  const VideoCrop& crop = plan.crop;
  // The crop starts on even pixels, so its chroma starts on whole samples.
  I420Planes from{crop.width,
                  crop.height,
                  planes.y + static_cast<std::ptrdiff_t>(crop.y) * planes.strideY + crop.x,
                  planes.u + static_cast<std::ptrdiff_t>(crop.y / 2) * planes.strideU + crop.x / 2,
                  planes.v + static_cast<std::ptrdiff_t>(crop.y / 2) * planes.strideV + crop.x / 2,
                  planes.strideY,
                  planes.strideU,
                  planes.strideV};
  if (plan.width != crop.width || plan.height != crop.height) {
    const I420Planes to = planesIn(scaled_, plan.width, plan.height);
    if (libyuv::I420Scale(from.y, from.strideY, from.u, from.strideU, from.v, from.strideV, from.width, from.height,
                          const_cast<std::uint8_t*>(to.y), to.strideY, const_cast<std::uint8_t*>(to.u), to.strideU,
                          const_cast<std::uint8_t*>(to.v), to.strideV, to.width, to.height, libyuv::kFilterBox) != 0) {
      return nullptr;
    }
    from = to;
  }
  // Turning the stored picture left to right mirrors the upright one only
  // while it is not on its side; otherwise whoever draws it mirrors it.
  const bool mirror = target.mirrored && (rotation == 0 || rotation == 180);
  if (mirror) {
    // Needs a buffer of its own, because `from` may already point into scaled_.
    const I420Planes to = planesIn(mirrored_, from.width, from.height);
    if (libyuv::I420Mirror(from.y, from.strideY, from.u, from.strideU, from.v, from.strideV,
                           const_cast<std::uint8_t*>(to.y), to.strideY, const_cast<std::uint8_t*>(to.u), to.strideU,
                           const_cast<std::uint8_t*>(to.v), to.strideV, to.width, to.height) != 0) {
      return nullptr;
    }
    from = to;
  }
  auto frame = std::make_shared<RgbaVideoFrame>();
  frame->width = from.width;
  frame->height = from.height;
  frame->stride = from.width * 4;
  frame->rotation = rotation;
  // The full size before cropping, so displaySize() and the reported aspect ratio do not change
  // with the target.
  frame->sourceWidth = planes.width;
  frame->sourceHeight = planes.height;
  frame->crop = crop;
  frame->mirrored = mirror;
  frame->pixels = takeBuffer(from.width, from.height);
  // libyuv names formats by their 32-bit words: "ARGB" is B, G, R, A in
  // memory, alpha 255: GTK's own premultiplied layout, which it uploads (or
  // hands to cairo) as it is.
  if (libyuv::I420ToARGB(from.y, from.strideY, from.u, from.strideU, from.v, from.strideV, frame->pixels->data(),
                         frame->stride, from.width, from.height) != 0) {
    return nullptr;
  }
  return frame;
}

// Owned jointly by the sink and the tasks it posts, so a task that runs late still has valid state
// to look at.
struct VideoFrameSink::Shared {
  platform::TaskQueue* main = nullptr;
  std::string logTag;
  LogFunction log;

  // The delivering thread's side.
  std::mutex convertMutex;
  // Used under convertMutex, like frameLogCount: the scratch buffers and the pool serve one frame
  // at a time.
  I420ToRgbaConverter converter;
  std::uint64_t frameLogCount = 0;

  std::mutex mutex;
  // The one slot between the threads, guarded by mutex like the three members after it. A newer
  // frame replaces one not yet taken.
  std::shared_ptr<RgbaVideoFrame> pending;
  VideoTarget target;
  // True from the moment a task is due until takePending() starts, so at most one is queued
  // however fast frames arrive.
  bool postPending = false;
  bool closed = false;

  // Atomic so that stats() needs no lock; each is read on its own, so the numbers may be from
  // slightly different moments.
  std::atomic<std::uint64_t> received{0}, converted{0}, dropped{0}, superseded{0}, shown{0}, allocations{0};

  // Main queue only.
  FrameHandler onFrame;
  std::function<void(double)> onAspectRatio;
  StageSize reportedSize;

  void takePending();
};

void VideoFrameSink::Shared::takePending() {
  std::shared_ptr<RgbaVideoFrame> frame;
  {
    std::lock_guard lock(mutex);
    // Cleared under the same lock that empties the slot, so a frame arriving just afterwards posts
    // a new task instead of waiting for one that has already run.
    postPending = false;
    if (closed) return;
    frame = std::move(pending);
  }
  // The slot is empty when detach() cleared it after the task was posted.
  if (!frame) return;
  ++shown;
  const StageSize size = frame->displaySize();
  // The handlers run outside the lock, so they may call setTarget() or target(). A new size is
  // reported before its frame, 720×1280 as 0.5625.
  if (size != reportedSize) {
    reportedSize = size;
    if (onAspectRatio && size.width > 0 && size.height > 0) onAspectRatio(size.width / size.height);
  }
  if (onFrame) onFrame(std::move(frame));
}

namespace {

std::string bufferKind(webrtc::VideoFrameBuffer::Type type) {
  if (type == webrtc::VideoFrameBuffer::Type::kNative) return "Native(HW)";
  // WebRTC names them "kI420", "kNV12", ...
  std::string name = webrtc::VideoFrameBufferTypeToString(type);
  if (name.size() > 1 && name[0] == 'k') name.erase(0, 1);
  return name;
}

}  // namespace

void VideoFrameSink::Receiver::OnFrame(const webrtc::VideoFrame& frame) {
  Shared& s = *shared_;
  ++s.received;
  const auto buffer = frame.video_frame_buffer();
  std::shared_ptr<RgbaVideoFrame> picture;
  VideoTarget target;
  {
    std::lock_guard lock(s.mutex);
    // Copied so that the lock is not held during the conversion; a target set meanwhile applies
    // from the next frame.
    target = s.target;
  }
  {
    std::lock_guard lock(s.convertMutex);
    if (!s.logTag.empty() && shouldLogVideoFrame(s.frameLogCount)) {
      const std::string line = s.logTag + " frame #" + std::to_string(s.frameLogCount) +
                               " buffer=" + (buffer ? bufferKind(buffer->type()) : std::string("none")) + " " +
                               std::to_string(frame.width()) + "x" + std::to_string(frame.height());
      if (s.log) {
        s.log(line);
      } else {
        nativeLog(line);
      }
    }
    // Counts dropped and unlogged frames too; as it rises after the log line, the first frame is
    // #0.
    ++s.frameLogCount;
    // Native buffers (and any other layout) come to I420 first.
    rtc::scoped_refptr<webrtc::I420BufferInterface> i420 = buffer ? buffer->ToI420() : nullptr;
    if (i420) {
      picture = s.converter.convert({i420->width(), i420->height(), i420->DataY(), i420->DataU(), i420->DataV(),
                                     i420->StrideY(), i420->StrideU(), i420->StrideV()},
                                    static_cast<int>(frame.rotation()), target);
      // Copied out here because the converter itself may only be read under convertMutex.
      s.allocations = s.converter.allocations();
    }
  }
  if (!picture) {
    ++s.dropped;
    return;
  }
  ++s.converted;
  bool post = false;
  {
    std::lock_guard lock(s.mutex);
    // The sink may have closed during the conversion; such a frame counts as converted but is
    // never shown.
    if (s.closed) return;
    if (s.pending) ++s.superseded;
    s.pending = std::move(picture);
    // exchange() returns the old value, so only the first frame since the last takePending()
    // posts. Three frames before the main queue runs give one task, two superseded and one shown.
    post = !std::exchange(s.postPending, true);
  }
  if (post) s.main->post([shared = shared_] { shared->takePending(); });
}

rtc::VideoSinkInterface<webrtc::VideoFrame>& webrtcSinkOf(VideoFrameSink& sink) { return sink.receiver(); }

VideoFrameSink::VideoFrameSink(Options options, platform::TaskQueue* main)
    : shared_(std::make_shared<Shared>()) {
  shared_->main = main ? main : &platform::mainQueue();
  shared_->logTag = std::move(options.logTag);
  shared_->log = std::move(options.log);
  receiver_ = std::make_unique<Receiver>(shared_);
}

VideoFrameSink::~VideoFrameSink() {
  // Deliveries must end before the sink closes and its receiver is destroyed; a task still queued
  // then finds closed set and returns.
  detach();
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->pending = nullptr;
}

bool VideoFrameSink::attach(const VideoTrackHandle& track) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Compares the underlying tracks, so another handle to the same track changes nothing and
  // returns false.
  if (track && track_ && track->track == track_->track) return false;
  detach();
  // Attaching null only detaches, and returns true even if nothing was attached.
  if (!track || !track->track) return true;
  track_ = track;
  track_->track->AddOrUpdateSink(receiver_.get(), rtc::VideoSinkWants());
  return true;
}

bool VideoFrameSink::attachSource(const VideoSourceHandle& source) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (source && source_ && source->source == source_->source) return false;
  // Also lets go of a track, so the sink has either a track or a source, not both.
  detach();
  if (!source || !source->source) return true;
  source_ = source;
  source_->source->AddOrUpdateSink(receiver_.get(), rtc::VideoSinkWants());
  return true;
}

void VideoFrameSink::detach() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Removal waits for a frame being delivered to this sink.
  if (track_) track_->track->RemoveSink(receiver_.get());
  if (source_) source_->source->RemoveSink(receiver_.get());
  track_ = nullptr;
  source_ = nullptr;
  std::lock_guard lock(shared_->mutex);
  // Emptied after the removal, so no late frame can refill the slot and an old picture is not
  // shown for the next track.
  shared_->pending = nullptr;
}

void VideoFrameSink::setFrameHandler(FrameHandler handler) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  shared_->onFrame = std::move(handler);
}

void VideoFrameSink::setTarget(const VideoTarget& target) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  std::lock_guard lock(shared_->mutex);
  // Applies to frames converted from now on; one already in the slot keeps its size.
  shared_->target = target;
}

VideoTarget VideoFrameSink::target() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->target;
}

void VideoFrameSink::setAspectRatioHandler(std::function<void(double)> handler) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  shared_->onAspectRatio = std::move(handler);
  // Forgetting the last size makes the next frame report its ratio to the new handler even if the
  // size is the same.
  shared_->reportedSize = {};
}

VideoFrameSink::Stats VideoFrameSink::stats() const {
  const Shared& s = *shared_;
  return {s.received.load(), s.converted.load(), s.dropped.load(), s.superseded.load(), s.shown.load(),
          s.allocations.load()};
}

}  // namespace orvik
