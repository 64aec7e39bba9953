#include "viewers/rich_text/view/rich_text_view.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sigc++/adaptors/track_obj.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>
#include <utility>

#include "core/file_security.h"
#include "platform/clipboard_content.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "viewers/rich_text/view/mark_fonts.h"
#include "viewers/rich_text/view/bounded_lines.h"
#include "viewers/rich_text/view/cell_ink.h"
#include "platform/process_memory.h"
#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/view/rich_text_copy.h"
#include "viewers/rich_text/view/rich_text_links.h"
#include "viewers/rich_text/view/rich_text_tables.h"

namespace orvik::richtext {
namespace {

constexpr double kMaxLengthPoints = 2000;
// No word is wider than this (ten inches): a run without a break that is
// may break inside, so that its column stays within a page's scrolling.
constexpr double kLongestWordPoints = 720;
double sane(double points);

// ---- Pictures ----------------------------------------------------------

// A decoded picture shown at its size in points times the text scale: the
// text view asks for its size again whenever the scale changes it.
struct OrvikScaledPicture {
  GObject parent;
  GdkTexture* texture;
  double width;  // pixels at scale 1
  double height;
  double scale;
  Picture::Crop crop;  // what of the texture is cut off, by side
};
struct OrvikScaledPictureClass {
  GObjectClass parent;
};

GType orvik_scaled_picture_get_type();
void orvik_scaled_picture_paintable_init(GdkPaintableInterface* iface);
G_DEFINE_TYPE_WITH_CODE(OrvikScaledPicture, orvik_scaled_picture, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, orvik_scaled_picture_paintable_init))

void orvik_scaled_picture_init(OrvikScaledPicture* self) { self->scale = 1; }

void orvik_scaled_picture_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(object);
  if (self->texture) g_object_unref(self->texture);
  G_OBJECT_CLASS(orvik_scaled_picture_parent_class)->finalize(object);
}

void orvik_scaled_picture_class_init(OrvikScaledPictureClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvik_scaled_picture_finalize;
}

int scaledWidth(GdkPaintable* paintable) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable);
  return std::max(1, int(std::lround(self->width * self->scale)));
}

int scaledHeight(GdkPaintable* paintable) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable);
  return std::max(1, int(std::lround(self->height * self->scale)));
}

void scaledSnapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable);
  const Picture::Crop& crop = self->crop;
  if (crop == Picture::Crop{}) {
    gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, width, height);
    return;
  }
  // The whole picture drawn so that the part kept fills the shown size,
  // and only that part seen.
  const double wholeWidth = width / (1 - crop.left - crop.right), wholeHeight = height / (1 - crop.top - crop.bottom);
  const graphene_rect_t shown = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  gtk_snapshot_push_clip(snapshot, &shown);
  gtk_snapshot_save(snapshot);
  const graphene_point_t offset = GRAPHENE_POINT_INIT(float(-crop.left * wholeWidth), float(-crop.top * wholeHeight));
  gtk_snapshot_translate(snapshot, &offset);
  gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, wholeWidth, wholeHeight);
  gtk_snapshot_restore(snapshot);
  gtk_snapshot_pop(snapshot);
}

void orvik_scaled_picture_paintable_init(GdkPaintableInterface* iface) {
  iface->snapshot = scaledSnapshot;
  iface->get_intrinsic_width = scaledWidth;
  iface->get_intrinsic_height = scaledHeight;
}

// The file's crop where it leaves something of the picture, else none.
Picture::Crop sensibleCrop(const Picture::Crop& crop) {
  for (const double side : {crop.left, crop.top, crop.right, crop.bottom}) {
    if (!std::isfinite(side) || side < 0 || side > 1) return {};
  }
  return crop.left + crop.right < 0.99 && crop.top + crop.bottom < 0.99 ? crop : Picture::Crop{};
}

Glib::RefPtr<Gdk::Paintable> scaledPicture(GdkTexture* texture, double widthPoints, double heightPoints, double scale,
                                           const Picture::Crop& crop) {
  auto* self = static_cast<OrvikScaledPicture*>(g_object_new(orvik_scaled_picture_get_type(), nullptr));
  self->crop = sensibleCrop(crop);
  self->texture = GDK_TEXTURE(g_object_ref(texture));
  self->width = widthPoints * kPixelsPerPoint;
  self->height = heightPoints * kPixelsPerPoint;
  self->scale = scale;
  return Glib::wrap(GDK_PAINTABLE(self));
}

void setPictureScale(const Glib::RefPtr<Gdk::Paintable>& paintable, double scale) {
  auto* self = reinterpret_cast<OrvikScaledPicture*>(paintable->gobj());
  if (self->scale == scale) return;
  self->scale = scale;
  gdk_paintable_invalidate_size(paintable->gobj());
}

PictureType pictureType(PictureFormat format) {
  switch (format) {
    case PictureFormat::png:
      return PictureType::png;
    case PictureFormat::jpeg:
      return PictureType::jpeg;
    case PictureFormat::gif:
      return PictureType::gif;
    case PictureFormat::bmp:
      return PictureType::bmp;
  }
  return PictureType::png;
}

// The size a picture of `width` × `height` pixels shows at, in points at
// scale 1: as the file gives it, or the picture's own at 96 dots an inch;
// either side alone keeps the picture's proportions; never wider than a
// letter page's text.
std::pair<double, double> shownPoints(const Picture& picture, int fileWidth, int fileHeight) {
  double shownWidth = std::max(0.0, sane(picture.widthPoints));
  double shownHeight = std::max(0.0, sane(picture.heightPoints));
  // Of the part the file's crop keeps.
  const Picture::Crop crop = sensibleCrop(picture.crop);
  const double keptWidth = 1 - crop.left - crop.right, keptHeight = 1 - crop.top - crop.bottom;
  const double width = std::max(1.0, fileWidth * keptWidth), height = std::max(1.0, fileHeight * keptHeight);
  if (shownWidth <= 0 && shownHeight <= 0) {
    shownWidth = width / kPixelsPerPoint;
    shownHeight = height / kPixelsPerPoint;
  } else if (shownWidth <= 0) {
    shownWidth = shownHeight * width / height;
  } else if (shownHeight <= 0) {
    shownHeight = shownWidth * height / width;
  }
  if (shownWidth > kMaxPictureWidthPoints) {
    shownHeight *= kMaxPictureWidthPoints / shownWidth;
    shownWidth = kMaxPictureWidthPoints;
  }
  return {shownWidth, shownHeight};
}

// The pixels a picture is decoded at: what it covers on this screen at
// scale 1, never larger than the file's own pixels nor than the bound.
std::pair<int, int> decodedPixels(std::pair<double, double> shown, int width, int height, int deviceScale) {
  double pixelsWide = std::min<double>(width, shown.first * kPixelsPerPoint * deviceScale);
  double pixelsHigh = std::min<double>(height, shown.second * kPixelsPerPoint * deviceScale);
  if (pixelsWide * pixelsHigh > kMaxPicturePixels) {
    const double shrink = std::sqrt(kMaxPicturePixels / (pixelsWide * pixelsHigh));
    pixelsWide *= shrink;
    pixelsHigh *= shrink;
  }
  return {std::max(1, int(pixelsWide)), std::max(1, int(pixelsHigh))};
}

// One document's picture work: what it may still cost, and the pictures
// decoded so far by their bytes, so that a picture drawn many times (the
// same bytes, shared or repeated) is decoded once.
struct PictureJob {
  const PictureWork& work;
  DecodedPictures& decoded;
  struct Known {
    std::shared_ptr<GdkTexture> texture;  // none: it could not be decoded, or was past a bound
    int width = 0;  // the file's pixels
    int height = 0;
  };
  std::unordered_map<std::string_view, Known> known;
};

std::atomic<std::size_t> decodesStarted{0};

void decodeInto(PictureJob& job, const Picture& picture) {
  DecodedPictures& decoded = job.decoded;
  if (decoded.pictures.count(&picture)) return;
  if (job.work.cancelled && job.work.cancelled->load()) {
    decoded.cancelled = true;
    return;
  }
  DecodedPictures::Entry& entry = decoded.pictures[&picture];
  if (!picture.bytes || picture.bytes->empty()) return;
  const std::string_view bytes(*picture.bytes);
  auto found = job.known.find(bytes);
  if (found == job.known.end()) {
    const int deviceScale = std::max(1, job.work.deviceScale);
    PictureLimits limits;
    limits.maxHeldPixels = kMaxHeldPicturePixels;
    limits.maxWorkPixels = std::max(0.0, job.work.workPixels - decoded.workPixels);
    limits.cancelled = job.work.cancelled.get();
    ++decodesStarted;
    const DecodedPicture result = decodePicture(
        bytes, pictureType(picture.format),
        [&picture, deviceScale](int width, int height) {
          // The whole picture, of which the crop keeps the part shown.
          auto shown = shownPoints(picture, width, height);
          const Picture::Crop crop = sensibleCrop(picture.crop);
          shown.first /= 1 - crop.left - crop.right;
          shown.second /= 1 - crop.top - crop.bottom;
          return decodedPixels(shown, width, height, deviceScale);
        },
        limits);
    if (result.outcome == DecodedPicture::Outcome::cancelled) {
      decoded.cancelled = true;
      return;
    }
    decoded.workPixels += result.workPixels;
    decoded.largestHeldPixels = std::max(decoded.largestHeldPixels, result.heldPixels);
    if (result.heldPixels > 0) ++decoded.decodes;
    PictureJob::Known known{nullptr, result.fileWidth, result.fileHeight};
    if (result.pixbuf) {
      const std::size_t kept = std::size_t(gdk_pixbuf_get_width(result.pixbuf.get())) *
                               std::size_t(gdk_pixbuf_get_height(result.pixbuf.get())) * 4;
      if (decoded.bytes + kept <= kDecodedPictureBytes) {
        decoded.bytes += kept;
        known.texture.reset(gdk_texture_new_for_pixbuf(result.pixbuf.get()), [](GdkTexture* t) { g_object_unref(t); });
      }
    }
    found = job.known.emplace(bytes, std::move(known)).first;
  }
  const PictureJob::Known& known = found->second;
  if (!known.texture || known.width <= 0 || known.height <= 0) return;
  const auto shown = shownPoints(picture, known.width, known.height);
  entry.texture = known.texture;
  entry.widthPoints = shown.first;
  entry.heightPoints = shown.second;
}

void decodeBlocks(PictureJob& job, const std::vector<Block>& blocks) {
  for (const auto& block : blocks) {
    if (job.decoded.cancelled) return;
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      for (const auto& item : paragraph->content) {
        if (const auto* picture = std::get_if<Picture>(&item)) decodeInto(job, *picture);
      }
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) decodeBlocks(job, cell.blocks);
      }
    }
  }
}

// ---- Tables ------------------------------------------------------------

Gdk::RGBA rgba(const Color& color, double alpha = 1) {
  Gdk::RGBA result;
  result.set_rgba(color.red / 255.0, color.green / 255.0, color.blue / 255.0, alpha);
  return result;
}

std::string hex(const Color& color) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", color.red, color.green, color.blue);
  return text;
}

void drawRule(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Border& border, float x, float y, float length,
              float thickness, bool across);

std::size_t cellDrawsCount = 0;

// A table of the page. It draws only the cells within a screen of what the
// window shows: GTK draws every child of a widget, and a step of scale
// changes each cell's look, so a long table would draw its thousands of
// cells, nearly all of them out of sight, in the step's frame. The page
// draws its shown tables again as it scrolls (RichTextView::onViewMoved):
// a cell coming near is drawn then, and GTK keeps what it drew.
class PageTableGrid final : public Gtk::Grid {
 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    // What the window shows of the page (which a page wider than the
    // window scrolls sideways within), and a screen each way besides, drawn
    // before scrolling reaches it.
    const auto shown = shownArea(*this);
    for (auto* child = get_first_child(); child; child = child->get_next_sibling()) {
      if (!shown || withinAScreen(child->get_allocation(), *shown)) snapshot_child(*child, snapshot);
    }
  }
};

