/*
 * Paints the overlays of the video call screen into a GtkSnapshot, on top of a small set of shared
 * helpers for rounded shapes, Pango text, symbolic icons and vertically centred columns. The
 * camera-off and screen-sharing placeholders measure their items first, keep them as closures and
 * let drawColumn place them, so the layouts those closures refer to have to live until that call
 * returns. Pictures come from CameraOffPictures, which hands out a texture or null at once and
 * reports a finished load through its callback, so a later draw can show it. In
 * VideoCallingStateOverlay the model observer and two animations only change state and queue a
 * draw; its snapshot_vfunc turns that state into dots and fading text.
 */
#include "calls/screens/video_overlays.h"

#include <gtkmm/snapshot.h>

#include <cmath>
#include <vector>

#include "calls/screens/call_avatar_content.h"
#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_colors.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/format_user_number.h"
#include "calls/screens/video_call_view_model.h"

namespace orvik {
namespace {

// Channels run from 0 to 1, so 8-bit values are divided by 255 at the call. The casts are needed
// because braces refuse to narrow double to GdkRGBA's float.
GdkRGBA rgba(double r, double g, double b, double a) {
  return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
}
GdkRGBA white(double a) { return rgba(1, 1, 1, a); }
const GdkRGBA kBadgeRed = rgba(229 / 255.0, 62 / 255.0, 62 / 255.0, 1);
const GdkRGBA kGold = rgba(201 / 255.0, 168 / 255.0, 76 / 255.0, 1);

graphene_rect_t grect(double x, double y, double w, double h) {
  return GRAPHENE_RECT_INIT(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
}

// The radius is capped at half the shorter side, so a caller may ask for more than fits: a 40 × 20
// box with radius 30 gets corners of 10 and becomes a capsule.
GskRoundedRect rounded(double x, double y, double w, double h, double radius) {
  GskRoundedRect r;
  graphene_rect_t bounds = grect(x, y, w, h);
  const float c = static_cast<float>(std::min(radius, std::min(w, h) / 2));
  graphene_size_t corner = GRAPHENE_SIZE_INIT(c, c);
  gsk_rounded_rect_init(&r, &bounds, &corner, &corner, &corner, &corner);
  return r;
}

// A colour node is a plain rectangle, so the rounding comes from a clip pushed around it. The push
// needs its matching pop, or everything appended later would be clipped too.
void fillRounded(GtkSnapshot* s, double x, double y, double w, double h, double radius, GdkRGBA color) {
  GskRoundedRect r = rounded(x, y, w, h, radius);
  gtk_snapshot_push_rounded_clip(s, &r);
  graphene_rect_t bounds = grect(x, y, w, h);
  gtk_snapshot_append_color(s, &color, &bounds);
  gtk_snapshot_pop(s);
}

// The border lies inside the outline, so a thicker line grows inward and the shape keeps its w × h
// box.
void strokeRounded(GtkSnapshot* s, double x, double y, double w, double h, double radius, double line, GdkRGBA color) {
  GskRoundedRect r = rounded(x, y, w, h, radius);
  const float widths[4] = {static_cast<float>(line), static_cast<float>(line), static_cast<float>(line),
                           static_cast<float>(line)};
  const GdkRGBA colors[4] = {color, color, color, color};
  gtk_snapshot_append_border(s, &r, widths, colors);
}

// Callers fill this by position as {size, weight, color, letterSpacing}, so reordering the fields
// would silently change their meaning.
struct TextStyle {
  double size;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  GdkRGBA color = white(1);
  double letterSpacing = 0;
};

// The caller owns the returned layout and has to release it with g_object_unref. Code that
// measures and code that draws the same text must pass the same size, weight and spacing, or the
// boxes will not match.
PangoLayout* makeLayout(GtkWidget* widget, const std::string& text, const TextStyle& style) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "sans");
  // An absolute size is in device units, not points, so the font resolution setting does not scale
  // it. Size 12 becomes 12 × 1024 = 12288 Pango units.
  pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
  pango_font_description_set_weight(font, style.weight);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // A new attribute spans the whole text by default, so no range is set. The list takes over the
  // attribute and the layout keeps its own reference to the list, which is why only the list is
  // released here.
  if (style.letterSpacing != 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(style.letterSpacing * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  return layout;
}

// Gives only the extent, not where the line starts inside the layout. A layout with a width set
// centres its own lines, so it must be drawn at the left edge of that width and not be centred
// again by this size.
StageSize textSize(PangoLayout* layout) {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return {double(w), double(h)};
}

// Text is appended at the current origin, hence the translation, and the save and restore keep it
// from shifting whatever is drawn next. The layouts from makeLayout carry no colour attribute, so
// `color` decides how the glyphs look.
void drawLayout(GtkSnapshot* s, PangoLayout* layout, double x, double y, GdkRGBA color) {
  gtk_snapshot_save(s);
  graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  gtk_snapshot_translate(s, &at);
  gtk_snapshot_append_layout(s, layout, &color);
  gtk_snapshot_restore(s);
}

// A column of centred items, measured first and then drawn.
struct ColumnItem {
  double height;
  // Receives only the top edge; the horizontal position is the closure's own business. It should
  // stay within `height`, since the next item is placed by that number.
  std::function<void(double top)> draw;
};

// Heights 96, 20 and 15 with spacing 8 make 147; in a rect 200 high at y 0 the items start at
// 26.5, 130.5 and 158.5. A column taller than the rect sticks out equally above and below, as
// `top` then lies above rect.y.
void drawColumn(const std::vector<ColumnItem>& items, double spacing, StageRect rect) {
  double total = 0;
  for (const auto& item : items) total += item.height;
  // There is one gap fewer than there are items. With none, the unsigned size() - 1 would wrap
  // round to a huge number.
  if (!items.empty()) total += spacing * static_cast<double>(items.size() - 1);
  double top = rect.y + (rect.height - total) / 2;
  for (const auto& item : items) {
    item.draw(top);
    top += item.height + spacing;
  }
}

// One of the call screens' symbols (CallIcon's), `size` square with its
// top-left corner at (x, y), in `color`.
void drawSymbol(GtkWidget* widget, GtkSnapshot* s, const std::string& symbol, double x, double y, double size,
                GdkRGBA color) {
  CallIcon::registerIcons();
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(widget));
  // The lookup takes whole pixels, so a size of 13.44 is looked up as 13, while the symbol is
  // still drawn at 13.44 below. The returned reference belongs to this function and is released at
  // the end.
  GtkIconPaintable* icon =
      gtk_icon_theme_lookup_icon(theme, CallIcon::iconNameFor(symbol).c_str(), nullptr, static_cast<int>(size), 1,
                                 GTK_TEXT_DIR_NONE, GTK_ICON_LOOKUP_FORCE_SYMBOLIC);
  if (!icon) return;
  graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  gtk_snapshot_save(s);
  gtk_snapshot_translate(s, &at);
  gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(icon), GDK_SNAPSHOT(s), size, size, &color, 1);
  gtk_snapshot_restore(s);
  g_object_unref(icon);
}

}  // namespace

