// TextOverlay's tab leaders, paragraph borders and the page's borders, and
// noting the bordered paragraphs as they go in; a border's rule
// (borders_and_leaders.h). May include: text_overlay.h and the view's
// headers below it.
#include "viewers/rich_text/view/borders_and_leaders.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/text_overlay.h"
#include "viewers/rich_text/view/view_tags.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

void TextOverlay::drawLeaders(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  if (!looks_.hasLeaders()) return;
  const auto [from, to] = visibleLines(view);
  const Gdk::RGBA ink = rgba(Color{});
  const float dot = float(std::max(1.0, std::round(looks_.scale() * 1.5)));
  GtkTextIter at = *from.gobj(), found, after;
  // Tabs in view: a paragraph's tab goes to the first stop past where it
  // starts; when that stop has a leader, the leader fills the tab's width.
  while (gtk_text_iter_forward_search(&at, "\t", GTK_TEXT_SEARCH_TEXT_ONLY, &found, &after, to.gobj())) {
    at = after;
    const LaidOutStops* look = nullptr;
    GSList* tags = gtk_text_iter_get_tags(&found);
    for (GSList* item = tags; item; item = item->next) {
      if (const LaidOutStops* known = looks_.leadersOf(static_cast<GtkTextTag*>(item->data))) look = known;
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

BorderedParagraph TextOverlay::borderedAt(const BorderedParagraphs& bordered, int from, int to,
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

void TextOverlay::noteBorders(BorderedParagraphs& bordered, int from, int to, const ParagraphStyle& style) {
  BorderedParagraph paragraph = borderedAt(bordered, from, to, style);
  if (paragraph.joinsPrevious) bordered.back().joinsNext = true;
  bordered.push_back(paragraph);
}

ParagraphStyle TextOverlay::withBorderRoom(const BorderedParagraphs& bordered, const ParagraphStyle& style, int from) {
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

void drawRule(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Border& border, float x, float y, float length,
              float thickness, bool across, float shownFrom, float shownTo) {
  const float from = std::max(0.0f, shownFrom), to = std::min(length, shownTo);
  if (!(to > from)) return;
  const Gdk::RGBA ink = rgba(border.color.value_or(Color{}));
  const auto piece = [&](float along, float at, float size, float width) {
    const graphene_rect_t r = across ? GRAPHENE_RECT_INIT(x + along, y + at, size, width)
                                     : GRAPHENE_RECT_INIT(x + at, y + along, width, size);
    snapshot->append_color(ink, &r);
  };
  switch (border.line) {
    case LineStyle::single:
      piece(from, 0, to - from, thickness);
      break;
    case LineStyle::doubled:
      piece(from, 0, to - from, thickness);
      piece(from, 2 * thickness, to - from, thickness);
      break;
    case LineStyle::dotted:
    case LineStyle::dashed: {
      const float mark = border.line == LineStyle::dotted ? thickness : std::max(3.0f, thickness * 3);
      const float step = mark + std::max(thickness, 2.0f);
      for (float at = std::floor(from / step) * step; at < to; at += step) {
        piece(at, 0, std::min(mark, length - at), thickness);
      }
      break;
    }
  }
}

void TextOverlay::drawBorders(Gtk::TextView& view, const BorderedParagraphs& bordered,
                               const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  const double scale = looks_.scale();
  if (bordered.empty()) return;
  const auto [first, last] = visibleLines(view);
  auto buffer = view.get_buffer();
  const auto thicknessOf = [&](const Border& border) {
    return border.points > 0 ? float(std::max(1, pixels(border.points, scale))) * (border.line == LineStyle::doubled ? 3 : 1)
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
    const float left = float(view.get_left_margin() + pixels(p.leftIndent, scale));
    const float right = float(view.get_width() - view.get_right_margin() - pixels(p.rightIndent, scale));
    const Border& upper = p.joinsPrevious ? b.between : b.top;
    const float upperWidth = thicknessOf(upper);
    // The box's top and bottom: the rules' outer edges, or where the line
    // meets a neighbour of the same box.
    const float textTop = widgetY(head.get_y()), textBottom = widgetY(tail.get_y() + tail.get_height());
    const float upperY = textTop - float(pixels(upper.space, scale)) - upperWidth;
    const float lowerY = textBottom + float(pixels(b.bottom.space, scale));
    const float boxTop = p.joinsPrevious ? widgetY(lineY) : upperY;
    const float boxBottom = p.joinsNext ? widgetY(endY + endHeight) : lowerY + thicknessOf(b.bottom);
    const float outerLeft = left - float(pixels(b.left.space, scale)) - thicknessOf(b.left);
    const float outerRight = right + float(pixels(b.right.space, scale));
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

void TextOverlay::drawPageBorders(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) const {
  const double scale = looks_.scale();
  const PageBorders& b = pageBorders_;
  if (!b.any()) return;
  auto buffer = view.get_buffer();
  int top = 0, topHeight = 0, last = 0, lastHeight = 0;
  view.get_line_yrange(buffer->begin(), top, topHeight);
  view.get_line_yrange(buffer->end(), last, lastHeight);
  int x = 0, textTop = 0, textBottom = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, top, x, textTop);
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, last + lastHeight, x, textBottom);
  const float width = float(view.get_width()), height = float(view.get_height());
  // One line of a rule, and the whole rule (three for a double one).
  const auto lineOf = [&](const Border& border) {
    return border.points > 0 ? float(std::max(1, pixels(border.points, scale))) : 0.0f;
  };
  const auto across = [&](const Border& border) {
    return lineOf(border) * (border.line == LineStyle::doubled ? 3 : 1);
  };
  // A rule stands its space from the text, but never past the view's
  // margin: at a larger scale than the page opened at it comes nearer.
  const auto space = [&](const Border& border, int margin) {
    return std::clamp(float(pixels(border.space, scale)), 0.0f, std::max(0.0f, float(margin) - across(border)));
  };
  const float left = float(view.get_left_margin()), right = width - float(view.get_right_margin());
  const float outerLeft = left - space(b.left, view.get_left_margin()) - across(b.left);
  const float outerRight = right + space(b.right, view.get_right_margin()) + across(b.right);
  const float outerTop = float(textTop) - space(b.top, view.get_top_margin()) - across(b.top);
  const float outerBottom = float(textBottom) + space(b.bottom, view.get_bottom_margin()) + across(b.bottom);
  // The rules across run the frame's width, those down its height; each
  // drawn only where it lies in view.
  if (b.top.points > 0 && outerTop + across(b.top) >= 0 && outerTop <= height) {
    drawRule(snapshot, b.top, outerLeft, outerTop, outerRight - outerLeft, lineOf(b.top), true, -outerLeft,
             width - outerLeft);
  }
  if (b.bottom.points > 0 && outerBottom >= 0 && outerBottom - across(b.bottom) <= height) {
    drawRule(snapshot, b.bottom, outerLeft, outerBottom - across(b.bottom), outerRight - outerLeft, lineOf(b.bottom),
             true, -outerLeft, width - outerLeft);
  }
  if (b.left.points > 0) {
    drawRule(snapshot, b.left, outerLeft, outerTop, outerBottom - outerTop, lineOf(b.left), false, -outerTop,
             height - outerTop);
  }
  if (b.right.points > 0) {
    drawRule(snapshot, b.right, outerRight - across(b.right), outerTop, outerBottom - outerTop, lineOf(b.right), false,
             -outerTop, height - outerTop);
  }
}

}  // namespace orvik::richtext
