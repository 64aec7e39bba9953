// The widgets a table's cell is made of: its box, which draws its
// shading and borders around its text, turned or not.
// May include: the model, GTK, view_values.h, borders_and_leaders.h.
// Nothing of the view's class.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <variant>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/borders_and_leaders.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

// The cells' look the text views of cells need, made once for the display.
void ensureCellCss();
// Counts a cell drawn, for cellsDrawn().
void countCellDrawn();


// A table cell: its shading behind its text and its borders around it, in
// their styles. Its text lies across it, or turned a quarter to read up or
// down the cell, laid out on one line a paragraph as long as it is.
class CellBox final : public Gtk::Widget {
 public:
  explicit CellBox(const TableCell& cell)
      : shading_(cell.shading),
        borders_{cell.top, cell.bottom, cell.left, cell.right},
        flow_(cell.flow),
        alignment_(cell.alignment),
        lineAt_(lineAlong(cell)) {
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
    // An exact row lower than its text: the text keeps its own height (or
    // turned, its length), cut off at the row's edges.
    int length = height;
    if (exactRow_) {
      int minimum = 0, natural = 0, ignored = 0, alsoIgnored = 0;
      if (flow_ == TextFlow::across) {
        child_->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, alsoIgnored);
        height = std::max(height, minimum);
      } else {
        child_->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, alsoIgnored);
        length = std::max(height, natural);
      }
    }
    if (flow_ == TextFlow::across) {
      child_->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
      return;
    }
    // Reading upwards, the lines start at the cell's bottom; downwards, at
    // its top on the right. Lines longer than the cell keep their alignment
    // along it and are cut at its edges, as word processors cut them: from
    // the start edge on, centred (part of each end cut), or up to the end
    // edge. Laid from the cell's edge regardless, a centred word in a row
    // lower than it lay wholly past the cell and none of it showed.
    const int past = length - height;
    const int shift = lineAt_ == LineAt::start ? 0 : lineAt_ == LineAt::center ? past / 2 : past;
    // Across the cell, its lines lie at the edge their tops face (its left
    // reading upwards, its right downwards) for a cell whose text sits at
    // its top, centred, or at the other edge; all of it while the text is
    // not laid out yet.
    linesPlaced_ = linesHigh();
    const int high = linesPlaced_ > 0 && linesPlaced_ < width ? linesPlaced_ : width;
    const int across = alignment_ == CellAlignment::center   ? (width - high) / 2
                       : alignment_ == CellAlignment::bottom ? width - high
                                                             : 0;
    const bool upwards = flow_ == TextFlow::upwards;
    const graphene_point_t corner = upwards ? GRAPHENE_POINT_INIT(float(across), float(height + shift))
                                            : GRAPHENE_POINT_INIT(float(width - across), float(-shift));
    GskTransform* turn = gsk_transform_rotate(gsk_transform_translate(nullptr, &corner), upwards ? -90.0f : 90.0f);
    gtk_widget_allocate(child_->gobj(), length, high, -1, turn);
  }

  // How high its turned lines stand, margins and all: as wide as the cell
  // needs to be.
  int linesHigh() const {
    if (!child_) return 0;
    int minimum = 0, natural = 0, ignored = 0, alsoIgnored = 0;
    child_->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, ignored, alsoIgnored);
    return natural;
  }

  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    countCellDrawn();
    // Turned lines lie across the cell as high as the text is, which its
    // view learns as it lays them out, after it was placed (and drawn,
    // then): placed again.
    if (child_ && flow_ != TextFlow::across && linesHigh() != linesPlaced_) queue_allocate();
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
  // Where turned lines lie along the cell: its first paragraph's alignment.
  enum class LineAt { start, center, end };
  static LineAt lineAlong(const TableCell& cell) {
    for (const auto& block : cell.blocks) {
      const auto* paragraph = std::get_if<Paragraph>(&block.content);
      if (!paragraph) continue;
      const ParagraphStyle& style = paragraph->style;
      // A right-to-left paragraph's "left" is its start, as the file has it.
      return style.alignment == Alignment::center  ? LineAt::center
             : style.alignment == Alignment::right ? LineAt::end
                                                   : LineAt::start;
    }
    return LineAt::start;
  }

  std::optional<Color> shading_;
  std::array<Border, 4> borders_;
  TextFlow flow_;
  CellAlignment alignment_;
  LineAt lineAt_;
  Gtk::Widget* child_ = nullptr;
  int linesPlaced_ = 0;  // how high its turned lines stood when last placed
  double rowPoints_ = 0;
  bool exactRow_ = false;
  int rowPixels_ = 0;
};

}  // namespace orvik::richtext