// The gradient runs diagonally from the rect's top-left to its bottom-right corner. Both ends
// follow the rect, so a small tile shows the same range of colours as the full stage.
void snapshotStagePurple(GtkSnapshot* s, StageRect rect) {
  const GskColorStop stops[2] = {{0, rgba(26 / 255.0, 6 / 255.0, 53 / 255.0, 1)},
                                 {1, rgba(13 / 255.0, 1 / 255.0, 34 / 255.0, 1)}};
  graphene_rect_t bounds = grect(rect.x, rect.y, rect.width, rect.height);
  graphene_point_t from = GRAPHENE_POINT_INIT(static_cast<float>(rect.x), static_cast<float>(rect.y));
  graphene_point_t to =
      GRAPHENE_POINT_INIT(static_cast<float>(rect.x + rect.width), static_cast<float>(rect.y + rect.height));
  gtk_snapshot_append_linear_gradient(s, &bounds, &from, &to, stops, 2);
}

void snapshotTopVideoGradient(GtkSnapshot* s, StageSize stage) {
  const GskColorStop stops[2] = {{0, rgba(0, 0, 0, 0.65)}, {1, rgba(0, 0, 0, 0)}};
  graphene_rect_t bounds = grect(0, 0, stage.width, 110);
  graphene_point_t from = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t to = GRAPHENE_POINT_INIT(0, 110);
  gtk_snapshot_append_linear_gradient(s, &bounds, &from, &to, stops, 2);
}

