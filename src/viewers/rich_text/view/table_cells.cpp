// TableCells: each cell of a table made as a box, given its text view and
// its text (through CellText), sized at the scale and the page's width, and
// hollowed again. May include: table_cells.h and the view's headers below it
// (never rich_text_view.h or page_sink.h).
#include "viewers/rich_text/view/table_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/cell_ink.h"
#include "viewers/rich_text/view/document_text_view.h"
#include "viewers/rich_text/view/font_families.h"
#include "viewers/rich_text/view/letter_widths.h"
#include "viewers/rich_text/view/table_cell_widgets.h"
#include "viewers/rich_text/view/table_geometry.h"
#include "viewers/rich_text/view/view_tags.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

namespace {

std::size_t cellViewsCount = 0;

}  // namespace

std::size_t cellViewsMade() { return cellViewsCount; }

TableCells::TableCells(Gtk::TextView& page, const PageLooks& looks, CellText& text)
    : page_(page), looks_(looks), text_(text) {}

double TableCells::scale() const { return looks_.scale(); }

void TableCells::pageWidthChanged(int width, const std::vector<SizedCell*>& cells) {
  pageWidth_ = width;
  for (auto* cell : cells) {
    if (cell->share > 0) sizeCell(*cell);
  }
}

bool TableCells::sizeSome(const std::vector<SizedCell*>& cells) const {
  // Each cell measures its words at the scale: hundreds of cells near the
  // view would hold a step of scale for tens of milliseconds.
  const gint64 ends = g_get_monotonic_time() + kTurnMicroseconds;
  for (auto* cell : cells) {
    if (cell->sizedScale == looks_.scale()) continue;
    if (g_get_monotonic_time() >= ends) return false;
    sizeCell(*cell);
  }
  return true;
}

int TableCells::cellPixels(double widthPoints, double share) const {
  const double scale = looks_.scale();
  // A share of the page as shown, not of the page view, which a table
  // wider than the window widens.
  int shown = pageWidth_;
  if (auto horizontal = page_.get_hadjustment(); horizontal && horizontal->get_page_size() > 0) {
    shown = std::min(shown, int(horizontal->get_page_size()));
  }
  const int pageText = shown - page_.get_left_margin() - page_.get_right_margin() - 1;
  if (share > 0 && pageText > 0) return std::max(1, int(std::floor(share * pageText)));
  return std::max(1, pixels(widthPoints, scale));
}