// A table cell: its shading behind its text and its borders around it, in
// their styles. Its text lies across it, or turned a quarter to read up or
// down the cell, laid out on one line a paragraph as long as it is.
class CellBox final : public Gtk::Widget {
 public:
  explicit CellBox(const TableCell& cell)
      : shading_(cell.shading), borders_{cell.top, cell.bottom, cell.left, cell.right}, flow_(cell.flow) {
    // GTK wants a widget's children gone when it is disposed, before the
    // wrapper's destructor runs.
    signal_destroy().connect([this] { letGo(); });
  }
  ~CellBox() override { letGo(); }
  void setChild(Gtk::Widget& child) {
    child_ = &child;
    child.set_parent(*this);
  }
  void letGo() {
    if (child_) child_->unparent();
    child_ = nullptr;
  }
  // The height of the row it lies in, as the file gives it in points: a
  // minimum, or with `exact` its height whatever its text (the text past it
  // cut off, as word processors cut it).
  void setRowHeight(double points, bool exact) {
    rowPoints_ = std::isfinite(points) ? std::clamp(points, 0.0, 1584.0) : 0;
    exactRow_ = exact && rowPoints_ > 0;
    if (exactRow_) set_overflow(Gtk::Overflow::HIDDEN);
  }
  void setScale(double scale) {
    const int row = int(std::lround(rowPoints_ * kPixelsPerPoint * scale));
    if (row == rowPixels_) return;
    rowPixels_ = row;
    queue_resize();
  }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override {
    return flow_ == TextFlow::across ? Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH : Gtk::SizeRequestMode::CONSTANT_SIZE;
  }

  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    int ignored = 0, alsoIgnored = 0;
    if (!child_) {
      // Hollow: its size request stands for its text; its row's height
      // still holds.
    } else if (flow_ == TextFlow::across) {
      child_->measure(orientation, forSize, minimum, natural, ignored, alsoIgnored);
    } else {
      // Turned: as wide as its lines are high, as high as they are long.
      const auto across =
          orientation == Gtk::Orientation::HORIZONTAL ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL;
      child_->measure(across, -1, minimum, natural, ignored, alsoIgnored);
      minimum = natural;
    }
    if (orientation != Gtk::Orientation::VERTICAL || rowPixels_ <= 0) return;
    if (exactRow_) {
      minimum = natural = rowPixels_;
    } else {
      minimum = std::max(minimum, rowPixels_);
      natural = std::max(natural, minimum);
    }
  }

  void size_allocate_vfunc(int width, int height, int baseline) override {
    if (!child_) return;
    // An exact row lower than its text: the text keeps its own height, cut
    // off at the row's edge.
    if (exactRow_) {
      int minimum = 0, natural = 0, ignored = 0, alsoIgnored = 0;
      if (flow_ == TextFlow::across) {
        child_->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, alsoIgnored);
        height = std::max(height, minimum);
      } else {
        child_->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, alsoIgnored);
        height = std::max(height, natural);
      }
    }
    if (flow_ == TextFlow::across) {
      child_->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
      return;
    }
    // Reading upwards, the lines start at the cell's bottom; downwards, at
    // its top on the right.
    const bool upwards = flow_ == TextFlow::upwards;
    const graphene_point_t corner = upwards ? GRAPHENE_POINT_INIT(0.0f, float(height)) : GRAPHENE_POINT_INIT(float(width), 0.0f);
    GskTransform* turn = gsk_transform_rotate(gsk_transform_translate(nullptr, &corner), upwards ? -90.0f : 90.0f);
    gtk_widget_allocate(child_->gobj(), height, width, -1, turn);
  }

  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    ++cellDrawsCount;
    const float width = float(get_width()), height = float(get_height());
    if (shading_) {
      const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, width, height);
      snapshot->append_color(rgba(*shading_), &all);
    }
    if (child_) snapshot_child(*child_, snapshot);
    for (std::size_t side = 0; side < borders_.size(); ++side) {
      Border border = borders_[side];
      if (border.points <= 0) continue;
      const float thick = float(std::clamp(std::round(sane(border.points) * kPixelsPerPoint), 1.0, 8.0));
      // A double rule's two lines and the gap between them.
      const float whole = border.line == LineStyle::doubled ? 3 * thick : thick;
      switch (side) {
        case 0:
          drawRule(snapshot, border, 0, 0, width, thick, true);
          break;
        case 1:
          drawRule(snapshot, border, 0, height - whole, width, thick, true);
          break;
        case 2:
          drawRule(snapshot, border, 0, 0, height, thick, false);
          break;
        default:
          drawRule(snapshot, border, width - whole, 0, height, thick, false);
          break;
      }
    }
  }

 private:
  std::optional<Color> shading_;
  std::array<Border, 4> borders_;
  TextFlow flow_;
  Gtk::Widget* child_ = nullptr;
  double rowPoints_ = 0;
  bool exactRow_ = false;
  int rowPixels_ = 0;
};

void ensureCellCss() {
  static Glib::RefPtr<Gtk::CssProvider> css;
  if (css) return;
  css = Gtk::CssProvider::create();
  // A cell's text lies on the cell's shading, not on the page's white.
  css->load_from_data(
      "textview.orvik-document-cell, textview.orvik-document-cell text { background-color: transparent; }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// Lengths come from the file: whatever it says, one stays within a few
// pages' widths, and one that is no number is none.
double sane(double points) {
  return std::isfinite(points) ? std::clamp(points, -kMaxLengthPoints, kMaxLengthPoints) : 0;
}

int pixels(double points, double scale) { return int(std::lround(sane(points) * kPixelsPerPoint * scale)); }

// A list label that ends at the number position (ParagraphStyle::
// labelAtEnd) hangs left of it, so its paragraph's layout starts at the
// text column's edge, never further left: a label wider than the room
// before its number position starts at the edge (clamped at 0) and pushes
// its text on, rather than reach into the page's margin.
bool labelAtEnd(const ParagraphStyle& style) { return !style.listLabel.empty() && style.labelAtEnd; }

// Where the layout of a paragraph starts, in points from its text column's
// edge: where its first line does (hanging or not), or the edge itself for
// a label at its end.
double layoutStart(const ParagraphStyle& style) {
  const double first = style.firstLineIndent;
  if (labelAtEnd(style)) return 0;
  return first < 0 ? std::max(0.0, style.leftIndent + first) : style.leftIndent;
}

constexpr double kHeadingScales[] = {1.6, 1.4, 1.25, 1.15, 1.1, 1.05};

// The spans (first and past the last character) of `text` where a number's
// digit groups stand apart with spaces between them.
std::vector<std::pair<int, int>> spacedNumbers(std::string_view text) {
  std::vector<std::pair<int, int>> spans;
  int offset = 0, lastDigit = -1;
  bool spaced = false;  // spaces since the last digit
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at), ++offset) {
    const gunichar c = g_utf8_get_char(at);
    if (g_unichar_isdigit(c)) {
      if (spaced && lastDigit >= 0) {
        if (!spans.empty() && spans.back().second == lastDigit + 1) {
          spans.back().second = offset + 1;
        } else {
          spans.emplace_back(lastDigit, offset + 1);
        }
      }
      lastDigit = offset;
      spaced = false;
    } else if (c != '\t' && c != '\n' && g_unichar_isspace(c) && lastDigit >= 0) {
      spaced = true;
    } else {
      lastDigit = -1;
      spaced = false;
    }
  }
  return spans;
}

}  // namespace

std::size_t pictureDecodesStarted() { return decodesStarted.load(); }

namespace {
std::size_t cellViewsCount = 0;
}  // namespace

std::size_t cellViewsMade() { return cellViewsCount; }
std::size_t cellsDrawn() { return cellDrawsCount; }

std::shared_ptr<const DecodedPictures> decodePictures(const Document& document, int deviceScale) {
  PictureWork work;
  work.deviceScale = deviceScale;
  return decodePictures(document, work);
}

std::shared_ptr<const DecodedPictures> decodePictures(const Document& document, const PictureWork& work) {
  auto decoded = std::make_shared<DecodedPictures>();
  PictureJob job{work, *decoded, {}};
  decodeBlocks(job, document.header);
  decodeBlocks(job, document.body);
  for (const auto& note : document.notes) decodeBlocks(job, note);
  for (const auto& note : document.endnotes) decodeBlocks(job, note);
  decodeBlocks(job, document.footer);
  return decoded;
}

void DocumentTextView::setNarrowest(int pixels) {
  if (pixels == narrowest_) return;
  narrowest_ = pixels;
  queue_resize();
}

void DocumentTextView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
  Gtk::TextView::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
  if (orientation != Gtk::Orientation::HORIZONTAL || narrowest_ <= 0) return;
  // GTK keeps a pixel at each line's end for the cursor.
  minimum = std::max(minimum, narrowest_ + get_left_margin() + get_right_margin() + 1);
  natural = std::max(natural, minimum);
}

void DocumentTextView::size_allocate_vfunc(int width, int height, int baseline) {
  Gtk::TextView::size_allocate_vfunc(width, height, baseline);
  if (width == width_ || !onWidthChanged) return;
  width_ = width;
  // Changing looks within an allocation would lay out again inside it.
  widthChanged_.disconnect();
  widthChanged_ = Glib::signal_idle().connect(
      [this] {
        if (onWidthChanged) onWidthChanged(*this);
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void DocumentTextView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  Gtk::TextView::snapshot_vfunc(snapshot);
  if (drawOver) drawOver(*this, snapshot);
}

bool opensLink(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : target.substr(0, colon)) scheme.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  return SafeURLOpener::openableURL(target).has_value();
}

std::string linkTooltip(std::string_view target) {
  constexpr std::size_t kMaxCharacters = 300;
  std::string shown;
  std::size_t whole = 0;  // bytes at the start that are never cut
  if (opensLink(target)) {
    // Where it goes as the browser or the mail program reaches it, and all
    // of that: a web address's host, a mail's addressees. A cut inside it
    // would show a place the link does not go to.
    shown = *SafeURLOpener::openableURL(target);
    whole = SafeURLOpener::destinationLength(shown);
  } else {
    // What does not open still says what it is, its control, format and
    // separator characters shown rather than breaking or reordering it.
    const std::string valid = richtext::makeValidUtf8(target);
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      const GUnicodeType type = g_unichar_type(c);
      if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || type == G_UNICODE_FORMAT ||
          type == G_UNICODE_LINE_SEPARATOR || type == G_UNICODE_PARAGRAPH_SEPARATOR) {
        shown += "\uFFFD";
      } else {
        shown.append(p, std::size_t(g_utf8_next_char(p) - p));
      }
    }
  }
  const auto limit = std::max<glong>(glong(kMaxCharacters), g_utf8_strlen(shown.c_str(), gssize(whole)));
  if (g_utf8_strlen(shown.c_str(), gssize(shown.size())) > limit) {
    shown.resize(std::size_t(g_utf8_offset_to_pointer(shown.c_str(), limit) - shown.c_str()));
    shown += "\u2026";
  }
  // A whole address longer than a line: all of it, in lines.
  return limit > glong(kMaxCharacters) ? wrappedTooltip(shown) : shown;
}

// Text waiting to go into a buffer, with its tags by offset: one insertion
// for many runs costs far less than one each. Offsets are the buffer's,
// counting what waits; everything goes in at the end.
struct RichTextView::Sink {
  Gtk::TextView* view;
  Glib::RefPtr<Gtk::TextBuffer> buffer;
  std::string text;
  int offset = 0;  // the buffer's end, once what waits is in
  struct Span {
    int from, to;
    GtkTextTag* tag;
  };
  std::vector<Span> spans;
  bool first = true;                  // no line before the first paragraph
  std::vector<GtkTextTag*> lineTags;  // the look of the line the next line break ends
  BorderedParagraphs ownBordered;                  // a cell's
  BorderedParagraphs* bordered = &ownBordered;  // where its view's bordered paragraphs go

  explicit Sink(Gtk::TextView& v) : view(&v), buffer(v.get_buffer()), offset(buffer->get_char_count()) {}
  Sink(const Sink&) = delete;  // `bordered` may point into it
  Sink& operator=(const Sink&) = delete;

  void add(std::string_view piece) {
    text.append(piece);
    const auto added = g_utf8_strlen(piece.data(), gssize(piece.size()));
    offset += int(added);
  }
  void tag(int from, int to, GtkTextTag* t) {
    if (t && to > from) spans.push_back({from, to, t});
  }
  // A line break ending the line before, with that line's look.
  void newLine() {
    if (!first) {
      add("\n");
      for (auto* t : lineTags) tag(offset - 1, offset, t);
    }
    first = false;
    lineTags.clear();
  }
  void flush() {
    if (!text.empty()) {
      gtk_text_buffer_insert(buffer->gobj(), end().gobj(), text.data(), int(text.size()));
      text.clear();
    }
    for (const auto& span : spans) {
      GtkTextIter from, to;
      gtk_text_buffer_get_iter_at_offset(buffer->gobj(), &from, span.from);
      gtk_text_buffer_get_iter_at_offset(buffer->gobj(), &to, span.to);
      gtk_text_buffer_apply_tag(buffer->gobj(), span.tag, &from, &to);
    }
    spans.clear();
  }
  Gtk::TextIter end() { return buffer->end(); }
};

struct RichTextView::ParagraphJob {
  const TableRow* row = nullptr;  // a table's row as text, flattened into `owned` as it starts
  Paragraph owned;
  const Paragraph* paragraph = nullptr;
  Role role = Role::body;
  std::vector<LinePiece> content;  // the paragraph's, cut into bounded lines
  std::size_t next = 0;         // the item of `content` that goes in next
  bool started = false;
  int start = 0;      // the paragraph's first offset
  int lineStart = 0;  // where the line going in starts
  int lines = 0;      // lines ended so far
  ParagraphStyle style;
  RunStyle firstStyle;
  std::string_view mark;
};

struct RichTextView::CellFill {
  explicit CellFill(Gtk::TextView& view, const TableCell& c) : sink(view), cell(&c) {}
  Sink sink;
  const TableCell* cell;
  std::size_t block = 0;  // the paragraph going in
  std::unique_ptr<ParagraphJob> job;
};

struct RichTextView::ParagraphLook {
  ParagraphStyle style;
  double basePoints = 0;
  // A tag's margin replaces its view's own, in which the indents lie.
  int viewMargin = 0;
  bool onPage = false;  // a look of the page's text, not a cell's
  // The tab stops as last laid out: pixels from the layout's start, and
  // where the layout starts in the view.
  mutable std::vector<std::pair<int, TabLeader>> stops;
  mutable int startPixels = 0;
};

RichTextView::RichTextView(Gtk::TextView& view, LinkOpener openLink, double scale)
    : view_(view), openLink_(std::move(openLink)), scale_(scale), tags_(view.get_buffer()->get_tag_table()) {
  ensureCellCss();
  // The tags every document has, at the lowest priorities: a run's own
  // colour, size or font made later wins over them.
  tag("orvik-scale");
  attachClicks(view_);
  hookDocumentView(view_);
  g_signal_connect(view_.gobj(), "copy-clipboard", G_CALLBACK(pageCopyThunk), this);
  if (auto* page = dynamic_cast<DocumentTextView*>(&view_)) {
    page->onWidthChanged = [handle = handle_](DocumentTextView&) {
      if (*handle) (*handle)->pageWidthChanged();
    };
  }
  watchScrolling();
  setScale(scale);
}

void RichTextView::pageCopyThunk(GtkTextView*, gpointer self) { static_cast<RichTextView*>(self)->onPageCopy(); }

void RichTextView::cellCopyThunk(GtkTextView* view, gpointer self) {
  Gtk::TextIter from, to;
  if (!gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(view), from.gobj(), to.gobj())) return;
  platform::ClipboardContent::offer(gtk_widget_get_clipboard(GTK_WIDGET(view)),
                                    static_cast<RichTextView*>(self)->copiedText(from, to));
  g_signal_stop_emission_by_name(view, "copy-clipboard");
}

RichTextView::~RichTextView() {
  *handle_ = nullptr;
  for (auto* connection :
       {&viewCheck_, &buildTurn_, &scrolled_, &scrolledAcross_, &resized_, &adjustmentSwapped_, &adjustmentAcrossSwapped_,
        &fitTurn_, &resizeTurn_, &bookmarkTurn_, &fillTurn_, &lookTurn_}) {
    connection->disconnect();
  }
  g_signal_handlers_disconnect_by_data(view_.gobj(), this);
  if (auto* page = dynamic_cast<DocumentTextView*>(&view_)) page->onWidthChanged = nullptr;
  // The tables' grids are theirs, not the view's: out of it before they go.
  for (const auto& table : pageTables_) {
    if (table->grid->get_parent()) view_.remove(*table->grid);
  }
}