void snapshotBottomVideoGradient(GtkSnapshot* s, StageSize stage) {
  const GskColorStop stops[2] = {{0, rgba(0, 0, 0, 0)}, {1, rgba(0, 0, 0, 0.7)}};
  // On a stage 720 high the strip runs from 590 to 720. Below a height of 130 `top` goes negative,
  // and the dark end still meets the stage's bottom edge.
  const double top = stage.height - 130;
  graphene_rect_t bounds = grect(0, top, stage.width, 130);
  graphene_point_t from = GRAPHENE_POINT_INIT(0, static_cast<float>(top));
  graphene_point_t to = GRAPHENE_POINT_INIT(0, static_cast<float>(stage.height));
  gtk_snapshot_append_linear_gradient(s, &bounds, &from, &to, stops, 2);
}

// Works in three steps: choose and measure the items, draw them as a column inside a clip, then
// release the layouts. The closures capture locals by reference, so they must all run before this
// function returns and must not be stored elsewhere.
void snapshotCameraOff(GtkWidget* widget, GtkSnapshot* s, StageRect rect, const CameraOffContent& content) {
  snapshotStagePurple(s, rect);
  const CameraOffLayout look = cameraOffLayout({rect.width, rect.height}, content.showsName, !content.orvikID.empty());
  // The margin is 8 on each side, so a 200 × 150 rect leaves 184 × 134. A rect narrower than 16
  // gives a negative width here, which the name's width clamp has to deal with.
  const StageRect inner{rect.x + 8, rect.y + 8, rect.width - 16, rect.height - 16};
  const double centreX = rect.x + rect.width / 2;
  const std::string shortName = shortCallName(content.name);

  std::vector<ColumnItem> items;
  const AvatarContent avatar = chooseAvatarContent(content.imageUrl, content.name, look.avatarSize, content.isSubscribed,
                                                   content.pictures ? content.pictures->defaultAvatarURL() : "");
  // Asking for a picture also starts its load the first time, so it is drawing that triggers the
  // fetch. The badge is asked for only when the party is subscribed; otherwise this draw causes no
  // load for it.
  GdkTexture* picture = avatar.pictureURL && content.pictures ? content.pictures->avatar(*avatar.pictureURL) : nullptr;
  GdkTexture* badge = content.isSubscribed && content.pictures ? content.pictures->badge() : nullptr;
  items.push_back({look.avatarSize, [&](double top) {
                     const double x = centreX - look.avatarSize / 2;
                     const double d = look.avatarSize;
                     GskRoundedRect circle = rounded(x, top, d, d, d / 2);
                     graphene_rect_t bounds = grect(x, top, d, d);
                     // The circle clips the picture or gradient and the initial. It is popped
                     // before the ring and badge, because the badge reaches outside the circle and
                     // would be cut.
                     gtk_snapshot_push_rounded_clip(s, &circle);
                     if (picture) {
                       gtk_snapshot_append_texture(s, picture, &bounds);
                     } else {
                       // Reached when there is no picture source, no address was chosen, the load
                       // is still running or it failed. The avatar is therefore never blank while
                       // waiting.
                       const AvatarGradientStops ends = avatarGradientStops(avatar.gradient);
                       const GskColorStop stops[2] = {{0, rgba(ends.from.r, ends.from.g, ends.from.b, ends.from.a)},
                                                      {1, rgba(ends.to.r, ends.to.g, ends.to.b, ends.to.a)}};
                       graphene_point_t from = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(top));
                       graphene_point_t to = GRAPHENE_POINT_INIT(static_cast<float>(x + d), static_cast<float>(top + d));
                       gtk_snapshot_append_linear_gradient(s, &bounds, &from, &to, stops, 2);
                     }
                     // A party's own picture stands alone; the default picture
                     // and the gradient carry the initial.
                     if (!picture || avatar.initialOverPicture) {
                       // The initial is centred by its measured size, horizontally on the column
                       // and vertically within the circle's diameter.
                       PangoLayout* layout = makeLayout(widget, avatar.initial, {avatar.initialPointSize, PANGO_WEIGHT_BOLD});
                       const StageSize size = textSize(layout);
                       drawLayout(s, layout, centreX - size.width / 2, top + (d - size.height) / 2, white(1));
                       g_object_unref(layout);
                     }
                     gtk_snapshot_pop(s);
                     const GdkRGBA ring = content.isSubscribed ? kGold : rgba(0, 0, 0, 0);
                     strokeRounded(s, x, top, d, d, d / 2, look.ringWidth, ring);
                     if (content.isSubscribed) {
                       const double b = look.badgeSize;
                       // The badge sits at the lower right and sticks out by 2 on both axes: with
                       // x = 0, d = 80 and b = 20 it starts at 62 and ends at 82.
                       const double bx = x + d - b + 2;
                       const double by = top + d - b + 2;
                       if (badge) {
                         graphene_rect_t badgeBounds = grect(bx, by, b, b);
                         gtk_snapshot_append_texture(s, badge, &badgeBounds);
                       } else {
                         fillRounded(s, bx, by, b, b, b / 2, kGold);
                         // The crown takes 48 % of the badge and is centred in it: a badge of 25
                         // gives a crown of 12 with 6.5 around it.
                         const double crown = b * 0.48;
                         drawSymbol(widget, s, "crown.fill", bx + (b - crown) / 2, by + (b - crown) / 2, crown, white(1));
                       }
                     }
                   }});
  // Declared outside the block because the closure refers to this variable when the column is
  // drawn, and the release at the end needs it too. The ID and camera-off layouts follow the same
  // pattern.
  PangoLayout* nameLayout = nullptr;
  if (look.showsName) {
    nameLayout = makeLayout(widget, shortName, {look.nameFontSize, PANGO_WEIGHT_BOLD});
    // Clamped because Pango reads -1 as no width at all, and without a width nothing would be
    // ellipsized.
    pango_layout_set_width(nameLayout, static_cast<int>(std::max(0.0, inner.width) * PANGO_SCALE));
    pango_layout_set_ellipsize(nameLayout, PANGO_ELLIPSIZE_END);
    const StageSize size = textSize(nameLayout);
    // The layout spans the inner width and centres its line itself.
    items.push_back({size.height, [&, size](double top) { drawLayout(s, nameLayout, inner.x, top, white(1)); }});
  }
  PangoLayout* idLayout = nullptr;
  if (look.showsIdLine) {
    idLayout = makeLayout(widget, content.orvikIdLabel + " " + formatUserNumber(content.orvikID), {12, PANGO_WEIGHT_NORMAL, white(0.45), 0.5});
    // Copied into the closure, unlike the rest: this variable goes out of scope at the end of the
    // block, before drawColumn calls the closure.
    const StageSize size = textSize(idLayout);
    items.push_back({size.height, [&, size](double top) {
                       drawLayout(s, idLayout, centreX - size.width / 2, top, white(0.45));
                     }});
  }
  const double iconSize = look.compact ? 10 : 13;
  PangoLayout* offLayout = look.showsCameraOffText ? makeLayout(widget, "Camera off", {14, PANGO_WEIGHT_NORMAL, white(0.6)}) : nullptr;
  const StageSize offSize = offLayout ? textSize(offLayout) : StageSize{};
  const double rowSpacing = look.compact ? 5 : 8;
  // Extra space above the row. It is counted in the item's height as well as added when drawing,
  // so the column stays centred.
  const double rowTop = look.compact ? 0 : 2;
  // Icon and text share one row, each centred on the taller of the two. Outside compact mode, text
  // of 70 × 17 gives a row 13 + 8 + 70 = 91 wide and an item 2 + 17 = 19 high; the icon then
  // starts 2 + (17 - 13) / 2 = 4 below `top`. Without text the icon alone is centred.
  items.push_back({rowTop + std::max(iconSize, offSize.height), [&](double top) {
                     const double rowWidth = iconSize + (offLayout ? rowSpacing + offSize.width : 0);
                     const double x = centreX - rowWidth / 2;
                     const double rowHeight = std::max(iconSize, offSize.height);
                     drawSymbol(widget, s, "video.slash.fill", x, top + rowTop + (rowHeight - iconSize) / 2, iconSize,
                                white(0.6));
                     if (offLayout) drawLayout(s, offLayout, x + iconSize + rowSpacing, top + rowTop + (rowHeight - offSize.height) / 2, white(0.6));
                   }});
  // The column is centred in the inset area but cut only at the full rect, so content that is too
  // tall may use the margin and yet never paints over neighbouring feeds.
  graphene_rect_t clip = grect(rect.x, rect.y, rect.width, rect.height);
  gtk_snapshot_push_clip(s, &clip);
  drawColumn(items, look.spacing, inner);
  gtk_snapshot_pop(s);
  // Released only now, since the closures used these layouts during drawColumn.
  if (nameLayout) g_object_unref(nameLayout);
  if (idLayout) g_object_unref(idLayout);
  if (offLayout) g_object_unref(offLayout);
}

