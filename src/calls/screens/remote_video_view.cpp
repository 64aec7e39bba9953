/*
 * Wires a frame sink and a paintable together in both directions: frames go from the sink to the
 * paintable, and the paintable's target goes back to the sink. The constructor installs these
 * callbacks, and the destructor removes them before it gives up the feed's reference.
 */
#include "calls/screens/remote_video_view.h"

#include <gtk/gtk.h>

#include "calls/screens/video_paintable.h"

namespace orvik {

RemoteVideoFeed::RemoteVideoFeed(VideoFrameSink::Options options, platform::TaskQueue* main)
    : paintable_(videoPaintableNew()), sink_(std::move(options), main) {
  // The sink lives no longer than the feed, and the paintable as long.
  sink_.setFrameHandler([paintable = paintable_](std::shared_ptr<const RgbaVideoFrame> frame) {
    videoPaintableShowFrame(paintable, std::move(frame));
  });
  sink_.setAspectRatioHandler([this](double ratio) {
    if (onAspectRatioChange_) onAspectRatioChange_(ratio);
  });
  videoPaintableSetTargetHandler(paintable_, [this](const VideoTarget& target) { sink_.setTarget(target); });
}

RemoteVideoFeed::~RemoteVideoFeed() {
  // This handler captures the feed, and a view's reference can keep the paintable alive after it,
  // so the handler has to be emptied first.
  videoPaintableSetTargetHandler(paintable_, {});
  sink_.detach();
  sink_.setFrameHandler({});
  sink_.setAspectRatioHandler({});
  g_object_unref(paintable_);
}

bool RemoteVideoFeed::attach(const VideoTrackHandle& track) {
  if (!track) {
    detach();
    return true;
  }
  return sink_.attach(track);
}

void RemoteVideoFeed::detach() {
  // With no track attached, the paintable is left as it is.
  if (!sink_.isAttached()) return;
  sink_.detach();
  videoPaintableClear(paintable_);
}

void RemoteVideoFeed::setFill(bool fill) { videoPaintableSetFill(paintable_, fill); }

void RemoteVideoFeed::setOnAspectRatioChange(std::function<void(double)> callback) {
  onAspectRatioChange_ = std::move(callback);
}

RemoteVideoView::RemoteVideoView(RemoteVideoFeed& feed) { videoPaintableShowIn(feed.paintable(), gobj()); }

}  // namespace orvik