namespace {

void appendTableText(const Gtk::Grid& grid, std::string& out, int depth);

// The text view of a cell's box, at it or within its scrolled box.
Gtk::TextView* cellView(const Gtk::Widget& box) {
  auto* child = const_cast<Gtk::Widget&>(box).get_first_child();
  if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(child)) child = scrolled->get_child();
  return dynamic_cast<Gtk::TextView*>(child);
}

// A cell's text from `from` to `to`, a table at an anchor as its cells'
// text on lines of its own; pictures are left out.
void appendBufferText(const Gtk::TextIter& from, const Gtk::TextIter& to, std::string& out, int depth) {
  // The text at once, an anchor or picture a U+FFFC in it: a cell may hold
  // megabytes, too many to walk a character at a time.
  const std::string slice = from.get_slice(to);
  constexpr std::string_view kObject = "\uFFFC";
  int offset = from.get_offset();
  std::size_t done = 0;
  for (std::size_t at = slice.find(kObject); at != std::string::npos; at = slice.find(kObject, done)) {
    const std::string_view before(slice.data() + done, at - done);
    out += withoutLineCuts(before);
    offset += int(g_utf8_strlen(before.data(), gssize(before.size())));
    const Gtk::TextIter object = from.get_buffer()->get_iter_at_offset(offset);
    if (auto anchor = object.get_child_anchor(); anchor && depth < 16) {
      for (auto* widget : anchor->get_widgets()) {
        if (auto* grid = dynamic_cast<Gtk::Grid*>(widget)) appendTableText(*grid, out, depth + 1);
      }
    }
    ++offset;
    done = at + kObject.size();
  }
  out += withoutLineCuts(std::string_view(slice).substr(done));
}

void appendTableText(const Gtk::Grid& grid, std::string& out, int depth) {
  // A text box's paragraphs keep their lines; a cell's go on one line, as
  // its row is one.
  const bool textBox = std::string(const_cast<Gtk::Grid&>(grid).get_name()) == kTextBoxName;
  int columns = 0, rows = 0;
  for (auto* child = grid.get_first_child(); child; child = child->get_next_sibling()) {
    int column = 0, row = 0, width = 1, height = 1;
    gtk_grid_query_child(const_cast<GtkGrid*>(grid.gobj()), const_cast<GtkWidget*>(child->gobj()), &column, &row, &width, &height);
    columns = std::max(columns, column + width);
    rows = std::max(rows, row + height);
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (int row = 0; row < rows; ++row) {
    // The line break after the last row is the page's own.
    if (row > 0) out += '\n';
    const Gtk::Widget* last = nullptr;
    bool first = true;
    for (int column = 0; column < columns; ++column) {
      const Gtk::Widget* cell = const_cast<Gtk::Grid&>(grid).get_child_at(column, row);
      // A cell spanning columns is read once; one spanning rows, in its first.
      if (!cell || cell == last) continue;
      last = cell;
      int top = row;
      gtk_grid_query_child(const_cast<GtkGrid*>(grid.gobj()), const_cast<GtkWidget*>(cell->gobj()), nullptr, &top,
                           nullptr, nullptr);
      if (!first) out += '\t';
      first = false;
      if (top != row) continue;
      const auto* view = cellView(*cell);
      if (!view) continue;
      auto buffer = const_cast<Gtk::TextView*>(view)->get_buffer();
      std::string text;
      appendBufferText(buffer->begin(), buffer->end(), text, depth);
      for (auto& c : text) {
        if (c == '\n' && !textBox) c = ' ';
      }
      out += text;
    }
  }
}

// Where copies of the page are made into text, off the main loop: one
// thread for the process, left running as the program ends.
platform::SerialQueue& copyWorker() {
  static auto* worker = new platform::SerialQueue("com.orvik.documentCopy");
  return *worker;
}

}  // namespace

PageCopy RichTextView::pageCopy(const Gtk::TextIter& selectedFrom, const Gtk::TextIter& to) const {
  PageCopy copy;
  // The note above the page's text is the viewer's, not the document's.
  Gtk::TextIter from = selectedFrom;
  if (noteEnd_ > 0 && from.get_offset() < noteEnd_) {
    from = from.get_buffer()->get_iter_at_offset(noteEnd_);
    if (to <= from) return copy;
  }
  copy.slice = from.get_slice(to);
  const int start = from.get_offset(), end = to.get_offset();
  auto buffer = view_.get_buffer();
  for (const auto& table : pageTables_) {
    const int at = buffer->get_iter_at_child_anchor(table->anchor).get_offset();
    if (at >= start && at < end) copy.tables.push_back({at - start, table->start.table});
  }
  copy.document = document_ ? document_ : tablesDocument_;
  copy.pictures = decoded_;
  if (document_ && to.is_end()) restOfDocument(copy);
  return copy;
}

void RichTextView::restOfParagraph(const ParagraphJob& job, PageCopy& copy) const {
  if (!job.started) {
    copy.rest.push_back({nullptr, job.row ? nullptr : job.paragraph, job.row});
    return;
  }
  for (std::size_t i = job.next; i < job.content.size(); ++i) {
    const LinePiece& piece = job.content[i];
    if (!piece.item) {
      // A line break opens its next line with the paragraph's mark, as in the view.
      const std::string text = withoutLineCuts(piece.run.text);
      for (const char c : text) {
        copy.restOfParagraph += c;
        if (c == '\n') copy.restOfParagraph += job.mark;
      }
    } else if (const auto* picture = std::get_if<Picture>(piece.item)) {
      const auto* entry = decodedFor(*picture);
      if (!entry || !entry->texture) copy.restOfParagraph += "[Picture]";
    } else if (const auto* placeholder = std::get_if<Placeholder>(piece.item)) {
      copy.restOfParagraph += "[" + (placeholder->kind.empty() ? std::string("Object") : placeholder->kind) + "]";
    }
  }
}

bool RichTextView::restOfCell(const Glib::RefPtr<const Gtk::TextBuffer>& buffer, PageCopy& copy) const {
  for (const auto& weak : cellFills_) {
    const auto fill = weak.lock();
    if (!fill || fill->sink.buffer.get() != buffer.get()) continue;
    std::size_t block = fill->block;
    if (fill->job) {
      restOfParagraph(*fill->job, copy);
      ++block;
    }
    for (; block < fill->cell->blocks.size(); ++block) copy.rest.push_back({&fill->cell->blocks[block]});
    return true;
  }
  return false;
}

void RichTextView::restOfDocument(PageCopy& copy) const {
  for (const auto& job : pageParagraphs_) restOfParagraph(*job, copy);
  for (std::size_t section = section_; section < sections_.size(); ++section) {
    const auto* blocks = sections_[section].blocks;
    if (!blocks) {
      copy.rest.push_back({});
      continue;
    }
    for (std::size_t block = section == section_ ? block_ : 0; block < blocks->size(); ++block) {
      copy.rest.push_back({&(*blocks)[block]});
    }
  }
}

std::string RichTextView::copiedText(const Gtk::TextIter& from, const Gtk::TextIter& to) const {
  if (from.get_buffer() == view_.get_buffer()) return copiedPageText(pageCopy(from, to));
  // A cell's selection: its tables within are all made, but a big cell's
  // text may still be going in, the rest of it then taken from the cell.
  if (to.is_end()) {
    PageCopy copy;
    if (restOfCell(from.get_buffer(), copy)) {
      copy.slice = from.get_slice(to);
      copy.pictures = decoded_;
      // Keeps the document the rest points into.
      copy.document = document_ ? document_ : tablesDocument_;
      return copiedPageText(copy);
    }
  }
  std::string out;
  appendBufferText(from, to, out, 0);
  return out;
}

void RichTextView::onPageCopy() {
  Gtk::TextIter from, to;
  auto buffer = view_.get_buffer();
  if (!buffer->get_selection_bounds(from, to)) {
    // Copy with the keys while the page keeps the focus: the selection is
    // a cell's, whose text is what was meant.
    for (const auto* cell : allCells()) {
      auto* text = cellView(*cell->widget);
      if (!text || !text->get_buffer()->get_selection_bounds(from, to)) continue;
      platform::ClipboardContent::offer(view_.get_clipboard()->gobj(), copiedText(from, to));
      g_signal_stop_emission_by_name(view_.gobj(), "copy-clipboard");
      return;
    }
    return;
  }
  // GTK's own copy leaves the tables out: this one takes their text, made
  // from the document on a worker. The clipboard is ours at once; a paste
  // before the text is made waits for it.
  auto offered = platform::ClipboardContent::offer(view_.get_clipboard()->gobj());
  copyWorker().post([copy = pageCopy(from, to), offered]() mutable {
    std::string text = copiedPageText(copy);
    platform::mainQueue().post([offered, text = std::move(text)]() mutable { offered->finish(std::move(text)); });
    // What making the text took stays in this worker's arena of the
    // allocator, not in the system, until a trim gives it back.
    platform::returnFreedMemoryInBackground();
  });
  g_signal_stop_emission_by_name(view_.gobj(), "copy-clipboard");
}

void RichTextView::hookDocumentView(Gtk::TextView& view, BorderedParagraphs cellBorders) {
  if (auto* documentView = dynamic_cast<DocumentTextView*>(&view)) {
    // A cell's borders live in its view's handler: they go when a far table
    // lets its cells go, or with the page's widgets on a new rendering.
    documentView->drawOver = [handle = handle_, cellBorders = std::move(cellBorders)](
                                 DocumentTextView& shown, const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
      if (!*handle) return;
      RichTextView& self = **handle;
      self.drawLeaders(shown, snapshot);
      self.drawBorders(shown, &shown == &self.view_ ? self.bordered_ : cellBorders, snapshot);
    };
  }
}

void RichTextView::fitWidestTable() {
  const int widest = std::max(widestTable_ > 0 ? pixels(widestTable_, scale_) : 0, madeWidest_);
  if (widest <= 0) return;
  // Borders of up to a few pixels lie outside the columns' widths.
  const int needed = widest + view_.get_left_margin() + view_.get_right_margin() + 8;
  int width = 0, height = 0;
  view_.get_size_request(width, height);
  if (needed != width) view_.set_size_request(needed, -1);
}