// Built like the camera-off placeholder, but centred in the whole rect, with no inset and no clip
// of its own. The closures again refer to locals, so the text layout is released after the column
// is drawn.
void snapshotScreenSharingIndicator(GtkWidget* widget, GtkSnapshot* s, StageRect rect) {
  snapshotStagePurple(s, rect);
  const ScreenSharingIndicatorLayout look = screenSharingIndicatorLayout({rect.width, rect.height});
  const double centreX = rect.x + rect.width / 2;
  std::vector<ColumnItem> items;
  items.push_back({look.symbolSize, [&](double top) {
                     drawSymbol(widget, s, "rectangle.on.rectangle", centreX - look.symbolSize / 2, top,
                                look.symbolSize, white(1));
                   }});
  PangoLayout* text = look.showsText ? makeLayout(widget, "Sharing your screen", {13, PANGO_WEIGHT_MEDIUM, white(0.85)}) : nullptr;
  if (text) {
    const StageSize size = textSize(text);
    items.push_back({size.height, [&, size](double top) { drawLayout(s, text, centreX - size.width / 2, top, white(0.85)); }});
  }
  drawColumn(items, look.spacing, rect);
  if (text) g_object_unref(text);
}

void snapshotPiPMuteBadge(GtkWidget* widget, GtkSnapshot* s, double x, double y) {
  const double size = kPiPMuteBadgeSize;
  // A copy of the shared constant takes the lower alpha, so the video shows faintly through this
  // badge while other users of the colour keep it opaque.
  GdkRGBA red = kBadgeRed;
  red.alpha = 0.92f;
  fillRounded(s, x, y, size, size, size / 2, red);
  strokeRounded(s, x, y, size, size, size / 2, 1, white(0.25));
  // 7 + 11 + 7 adds up to kPiPMuteBadgeSize, so these numbers have to change together with it.
  drawSymbol(widget, s, "microphone.slash.fill", x + 7, y + 7, 11, white(1));
}

