/*
 * Draws a connected call's two feeds as one GTK widget and turns presses on the tile into swaps
 * and moves. Model changes run through modelChanged, which applies the sharing swap, and
 * refreshFeeds, which ties the frame sinks to their tracks while the widget is mapped. New
 * pictures come back through pictureChanged, which asks for a redraw now or lets the tile's
 * picture wait. Drawing and hit testing both take the tile's place from tileTarget, so a press
 * meets the tile where it is drawn, even in mid-animation. The destructor must undo the tick, the
 * timeout and the signal handlers, since each of them holds a bare pointer to the stage.
 */
#include "calls/screens/connected_video_stage.h"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include "calls/screens/video_overlays.h"
#include "calls/screens/video_paintable.h"

namespace orvik {
namespace {

graphene_rect_t grect(const StageRect& r) {
  return GRAPHENE_RECT_INIT(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                            static_cast<float>(r.height));
}

// Gives all four corners the same radius. The result serves as the shadow's outline, the picture's
// clip and the border's path, so the three line up.
GskRoundedRect roundedRect(const StageRect& r, double radius) {
  GskRoundedRect rounded;
  graphene_rect_t bounds = grect(r);
  graphene_size_t corner = GRAPHENE_SIZE_INIT(static_cast<float>(radius), static_cast<float>(radius));
  gsk_rounded_rect_init(&rounded, &bounds, &corner, &corner, &corner, &corner);
  return rounded;
}

// Blends position and size separately: t = 0 gives a, t = 1 gives b. A tile going from 240 to 192
// wide is 240 + (192 - 240) * 0.5 = 216 wide at t = 0.5.
StageRect lerp(const StageRect& a, const StageRect& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width + (b.width - a.width) * t,
          a.height + (b.height - a.height) * t};
}

}  // namespace

// pictures_ reads its settings from options_, not from the moved-from `feeds`. That relies on
// options_ being declared before pictures_, as members are built in the order of declaration.
ConnectedVideoStage::ConnectedVideoStage(VideoCallViewModel& model, bool controlsVisible, Feeds feeds)
    : model_(model),
      options_(std::move(feeds)),
      pictures_(options_.defaultAvatarURL, options_.subscriberBadgeURL, options_.images, [this] { queue_draw(); }),
      controlsVisible_(controlsVisible),
      seen_(model.fields()),
      remote_(std::make_unique<RemoteVideoFeed>()),
      localScreen_(std::make_unique<RemoteVideoFeed>()),
      camera_(std::make_unique<CameraPreviewFeed>(options_.cameraSource)) {
  // The tile can be dragged partly out of the stage; what hangs over is cut at the edge instead of
  // being painted over the neighbouring widgets.
  set_overflow(Gtk::Overflow::HIDDEN);
  remote_->setOnAspectRatioChange([this](double ratio) {
    remoteAspectRatio_ = ratio;
    queue_draw();
  });
  localScreen_->setOnAspectRatioChange([this](double ratio) {
    localScreenAspectRatio_ = ratio;
    queue_draw();
  });
  for (GdkPaintable* paintable : {remote_->paintable(), localScreen_->paintable(), camera_->paintable()}) {
    // The handler gets the stage as a bare pointer and holds no reference to it, so the destructor
    // has to disconnect it from the same three paintables.
    g_signal_connect(paintable, "invalidate-contents", G_CALLBACK(+[](GdkPaintable* changed, gpointer stage) {
      static_cast<ConnectedVideoStage*>(stage)->pictureChanged(changed);
    }), this);
    videoPaintableFollowWidget(paintable, GTK_WIDGET(gobj()));
  }

  gesture_ = Gtk::GestureDrag::create();
  // A press on the tile is the tile's: claimed, so that the view's click on
  // the picture (which shows or hides the controls, and with them moves the
  // tile) does not take it as well.
  gesture_->signal_drag_begin().connect([this](double x, double y) {
    gesture_->set_state(pressAt(x, y) ? Gtk::EventSequenceState::CLAIMED : Gtk::EventSequenceState::DENIED);
  });
  gesture_->signal_drag_update().connect([this](double dx, double dy) { dragBy(dx, dy); });
  gesture_->signal_drag_end().connect([this](double dx, double dy) { release(dx, dy); });
  add_controller(gesture_);

  modelChanged_ = model_.addObserver([this] { modelChanged(); });
  signal_map().connect(sigc::mem_fun(*this, &ConnectedVideoStage::refreshFeeds));
  signal_unmap().connect(sigc::mem_fun(*this, &ConnectedVideoStage::refreshFeeds));
  // The stage is not mapped yet, so this call takes the detaching branch; the feeds attach when
  // the map signal comes.
  refreshFeeds();
}