void RichTextView::scheduleFit() {
  if (fitTurn_.connected()) return;
  // A made table is as wide as its columns say or wider, where a word or a
  // number is wider than its column: on a turn of its own, once the cells
  // of the turn are made and sized, the page grows to hold the widest, so
  // that no part of it lies out of reach.
  fitTurn_ = Glib::signal_idle().connect(
      [this] {
        madeWidest_ = 0;
        // A centred table, or one at the end edge, wider than the page would
        // start left of it, where no scrolling reaches: it starts at the
        // page's start edge instead, and the page scrolls to its far side.
        GtkTextTag* atStart = tag("orvik-table-start");
        gtk_text_tag_set_priority(atStart, gtk_text_tag_table_get_size(tags_->gobj()) - 1);
        const int pageText = pageWidth_ - view_.get_left_margin() - view_.get_right_margin() - 1;
        auto buffer = view_.get_buffer();
        for (const auto& table : pageTables_) {
          const Table& read = *table->start.table;
          const bool placedAtStart = read.alignment == Alignment::left || read.alignment == Alignment::justify;
          const bool built = table->state == PageTable::State::built;
          if (!built && placedAtStart) continue;
          // A waiting table is as wide as its columns say.
          int minimum = 0, natural = 0, baseline = 0, naturalBaseline = 0;
          if (built) {
            table->grid->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baseline, naturalBaseline);
            madeWidest_ = std::max(madeWidest_, minimum + (placedAtStart ? pixels(std::clamp(sane(read.indent), 0.0, 720.0), scale_) : 0));
          } else {
            minimum = table->width;
          }
          const bool wider = !placedAtStart && pageText > 0 && minimum > pageText;
          if (wider == table->placedAtStart) continue;
          table->placedAtStart = wider;
          Gtk::TextIter from = buffer->get_iter_at_child_anchor(table->anchor), to = from;
          to.forward_chars(2);  // the anchor and the line's end
          if (wider) {
            gtk_text_buffer_apply_tag(buffer->gobj(), atStart, from.gobj(), to.gobj());
          } else {
            gtk_text_buffer_remove_tag(buffer->gobj(), atStart, from.gobj(), to.gobj());
          }
        }
        fitWidestTable();
        return false;
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

void RichTextView::pageWidthChanged() {
  const int width = view_.get_width();
  if (width == pageWidth_ || width <= view_.get_left_margin() + view_.get_right_margin()) return;
  pageWidth_ = width;
  for (const auto& [t, look] : paragraphLooks_) {
    if (look->onPage && !look->style.tabs.empty()) applyParagraphLook(t, *look);
  }
  for (auto* cell : allCells()) {
    if (cell->share > 0) sizeCell(*cell);
  }
  scheduleFit();
  for (const auto& table : pageTables_) {
    if (table->state != PageTable::State::built && table->start.share > 0) sizePlaceholder(*table);
  }
  scheduleViewCheck();
}

namespace {

// The text of the lines in view: from the first one's start to the last
// one's end.
std::pair<Gtk::TextIter, Gtk::TextIter> visibleLines(Gtk::TextView& view) {
  Gdk::Rectangle visible;
  view.get_visible_rect(visible);
  Gtk::TextIter from, to;
  int top = 0;
  view.get_line_at_y(from, visible.get_y(), top);
  view.get_line_at_y(to, visible.get_y() + visible.get_height(), top);
  to.forward_to_line_end();
  return {from, to};
}

}  // namespace

void RichTextView::drawLeaders(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  if (leaderLooks_.empty()) return;
  const auto [from, to] = visibleLines(view);
  const Gdk::RGBA ink = rgba(Color{});
  const float dot = float(std::max(1.0, std::round(scale_ * 1.5)));
  GtkTextIter at = *from.gobj(), found, after;
  // Tabs in view: a paragraph's tab goes to the first stop past where it
  // starts; when that stop has a leader, the leader fills the tab's width.
  while (gtk_text_iter_forward_search(&at, "\t", GTK_TEXT_SEARCH_TEXT_ONLY, &found, &after, to.gobj())) {
    at = after;
    const ParagraphLook* look = nullptr;
    GSList* tags = gtk_text_iter_get_tags(&found);
    for (GSList* item = tags; item; item = item->next) {
      if (auto known = leaderLooks_.find(static_cast<GtkTextTag*>(item->data)); known != leaderLooks_.end()) {
        look = known->second;
      }
    }
    g_slist_free(tags);
    if (!look) continue;
    GdkRectangle where;
    gtk_text_view_get_iter_location(view.gobj(), &found, &where);
    if (where.width < 4) continue;
    const int startX = where.x - look->startPixels;
    TabLeader leader = TabLeader::none;
    for (const auto& [position, stopLeader] : look->stops) {
      if (position > startX + 1) {
        leader = stopLeader;
        break;
      }
    }
    if (leader == TabLeader::none) continue;
    int x = 0, y = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, where.x, where.y, x, y);
    // On the line's baseline, less the font's descent: about four fifths down.
    const float baseline = float(y) + float(where.height) * 0.78f;
    const float left = float(x) + 2, right = float(x + where.width) - 2;
    if (leader == TabLeader::underline) {
      const graphene_rect_t line = GRAPHENE_RECT_INIT(float(x), baseline + 1, float(where.width), dot * 0.7f);
      snapshot->append_color(ink, &line);
      continue;
    }
    const float step = leader == TabLeader::dot ? dot * 3 : dot * 5;
    const float width = leader == TabLeader::dot ? dot : dot * 3;
    const float height = leader == TabLeader::dot ? dot : std::max(1.0f, dot * 0.7f);
    const float rise = leader == TabLeader::dot ? dot : float(where.height) * 0.25f;
    // Leaders line up down the page: each mark at a multiple of the step.
    for (float mark = std::ceil(left / step) * step; mark + width <= right; mark += step) {
      const graphene_rect_t r = GRAPHENE_RECT_INIT(mark, baseline - rise, width, height);
      snapshot->append_color(ink, &r);
    }
  }
}

RichTextView::BorderedParagraph RichTextView::borderedAt(const BorderedParagraphs& bordered, int from, int to,
                                                        const ParagraphStyle& style) {
  BorderedParagraph paragraph;
  paragraph.from = from;
  paragraph.to = to;
  paragraph.borders = style.borders;
  // The rules stand at the paragraph's indents, a hanging first line's
  // included; a right-to-left paragraph's start is on the right.
  const double start = style.leftIndent + std::min(0.0, style.firstLineIndent);
  paragraph.leftIndent = style.rightToLeft ? style.rightIndent : start;
  paragraph.rightIndent = style.rightToLeft ? start : style.rightIndent;
  if (!bordered.empty()) {
    const BorderedParagraph& previous = bordered.back();
    // The line break between them is all that lies between.
    paragraph.joinsPrevious = previous.to + 1 == from && previous.borders == paragraph.borders &&
                              previous.leftIndent == paragraph.leftIndent && previous.rightIndent == paragraph.rightIndent;
  }
  return paragraph;
}

void RichTextView::noteBorders(BorderedParagraphs& bordered, int from, int to, const ParagraphStyle& style) {
  BorderedParagraph paragraph = borderedAt(bordered, from, to, style);
  if (paragraph.joinsPrevious) bordered.back().joinsNext = true;
  bordered.push_back(paragraph);
}

ParagraphStyle RichTextView::withBorderRoom(const BorderedParagraphs& bordered, const ParagraphStyle& style, int from) {
  if (!style.borders.any()) return style;
  // A rule takes its width and its space from the paragraph's spacing, as
  // word processors add them to it: above, the top rule's, or the rule
  // between it and the paragraph before in its box; below, the bottom's.
  const auto room = [](const Border& border) {
    return border.points > 0 ? border.space + border.points * (border.line == LineStyle::doubled ? 3 : 1) : 0.0;
  };
  ParagraphStyle roomy = style;
  roomy.spaceBefore += room(borderedAt(bordered, from, from, style).joinsPrevious ? style.borders.between : style.borders.top);
  roomy.spaceAfter += room(style.borders.bottom);
  return roomy;
}

namespace {

// A border's line from (x, y), `length` pixels along and `thickness`
// across, in its style: two lines with a gap between for a double one.
void drawRule(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Border& border, float x, float y, float length,
              float thickness, bool across) {
  const Gdk::RGBA ink = rgba(border.color.value_or(Color{}));
  const auto piece = [&](float along, float at, float size, float width) {
    const graphene_rect_t r = across ? GRAPHENE_RECT_INIT(x + along, y + at, size, width)
                                     : GRAPHENE_RECT_INIT(x + at, y + along, width, size);
    snapshot->append_color(ink, &r);
  };
  switch (border.line) {
    case LineStyle::single:
      piece(0, 0, length, thickness);
      break;
    case LineStyle::doubled:
      piece(0, 0, length, thickness);
      piece(0, 2 * thickness, length, thickness);
      break;
    case LineStyle::dotted:
    case LineStyle::dashed: {
      const float mark = border.line == LineStyle::dotted ? thickness : std::max(3.0f, thickness * 3);
      const float step = mark + std::max(thickness, 2.0f);
      for (float at = 0; at < length; at += step) piece(at, 0, std::min(mark, length - at), thickness);
      break;
    }
  }
}

}  // namespace

void RichTextView::drawBorders(Gtk::TextView& view, const BorderedParagraphs& bordered,
                               const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  if (bordered.empty()) return;
  const auto [first, last] = visibleLines(view);
  auto buffer = view.get_buffer();
  const auto thicknessOf = [&](const Border& border) {
    return border.points > 0 ? float(std::max(1, pixels(border.points, scale_))) * (border.line == LineStyle::doubled ? 3 : 1)
                             : 0.0f;
  };
  const auto widgetY = [&](int bufferY) {
    int x = 0, y = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, bufferY, x, y);
    return float(y);
  };
  // The paragraphs that reach into view, found by their offsets.
  auto at = std::lower_bound(bordered.begin(), bordered.end(), first.get_offset(),
                             [](const BorderedParagraph& p, int offset) { return p.to < offset; });
  for (; at != bordered.end() && at->from <= last.get_offset(); ++at) {
    const BorderedParagraph& p = *at;
    const ParagraphBorders& b = p.borders;
    Gdk::Rectangle head, tail;
    const auto start = buffer->get_iter_at_offset(p.from), end = buffer->get_iter_at_offset(std::max(p.from, p.to - 1));
    view.get_iter_location(start, head);
    view.get_iter_location(end, tail);
    int lineY = 0, lineHeight = 0, endY = 0, endHeight = 0;
    view.get_line_yrange(start, lineY, lineHeight);
    view.get_line_yrange(end, endY, endHeight);
    const float left = float(view.get_left_margin() + pixels(p.leftIndent, scale_));
    const float right = float(view.get_width() - view.get_right_margin() - pixels(p.rightIndent, scale_));
    const Border& upper = p.joinsPrevious ? b.between : b.top;
    const float upperWidth = thicknessOf(upper);
    // The box's top and bottom: the rules' outer edges, or where the line
    // meets a neighbour of the same box.
    const float textTop = widgetY(head.get_y()), textBottom = widgetY(tail.get_y() + tail.get_height());
    const float upperY = textTop - float(pixels(upper.space, scale_)) - upperWidth;
    const float lowerY = textBottom + float(pixels(b.bottom.space, scale_));
    const float boxTop = p.joinsPrevious ? widgetY(lineY) : upperY;
    const float boxBottom = p.joinsNext ? widgetY(endY + endHeight) : lowerY + thicknessOf(b.bottom);
    const float outerLeft = left - float(pixels(b.left.space, scale_)) - thicknessOf(b.left);
    const float outerRight = right + float(pixels(b.right.space, scale_));
    if (upperWidth > 0) {
      drawRule(snapshot, upper, outerLeft, upperY, outerRight + thicknessOf(b.right) - outerLeft,
               upperWidth / (upper.line == LineStyle::doubled ? 3 : 1), true);
    }
    if (!p.joinsNext && b.bottom.points > 0) {
      const float width = thicknessOf(b.bottom);
      drawRule(snapshot, b.bottom, outerLeft, lowerY, outerRight + thicknessOf(b.right) - outerLeft,
               width / (b.bottom.line == LineStyle::doubled ? 3 : 1), true);
    }
    if (b.left.points > 0) {
      drawRule(snapshot, b.left, outerLeft, boxTop, boxBottom - boxTop,
               thicknessOf(b.left) / (b.left.line == LineStyle::doubled ? 3 : 1), false);
    }
    if (b.right.points > 0) {
      drawRule(snapshot, b.right, outerRight, boxTop, boxBottom - boxTop,
               thicknessOf(b.right) / (b.right.line == LineStyle::doubled ? 3 : 1), false);
    }
  }
}

GtkTextTag* RichTextView::tag(const std::string& name) {
  if (auto found = namedTags_.find(name); found != namedTags_.end()) return found->second;
  GtkTextTag* made = gtk_text_tag_new(name.c_str());
  gtk_text_tag_table_add(tags_->gobj(), made);
  g_object_unref(made);  // the table holds it
  namedTags_.emplace(name, made);
  // Every run carries the viewer's size or one of its own: a word broken at
  // a narrow cell's edge breaks there without a hyphen, as word processors
  // break it.
  if (name == "orvik-scale" || name.rfind("orvik-size-", 0) == 0) g_object_set(made, "insert-hyphens", FALSE, nullptr);
  if (name == "orvik-bold") {
    g_object_set(made, "weight", 700, nullptr);
  } else if (name == "orvik-italic") {
    g_object_set(made, "style", PANGO_STYLE_ITALIC, nullptr);
  } else if (name == "orvik-underline") {
    g_object_set(made, "underline", PANGO_UNDERLINE_SINGLE, nullptr);
  } else if (name == "orvik-strike") {
    g_object_set(made, "strikethrough", TRUE, nullptr);
  } else if (name == "orvik-capitals") {
    g_object_set(made, "text-transform", PANGO_TEXT_TRANSFORM_UPPERCASE, nullptr);
  } else if (name == "orvik-small-capitals") {
    g_object_set(made, "variant", PANGO_VARIANT_SMALL_CAPS, nullptr);

  } else if (name == "orvik-superscript" || name == "orvik-subscript") {
    g_object_set(made, "scale", 0.66, nullptr);
    const bool up = name == "orvik-superscript";
    g_object_set(made, "rise", int(pixels(up ? 4.5 : -2.5, scale_) * PANGO_SCALE), nullptr);
  } else if (name == "orvik-link") {
    // On the page's white whatever the theme: the light theme's link colour.
    g_object_set(made, "foreground", "#1a5fb4", "underline", PANGO_UNDERLINE_SINGLE, nullptr);
  } else if (name == "orvik-quiet") {
    g_object_set(made, "foreground", "#707070", nullptr);
  } else if (name == "orvik-placeholder") {
    g_object_set(made, "foreground", "#505050", "background", "#e6e6e6", "scale", 0.85, nullptr);
  } else if (name == "orvik-rule") {
    // An empty line one point high whose paragraph background draws the
    // rule across the page.
    g_object_set(made, "paragraph-background", "#b4b4b4", "size-points", 1.0, "pixels-above-lines", 0,
                 "pixels-below-lines", 0, nullptr);
  } else if (name == "orvik-table-start") {
    g_object_set(made, "justification", GTK_JUSTIFY_LEFT, nullptr);
  } else if (name == "orvik-unbroken") {
    g_object_set(made, "allow-breaks", FALSE, nullptr);
  } else if (name == "orvik-gap") {
    g_object_set(made, "size-points", 6.0, nullptr);
  }
  return made;
}

GtkTextTag* RichTextView::sizeTag(double points) {
  std::pair<double, GtkTextTag*> nearest{std::numeric_limits<double>::infinity(), nullptr};
  for (const auto& [size, t] : sizeTags_) {
    if (size == points) return t;
    if (std::abs(size - points) < nearest.first) nearest = {std::abs(size - points), t};
  }
  if (sizeTags_.size() >= kLookTagsOfAKind) return nearest.second;
  GtkTextTag* made = tag("orvik-size-" + std::to_string(std::lround(points * 100)));
  g_object_set(made, "size-points", points * scale_, nullptr);
  sizeTags_.emplace_back(points, made);
  return made;
}

GtkTextTag* RichTextView::fontTag(const std::string& family) {
  const std::string name = "orvik-font-" + family;
  const bool made = !namedTags_.count(name);
  // Past as many families as a document has looks of a kind, the viewer's own.
  if (made && fontTags_ >= kLookTagsOfAKind) return nullptr;
  GtkTextTag* t = tag(name);
  if (made) {
    g_object_set(t, "family", family.c_str(), nullptr);
    ++fontTags_;
  }
  return t;
}

GtkTextTag* RichTextView::colorTag(const Color& color, bool background) {
  const std::string name = std::string(background ? "orvik-background-" : "orvik-color-") + hex(color);
  auto& made = colorTags_[background ? 1 : 0];
  if (!namedTags_.count(name) && made.size() >= kLookTagsOfAKind) {
    // The nearest colour made.
    const auto distance = [&](const Color& other) {
      const auto step = [](int a, int b) { return (a - b) * (a - b); };
      return step(color.red, other.red) + step(color.green, other.green) + step(color.blue, other.blue);
    };
    return std::min_element(made.begin(), made.end(),
                            [&](const auto& a, const auto& b) { return distance(a.first) < distance(b.first); })
        ->second;
  }
  const bool making = !namedTags_.count(name);
  GtkTextTag* t = tag(name);
  if (making) {
    const Gdk::RGBA value = rgba(color);
    g_object_set(t, background ? "background-rgba" : "foreground-rgba", value.gobj(), nullptr);
    made.emplace_back(color, t);
  }
  return t;
}

namespace {

// A buffer's links, held by the buffer: a cell's go with its view.
LinkSpans& linksOf(GtkTextBuffer* buffer) {
  static const GQuark key = g_quark_from_static_string("orvik-link-spans");
  auto* links = static_cast<LinkSpans*>(g_object_get_qdata(G_OBJECT(buffer), key));
  if (!links) {
    links = new LinkSpans;
    g_object_set_qdata_full(G_OBJECT(buffer), key, links, [](gpointer data) { delete static_cast<LinkSpans*>(data); });
  }
  return *links;
}

}  // namespace