// The loader is held as a bare pointer and not owned, so it has to remain valid for as long as
// pictures are requested here.
CameraOffPictures::CameraOffPictures(std::string defaultAvatarURL, std::string badgeURL, CallImageLoader* images,
                                     std::function<void()> changed)
    : defaultAvatarURL_(std::move(defaultAvatarURL)),
      badgeURL_(std::move(badgeURL)),
      images_(images),
      changed_(std::move(changed)) {}

// The entry's presence, not its texture, records that a load was started. Repeated draws therefore
// do not ask again, and an address that failed is not tried a second time by this object. An empty
// address or a missing loader returns null without making an entry.
GdkTexture* CameraOffPictures::texture(const std::string& url) {
  if (url.empty() || !images_) return nullptr;
  auto [entry, added] = entries_.try_emplace(url);
  if (added) {
    // The handle lives in the entry: the load ends with this object.
    entry->second.loading = images_->load(url, [this, url](Glib::RefPtr<Gdk::Texture> loaded) {
      if (!loaded) return;  // the initial or the crown stays
      // The entry was made before the load began, so this finds it even if the loader calls back
      // at once; the return below then already sees the texture.
      entries_[url].texture = loaded;
      if (changed_) changed_();
    });
  }
  // A borrowed pointer: the entry holds the reference, so callers must not unref it.
  return entry->second.texture ? entry->second.texture->gobj() : nullptr;
}