ConnectedVideoStage::~ConnectedVideoStage() {
  // Let go of by GTK, the widget is gone already and its ticks with it.
  if (tick_ && gobj()) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
  // Unlike the tick, the timeout belongs to the main loop and not to the widget, so it is removed
  // whether or not the widget still exists.
  if (tileWait_) g_source_remove(tileWait_);
  for (GdkPaintable* paintable : {remote_->paintable(), localScreen_->paintable(), camera_->paintable()}) {
    // A paintable can outlive its feed when someone else holds a reference, and clearing a feed
    // may change its picture. Disconnecting before the resets keeps such a signal from reaching a
    // half-destroyed stage.
    g_signal_handlers_disconnect_by_data(paintable, this);
  }
  // The feeds detach from their tracks before anything else goes.
  remote_.reset();
  localScreen_.reset();
  camera_.reset();
}

// Compares the fields with the last ones seen to find a share that started or stopped. `now` is a
// copy because setting isSwapped below changes the model's own fields.
void ConnectedVideoStage::modelChanged() {
  const VideoCallFields now = model_.fields();
  const std::optional<bool> swap = swapForSharingChange(seen_, now);
  // Must come before the set below: that set notifies this observer again, and with the old fields
  // still in seen_ the same sharing change would be found a second time.
  seen_ = now;
  if (swap) model_.set(&VideoCallFields::isSwapped, *swap);
  refreshFeeds();
  queue_draw();
}

// Brings the three feeds in line with the model. It runs on every model change as well as on map
// and unmap, so attach, detach and unbind are often repeated with nothing new to do.
void ConnectedVideoStage::refreshFeeds() {
  const VideoCallFields& f = model_.fields();
  // A stage off screen takes no frames: its feeds leave their tracks.
  if (!get_mapped()) {
    remote_->detach();
    localScreen_->detach();
    camera_->unbind();
    return;
  }
  if (remoteFeedContent(f, model_.remoteVideoTrack() != nullptr) == RemoteFeedContent::video) {
    remote_->attach(model_.remoteVideoTrack());
    remote_->setFill(remoteFeedFills(f));
  } else {
    remote_->detach();
  }
  // Each case lets go of the source it does not use, so the screen feed and the camera do not both
  // take frames. A shared screen is fitted whole, with bars where the shape differs, while the
  // camera is cropped to fill.
  switch (localFeedContent(f, model_.localScreenTrack() != nullptr)) {
    case LocalFeedContent::screenTrack:
      localScreen_->attach(model_.localScreenTrack());
      localScreen_->setFill(false);
      camera_->unbind();
      break;
    case LocalFeedContent::camera:
      localScreen_->detach();
      camera_->update(f.cameraSession, /*fill=*/true);
      break;
    case LocalFeedContent::screenIndicator:
    case LocalFeedContent::cameraOff:
      localScreen_->detach();
      camera_->unbind();
      break;
  }
}

// Makes the same content choice as snapshotFeed, so a feed that is drawn as a placeholder or plain
// black gives null here. pictureChanged reads null as "no redraws to ride on".
GdkPaintable* ConnectedVideoStage::fullFeedPicture() const {
  const VideoCallFields& f = model_.fields();
  if (!f.isSwapped) {
    const bool video = remoteFeedContent(f, model_.remoteVideoTrack() != nullptr) == RemoteFeedContent::video;
    return video ? remote_->paintable() : nullptr;
  }
  switch (localFeedContent(f, model_.localScreenTrack() != nullptr)) {
    case LocalFeedContent::screenTrack: return localScreen_->paintable();
    case LocalFeedContent::camera: return camera_->paintable();
    case LocalFeedContent::screenIndicator:
    case LocalFeedContent::cameraOff: return nullptr;
  }
  return nullptr;
}

// Each redraw of the stage draws all of it: the pictures are not told apart
// from one draw to the next. Two feeds whose pictures arrive out of step
// would redraw it once for each, so the tile's new picture waits for the
// full feed's next one (and every draw shows the tile's latest), as long as
// the full feed keeps to a picture every kTileWaitMs.
void ConnectedVideoStage::pictureChanged(GdkPaintable* paintable) {
  GdkPaintable* full = fullFeedPicture();
  // With no moving picture behind it, the tile has nothing to wait for and is drawn at once.
  if (!full || paintable == full) {
    queue_draw();
    return;
  }
  // A wait already running is not restarted, so the delay counts from the first undrawn tile
  // picture. If one comes at 0 ms and another at 40 ms, the stage is redrawn by 70 ms at the
  // latest request, showing the newer one.
  if (tileWait_) return;
  tileWait_ = g_timeout_add(kTileWaitMs, +[](gpointer data) -> gboolean {
    auto* stage = static_cast<ConnectedVideoStage*>(data);
    // Returning G_SOURCE_REMOVE ends the source, so its id is cleared first; otherwise the next
    // draw or the destructor would remove a source that is gone.
    stage->tileWait_ = 0;
    stage->queue_draw();
    return G_SOURCE_REMOVE;
  }, this);
}