GtkTextTag* RichTextView::headingTag(int level) {
  const int index = std::clamp(level, 0, int(std::size(kHeadingScales)) - 1);
  const std::string name = "orvik-heading-" + std::to_string(index);
  const bool made = !namedTags_.count(name);
  GtkTextTag* t = tag(name);
  if (made) g_object_set(t, "weight", 700, "scale", kHeadingScales[index], nullptr);
  return t;
}

GtkTextTag* RichTextView::paragraphTag(const ParagraphStyle& style, double basePoints, int viewMargin, bool onPage) {
  const bool listed = !style.listLabel.empty();
  if (style.alignment == Alignment::left && !style.rightToLeft && style.leftIndent == 0 && style.rightIndent == 0 &&
      style.firstLineIndent == 0 && style.spaceBefore == 0 && style.spaceAfter == 0 && style.lineMultiple == 0 &&
      style.linePoints == 0 && !listed && style.tabs.empty()) {
    return nullptr;
  }
  const double base = style.linePoints > 0 ? basePoints : 0;
  std::string tabs;
  for (const auto& stop : style.tabs) {
    tabs += std::to_string(stop.position) + char('a' + int(stop.alignment)) + char('a' + int(stop.leader));
  }
  const ParagraphLookKey key{{int(style.alignment), style.rightToLeft, style.leftIndent, style.rightIndent,
                              style.firstLineIndent, style.spaceBefore, style.spaceAfter, style.lineMultiple,
                              style.linePoints, style.lineExact, listed, base, viewMargin, onPage,
                              tabs + (listed && style.labelAtEnd ? "r" + std::to_string(int(style.labelGap)) : "")}};
  if (auto found = paragraphTags_.find(key); found != paragraphTags_.end()) return found->second;
  if (paragraphTags_.size() >= kLookTagsOfAKind) {
    // The nearest look made of the same kind (alignment, direction, list,
    // tabs, view), by its indents, spacing and line height; none: the
    // viewer's own.
    const auto& [alignment, rightToLeft, left, right, first, before, after, multiple, points, exact, list, lineBase,
                 margin, page, rest] = key.fields;
    GtkTextTag* nearest = nullptr;
    double distance = 0;
    for (const auto& [made, t] : paragraphTags_) {
      const auto& f = made.fields;
      if (std::tie(alignment, rightToLeft, exact, list, margin, page, rest) !=
          std::tie(std::get<0>(f), std::get<1>(f), std::get<9>(f), std::get<10>(f), std::get<12>(f), std::get<13>(f),
                   std::get<14>(f))) {
        continue;
      }
      const double d = std::abs(left - std::get<2>(f)) + std::abs(right - std::get<3>(f)) +
                       std::abs(first - std::get<4>(f)) + std::abs(before - std::get<5>(f)) +
                       std::abs(after - std::get<6>(f)) + 12 * std::abs(multiple - std::get<7>(f)) +
                       std::abs(points - std::get<8>(f)) + std::abs(lineBase - std::get<11>(f));
      if (!nearest || d < distance) nearest = t, distance = d;
    }
    return nearest;
  }
  GtkTextTag* made = tag("orvik-paragraph-" + std::to_string(paragraphTags_.size()));
  auto look = std::make_unique<ParagraphLook>(ParagraphLook{style, base, viewMargin, onPage, {}, 0});
  look->style.listLabel = listed ? "•" : "";
  applyParagraphLook(made, *look);
  const bool leaders = std::any_of(style.tabs.begin(), style.tabs.end(),
                                   [](const TabStop& stop) { return stop.leader != TabLeader::none; });
  if (leaders) leaderLooks_.emplace(made, look.get());
  paragraphTags_.emplace(key, made);
  paragraphLooks_.emplace_back(made, std::move(look));
  return made;
}

void RichTextView::applyParagraphLook(GtkTextTag* t, const ParagraphLook& look) const {
  const ParagraphStyle& style = look.style;
  GtkJustification justification = GTK_JUSTIFY_LEFT;
  switch (style.alignment) {
    case Alignment::left:
      break;
    case Alignment::center:
      justification = GTK_JUSTIFY_CENTER;
      break;
    case Alignment::right:
      justification = GTK_JUSTIFY_RIGHT;
      break;
    case Alignment::justify:
      justification = GTK_JUSTIFY_FILL;
      break;
  }
  // GTK's left and right are the paragraph's start and end in its
  // direction, as the file's are: a right-to-left paragraph mirrors both.
  g_object_set(t, "justification", justification, nullptr);
  if (style.rightToLeft) g_object_set(t, "direction", GTK_TEXT_DIR_RTL, nullptr);
  // A hanging first line starts left of the others: GTK hangs it by
  // indenting the others, from a margin that far further left.
  const double first = style.firstLineIndent;
  const double start = layoutStart(style);
  const int startPixels = look.viewMargin + std::max(0, pixels(start, scale_)),
            endPixels = look.viewMargin + std::max(0, pixels(style.rightIndent, scale_));
  // A label at its end starts its line at the column's edge; the later
  // lines hang from there to the indent.
  const int indent = labelAtEnd(style) ? -std::max(0, pixels(style.leftIndent, scale_)) : pixels(first, scale_);
  g_object_set(t, style.rightToLeft ? "right-margin" : "left-margin", startPixels,
               style.rightToLeft ? "left-margin" : "right-margin", endPixels, "indent", indent,
               "pixels-above-lines", std::max(0, pixels(style.spaceBefore, scale_)), "pixels-below-lines",
               std::max(0, pixels(style.spaceAfter, scale_)), nullptr);
  double lineHeight = 0;
  if (style.lineMultiple > 0 && !style.lineExact) {
    lineHeight = style.lineMultiple;
  } else if (style.linePoints > 0) {
    // A line's height in points as a multiple of the font's own line,
    // about 1.17 times its size; a minimum only ever adds.
    const double single = (look.basePoints > 0 ? look.basePoints : 12) * 1.17;
    lineHeight = style.linePoints / single;
    if (!style.lineExact && lineHeight < 1) lineHeight = 0;
  }
  if (std::isfinite(lineHeight) && lineHeight > 0)
    g_object_set(t, "line-height", float(std::clamp(lineHeight, 0.5, 4.0)), nullptr);
  look.startPixels = startPixels;
  look.stops.clear();
  PangoTabArray* tabs = tabArray(style, startPixels, endPixels, look.onPage, &look.stops);
  if (!tabs) {
    g_object_set(t, "tabs-set", FALSE, nullptr);
    return;
  }
  g_object_set(t, "tabs", tabs, nullptr);
  pango_tab_array_free(tabs);
}

PangoTabArray* RichTextView::tabArray(const ParagraphStyle& style, int startPixels, int endPixels, bool onPage,
                                      std::vector<std::pair<int, TabLeader>>* leaders) const {
  const double first = style.firstLineIndent;
  const double start = layoutStart(style);
  // A hanging first line's tab goes to where the later lines start, before
  // any stop past it: word processors take the indent for a tab stop.
  const bool hanging = style.listLabel.empty() && first < 0;
  if (style.listLabel.empty() && style.tabs.empty() && !hanging) return nullptr;
  // Stops in pixels from the layout's start, which lies at the paragraph's
  // start indent; the file's are from the text column's edge.
  std::vector<std::pair<int, PangoTabAlign>> stops;
  const auto keep = [&](int position, PangoTabAlign align, TabLeader leader) {
    stops.emplace_back(position, align);
    if (leaders) leaders->emplace_back(position, leader);
  };
  // What the label's first stop aligns on where no tab follows the label
  // (Pango aligns all up to the next tab): the joiner after it, whose
  // middle, as it has no width, is its start.
  gunichar labelEndsBefore = 0;
  if (labelAtEnd(style)) {
    // A tab to the number position (the first line's start), where the
    // label ends, then the label's tab to the text at the indent, or past
    // the number position as for a label at its start.
    const double numberAt = std::max(0.0, style.leftIndent + first);
    const int ends = std::max(1, pixels(numberAt, scale_));
    if (style.labelGap != LabelGap::tab) labelEndsBefore = kLabelJoiner;
    keep(ends, labelEndsBefore ? PANGO_TAB_DECIMAL : PANGO_TAB_RIGHT, TabLeader::none);
    keep(std::max(ends + 1, pixels(first < 0 ? style.leftIndent : numberAt + 18, scale_)), PANGO_TAB_LEFT,
         TabLeader::none);
  } else if (!style.listLabel.empty()) {
    // The label, a tab, then the text at the hanging indent.
    const double stop = first < 0 ? -first : first + 18;
    keep(std::max(1, pixels(stop, scale_)), PANGO_TAB_LEFT, TabLeader::none);
  }
  // The layout's width on the page, once the page is laid out: a stop at
  // the file's right margin ends at the page's, and none lies past it.
  // (GTK keeps a pixel at the end of each line for the cursor.)
  const int layoutWidth = onPage && pageWidth_ > 0 ? pageWidth_ - 1 - startPixels - endPixels : 0;
  std::vector<TabStop> asRead = style.tabs;
  if (hanging) {
    // From the text column's edge, as the file's stops are.
    const TabStop indent{start - first};
    const auto past =
        std::find_if(asRead.begin(), asRead.end(), [&](const TabStop& tab) { return tab.position >= indent.position; });
    asRead.insert(past, indent);
  }
  for (const auto& tab : asRead) {
    int position = pixels(tab.position - start, scale_);
    // The shown page is as wide as the window makes it, not as the file's:
    // a stop at the file's margin ends at the page's, and a centred one in
    // the file's middle (a header's centre part) in the page's middle.
    if (layoutWidth > 0 && textWidth_ > 0 && tab.position >= textWidth_ - 1) position = layoutWidth;
    if (layoutWidth > 0 && textWidth_ > 0 && tab.alignment == TabAlignment::center &&
        std::abs(tab.position - textWidth_ / 2) < 1) {
      position = pageWidth_ / 2 - startPixels;
    }
    if (layoutWidth > 0) position = std::min(position, layoutWidth);
    // Pango wants them in order; one the label's stop or an earlier one
    // passes is none.
    if (position <= 0 || (!stops.empty() && position <= stops.back().first)) continue;
    const PangoTabAlign align = tab.alignment == TabAlignment::right    ? PANGO_TAB_RIGHT
                                : tab.alignment == TabAlignment::center  ? PANGO_TAB_CENTER
                                : tab.alignment == TabAlignment::decimal ? PANGO_TAB_DECIMAL
                                                                         : PANGO_TAB_LEFT;
    keep(position, align, tab.leader);
  }
  if (stops.empty()) return nullptr;
  PangoTabArray* tabs = pango_tab_array_new(int(stops.size()), TRUE);
  for (std::size_t i = 0; i < stops.size(); ++i) pango_tab_array_set_tab(tabs, int(i), stops[i].second, stops[i].first);
  if (labelEndsBefore) pango_tab_array_set_decimal_point(tabs, 0, labelEndsBefore);
  return tabs;
}

void RichTextView::setScale(double scale) {
  scale_ = scale;
  // From the looks as read, never from those shown: steps do not compound.
  g_object_set(tag("orvik-scale"), "scale", scale, nullptr);
  for (const auto& [points, t] : sizeTags_) g_object_set(t, "size-points", points * scale, nullptr);
  scaledLooks_ = 0;
  lookTurn_.disconnect();
  if (!scaleSomeLooks()) lookTurn_ = Glib::signal_idle().connect([this] { return !scaleSomeLooks(); });
  if (auto found = namedTags_.find("orvik-superscript"); found != namedTags_.end()) {
    g_object_set(found->second, "rise", int(pixels(4.5, scale) * PANGO_SCALE), nullptr);
  }
  if (auto found = namedTags_.find("orvik-subscript"); found != namedTags_.end()) {
    g_object_set(found->second, "rise", int(pixels(-2.5, scale) * PANGO_SCALE), nullptr);
  }
  for (const auto& picture : pictures()) setPictureScale(picture, scale);
  for (auto* cell : allCells()) sizeCell(*cell);
  // Every waiting table at once about as tall as at the new scale; the
  // lines near the view are laid out now, the others as GTK gets to them.
  for (const auto& [key, t] : standIns_) g_object_set(t, "pixels-below-lines", standInPixels(key), nullptr);
  resizePlaceholdersLazily();
  fitWidestTable();
  scheduleFit();
  scheduleViewCheck();
}

bool RichTextView::scaleSomeLooks() {
  const int lines = std::max(1, view_.get_buffer()->get_line_count());
  for (int spent = 0; scaledLooks_ < paragraphLooks_.size() && spent < kLookLinesATurn; spent += lines) {
    const auto& [t, look] = paragraphLooks_[scaledLooks_++];
    applyParagraphLook(t, *look);
  }
  return scaledLooks_ >= paragraphLooks_.size();
}

void RichTextView::start(std::shared_ptr<const Document> document, std::shared_ptr<const DecodedPictures> pictures) {
  document_ = std::move(document);
  decoded_ = std::move(pictures);
  sections_.clear();
  section_ = block_ = 0;
  if (!document_) return;
  const Document& d = *document_;
  textWidth_ = std::isfinite(d.textWidth) ? std::clamp(d.textWidth, 0.0, kMaxLengthPoints) : 0;
  // Before any text goes in: a link to a place further down is as live as
  // one to a place above it.
  bookmarkNames_ = bookmarkNames(d);
  if (!d.header.empty()) sections_.push_back({&d.header, Role::quiet});
  sections_.push_back({&d.body, Role::body});
  // Footnotes, then endnotes apart from them, each list under its rule.
  for (const auto* notes : {&d.notes, &d.endnotes}) {
    if (notes->empty()) continue;
    sections_.push_back({nullptr, Role::body});
    for (const auto& note : *notes) sections_.push_back({&note, Role::body});
  }
  if (!d.footer.empty()) sections_.push_back({&d.footer, Role::quiet});
  sink_ = std::make_unique<Sink>(view_);
  sink_->bordered = &bordered_;
  if (d.hasChanges) appendChangesNote(*sink_);
}

void RichTextView::appendChangesNote(Sink& sink) {
  // A quiet line above the text, that a reader knows the words shown are
  // the draft's with its changes accepted, not all it holds.
  sink.newLine();
  const int from = sink.offset;
  sink.add(kChangesNote);
  sink.tag(from, sink.offset, tag("orvik-scale"));
  sink.tag(from, sink.offset, tag("orvik-quiet"));
  sink.tag(from, sink.offset, tag("orvik-italic"));
  sink.lineTags = {tag("orvik-scale")};
  // Past the line break after it.
  noteEnd_ = sink.offset + 1;
}