void TableCells::sizeCell(SizedCell& sized) const {
  const double scale = looks_.scale();
  sized.sizedScale = scale;
  if (sized.hollow) {
    // No text to lay out: the size it had, or would have, grows and
    // shrinks with the scale.
    const int column = cellPixels(sized.widthPoints, sized.share);
    if (sized.heldScale <= 0) {
      const auto& margins = sized.cell->margins;
      const int across = margins ? std::max(0, pixels(margins->left, scale)) + std::max(0, pixels(margins->right, scale)) : 10;
      std::tie(sized.heldWidth, sized.heldHeight) =
          estimatedCellSize(*sized.cell, column, across, pixels(kLongestWordPoints, scale), scale);
      sized.heldScale = scale;
    }
    const double ratio = scale / sized.heldScale;
    const auto scaled = [ratio](int held) {
      return int(std::clamp(std::round(held * ratio), 1.0, double(std::numeric_limits<int>::max() / 4)));
    };
    sized.widget->set_size_request(std::max(column, scaled(sized.heldWidth)), scaled(sized.heldHeight));
    static_cast<CellBox*>(sized.widget)->setScale(scale);
    return;
  }
  sized.widget->set_size_request(cellPixels(sized.widthPoints, sized.share), -1);
  if (auto* box = dynamic_cast<CellBox*>(sized.widget)) box->setScale(scale);
  if (!sized.text || !sized.cell) return;
  if (const auto& margins = sized.cell->margins) {
    sized.text->set_margin_start(std::max(0, pixels(margins->left, scale)));
    sized.text->set_margin_end(std::max(0, pixels(margins->right, scale)));
    sized.text->set_margin_top(std::max(0, pixels(margins->top, scale)));
    sized.text->set_margin_bottom(std::max(0, pixels(margins->bottom, scale)));
  }
  // A word or number never breaks inside, at any scale: its column grows
  // to hold it, and a table grown past the page scrolls sideways. Only a
  // run without a break wider than any word (pasted data, a long address)
  // breaks where it must, so that no column grows past what a page can
  // scroll through. Laid out again at each scale: text widths follow it but
  // for the font's rounding.
  const bool turned = sized.cell->flow != TextFlow::across;
  const int limit = turned ? 0 : std::max(1, pixels(kLongestWordPoints, scale));
  if (sized.narrowestScale != scale || sized.narrowestLimit != limit) {
    sized.narrowest = narrowestText(*sized.cell, turned, limit);
    sized.narrowestScale = scale;
    sized.narrowestLimit = limit;
  }
  sized.text->setNarrowest(sized.narrowest > 0 ? sized.narrowest + 1 : 0);
  if (turned) return;
  // Room for letters that reach past their line, clear of the row's
  // borders, whatever the font gives its lines.
  if (sized.inkScale != scale) {
    PangoContext* context = page_.get_pango_context()->gobj();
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
    sized.inkAbove = first ? inkOverflow(context, *first, scale, basePoints).above : 0;
    sized.inkBelow = last && std::holds_alternative<Paragraph>(sized.cell->blocks.back().content)
                         ? inkOverflow(context, *last, scale, basePoints).below
                         : 0;
    sized.inkScale = scale;
  }
  const auto thickness = [](const Border& border) {
    if (border.points <= 0) return 0;
    const int thick = int(std::clamp(std::round(sane(border.points) * kPixelsPerPoint), 1.0, 8.0));
    return border.line == LineStyle::doubled ? 3 * thick : thick;
  };
  const int ownTop = sized.cell->margins ? std::max(0, pixels(sized.cell->margins->top, scale)) : 0;
  const int ownBottom = sized.cell->margins ? std::max(0, pixels(sized.cell->margins->bottom, scale)) : 0;
  // Where the font's line leaves its letters no room, a pixel between ink
  // and border besides, as a word processor's line leaves.
  const auto room = [&](int overflow, const Border& border, int inset) {
    return std::max(0, overflow + thickness(border) + (overflow >= 0 ? 1 : 0) - inset);
  };
  const int top = room(sized.inkAbove, sized.cell->top, sized.text->get_top_margin() + ownTop);
  const int bottom = room(sized.inkBelow, sized.cell->bottom, sized.text->get_bottom_margin() + ownBottom);
  // An empty paragraph ending the cell (as word processors write one after
  // a table within it) is a line of no letters, which no look reaches: its
  // spacing stands below it.
  int trailing = 0;
  if (const auto* last = sized.cell->blocks.empty() ? nullptr : std::get_if<Paragraph>(&sized.cell->blocks.back().content);
      last && last->content.empty() && last->style.listLabel.empty()) {
    trailing = std::max(0, pixels(std::clamp(sane(last->style.spaceBefore), 0.0, 1584.0) +
                                      std::clamp(sane(last->style.spaceAfter), 0.0, 1584.0),
                                  scale));
  }
  sized.text->set_margin_top(ownTop + top);
  sized.text->set_margin_bottom(ownBottom + bottom + trailing);
}

