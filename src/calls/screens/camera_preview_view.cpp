/*
 * Camera frames go from the resolved source through the sink's frame handler into one paintable,
 * created with the feed and kept until its destructor. In the other direction, the paintable
 * reports its target and the feed hands it to the sink. Changing the session only swaps the sink's
 * source, so widgets showing the paintable need no rebinding.
 */
#include "calls/screens/camera_preview_view.h"

#include <gtk/gtk.h>

#include "calls/media/camera_source.h"
#include "calls/screens/video_paintable.h"

namespace orvik {

CameraPreviewFeed::CameraPreviewFeed(CameraSourceResolver resolver, platform::TaskQueue* main)
    : resolver_(resolver ? std::move(resolver)
                         : [](const CameraSessionHandle& session) { return session ? session->preview : nullptr; }),
      paintable_(videoPaintableNew()), sink_({.logTag = "", .log = {}}, main) {
  videoPaintableSetMirrored(paintable_, true);
  sink_.setFrameHandler([paintable = paintable_](std::shared_ptr<const RgbaVideoFrame> frame) {
    videoPaintableShowFrame(paintable, std::move(frame));
  });
  videoPaintableSetTargetHandler(paintable_, [this](const VideoTarget& target) { sink_.setTarget(target); });
}

CameraPreviewFeed::~CameraPreviewFeed() {
  // This handler captures the feed, so it goes first: a paintable still referenced elsewhere must
  // not call into a destroyed sink.
  videoPaintableSetTargetHandler(paintable_, {});
  sink_.detach();
  sink_.setFrameHandler({});
  g_object_unref(paintable_);
}

bool CameraPreviewFeed::update(const CameraSessionHandle& session, bool fill) {
  videoPaintableSetFill(paintable_, fill);
  if (session == session_) return false;
  // Remembered even when no source is found, so repeating that session returns false without
  // asking the resolver again; unbind() resets this.
  session_ = session;
  VideoSourceHandle source = session && resolver_ ? resolver_(session) : nullptr;
  if (source) {
    sink_.attachSource(source);
  } else {
    sink_.detach();
    videoPaintableClear(paintable_);
  }
  return true;
}

void CameraPreviewFeed::unbind() {
  session_ = nullptr;
  sink_.detach();
  videoPaintableClear(paintable_);
}

CameraPreviewView::CameraPreviewView(CameraPreviewFeed& feed) { videoPaintableShowIn(feed.paintable(), gobj()); }

}  // namespace orvik