RemoteCameraOffView::RemoteCameraOffView(CameraOffContent content) : content_(std::move(content)) {
  // Pointer events pass through to whatever lies beneath; the other widgets here do the same.
  set_can_target(false);
}

// A redraw is enough, since the widget's requested size does not depend on the content. The
// content's `pictures` pointer is borrowed and has to stay valid while the view can draw.
void RemoteCameraOffView::setContent(CameraOffContent content) {
  content_ = std::move(content);
  queue_draw();
}

// A widget draws in its own coordinates, so the rect starts at 0, 0 and not at the widget's place
// on the stage.
void RemoteCameraOffView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  snapshotCameraOff(GTK_WIDGET(gobj()), snapshot->gobj(), {0, 0, double(get_width()), double(get_height())}, content_);
}

ScreenSharingIndicatorView::ScreenSharingIndicatorView() { set_can_target(false); }

void ScreenSharingIndicatorView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  snapshotScreenSharingIndicator(GTK_WIDGET(gobj()), snapshot->gobj(), {0, 0, double(get_width()), double(get_height())});
}

PiPMuteBadge::PiPMuteBadge() { set_can_target(false); }

// The same fixed square is requested in both directions, whatever space is offered. A baseline of
// -1 tells GTK there is none.
void PiPMuteBadge::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                 int& naturalBaseline) const {
  minimum = natural = static_cast<int>(kPiPMuteBadgeSize);
  minimumBaseline = naturalBaseline = -1;
}

void PiPMuteBadge::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  snapshotPiPMuteBadge(GTK_WIDGET(gobj()), snapshot->gobj(), 0, 0);
}

RemoteMutedBadge::RemoteMutedBadge(std::string name) : text_(remoteMutedText(name)) { set_can_target(false); }

// The capsule's width follows its text, so the size has to be negotiated again; a mere redraw
// would keep the old width.
void RemoteMutedBadge::setName(std::string name) {
  text_ = remoteMutedText(name);
  queue_resize();
}