namespace {

// Where each of a layout's `characters` letters stands, in Pango units:
// its logical box's left and right edges, from one walk along the layout.
struct LetterEdges {
  int left = 0, right = 0;
  bool seen = false;
};
std::vector<LetterEdges> letterEdges(PangoLayout* layout, std::string_view text, int characters) {
  std::vector<LetterEdges> edges(static_cast<std::size_t>(characters));
  // The letter each byte of the text starts or falls within.
  std::vector<int> letterAt(text.size() + 1, characters);
  int letter = 0;
  for (std::size_t at = 0; at < text.size() && letter < characters; ++letter) {
    const auto next = std::size_t(g_utf8_next_char(text.data() + at) - text.data());
    for (std::size_t b = at; b < std::min(next, text.size()); ++b) letterAt[b] = letter;
    at = next;
  }
  PangoLayoutIter* walk = pango_layout_get_iter(layout);
  do {
    const int index = pango_layout_iter_get_index(walk);
    if (index < 0 || std::size_t(index) >= text.size()) continue;
    const int which = letterAt[std::size_t(index)];
    if (which >= characters) continue;
    PangoRectangle box{};
    pango_layout_iter_get_char_extents(walk, &box);
    edges[std::size_t(which)] = {std::min(box.x, box.x + box.width), std::max(box.x, box.x + box.width), true};
  } while (pango_layout_iter_next_char(walk));
  pango_layout_iter_free(walk);
  return edges;
}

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

int TableCells::narrowestText(const TableCell& cell, bool wholeLines, int limit) const {
  const double scale = looks_.scale();
  PangoContext* context = page_.get_pango_context()->gobj();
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
      double points = (style.points > 0 ? style.points : basePoints) * scale * shrink;
      if (style.points <= 0 && level >= 0) points *= kHeadingScales[std::clamp(level, 0, int(std::size(kHeadingScales)) - 1)];
      if (style.position != VerticalPosition::baseline) points *= 0.66;
      std::vector<PangoAttribute*> made = {pango_attr_size_new(int(std::max(1.0, points) * PANGO_SCALE))};
      if (style.bold || (style.points <= 0 && level >= 0)) made.push_back(pango_attr_weight_new(PANGO_WEIGHT_BOLD));
      if (style.italic) made.push_back(pango_attr_style_new(PANGO_STYLE_ITALIC));
      if (!style.font.empty()) made.push_back(pango_attr_family_new(fallbackFamilies(style.font).c_str()));
      if (style.capitals) made.push_back(pango_attr_text_transform_new(PANGO_TEXT_TRANSFORM_UPPERCASE));
      if (style.smallCapitals && !style.capitals) made.push_back(pango_attr_variant_new(PANGO_VARIANT_SMALL_CAPS));
      if (style.letterSpacing != 0) {
        const double units = style.letterSpacing * kPixelsPerPoint * scale * PANGO_SCALE;
        made.push_back(pango_attr_letter_spacing_new(int(std::lround(units))));
      }
      if (std::isfinite(style.widthPercent) && style.widthPercent != 100) {
        // Widened or narrowed as the cell draws it (widthTag).
        allowLetterWidths(pango_context_get_font_map(context));
        PangoFontDescription* widths = pango_font_description_new();
        pango_font_description_set_variations(widths, letterWidthVariation(style.widthPercent).c_str());
        made.push_back(pango_attr_font_desc_new(widths));
        pango_font_description_free(widths);
      }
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
      } else if (const auto* picture = std::get_if<Picture>(&item); picture && text_.decodedFor(*picture)) {
        widest = std::max(widest, int(std::ceil(text_.decodedFor(*picture)->widthPoints * kPixelsPerPoint * scale)));
      }
    }
    if (text.size() > room) text.resize(std::size_t(g_utf8_find_prev_char(text.c_str(), text.c_str() + room) - text.c_str()));
    room -= std::min(room, text.size());
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    if (PangoTabArray* tabs = looks_.tabArray(paragraph->style, 0, 0, false, nullptr)) {
      pango_layout_set_tabs(layout, tabs);
      pango_tab_array_free(tabs);
    }
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    if (wholeLines) count = 0;  // no piece but the whole line
    const std::vector<bool> kept = keptTogether(text, attrs, count);
    // Each piece between the places a line may break, less the spaces that
    // end it: from its letters' nearest edge to their farthest. The edges
    // come from one walk along the layout: a lookup of each by its index
    // walks its line from the start, and the thousands of pieces of a long
    // cell held a turn for tens of ms.
    const int characters = count - 1;
    const std::vector<LetterEdges> edges = letterEdges(layout, text, std::max(0, characters));
    int from = 0;
    for (int i = 1; i <= characters; ++i) {
      if (i < characters && (!attrs[i].is_line_break || kept[std::size_t(i)])) continue;
      int last = i - 1;
      while (last >= from && attrs[last].is_white) --last;
      int left = std::numeric_limits<int>::max(), right = std::numeric_limits<int>::min();
      for (int k = from; k <= last; ++k) {
        if (!edges[std::size_t(k)].seen) continue;
        left = std::min(left, edges[std::size_t(k)].left);
        right = std::max(right, edges[std::size_t(k)].right);
      }
      if (left <= right) {
        const int piece = (right - left + PANGO_SCALE - 1) / PANGO_SCALE;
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
    widest += std::max(0, pixels(std::max(0.0, style.leftIndent) + std::max(0.0, style.rightIndent), scale));
  }
  return widest;
}