double ConnectedVideoStage::tileProgress() const {
  // Zero means that no change is in flight, and the tile rests at its target.
  if (tileChangeStart_ == 0) return 1;
  const double seconds = double(g_get_monotonic_time() - tileChangeStart_) / G_USEC_PER_SEC;
  // The eased share of the change by the clock, not by frames drawn: 0.1 s into a 0.4 s change
  // gives easeInOut(0.25), however many frames were missed.
  return easeInOut(seconds / kTileResizeSeconds);
}

void ConnectedVideoStage::setControlsVisible(bool visible) {
  if (visible == controlsVisible_) return;
  controlsVisible_ = visible;
  // A change made while another is running restarts the clock and keeps the tick callback that is
  // already there.
  tileChangeStart_ = g_get_monotonic_time();
  if (!tick_) {
    tick_ = gtk_widget_add_tick_callback(
        GTK_WIDGET(gobj()),
        [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
          auto* stage = static_cast<ConnectedVideoStage*>(data);
          // The draw is queued before the end is tested, so the last tick also gets a draw, with
          // the tile at its final place.
          gtk_widget_queue_draw(widget);
          if (stage->tileProgress() < 1) return G_SOURCE_CONTINUE;
          stage->tileChangeStart_ = 0;
          stage->tick_ = 0;
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  queue_draw();
}

// Works out the tile's frame for both control states, each with the drag offset for that state,
// and blends them. controlsVisible_ already holds the new state, so its opposite is where the tile
// comes from.
StageRect ConnectedVideoStage::tileTarget() const {
  const StageSize stage = stageSize();
  const StageRect to = tileFrame(stage, drag_.currentOffset(stage, controlsVisible_), controlsVisible_);
  const double t = tileProgress();
  if (t >= 1) return to;
  const StageRect from = tileFrame(stage, drag_.currentOffset(stage, !controlsVisible_), !controlsVisible_);
  return lerp(from, to, t);
}

// Starts a drag if the tile takes hits and lies under the point. The answer decides whether the
// gesture claims the press or leaves it to the view behind.
bool ConnectedVideoStage::pressAt(double x, double y) {
  if (!tileVisibility(model_.fields()).targetTakesHits || !tileTarget().contains(x, y)) return false;
  pressed_ = true;
  drag_.begin();
  return true;
}

// dx and dy count from the press, not from the last move. An update of (-150, -100) followed by a
// release at (-300, -200) moves the tile by (-300, -200) in all, from (604, 425) to (304, 225).
void ConnectedVideoStage::dragBy(double dx, double dy) {
  if (!pressed_) return;
  drag_.update({dx, dy});
  queue_draw();
}

void ConnectedVideoStage::release(double dx, double dy) {
  if (!pressed_) return;
  pressed_ = false;
  // TileDrag tells a click from a drag: a release at (2, 2) swaps the feeds, one at (-300, -200)
  // just moves the tile. The set notifies modelChanged, which refreshes the feeds.
  if (drag_.end({dx, dy}, stageSize(), controlsVisible_) == TileDrag::Outcome::click) {
    model_.set(&VideoCallFields::isSwapped, !model_->isSwapped);
  }
  queue_draw();
}

void ConnectedVideoStage::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                        int& minimumBaseline, int& naturalBaseline) const {
  // No minimum, so the stage does not hold the window open; 860 × 640 is the size it asks for when
  // there is room. A baseline of -1 means it has none.
  minimum = 0;
  natural = orientation == Gtk::Orientation::HORIZONTAL ? 860 : 640;
  minimumBaseline = naturalBaseline = -1;
}

// Draws one feed in its current slot, from back to front: shadow, clipped picture or placeholder,
// border, mute badge. The push and the pop of the clip must stay paired on every path between
// them.
void ConnectedVideoStage::snapshotFeed(GtkSnapshot* s, StageLayer layer) {
  const VideoCallFields& f = model_.fields();
  const bool remote = layer == StageLayer::remoteFeed;
  const bool isFull = remote ? !f.isSwapped : f.isSwapped;
  const StageSize stage = stageSize();
  const std::optional<double> ratio = remote ? remoteSlotAspectRatio(f, remoteAspectRatio_)
                                             : localSlotAspectRatio(f, localScreenAspectRatio_);
  const StageRect rect = isFull ? feedSlotFrame(true, stage, {}, ratio, controlsVisible_) : tileTarget();
  const FeedSlotStyle style = feedSlotStyle(isFull, remote ? f.remoteMuted : f.isMuted);
  const double opacity = remote ? 1.0 : tileVisibility(f).localFeedOpacity;
  // Leaves before the shadow, so a hidden local feed leaves no border or badge behind either.
  if (opacity <= 0) return;

  const GskRoundedRect clip = roundedRect(rect, style.cornerRadius);
  // Appended before the clip is pushed, because the shadow spreads beyond the rounded outline and
  // would be cut away inside it.
  if (style.shadowOpacity > 0) {
    const GdkRGBA shadow{0, 0, 0, static_cast<float>(style.shadowOpacity)};
    (remote ? remoteShadow_ : localShadow_).append(s, GTK_WIDGET(gobj()), clip, shadow, 0, 12, 20);
  }
  gtk_snapshot_push_rounded_clip(s, &clip);
  const graphene_rect_t bounds = grect(rect);
  auto drawPaintable = [&](GdkPaintable* paintable) {
    const GdkRGBA black{0, 0, 0, 1};
    // Black goes under the picture and shows as bars wherever a fitted picture does not cover the
    // slot.
    gtk_snapshot_append_color(s, &black, &bounds);
    gtk_snapshot_save(s);
    graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(rect.x), static_cast<float>(rect.y));
    // A paintable draws from the origin, so the origin is moved to the slot's corner; save and
    // restore keep that shift from the border and badge drawn later.
    gtk_snapshot_translate(s, &at);
    gdk_paintable_snapshot(paintable, s, rect.width, rect.height);
    gtk_snapshot_restore(s);
  };
  GtkWidget* widget = GTK_WIDGET(gobj());
  if (remote) {
    switch (remoteFeedContent(f, model_.remoteVideoTrack() != nullptr)) {
      case RemoteFeedContent::cameraOff:
        snapshotCameraOff(widget, s, rect,
                          {f.calleeName, f.calleeOrvikID, f.imageUrl, f.isSubscribed, true, options_.orvikIdLabel, &pictures_});
        break;
      case RemoteFeedContent::video: drawPaintable(remote_->paintable()); break;
      case RemoteFeedContent::black: {
        const GdkRGBA black{0, 0, 0, 1};
        gtk_snapshot_append_color(s, &black, &bounds);
        break;
      }
    }
  } else {
    switch (localFeedContent(f, model_.localScreenTrack() != nullptr)) {
      case LocalFeedContent::screenTrack: drawPaintable(localScreen_->paintable()); break;
      case LocalFeedContent::screenIndicator: snapshotScreenSharingIndicator(widget, s, rect); break;
      case LocalFeedContent::camera: drawPaintable(camera_->paintable()); break;
      case LocalFeedContent::cameraOff:
        snapshotCameraOff(widget, s, rect, {f.localName, "", f.localImageUrl, false, false, options_.orvikIdLabel, &pictures_});
        break;
    }
  }
  gtk_snapshot_pop(s);
  // Comes after the pop, so the edge lies on top of the picture and follows the same outline.
  if (style.borderOpacity > 0) {
    const float width[4] = {2, 2, 2, 2};
    const GdkRGBA edge{1, 1, 1, static_cast<float>(style.borderOpacity)};
    const GdkRGBA colors[4] = {edge, edge, edge, edge};
    gtk_snapshot_append_border(s, &clip, width, colors);
  }
  if (style.showsMuteBadge) {
    // Sits 8 in from the tile's left and bottom edges: for a tile at (604, 425) of 240 × 135, the
    // badge starts at x = 612 and ends at y = 425 + 135 - 8 = 552.
    snapshotPiPMuteBadge(widget, s, rect.x + 8, rect.y + rect.height - 8 - kPiPMuteBadgeSize);
  }
}

void ConnectedVideoStage::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  // This draw shows the tile's latest picture.
  if (tileWait_) {
    // Whatever caused this draw, the waiting picture goes out with it; leaving the timeout in
    // place would redraw the whole stage again for nothing.
    g_source_remove(tileWait_);
    tileWait_ = 0;
  }
  GtkSnapshot* s = snapshot->gobj();
  const StageSize stage = stageSize();
  const GdkRGBA black{0, 0, 0, 1};
  const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(stage.width), static_cast<float>(stage.height));
  gtk_snapshot_append_color(s, &black, &all);
  // Later layers cover earlier ones, so the order depends on which feed is the large one.
  for (StageLayer layer : stageDrawOrder(model_->isSwapped)) {
    switch (layer) {
      case StageLayer::remoteFeed:
      case StageLayer::localFeed: snapshotFeed(s, layer); break;
      case StageLayer::topGradient: snapshotTopVideoGradient(s, stage); break;
      case StageLayer::bottomGradient: snapshotBottomVideoGradient(s, stage); break;
      case StageLayer::tileTarget: break;  // takes clicks, draws nothing
    }
  }
}

}  // namespace orvik