// Measures the text with the font settings that snapshot_vfunc uses, so the two must change
// together. Text of 83 × 16 asks for 24 + 11 + 6 + 83 = 124 across and 8 + 16 = 24 down. The
// offered size is ignored because the text does not wrap.
void RemoteMutedBadge::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
  PangoLayout* layout = makeLayout(const_cast<GtkWidget*>(GTK_WIDGET(gobj())), text_, {12, PANGO_WEIGHT_MEDIUM});
  const StageSize size = textSize(layout);
  g_object_unref(layout);
  // Icon 11, spacing 6, text; 12 pt either side, 4 pt above and below.
  natural = minimum = orientation == Gtk::Orientation::HORIZONTAL ? static_cast<int>(std::ceil(24 + 11 + 6 + size.width))
                                                                  : static_cast<int>(std::ceil(8 + std::max(11.0, size.height)));
  minimumBaseline = naturalBaseline = -1;
}

void RemoteMutedBadge::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkSnapshot* s = snapshot->gobj();
  const double w = get_width();
  const double h = get_height();
  // The glass backdrop (GlassBackground's tint), then the red tint over it.
  const Rgba glass = callcolors::darkGlassTint;
  fillRounded(s, 0, 0, w, h, h / 2, rgba(glass.r, glass.g, glass.b, glass.a));
  // The red is translucent, so the glass painted just before still shows through; swapping the two
  // fills would change the colour.
  GdkRGBA tint = kBadgeRed;
  tint.alpha = 0.55f;
  fillRounded(s, 0, 0, w, h, h / 2, tint);
  strokeRounded(s, 0, 0, w, h, h / 2, 1, white(0.12));
  // Uses the offsets that measure_vfunc reserved: the icon starts at 12 and the text at 12 + 11 +
  // 6 = 29. At a height of 24 the icon's top is (24 - 11) / 2 = 6.5.
  drawSymbol(GTK_WIDGET(gobj()), s, "microphone.slash.fill", 12, (h - 11) / 2, 11, white(0.9));
  PangoLayout* layout = makeLayout(GTK_WIDGET(gobj()), text_, {12, PANGO_WEIGHT_MEDIUM, white(0.85)});
  const StageSize size = textSize(layout);
  drawLayout(s, layout, 12 + 11 + 6, (h - size.height) / 2, white(0.85));
  g_object_unref(layout);
}

// Even swings run forward and odd ones backward. With seconds 2.0 and delay 0.25, t is 1.75 and
// swings 1.25; swing 1 goes back, so 1 - 0.25 = 0.75 is eased. Where two swings meet, both give
// the same input to the easing, so the dot does not jump.
StatusDotLook videoStatusDotLook(double seconds, double delay) {
  const double t = seconds - delay;
  // Holds the resting look during the delay, and also keeps negative values away from the
  // odd-or-even test below.
  if (t <= 0) return {0.7, 0.4};
  // One swing takes 1.4 s; the next one goes back.
  const double swings = t / 1.4;
  const double within = swings - std::floor(swings);
  const bool back = static_cast<long long>(std::floor(swings)) % 2 == 1;
  const double p = easeInOut(back ? 1 - within : within);
  return {0.7 + 0.4 * p, 0.4 + 0.6 * p};
}

VideoCallingStateOverlay::VideoCallingStateOverlay(VideoCallViewModel& model, std::string callingText)
    : model_(model), callingText_(std::move(callingText)) {
  set_can_target(false);
  // Set before the observer is added, so a first notification with the same text starts no fade.
  // statusChange_ begins at 1, which shows this first line at full strength.
  status_ = statusText();
  // The dots pulse from the moment the overlay is shown, each showing anew.
  dots_ = std::make_unique<FrameAnimation>(
      *this, AnimationTiming::timed(1.4, AnimationCurve::linear).repeating(AnimationRepeat::forever),
      [this](double) { queue_draw(); }, kDotFramesPerSecond);
  statusFade_ = std::make_unique<FrameAnimation>(*this, AnimationTiming::easeInOut(0.2), [this](double value) {
    statusChange_ = value;
    queue_draw();
  });
  signal_map().connect([this] { dots_->start(); });
  // Comes last because onModelChanged uses status_ and statusFade_, which have to exist by then.
  modelChanged_ = model_.addObserver([this] { onModelChanged(); });
}