void RichTextView::noteBookmarks(const Block& block, int offset, int depth) {
  if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
    for (const auto& name : paragraph->bookmarks) bookmarks_.emplace(name, offset);
  } else if (const auto* table = std::get_if<Table>(&block.content); table && depth < kMaxBookmarkNesting) {
    for (const auto& row : table->rows) {
      for (const auto& cell : row.cells) {
        for (const auto& inner : cell.blocks) noteBookmarks(inner, offset, depth + 1);
      }
    }
  }
}

bool RichTextView::appendBatch(std::size_t budget) {
  if (!document_) return true;
  std::size_t spent = 0;
  while (spent < budget) {
    // A paragraph (or a table's rows as text) of the page goes in over as
    // many batches as its lines take.
    if (!pageParagraphs_.empty()) {
      if (appendParagraphPart(*sink_, *pageParagraphs_.front(), budget - spent, spent)) pageParagraphs_.pop_front();
      continue;
    }
    if (section_ >= sections_.size()) break;
    const Section& section = sections_[section_];
    if (!section.blocks) {
      appendRule(*sink_);
      ++spent;
      ++section_;
      continue;
    }
    if (block_ >= section.blocks->size()) {
      ++section_;
      block_ = 0;
      continue;
    }
    spent += appendBlock(*sink_, (*section.blocks)[block_++], section.role, 0);
  }
  if (section_ >= sections_.size() && pageParagraphs_.empty()) {
    sink_->flush();
    sink_.reset();
    // The tables whose cells wait are made from the document as read, its
    // pictures as decoded.
    if (!pageTables_.empty()) {
      tablesDocument_ = std::move(document_);
    } else {
      decoded_.reset();
    }
    document_.reset();
    return true;
  }
  sink_->flush();
  return false;
}

std::size_t RichTextView::appendBlock(Sink& sink, const Block& block, Role role, int depth) {
  // The page's places a link may go to: where the paragraph, or the table
  // holding it, starts (the page's text is only ever added to at its end).
  if (sink.view == &view_) noteBookmarks(block, sink.offset + (sink.first ? 0 : 1), 0);
  if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
    if (&sink != sink_.get()) return appendParagraph(sink, *paragraph, role);
    auto job = std::make_unique<ParagraphJob>();
    job->paragraph = paragraph;
    job->role = role;
    pageParagraphs_.push_back(std::move(job));
    return 0;
  }
  if (const auto* table = std::get_if<Table>(&block.content)) {
    // A table of more cells than are ever made at once goes in as text (a
    // table within one counted with it), and so do the page's tables past
    // the grids it holds.
    if (depth >= kMaxTableNesting ||
        (depth == 0 && (pageTables_.size() >= kMaxPageTables || cellsOf(*table, 0) > kMaxCellWidgets))) {
      return appendTableAsText(sink, *table, role);
    }
    return appendTable(sink, *table, depth);
  }
  // A page break: a thin rule across the page.
  appendRule(sink);
  return 1;
}

void RichTextView::appendRule(Sink& sink) {
  // A short gap on either side.
  sink.newLine();
  sink.lineTags = {tag("orvik-gap")};
  sink.newLine();
  // GTK draws a paragraph's background only where the line has text: a
  // zero-width space gives it some.
  const int from = sink.offset;
  sink.add("\u200b");
  sink.tag(from, sink.offset, tag("orvik-rule"));
  sink.newLine();
  sink.lineTags = {tag("orvik-gap")};
}

void RichTextView::appendRunTags(Sink& sink, int from, int to, const RunStyle& style, int outlineLevel) {
  if (style.bold) sink.tag(from, to, tag("orvik-bold"));
  if (style.italic) sink.tag(from, to, tag("orvik-italic"));
  if (style.underline) sink.tag(from, to, tag("orvik-underline"));
  if (style.strike) sink.tag(from, to, tag("orvik-strike"));
  if (style.capitals) sink.tag(from, to, tag("orvik-capitals"));
  if (style.smallCapitals && !style.capitals) sink.tag(from, to, tag("orvik-small-capitals"));
  if (style.points > 0) {
    sink.tag(from, to, sizeTag(style.points));
  } else {
    sink.tag(from, to, tag("orvik-scale"));
    // A heading whose file gives no size: the usual heading look.
    if (outlineLevel >= 0) sink.tag(from, to, headingTag(outlineLevel));
  }
  if (!style.font.empty()) sink.tag(from, to, fontTag(style.font));
  if (style.background) sink.tag(from, to, colorTag(*style.background, true));
  if (style.position != VerticalPosition::baseline) {
    sink.tag(from, to, tag(style.position == VerticalPosition::superscript ? "orvik-superscript" : "orvik-subscript"));
  }
  // A link to a place the document lacks is its text alone: no link's
  // look, no tooltip, nothing a click does.
  const bool link = goesSomewhere(style.link, bookmarkNames_);
  if (link) linksOf(sink.buffer->gobj()).add(from, to, style.link);
  if (link && !style.plainLink) {
    sink.tag(from, to, tag("orvik-link"));
  } else if (style.color) {
    sink.tag(from, to, colorTag(*style.color, false));
  }
}

// A letter and marks its run's font cannot draw together are drawn in a font
// that can, over every other family there: the tag is raised above the
// tags made before it.
void RichTextView::appendMarkFonts(Sink& sink, int from, const std::string& family, std::string_view text) {
  for (const auto& span : markFonts(sink.view->get_pango_context()->gobj(), family, text)) {
    GtkTextTag* t = tag("orvik-mark-font-" + span.family);
    g_object_set(t, "family", span.family.c_str(), nullptr);
    gtk_text_tag_set_priority(t, gtk_text_tag_table_get_size(tags_->gobj()) - 1);
    sink.tag(from + span.from, from + span.to, t);
  }
}


std::size_t RichTextView::appendParagraph(Sink& sink, const Paragraph& paragraph, Role role) {
  ParagraphJob job;
  job.paragraph = &paragraph;
  job.role = role;
  std::size_t cost = 0;
  appendParagraphPart(sink, job, std::numeric_limits<std::size_t>::max(), cost);
  return cost;
}

GtkTextTag* RichTextView::lineLook(const Sink& sink, const ParagraphJob& job, bool first, bool last) {
  // One line alone has the paragraph's look. Else the first line keeps the
  // space before and the first line's indent, the last the space after;
  // the lines between have neither, and all start where the paragraph's
  // later lines do.
  ParagraphStyle style = job.style;
  if (!first || !last) {
    if (!last) style.spaceAfter = 0;
    if (!first) {
      style.spaceBefore = 0;
      style.firstLineIndent = 0;
      style.listLabel = "";
    }
  }
  return paragraphTag(style, job.firstStyle.points, sink.view->get_left_margin(), sink.view == &view_);
}

void RichTextView::endLine(Sink& sink, ParagraphJob& job, bool last) {
  // Each line of a paragraph is a line of GTK's of its own (after a line
  // break, or where a long one is cut), which must not take the
  // paragraph's spacing, and which the mark, if any, opens too.
  sink.tag(job.lineStart, sink.offset, lineLook(sink, job, job.lines == 0, last));
  if (job.role == Role::quiet) sink.tag(job.lineStart, sink.offset, tag("orvik-quiet"));
  job.lineStart = sink.offset;
  ++job.lines;
}

bool RichTextView::appendParagraphPart(Sink& sink, ParagraphJob& job, std::size_t budget, std::size_t& cost) {
  if (!job.started && job.row) {
    for (const auto& cell : job.row->cells) {
      if (!job.owned.content.empty()) job.owned.content.emplace_back(Run{"\t", {}});
      flattenRuns(cell.blocks, job.owned.content, 0);
    }
  }
  const Paragraph& paragraph = *job.paragraph;
  const int level = paragraph.style.outlineLevel;
  if (!job.started) {
    job.started = true;
    sink.newLine();
    job.start = job.lineStart = sink.offset;
    for (const auto& item : paragraph.content) {
      if (const auto* run = std::get_if<Run>(&item)) {
        job.firstStyle = run->style;
        break;
      }
    }
    job.style = withBorderRoom(*sink.bordered, paragraph.style, job.start);
    job.mark = directionMark(paragraph);
    job.content = boundedLines(paragraph.content, sink.view == &view_ ? kWordCharacters : kCellWordCharacters);
    sink.add(job.mark);
    if (!paragraph.style.listLabel.empty()) {
      // The label in the first run's look, but never a link.
      RunStyle labelStyle = job.firstStyle;
      labelStyle.link.clear();
      labelStyle.underline = false;
      const int from = sink.offset;
      if (paragraph.style.labelAtEnd) sink.add("\t");  // to where the label ends
      sink.add(paragraph.style.listLabel);
      // A tab to the text, or the space or nothing the list asks for; a label
      // that ends at its stop with no tab after it ends at a joiner.
      const LabelGap gap = paragraph.style.labelGap;
      if (gap != LabelGap::tab && paragraph.style.labelAtEnd) {
        char joiner[6];
        sink.add(std::string_view(joiner, std::size_t(g_unichar_to_utf8(kLabelJoiner, joiner))));
      }
      sink.add(gap == LabelGap::tab ? "\t" : gap == LabelGap::space ? " " : "");
      appendRunTags(sink, from, sink.offset, labelStyle, level);
    }
  }
  std::size_t spent = 0;
  for (; job.next < job.content.size() && spent < budget; ++job.next) {
    const LinePiece& piece = job.content[job.next];
    ++spent;
    if (!piece.item) {
      const Run* run = &piece.run;
      const std::string_view text = run->text;
      spent += text.size() / 256;
      const int from = sink.offset;
      std::size_t done = 0;
      for (std::size_t at = text.find_first_of("\n\xE2"); at != std::string_view::npos; at = text.find_first_of("\n\xE2", at + 1)) {
        const bool cut = text.compare(at, 3, kLineCutText) == 0;
        if (!cut && text[at] != '\n') continue;
        const std::size_t end = at + (cut ? 3 : 1);
        sink.add(text.substr(done, end - done));
        endLine(sink, job, false);
        sink.add(job.mark);
        done = end;
      }
      sink.add(text.substr(done));
      appendRunTags(sink, from, sink.offset, run->style, level);
      // In a cell, a number's digit groups stay on one line ("2 512.32").
      if (text.find('\n') == std::string_view::npos) {
        if (sink.view != &view_) {
          for (const auto& [first, last] : spacedNumbers(text)) sink.tag(from + first, from + last, tag("orvik-unbroken"));
        }
        appendMarkFonts(sink, from, run->style.font, text);
      }
    } else if (const auto* picture = std::get_if<Picture>(piece.item)) {
      const DecodedPictures::Entry* entry = decodedFor(*picture);
      if (!entry) {
        const int from = sink.offset;
        sink.add("[Picture]");
        sink.tag(from, sink.offset, tag("orvik-placeholder"));
        sink.tag(from, sink.offset, tag("orvik-scale"));
        continue;
      }
      sink.flush();
      auto paintable = scaledPicture(entry->texture.get(), entry->widthPoints, entry->heightPoints, scale_, picture->crop);
      gtk_text_buffer_insert_paintable(sink.buffer->gobj(), sink.end().gobj(), paintable->gobj());
      sink.offset += 1;
      picturesInto_->push_back(paintable);
    } else if (const auto* placeholder = std::get_if<Placeholder>(piece.item)) {
      const int from = sink.offset;
      sink.add("[" + (placeholder->kind.empty() ? std::string("Object") : placeholder->kind) + "]");
      sink.tag(from, sink.offset, tag("orvik-placeholder"));
      sink.tag(from, sink.offset, tag("orvik-scale"));
    }
  }
  cost += spent;
  if (job.next < job.content.size()) return false;
  GtkTextTag* look = lineLook(sink, job, job.lines == 0, true);
  endLine(sink, job, true);
  if (paragraph.style.borders.any()) noteBorders(*sink.bordered, job.start, sink.offset, paragraph.style);
  // The line's end takes the viewer's own size and the paragraph's look.
  sink.lineTags = {tag("orvik-scale")};
  if (look) sink.lineTags.push_back(look);
  ++cost;
  return true;
}

std::size_t RichTextView::appendTableAsText(Sink& sink, const Table& table, Role role) {
  std::size_t cost = 0;
  for (const auto& row : table.rows) {
    auto job = std::make_unique<ParagraphJob>();
    job->row = &row;
    job->paragraph = &job->owned;
    job->role = role;
    if (&sink == sink_.get()) {
      // The page's rows go in as its batches come.
      cost += 1;
      pageParagraphs_.push_back(std::move(job));
    } else {
      appendParagraphPart(sink, *job, std::numeric_limits<std::size_t>::max(), cost);
    }
  }
  return cost;
}