Gtk::Widget* TableCells::makeCell(const TableCell& cell, double widthPoints, double share, int depth,
                                    std::size_t& cost, const CellTarget& into) {
  SizedCell sized;
  sized.widget = Gtk::make_managed<CellBox>(cell);
  sized.widthPoints = widthPoints;
  sized.share = share;
  sized.cell = &cell;
  sized.depth = depth;
  sized.hollow = into.hollow;
  if (sized.hollow) {
    sizeCell(sized);
  } else {
    fillCell(sized, cost, into);
  }
  Gtk::Widget* box = sized.widget;
  if (into.cells) into.cells->push_back(std::move(sized));
  return box;
}

void TableCells::fillCell(SizedCell& sized, std::size_t& cost, const CellTarget& into) {
  const double scale = looks_.scale();
  const TableCell& cell = *sized.cell;
  auto* box = static_cast<CellBox*>(sized.widget);
  ++cellViewsCount;
  auto buffer = Gtk::TextBuffer::create(looks_.table());
  auto* text = Gtk::make_managed<DocumentTextView>(buffer);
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
  // Turned, its box lays its lines across it (CellBox).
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
    scrolled->set_min_content_height(pixels(kBigCellPoints, scale));
    scrolled->set_child(*text);
    box->setChild(*scrolled);
  } else {
    box->setChild(*text);
  }
  text_.cellViewMade(*text);
  // A press in a cell takes the focus to it, before the page's own handling
  // can keep it: its selection then shows as selected, and the keys copy it.
  auto press = Gtk::GestureClick::create();
  press->set_button(0);
  press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  press->signal_pressed().connect([text](int, double, double) { text->grab_focus(); });
  text->add_controller(press);
  // A long table's cell keeps what its text makes, to let it go with the
  // text; any other cell's go to its table's. Its cells are never hollow.
  const CellTarget target =
      sized.hollow ? CellTarget{&sized.inner, &sized.pictures, false} : CellTarget{into.cells, into.pictures, false};
  text_.writeCell(*text, cell, sized.depth, target, cost);
  sized.text = text;
  sized.hollow = false;
  sizeCell(sized);
}

// A hollow cell's text makes its own cells and pictures (fillCell).
void TableCells::fillHollowCell(SizedCell& sized, std::size_t& cost) { fillCell(sized, cost, {}); }

void TableCells::hollowCell(SizedCell& sized) {
  const double scale = looks_.scale();
  if (sized.hollow) return;
  // The size it has now, which it keeps.
  int minimum = 0, natural = 0, ignored = 0, alsoIgnored = 0;
  sized.widget->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, alsoIgnored);
  sized.heldWidth = minimum;
  sized.widget->measure(Gtk::Orientation::VERTICAL, std::max(minimum, sized.widget->get_width()), minimum, natural,
                        ignored, alsoIgnored);
  sized.heldHeight = minimum;
  sized.heldScale = scale;
  static_cast<CellBox*>(sized.widget)->letGo();
  sized.text = nullptr;
  sized.inner.clear();
  sized.pictures.clear();
  sized.narrowestScale = sized.inkScale = 0;
  sized.hollow = true;
  sizeCell(sized);
}

}  // namespace orvik::richtext