// Both animations were given this widget and callbacks that capture `this`, so they are ended
// while the other members are still alive.
VideoCallingStateOverlay::~VideoCallingStateOverlay() {
  dots_.reset();
  statusFade_.reset();
}

// Only a changed status text starts the fade, but the redraw is queued every time, since the
// callee's name may have changed instead. If the text changes during a fade, the line still coming
// in becomes the previous one and the older line is dropped.
void VideoCallingStateOverlay::onModelChanged() {
  std::string status = statusText();
  if (status != status_) {
    previousStatus_ = std::move(status_);
    status_ = std::move(status);
    statusFade_->start();
  }
  queue_draw();
}

std::string VideoCallingStateOverlay::statusText() const {
  return callingStatusText(model_->timerText, callingText_);
}

void VideoCallingStateOverlay::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkSnapshot* s = snapshot->gobj();
  GtkWidget* widget = GTK_WIDGET(gobj());
  const double centreX = get_width() / 2.0;
  // With the animation stopped the time is 0, which puts all three dots in their resting look.
  const double seconds = dots_->isRunning() ? dots_->elapsed() : 0;

  PangoLayout* name = makeLayout(widget, model_->calleeName, {20, PANGO_WEIGHT_BOLD});
  // The name may wrap, so its measured height pushes the status line and dots down. The clamp
  // keeps a widget narrower than 32 from producing a negative width, which Pango would take as no
  // limit.
  pango_layout_set_width(name, static_cast<int>(std::max(0, get_width() - 32) * PANGO_SCALE));
  pango_layout_set_wrap(name, PANGO_WRAP_WORD_CHAR);
  PangoLayout* status = makeLayout(widget, statusText(), {13, PANGO_WEIGHT_NORMAL, white(0.8), 0.4});
  const StageSize nameSize = textSize(name);
  const StageSize statusSize = textSize(status);
  // One shadow under the group: black 55 %, radius 5, 1 pt down.
  const GskShadow shadow{rgba(0, 0, 0, 0.55), 0, 1, 5};
  gtk_snapshot_push_shadow(s, &shadow, 1);
  double top = 70;
  drawLayout(s, name, 16, top, white(1));  // spans the width less 16 pt each side, centred
  top += nameSize.height + 10;
  drawLayout(s, status, centreX - statusSize.width / 2, top, white(0.8 * statusChange_));
  // The two alphas add up to 0.8 throughout: at statusChange_ 0.25 the new line has 0.2 and the
  // old one 0.6. The old text is kept after the fade, and a value of 1 is what hides it. Each line
  // is centred by its own width.
  if (statusChange_ < 1 && !previousStatus_.empty()) {
    PangoLayout* previous = makeLayout(widget, previousStatus_, {13, PANGO_WEIGHT_NORMAL, white(0.8), 0.4});
    drawLayout(s, previous, centreX - textSize(previous).width / 2, top, white(0.8 * (1 - statusChange_)));
    g_object_unref(previous);
  }
  top += statusSize.height + 10;
  const double dot = 7;
  // Three dots of 7 with gaps of 6 make 33, so their centres lie at -13, 0 and +13 from the
  // middle. Each dot is scaled about its centre, so a pulse does not move its neighbours.
  const double rowWidth = 3 * dot + 2 * 6;
  for (int i = 0; i < 3; ++i) {
    const StatusDotLook look = videoStatusDotLook(seconds, i * 0.25);
    const double size = dot * look.scale;
    const double cx = centreX - rowWidth / 2 + i * (dot + 6) + dot / 2;
    const double cy = top + dot / 2;
    // The pulse's opacity multiplies a base of 0.45, so the dots range from 0.18 at rest to 0.45
    // at the peak.
    fillRounded(s, cx - size / 2, cy - size / 2, size, size, size / 2, white(0.45 * look.opacity));
  }
  gtk_snapshot_pop(s);
  g_object_unref(name);
  g_object_unref(status);
}

}  // namespace orvik