std::size_t RichTextView::appendTable(Sink& sink, const Table& table, int depth) {
  sink.newLine();
  sink.flush();
  auto anchor = sink.buffer->create_child_anchor(sink.end());
  sink.offset += 1;
  // A page table's grid is its own (waitPageTable) and goes to its anchor
  // only while its cells are made; a cell's table is the cell's.
  // A long table of the page lays out by its own rules (LongTableGrid).
  Gtk::Widget* grid = depth > 0                           ? Gtk::make_managed<Gtk::Grid>()
                      : isLongTable(cellsOf(table, 0)) ? static_cast<Gtk::Widget*>(new LongTableGrid())
                                                          : new PageTableGrid();
  grid->set_name(table.textBox ? kTextBoxName : "orvik-document-table");
  grid->set_margin_top(4);
  grid->set_margin_bottom(4);
  if (depth > 0) sink.view->add_child_at_anchor(*grid, anchor);
  sink.lineTags = {tag("orvik-scale")};
  // The table's line places it: centred, at the end edge, or indented.
  ParagraphStyle placement;
  placement.alignment = table.alignment == Alignment::justify ? Alignment::left : table.alignment;
  placement.rightToLeft = table.rightToLeft;
  if (placement.alignment == Alignment::left) placement.leftIndent = std::clamp(sane(table.indent), 0.0, 720.0);
  GtkTextTag* placed = paragraphTag(placement, 0, sink.view->get_left_margin(), sink.view == &view_);
  if (placed) {
    // A page table's line takes its look only while its grid is at it
    // (waitPageTable): a waiting table's line is as tall as its stand-in.
    if (depth > 0) sink.tag(sink.offset - 1, sink.offset, placed);
    sink.lineTags.push_back(placed);
  }

  auto job = std::make_unique<TableJob>();
  job->table = &table;
  job->grid = grid;
  job->depth = depth;
  for (const auto& row : table.rows) {
    int columns = 0;
    for (const auto& cell : row.cells) columns += std::max(1, cell.columnSpan);
    job->columns = std::max(job->columns, columns);
  }
  job->columns = std::max<int>(job->columns, int(table.columnWidths.size()));
  // The text column: the file's, or a letter page's when it gives none. A
  // table of the page in a section of its own width (a landscape one)
  // takes that section's column, the shown page standing for the file's.
  const double pageColumn = textWidth_ > 0 ? textWidth_ : kMaxPictureWidthPoints;
  const double sectionColumn = std::isfinite(table.sectionTextWidth) ? std::clamp(table.sectionTextWidth, 0.0, kMaxLengthPoints) : 0;
  const double column = depth == 0 && sectionColumn > 0 ? sectionColumn : pageColumn;
  double given = 0;
  int unsized = 0;
  for (int i = 0; i < job->columns; ++i) {
    const double width = std::size_t(i) < table.columnWidths.size() ? sane(table.columnWidths[std::size_t(i)]) : 0;
    job->widths.push_back(std::max(0.0, width));
    given += std::max(0.0, width);
    unsized += width > 0 ? 0 : 1;
  }
  // A table given as a share of the text column takes that share of it (at
  // the page's scale, as all lengths); one sized by nothing takes all of it.
  // Columns given no width share what the others leave of it, else take an
  // equal part of the text column each.
  const double percent = depth == 0 && std::isfinite(table.widthPercent) ? std::clamp(table.widthPercent, 0.0, 100.0) : 0;
  const double wanted = percent > 0 ? column * percent / 100 : (given <= 0 ? column : 0);
  if (unsized > 0) {
    const double fill = wanted > given ? (wanted - given) / unsized : column / std::max(1, job->columns);
    for (auto& width : job->widths) {
      if (width <= 0) width = fill;
    }
  } else if (wanted > 0 && given > 0) {
    for (auto& width : job->widths) width *= wanted / given;
  }
  // On the page, such a table takes its share of the shown page's text
  // width, as wide as the window makes it.
  if (wanted > 0 && sink.view == &view_) job->share = 1 / pageColumn;
  if (wanted <= 0 && sink.view == &view_) {
    double extent = placement.leftIndent;
    for (const double width : job->widths) extent += width;
    if (extent > widestTable_) {
      widestTable_ = extent;
      fitWidestTable();
    }
  }
  job->busy.assign(std::size_t(job->columns), 0);
  if (depth > 0) {
    appendTableRows(*job, std::size_t(-1));
    return 1;
  }
  waitPageTable(anchor, std::move(job), placed);
  return 1;
}

std::size_t RichTextView::appendTableRows(TableJob& job, std::size_t budget) {
  std::size_t spent = 0;
  const auto& rows = job.table->rows;
  while (job.row < rows.size() && (spent < budget || spent == 0)) {
    const TableRow& row = rows[job.row];
    int& column = job.column;
    // A row of many cells (a thousand thin columns) is made over turns too,
    // each going on from the cell where the last stopped.
    for (; job.cell < row.cells.size() && (spent < budget || spent == 0); ++job.cell) {
      const TableCell& cell = row.cells[job.cell];
      // Past the columns that cells from the rows above still cover.
      while (column < job.columns && job.busy[std::size_t(column)] > job.row) ++column;
      // A cell past the grid's columns (the rows above cover more than the
      // file counted) still shows, in a column of its own.
      const int span = std::clamp(cell.columnSpan, 1, std::max(1, job.columns - column));
      const int rowSpan = std::clamp<int>(cell.rowSpan, 1, int(rows.size() - job.row));
      if (column + span > job.columns) {
        job.widths.resize(std::size_t(column + span), job.widths.empty() ? 100 : job.widths.back());
        job.busy.resize(std::size_t(column + span), 0);
        job.columns = column + span;
      }
      double width = 0;
      for (int i = column; i < column + span; ++i) width += job.widths[std::size_t(i)];
      std::size_t cost = 1;
      Gtk::Widget* widget = makeCell(cell, width, width * job.share, job.depth, cost);
      // A cell of one row is as tall as the file's row height asks; one
      // spanning rows leaves it to the rows' other cells.
      if (auto* box = dynamic_cast<CellBox*>(widget); box && rowSpan == 1 && row.height > 0) {
        box->setRowHeight(row.height, row.exactHeight);
        box->setScale(scale_);
      }
      spent += cost;
      const int left = job.table->rightToLeft ? job.columns - column - span : column;
      if (auto* long_ = dynamic_cast<LongTableGrid*>(job.grid)) {
        long_->attach(*widget, {left, int(job.row), span, rowSpan});
      } else {
        static_cast<Gtk::Grid*>(job.grid)->attach(*widget, left, int(job.row), span, rowSpan);
      }
      for (int i = column; i < column + span; ++i) job.busy[std::size_t(i)] = job.row + std::size_t(rowSpan);
      column += span;
    }
    if (job.cell < row.cells.size()) break;
    job.cell = 0;
    job.column = 0;
    ++job.row;
  }
  return spent;
}

const DecodedPictures::Entry* RichTextView::decodedFor(const Picture& picture) const {
  if (!decoded_) return nullptr;
  const auto found = decoded_->pictures.find(&picture);
  return found != decoded_->pictures.end() && found->second.texture ? &found->second : nullptr;
}

int RichTextView::cellPixels(double widthPoints, double share) const {
  // A share of the page as shown, not of the page view, which a table
  // wider than the window widens.
  int shown = pageWidth_;
  if (auto horizontal = view_.get_hadjustment(); horizontal && horizontal->get_page_size() > 0) {
    shown = std::min(shown, int(horizontal->get_page_size()));
  }
  const int pageText = shown - view_.get_left_margin() - view_.get_right_margin() - 1;
  if (share > 0 && pageText > 0) return std::max(1, int(std::floor(share * pageText)));
  return std::max(1, pixels(widthPoints, scale_));
}

void RichTextView::sizeCell(SizedCell& sized) const {
  if (sized.hollow) {
    // No text to lay out: the size it had, or would have, grows and
    // shrinks with the scale.
    const int column = cellPixels(sized.widthPoints, sized.share);
    if (sized.heldScale <= 0) {
      const auto& margins = sized.cell->margins;
      const int across = margins ? std::max(0, pixels(margins->left, scale_)) + std::max(0, pixels(margins->right, scale_)) : 10;
      std::tie(sized.heldWidth, sized.heldHeight) =
          estimatedCellSize(*sized.cell, column, across, pixels(kLongestWordPoints, scale_), scale_);
      sized.heldScale = scale_;
    }
    const double ratio = scale_ / sized.heldScale;
    const auto scaled = [ratio](int held) {
      return int(std::clamp(std::round(held * ratio), 1.0, double(std::numeric_limits<int>::max() / 4)));
    };
    sized.widget->set_size_request(std::max(column, scaled(sized.heldWidth)), scaled(sized.heldHeight));
    static_cast<CellBox*>(sized.widget)->setScale(scale_);
    return;
  }
  sized.widget->set_size_request(cellPixels(sized.widthPoints, sized.share), -1);
  if (auto* box = dynamic_cast<CellBox*>(sized.widget)) box->setScale(scale_);
  if (!sized.text || !sized.cell) return;
  if (const auto& margins = sized.cell->margins) {
    sized.text->set_margin_start(std::max(0, pixels(margins->left, scale_)));
    sized.text->set_margin_end(std::max(0, pixels(margins->right, scale_)));
    sized.text->set_margin_top(std::max(0, pixels(margins->top, scale_)));
    sized.text->set_margin_bottom(std::max(0, pixels(margins->bottom, scale_)));
  }
  // A word or number never breaks inside, at any scale: its column grows
  // to hold it, and a table grown past the page scrolls sideways. Only a
  // run without a break wider than any word (pasted data, a long address)
  // breaks where it must, so that no column grows past what a page can
  // scroll through. Laid out again at each scale: text widths follow it but
  // for the font's rounding.
  const bool turned = sized.cell->flow != TextFlow::across;
  const int limit = turned ? 0 : std::max(1, pixels(kLongestWordPoints, scale_));
  if (sized.narrowestScale != scale_ || sized.narrowestLimit != limit) {
    sized.narrowest = narrowestText(*sized.cell, turned, limit);
    sized.narrowestScale = scale_;
    sized.narrowestLimit = limit;
  }
  sized.text->setNarrowest(sized.narrowest > 0 ? sized.narrowest + 1 : 0);
  if (turned) return;
  // Room for letters that reach past their line, clear of the row's
  // borders, whatever the font gives its lines.
  if (sized.inkScale != scale_) {
    PangoContext* context = view_.get_pango_context()->gobj();
    const PangoFontDescription* font = pango_context_get_font_description(context);
    const double basePoints = font ? pango_font_description_get_size(font) / double(PANGO_SCALE) : 11;
    const Paragraph* first = nullptr;
    const Paragraph* last = nullptr;
    for (const auto& block : sized.cell->blocks) {
      if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
        if (!first) first = paragraph;
        last = paragraph;
      } else if (!first) {
        break;  // a table first: its own cells keep their room
      }
    }
    sized.inkAbove = first ? inkOverflow(context, *first, scale_, basePoints).above : 0;
    sized.inkBelow = last && std::holds_alternative<Paragraph>(sized.cell->blocks.back().content)
                         ? inkOverflow(context, *last, scale_, basePoints).below
                         : 0;
    sized.inkScale = scale_;
  }
  const auto thickness = [](const Border& border) {
    if (border.points <= 0) return 0;
    const int thick = int(std::clamp(std::round(sane(border.points) * kPixelsPerPoint), 1.0, 8.0));
    return border.line == LineStyle::doubled ? 3 * thick : thick;
  };
  const int ownTop = sized.cell->margins ? std::max(0, pixels(sized.cell->margins->top, scale_)) : 0;
  const int ownBottom = sized.cell->margins ? std::max(0, pixels(sized.cell->margins->bottom, scale_)) : 0;
  // Where the font's line leaves its letters no room, a pixel between ink
  // and border besides, as a word processor's line leaves.
  const auto room = [&](int overflow, const Border& border, int inset) {
    return std::max(0, overflow + thickness(border) + (overflow >= 0 ? 1 : 0) - inset);
  };
  const int top = room(sized.inkAbove, sized.cell->top, sized.text->get_top_margin() + ownTop);
  const int bottom = room(sized.inkBelow, sized.cell->bottom, sized.text->get_bottom_margin() + ownBottom);
  sized.text->set_margin_top(ownTop + top);
  sized.text->set_margin_bottom(ownBottom + bottom);
}

namespace {

// Where a line of `text` (laid out in `layout`, no wider than its lines)
// may not break though Pango's rules would: inside a number whose digit
// groups stand apart ("2 512.32"), and before the first word after the
// line's last tab (what a tab lines up stays on its line).
std::vector<bool> keptTogether(std::string_view text, const PangoLogAttr* attrs, int count) {
  std::vector<bool> kept(std::size_t(std::max(0, count)), false);
  std::vector<gunichar> chars;
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) chars.push_back(g_utf8_get_char(at));
  const std::size_t length = std::min(chars.size(), kept.size());
  std::size_t lineStart = 0;
  for (std::size_t end = 0; end <= length; ++end) {
    if (end < length && chars[end] != '\n') continue;
    std::size_t lastTab = end;
    for (std::size_t k = lineStart; k < end; ++k) {
      if (chars[k] == '\t') lastTab = k;
    }
    bool word = false;
    for (std::size_t k = lineStart + 1; lastTab < end && k < end; ++k) {
      if (k > lastTab + 1 && word && attrs[k].is_line_break) break;
      if (k > lastTab && !g_unichar_isspace(chars[k])) word = true;
      kept[k] = true;
    }
    lineStart = end + 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!g_unichar_isdigit(chars[i]) || !g_unichar_isspace(chars[i - 1])) continue;
    std::size_t before = i - 1;
    while (before > 0 && g_unichar_isspace(chars[before]) && chars[before] != '\n') --before;
    if (g_unichar_isdigit(chars[before])) kept[i] = true;
  }
  return kept;
}

}  // namespace

int RichTextView::narrowestText(const TableCell& cell, bool wholeLines, int limit) const {
  PangoContext* context = const_cast<Gtk::TextView&>(view_).get_pango_context()->gobj();
  const PangoFontDescription* font = pango_context_get_font_description(context);
  const double basePoints = font ? pango_font_description_get_size(font) / double(PANGO_SCALE) : 11;
  int widest = 0;
  // Each piece's width costs a walk along its line: past this many bytes
  // of a cell, no text is laid out to measure.
  std::size_t room = 4000;
  for (const auto& block : cell.blocks) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    if (room == 0) break;
    std::string text;
    PangoAttrList* attributes = pango_attr_list_new();
    const int level = paragraph->style.outlineLevel;
    const auto add = [&](std::string_view piece, const RunStyle& style, double shrink) {
      const auto from = guint(text.size());
      text.append(piece);
      const auto to = guint(text.size());
      double points = (style.points > 0 ? style.points : basePoints) * scale_ * shrink;
      if (style.points <= 0 && level >= 0) points *= kHeadingScales[std::clamp(level, 0, int(std::size(kHeadingScales)) - 1)];
      if (style.position != VerticalPosition::baseline) points *= 0.66;
      std::vector<PangoAttribute*> made = {pango_attr_size_new(int(std::max(1.0, points) * PANGO_SCALE))};
      if (style.bold || (style.points <= 0 && level >= 0)) made.push_back(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
      if (style.italic) made.push_back(pango_attr_style_new(PANGO_STYLE_ITALIC));
      if (!style.font.empty()) made.push_back(pango_attr_family_new(style.font.c_str()));
      if (style.capitals) made.push_back(pango_attr_text_transform_new(PANGO_TEXT_TRANSFORM_UPPERCASE));
      if (style.smallCapitals && !style.capitals) made.push_back(pango_attr_variant_new(PANGO_VARIANT_SMALL_CAPS));
      for (auto* attribute : made) {
        attribute->start_index = from;
        attribute->end_index = to;
        pango_attr_list_insert(attributes, attribute);
      }
    };
    const Run* firstRun = nullptr;
    for (const auto& item : paragraph->content) {
      if ((firstRun = std::get_if<Run>(&item))) break;
    }
    if (!paragraph->style.listLabel.empty()) add(paragraph->style.listLabel + "\t", firstRun ? firstRun->style : RunStyle{}, 1);
    for (const auto& item : paragraph->content) {
      if (const auto* run = std::get_if<Run>(&item)) {
        add(run->text, run->style, 1);
      } else if (const auto* placeholder = std::get_if<Placeholder>(&item)) {
        add("[" + (placeholder->kind.empty() ? std::string("Object") : placeholder->kind) + "]", {}, 0.85);
      } else if (const auto* picture = std::get_if<Picture>(&item); picture && decodedFor(*picture)) {
        widest = std::max(widest, int(std::ceil(decodedFor(*picture)->widthPoints * kPixelsPerPoint * scale_)));
      }
    }
    if (text.size() > room) text.resize(std::size_t(g_utf8_find_prev_char(text.c_str(), text.c_str() + room) - text.c_str()));
    room -= std::min(room, text.size());
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    if (PangoTabArray* tabs = tabArray(paragraph->style, 0, 0, false, nullptr)) {
      pango_layout_set_tabs(layout, tabs);
      pango_tab_array_free(tabs);
    }
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    if (wholeLines) count = 0;  // no piece but the whole line
    const std::vector<bool> kept = keptTogether(text, attrs, count);
    // Each piece between the places a line may break, less the spaces that
    // end it: the x of its last letter's far edge less its first's near one.
    const auto xAt = [&](int offset, bool trailing) {
      const int index = int(g_utf8_offset_to_pointer(text.c_str(), offset) - text.c_str());
      int line = 0, x = 0;
      pango_layout_index_to_line_x(layout, index, trailing, &line, &x);
      return x;
    };
    const int characters = count - 1;
    int from = 0;
    for (int i = 1; i <= characters; ++i) {
      if (i < characters && (!attrs[i].is_line_break || kept[std::size_t(i)])) continue;
      int last = i - 1;
      while (last >= from && attrs[last].is_white) --last;
      if (last >= from) {
        const int piece = (std::abs(xAt(last, true) - xAt(from, false)) + PANGO_SCALE - 1) / PANGO_SCALE;
        if (limit <= 0 || piece <= limit) widest = std::max(widest, piece);
      }
      from = i;
    }
    if (wholeLines) {
      int lineWidth = 0, lineHeight = 0;
      pango_layout_get_pixel_size(layout, &lineWidth, &lineHeight);
      widest = std::max(widest, lineWidth);
    }
    g_object_unref(layout);
    // The paragraph's indents stand beside its text.
    const ParagraphStyle& style = paragraph->style;
    widest += std::max(0, pixels(std::max(0.0, style.leftIndent) + std::max(0.0, style.rightIndent), scale_));
  }
  return widest;
}

Gtk::Widget* RichTextView::makeCell(const TableCell& cell, double widthPoints, double share, int depth,
                                    std::size_t& cost) {
  SizedCell sized;
  sized.widget = Gtk::make_managed<CellBox>(cell);
  sized.widthPoints = widthPoints;
  sized.share = share;
  sized.cell = &cell;
  sized.depth = depth;
  sized.hollow = hollowCells_;
  if (sized.hollow) {
    sizeCell(sized);
  } else {
    fillCell(sized, cost);
  }
  Gtk::Widget* box = sized.widget;
  if (cellsInto_) cellsInto_->push_back(std::move(sized));
  return box;
}

void RichTextView::fillCell(SizedCell& sized, std::size_t& cost) {
  const TableCell& cell = *sized.cell;
  auto* box = static_cast<CellBox*>(sized.widget);
  ++cellViewsCount;
  auto buffer = Gtk::TextBuffer::create(tags_);
  auto* text = Gtk::make_managed<DocumentTextView>(buffer);
  g_signal_connect(text->gobj(), "copy-clipboard", G_CALLBACK(cellCopyThunk), this);
  text->set_name("orvik-document-cell");
  text->add_css_class("orvik-document-cell");
  text->set_editable(false);
  text->set_cursor_visible(false);
  // Turned text lies on one line a paragraph: no word of it breaks.
  const bool turned = cell.flow != TextFlow::across;
  text->set_wrap_mode(turned ? Gtk::WrapMode::NONE : Gtk::WrapMode::WORD_CHAR);
  // The file's margins around the text are the view's own widget margins,
  // which follow the scale; without them, a few pixels of the view's.
  const bool ownMargins = cell.margins.has_value();
  text->set_left_margin(ownMargins ? 0 : 5);
  text->set_right_margin(ownMargins ? 0 : 5);
  text->set_top_margin(ownMargins ? 0 : 3);
  text->set_bottom_margin(ownMargins ? 0 : 3);
  if (!turned) {
    text->set_valign(cell.alignment == CellAlignment::center   ? Gtk::Align::CENTER
                     : cell.alignment == CellAlignment::bottom ? Gtk::Align::END
                                                               : Gtk::Align::FILL);
  }
  if (scrollsInItsBox(cell)) {
    // GTK lays out all of a view it draws whole, at once; in a box of a
    // screen's height at most, only what shows, and the rest a little at a
    // time after.
    auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    scrolled->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scrolled->set_min_content_height(pixels(kBigCellPoints, scale_));
    scrolled->set_child(*text);
    box->setChild(*scrolled);
  } else {
    box->setChild(*text);
  }
  attachClicks(*text);
  // A press in a cell takes the focus to it, before the page's own handling
  // can keep it: its selection then shows as selected, and the keys copy it.
  auto press = Gtk::GestureClick::create();
  press->set_button(0);
  press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  press->signal_pressed().connect([text](int, double, double) { text->grab_focus(); });
  text->add_controller(press);
  Sink sink(*text);
  {
    // A long table's cell keeps what its text makes, to let it go with
    // the text; any other cell's go to its table's.
    const auto keptCells = cellsInto_;
    const auto keptPictures = picturesInto_;
    const bool keptHollow = hollowCells_;
    if (sized.hollow) {
      cellsInto_ = &sized.inner;
      picturesInto_ = &sized.pictures;
    }
    hollowCells_ = false;
    if (scrollsInItsBox(cell) && onlyText(cell)) {
      // The first screens of it now, the rest a bounded share a turn; gone
      // with its view, should the view go first.
      auto fill = std::make_shared<CellFill>(*text, cell);
      if (!fillCellPart(*fill, kCellFillTurn)) {
        std::erase_if(cellFills_, [](const auto& weak) { return weak.expired(); });
        cellFills_.push_back(fill);
        Glib::signal_idle().connect(sigc::track_obj(
            [handle = handle_, fill, text] {
              if (!*handle) return false;
              if (!(*handle)->fillCellPart(*fill, kCellFillTurn)) return true;
              (*handle)->hookDocumentView(*text, std::move(fill->sink.ownBordered));
              return false;
            },
            *text));
      }
      cost += kCellFillTurn;
      sink.ownBordered = fill->sink.ownBordered;
    } else {
      for (const auto& block : cell.blocks) cost += appendBlock(sink, block, Role::body, sized.depth + 1);
    }
    sink.flush();
    cellsInto_ = keptCells;
    picturesInto_ = keptPictures;
    hollowCells_ = keptHollow;
  }
  hookDocumentView(*text, std::move(sink.ownBordered));
  sized.text = text;
  sized.hollow = false;
  if (sizingCells_) sizeCell(sized);
}

bool RichTextView::fillCellPart(CellFill& fill, std::size_t budget) {
  std::size_t cost = 0;
  while (cost < budget && fill.block < fill.cell->blocks.size()) {
    if (!fill.job) {
      fill.job = std::make_unique<ParagraphJob>();
      fill.job->paragraph = &std::get<Paragraph>(fill.cell->blocks[fill.block].content);
    }
    if (appendParagraphPart(fill.sink, *fill.job, budget - cost, cost)) {
      fill.job.reset();
      ++fill.block;
    }
  }
  fill.sink.flush();
  return fill.block >= fill.cell->blocks.size();
}

void RichTextView::hollowCell(SizedCell& sized) {
  if (sized.hollow) return;
  // The size it has now, which it keeps.
  int minimum = 0, natural = 0, ignored = 0, alsoIgnored = 0;
  sized.widget->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, alsoIgnored);
  sized.heldWidth = minimum;
  sized.widget->measure(Gtk::Orientation::VERTICAL, std::max(minimum, sized.widget->get_width()), minimum, natural,
                        ignored, alsoIgnored);
  sized.heldHeight = minimum;
  sized.heldScale = scale_;
  static_cast<CellBox*>(sized.widget)->letGo();
  sized.text = nullptr;
  sized.inner.clear();
  sized.pictures.clear();
  sized.narrowestScale = sized.inkScale = 0;
  sized.hollow = true;
  sizeCell(sized);
}

void RichTextView::attachClicks(Gtk::TextView& view) {
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  // The views outlive this object while a closed window lets go of them.
  click->signal_released().connect([handle = handle_, &view](int presses, double x, double y) {
    // A drag that selected text is no click on a link.
    if (*handle && presses == 1 && !view.get_buffer()->get_has_selection()) (*handle)->clickAt(view, x, y);
  });
  view.add_controller(click);
  auto motion = Gtk::EventControllerMotion::create();
  motion->set_name("orvik-link-hover");
  motion->signal_motion().connect([handle = handle_, &view](double x, double y) {
    if (!*handle) return;
    int bx = 0, by = 0;
    view.window_to_buffer_coords(Gtk::TextWindowType::WIDGET, int(x), int(y), bx, by);
    Gtk::TextIter iter;
    int trailing = 0;
    // The character under the pointer, not the nearest place between two.
    const std::string target =
        view.get_iter_at_position(iter, trailing, bx, by) ? (*handle)->linkAt(iter) : std::string();
    gtk_widget_set_cursor_from_name(GTK_WIDGET(view.gobj()), target.empty() ? "text" : "pointer");
    // A link's text may name another place than it goes to: the tooltip
    // says where a click goes.
    const std::string tooltip = target.empty() ? std::string() : linkTooltip(target);
    const char* current = gtk_widget_get_tooltip_text(GTK_WIDGET(view.gobj()));
    if (tooltip != (current ? current : "")) {
      gtk_widget_set_tooltip_text(GTK_WIDGET(view.gobj()), tooltip.empty() ? nullptr : tooltip.c_str());
      gtk_widget_trigger_tooltip_query(GTK_WIDGET(view.gobj()));
    }
  });
  view.add_controller(motion);
}

std::string RichTextView::linkAt(const Gtk::TextIter& iter) const {
  return linksOf(gtk_text_iter_get_buffer(iter.gobj())).at(iter.get_offset());
}

bool RichTextView::clickAt(Gtk::TextView& view, double x, double y) {
  int bx = 0, by = 0;
  view.window_to_buffer_coords(Gtk::TextWindowType::WIDGET, int(x), int(y), bx, by);
  Gtk::TextIter iter;
  int trailing = 0;
  // The character under the click: a one-letter link (a contents entry's
  // page number) is hit on either half.
  if (!view.get_iter_at_position(iter, trailing, bx, by)) return false;
  const std::string target = linkAt(iter);
  if (!target.empty() && target.front() == '#') return scrollToBookmark(target.substr(1));
  if (target.empty() || !opensLink(target)) return false;
  openLink_(target);
  return true;
}

bool RichTextView::scrollToBookmark(const std::string& name) {
  const auto found = bookmarks_.find(name);
  if (found == bookmarks_.end()) return false;
  auto buffer = view_.get_buffer();
  const Gtk::TextIter at = buffer->get_iter_at_offset(found->second);
  if (!bookmarkMark_) {
    bookmarkMark_ = buffer->create_mark(at, true);
  } else {
    buffer->move_mark(bookmarkMark_, at);
  }
  // Its paragraph at the top of the view, as far as the page scrolls; then
  // a few pixels lower, whole, once the lines and tables around it are laid
  // out where they really are.
  gtk_text_view_scroll_to_mark(view_.gobj(), bookmarkMark_->gobj(), 0, TRUE, 0, 0);
  bookmarkTurns_ = bookmarkSteady_ = 0;
  bookmarkY_ = -1;
  bookmarkValue_ = -1;
  if (!bookmarkTurn_.connected()) {
    bookmarkTurn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &RichTextView::keepBookmarkInView), Glib::PRIORITY_LOW);
  }
  return true;
}

bool RichTextView::keepBookmarkInView() {
  // Pixels between the view's top edge and the bookmarked line.
  constexpr int kMargin = 12;
  // Turns it follows the line at most, and turns it must stay put for.
  constexpr int kMostTurns = 600, kSteadyTurns = 3;
  auto adjustment = view_.get_vadjustment();
  if (!adjustment || !bookmarkMark_) return false;
  int y = 0, height = 0;
  view_.get_line_yrange(view_.get_buffer()->get_iter_at_mark(bookmarkMark_), y, height);
  const double wanted = std::clamp(double(y - kMargin), adjustment->get_lower(),
                                   std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size()));
  // The reader scrolled since: the view is theirs again.
  if (bookmarkValue_ >= 0 && std::abs(adjustment->get_value() - bookmarkValue_) >= 1) return false;
  if (std::abs(adjustment->get_value() - wanted) >= 1) adjustment->set_value(wanted);
  bookmarkValue_ = adjustment->get_value();
  // Steady once no table near it is still being made and it stopped moving.
  bookmarkSteady_ = y == bookmarkY_ && building_.empty() ? bookmarkSteady_ + 1 : 0;
  bookmarkY_ = y;
  return ++bookmarkTurns_ < kMostTurns && bookmarkSteady_ < kSteadyTurns;
}

std::vector<Glib::RefPtr<Gdk::Paintable>> RichTextView::pictures() const {
  auto all = pictures_;
  for (const auto& table : pageTables_) {
    all.insert(all.end(), table->pictures.begin(), table->pictures.end());
    for (const auto& cell : table->madeCells) all.insert(all.end(), cell.pictures.begin(), cell.pictures.end());
  }
  return all;
}

}  // namespace orvik::richtext
