// Documents people send, opened in the real viewer under Xvfb as the page
// opens them: restarted lists, a form's check boxes and names whose marks
// are written apart show and copy as the suite's own page shows them, and
// the marks are drawn over their letters; a frame's fill and the page's
// border are drawn where the suite's page has them, and a cell's fill over
// its whole box whatever its margins; a contents entry's click goes to its
// heading; Greek in a serif run is drawn serif.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/test_support/main_loop.h"
#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/test_support/letters_only_font.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/metafiles.h"
#include "viewers/rich_text/read/test_support/sent_forms.h"

namespace orvik {
namespace {

class SentDocumentsIntegration : public testing::DocumentViewerBench {
 protected:
  // The text of every cell shown, in order.
  std::string cellsText() {
    std::string out;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
      if (std::string(widget.get_name()) == "orvik-document-cell") {
        auto* view = dynamic_cast<Gtk::TextView*>(&widget);
        if (!view) view = dynamic_cast<Gtk::TextView*>(widget.get_first_child());
        if (view) out += std::string(view->get_buffer()->get_text()) + "|";
      }
      for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
    };
    walk(*viewer_->window());
    return out;
  }

  // Select All, then the keys' Copy, read back as another program reads it.
  std::string copiedText() { return copiedAll(*text()); }

  // Each of `pieces` found in `text` in this order.
  static void expectInOrder(const std::string& text, const std::vector<std::string>& pieces, const char* where) {
    std::size_t at = 0;
    for (const auto& piece : pieces) {
      const std::size_t found = text.find(piece, at);
      EXPECT_NE(found, std::string::npos) << where << ": \"" << piece << "\" not found in order in:\n" << text;
      if (found != std::string::npos) at = found + piece.size();
    }
  }

  // The page's lines (0-based) whose text is `words`, a direction mark
  // aside, in order.
  std::vector<int> linesOf(const std::string& words) {
    std::vector<int> found;
    auto buffer = text()->get_buffer();
    for (int line = 0; line < buffer->get_line_count(); ++line) {
      Gtk::TextIter start = buffer->get_iter_at_line(line), end = start;
      if (!end.ends_line()) end.forward_to_line_end();
      std::string shown = buffer->get_text(start, end);
      for (const char* mark : {"\u200e", "\u200f"}) {
        for (auto at = shown.find(mark); at != std::string::npos; at = shown.find(mark)) shown.erase(at, 3);
      }
      if (shown == words) found.push_back(line);
    }
    return found;
  }

  // The pixels of the page's line `line` as drawn now, a row a string of
  // 0xRRGGBB values, from the text's left edge across its width.
  std::vector<std::vector<guint32>> drawnLine(int line) {
    auto& view = *text();
    Gtk::TextIter iter = view.get_buffer()->get_iter_at_line(line);
    int y = 0, height = 0;
    view.get_line_yrange(iter, y, height);
    int wx = 0, wy = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, y, wx, wy);
    graphene_point_t in = GRAPHENE_POINT_INIT(float(wx), float(wy)), out;
    std::vector<std::vector<guint32>> rows;
    if (!gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out)) {
      return rows;
    }
    GdkTexture* texture = testing::drawnTexture(*viewer_->window());
    if (!texture) return rows;
    const int width = gdk_texture_get_width(texture), heightAll = gdk_texture_get_height(texture);
    std::vector<guint32> pixels(std::size_t(width) * std::size_t(heightAll));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), gsize(width) * 4);
    g_object_unref(texture);
    const int left = std::max(0, int(out.x)), right = std::min(width, int(out.x) + view.get_width());
    for (int row = int(out.y); row < int(out.y) + height && row < heightAll; ++row) {
      if (row < 0) continue;
      std::vector<guint32> pixelsOfRow;
      for (int x = left; x < right; ++x) {
        pixelsOfRow.push_back(pixels[std::size_t(row) * std::size_t(width) + std::size_t(x)] & 0xffffff);
      }
      rows.push_back(std::move(pixelsOfRow));
    }
    return rows;
  }

  // The page's view as drawn now: its pixels as 0xRRGGBB, in the view's
  // own coordinates.
  struct DrawnPage {
    int width = 0, height = 0;
    std::vector<guint32> pixels;
    guint32 at(int x, int y) const {
      if (x < 0 || y < 0 || x >= width || y >= height) return 0xffffff;
      return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
  };
  DrawnPage drawnPage() {
    auto& view = *text();
    DrawnPage page;
    graphene_point_t in = GRAPHENE_POINT_INIT(0, 0), out;
    if (!gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out)) {
      return page;
    }
    GdkTexture* texture = testing::drawnTexture(*viewer_->window());
    if (!texture) return page;
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guint32> all(std::size_t(width) * std::size_t(height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(all.data()), gsize(width) * 4);
    g_object_unref(texture);
    page.width = view.get_width();
    page.height = view.get_height();
    page.pixels.assign(std::size_t(page.width) * std::size_t(page.height), 0xffffff);
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        const int wx = int(out.x) + x, wy = int(out.y) + y;
        if (wx < 0 || wy < 0 || wx >= width || wy >= height) continue;
        page.pixels[std::size_t(y) * std::size_t(page.width) + std::size_t(x)] =
            all[std::size_t(wy) * std::size_t(width) + std::size_t(wx)] & 0xffffff;
      }
    }
    return page;
  }

  // Whether `pixel` is `color` (0xRRGGBB), give or take a little.
  static bool near(guint32 pixel, guint32 color) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(int(pixel >> shift & 0xff) - int(color >> shift & 0xff)) > 8) return false;
    }
    return true;
  }

  // A cell's box as it draws itself and its text on the page's white, its
  // pixels as 0xRRGGBB in its own coordinates.
  struct DrawnBox {
    int width = 0, height = 0;
    std::vector<guint32> pixels;
    guint32 at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xffffff; }
  };
  DrawnBox drawnBox(Gtk::Widget& box) {
    // A frame drawn from now on, after what the test changed.
    if (GdkTexture* window = testing::drawnTexture(*viewer_->window())) g_object_unref(window);
    DrawnBox drawn;
    const int width = box.get_width(), height = box.get_height();
    if (width <= 0 || height <= 0) return drawn;
    GdkPaintable* paintable = gtk_widget_paintable_new(box.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    const GdkRGBA white{1, 1, 1, 1};
    gtk_snapshot_append_color(snapshot, &white, &all);
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return drawn;
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(viewer_->window()->gobj()));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &all);
    gsk_render_node_unref(node);
    if (!texture) return drawn;
    orvik::testing::takePixels(texture, drawn);
    return drawn;
  }

  // `rows` from its first row with ink to its last.
  static std::vector<std::vector<guint32>> inked(std::vector<std::vector<guint32>> rows) {
    const auto hasInk = [](const std::vector<guint32>& row) {
      return std::any_of(row.begin(), row.end(), [](guint32 p) { return (p >> 16 & 0xff) < 128 && (p & 0xff) < 128; });
    };
    while (!rows.empty() && !hasInk(rows.front())) rows.erase(rows.begin());
    while (!rows.empty() && !hasInk(rows.back())) rows.pop_back();
    return rows;
  }

  static int darkPixels(const std::vector<std::vector<guint32>>& rows) {
    int dark = 0;
    for (const auto& row : rows) {
      for (guint32 p : row) dark += (p >> 16 & 0xff) < 128 && (p >> 8 & 0xff) < 128 && (p & 0xff) < 128;
    }
    return dark;
  }

  // The first letter of line `line`.
  Gtk::TextIter firstLetter(int line) {
    Gtk::TextIter at = text()->get_buffer()->get_iter_at_line(line);
    while (!at.ends_line() && !g_unichar_isalpha(at.get_char())) at.forward_char();
    return at;
  }

  // How many pieces (items of one font and look) Pango shapes line `line`
  // in, in the font the page gives its first letter.
  int shapedPieces(int line) {
    auto& view = *text();
    auto buffer = view.get_buffer();
    Gtk::TextIter start = firstLetter(line), end = start;
    end.forward_to_line_end();
    auto layout = view.create_pango_layout(buffer->get_text(start, end));
    Pango::FontDescription font = view.get_pango_context()->get_font_description();
    for (const auto& tag : start.get_tags()) {
      if (tag->property_family_set()) font.set_family(tag->property_family());
      if (tag->property_size_set()) font.set_size(tag->property_size());
    }
    layout->set_font_description(font);
    PangoLayoutLine* first = pango_layout_get_line_readonly(layout->gobj(), 0);
    return first ? int(g_slist_length(first->runs)) : 0;
  }

  // Each combining mark of line `line` lies within the box of the letter
  // before it, where Pango places the marks of a letter it shapes with them.
  void expectMarksOverTheirLetters(int line) {
    auto& view = *text();
    Gtk::TextIter letter = firstLetter(line);
    for (Gtk::TextIter at = letter; !at.ends_line(); at.forward_char()) {
      if (!g_unichar_ismark(at.get_char())) {
        letter = at;
        continue;
      }
      Gdk::Rectangle box, mark;
      view.get_iter_location(letter, box);
      view.get_iter_location(at, mark);
      EXPECT_LT(mark.get_x(), box.get_x() + box.get_width())
          << "the mark at " << at.get_offset() << " stands beside its letter";
    }
  }
};

// A list that restarts at 1 reads 1. 2. 3. on the page, in a table cell and
// in the copy, in both formats.
TEST_F(SentDocumentsIntegration, RestartedListsShowAndCopyTheSuitesNumbers) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> page, cell;
  };
  const std::vector<Case> cases = {
      {"lists.docx", testing::restartedListsDocx(),
       {"5.\tDates\nSteps:\n1.\tWash\n2.\tPeel\n3.\tSlice\n", "Again:\n1.\tMix\n2.\tBake\n3.\tServe\n",
        "1.\tFrame\na)\tbolts\nb)\tnuts\n2.\tWheels\nc)\tspokes"},
       {"1.\tBowl\n2.\tSpoon\n3.\tCloth"}},
      {"lists.rtf", testing::restartedListsRtf(),
       {"5.\tDates\nSteps:\n1.\tWash\n2.\tPeel\n3.\tSlice\n", "Again:\n4.\tServe\n",
        "1.\tFrame\na)\tbolts\nb)\tnuts\n2.\tWheels\nc)\tspokes"},
       {"1.\tBowl\n2.\tSpoon\n3.\tCloth"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(openDocument(c.name, c.bytes));
    expectInOrder(pageText(), c.page, "page");
    expectInOrder(cellsText(), c.cell, "cell");
    const std::string copied = copiedText();
    expectInOrder(copied, c.page, "copy");
    // Each item on its line; the label's tab within a table's cell a space,
    // a tab in the copy of a table standing between its cells only.
    expectInOrder(copied, {"1. Bowl\n2. Spoon\n3. Cloth"}, "copied cell");
    viewer_->close();
  }
}

// A form's check boxes show ☒ or ☐ as their values say, where the fields
// stand, on the page, in a cell and in the copy.
TEST_F(SentDocumentsIntegration, AFormsCheckBoxesShowAndCopyTheirValues) {
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"form.docx", testing::checkBoxFormDocx()},
                                    {"form.rtf", testing::checkBoxFormRtf()}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    const std::vector<std::string> page = {
        "\u2612 Can swim 25 m\n\u2612 Has a bike\n\u2610 Needs a helmet\nOffice use: \u2610"};
    expectInOrder(pageText(), page, "page");
    expectInOrder(cellsText(), {"\u2612 Paid|"}, "cell");
    const std::string copied = copiedText();
    expectInOrder(copied, page, "copy");
    expectInOrder(copied, {"\u2612 Paid"}, "copied cell");
    viewer_->close();
  }
}

// Names whose marks are written apart from their letters show and copy as
// the composed letters, and are drawn exactly as the same names written
// composed: each mark over its letter, in its letter's font, not beside it
// in another.
TEST_F(SentDocumentsIntegration, MarksWrittenApartAreDrawnOverTheirLetters) {
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"names.docx", testing::decomposedNamesDocx()},
                                    {"names.rtf", testing::decomposedNamesRtf()}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    const std::vector<std::string> names = {"Zo\u00eb from H\u00e0 N\u1ed9i\n\u00c5rhus\nma\u00f1ana\n"
                                            "Zo\u00eb from H\u00e0 N\u1ed9i\n\u00c5rhus\nma\u00f1ana"};
    expectInOrder(pageText(), names, "page");
    expectInOrder(copiedText(), names, "copy");
    auto buffer = text()->get_buffer();
    buffer->select_range(buffer->begin(), buffer->begin());
    // Each name is on the page twice: written apart, then composed. Pango
    // shapes each in as many pieces as its composed twin (a mark apart from
    // its letter's font is a piece of its own), every mark left stands
    // within its letter's box, and the two are drawn alike.
    for (const std::string words : {"Zo\u00eb from H\u00e0 N\u1ed9i", "\u00c5rhus", "ma\u00f1ana"}) {
      SCOPED_TRACE(words);
      const std::vector<int> lines = linesOf(words);
      ASSERT_EQ(lines.size(), 2u) << pageText();
      EXPECT_EQ(shapedPieces(lines[0]), shapedPieces(lines[1]));
      expectMarksOverTheirLetters(lines[0]);
      const auto apart = inked(drawnLine(lines[0])), composed = inked(drawnLine(lines[1]));
      ASSERT_FALSE(composed.empty());
      EXPECT_EQ(apart.size(), composed.size()) << "the ink of the lines stands as high";
      EXPECT_NEAR(darkPixels(apart), darkPixels(composed), 12);
    }
    screenshot(*viewer_->window(), "sent-" + name);
    viewer_->close();
  }
}

// A drop cap's letter shows and copies with its word, not on a line of its
// own, in both formats.
TEST_F(SentDocumentsIntegration, ADropCapShowsAndCopiesWithItsWord) {
  testing::DocxParts parts;
  parts.body =
      "<w:p><w:pPr><w:framePr w:dropCap=\"drop\" w:lines=\"3\" w:wrap=\"around\" w:vAnchor=\"text\" "
      "w:hAnchor=\"text\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"118\"/></w:rPr><w:t>W</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>inter came early that year.</w:t></w:r></w:p>";
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"winter.docx", testing::docxFrom(parts)},
                                    {"winter.rtf", "{\\rtf1\\ansi{\\pard\\dropcapli3\\dropcapt1\\fs118 W\\par}"
                                                   "\\pard\\fs24 inter came early that year.\\par}"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    EXPECT_EQ(linesOf("Winter came early that year.").size(), 1u) << pageText();
    const std::string copied = copiedText();
    expectInOrder(copied, {"Winter came early that year."}, "copy");
    viewer_->close();
  }
}

// A mark with no composed letter, which its run's font lacks, is drawn with
// its letter in one font that has both, over the letter.
TEST_F(SentDocumentsIntegration, AMarkWithNoComposedLetterIsDrawnWithItsLetterInOneFont) {
  // The test's own font has the letters and lacks the mark, whatever fonts the machine has.
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const std::string own = testing::LettersOnlyFont::kFamily;
  testing::DocxParts parts;
  parts.body = testing::docxPlain("Iq\u0308ra", "<w:rFonts w:ascii=\"" + own + "\" w:hAnsi=\"" + own + "\"/><w:sz w:val=\"28\"/>");
  ASSERT_TRUE(openDocument("apart.docx", testing::docxFrom(parts)));
  const std::vector<int> lines = linesOf("Iq\u0308ra");
  ASSERT_EQ(lines.size(), 1u) << pageText();
  Gtk::TextIter letter = firstLetter(lines[0]);
  letter.forward_char();
  Gtk::TextIter mark = letter;
  mark.forward_char();
  ASSERT_TRUE(g_unichar_ismark(mark.get_char()));
  // The family each is drawn in: the tag of highest priority that sets one.
  const auto family = [](const Gtk::TextIter& at) {
    std::string shown;
    for (const auto& tag : at.get_tags()) {
      if (tag->property_family_set()) shown = tag->property_family().get_value();
    }
    return shown;
  };
  EXPECT_EQ(family(letter), family(mark));
  EXPECT_NE(family(letter), own) << "the test's font has no such mark";
  expectMarksOverTheirLetters(lines[0]);
}

// A frame as wide as its text, of two shaded paragraphs, shows its fill
// behind their lines and the space between them, as one block, and the
// page's border stands round the page in its colour at its space from the
// text, in both formats. A copy takes the text alone.
TEST_F(SentDocumentsIntegration, AFramesFillAndThePageBorderAreDrawnRoundThePage) {
  constexpr guint32 kFill = 0xc6e0f4, kBorder = 0xc00000;
  testing::DocxParts parts;
  const std::string framed =
      "<w:framePr w:wrap=\"around\" w:vAnchor=\"text\" w:hAnchor=\"margin\"/>"
      "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"C6E0F4\"/><w:spacing w:after=\"240\"/>";
  parts.body = "<w:p><w:pPr>" + framed + "</w:pPr><w:r><w:t>Framed one</w:t></w:r></w:p><w:p><w:pPr>" + framed +
               "</w:pPr><w:r><w:t>Framed two</w:t></w:r></w:p><w:p><w:r><w:t>After the frame</w:t></w:r></w:p>";
  std::string borders = "<w:pgBorders w:offsetFrom=\"text\">";
  for (const char* side : {"top", "left", "bottom", "right"}) {
    borders += std::string("<w:") + side + " w:val=\"single\" w:sz=\"24\" w:space=\"12\" w:color=\"C00000\"/>";
  }
  parts.sectionProperties = "<w:sectPr>" + borders + "</w:pgBorders></w:sectPr>";
  const std::string rtf =
      "{\\rtf1\\ansi{\\colortbl;\\red198\\green224\\blue244;\\red192\\green0\\blue0;}\\sectd"
      "\\pgbrdrt\\brdrs\\brdrw60\\brdrcf2\\brsp240\\pgbrdrl\\brdrs\\brdrw60\\brdrcf2\\brsp240"
      "\\pgbrdrb\\brdrs\\brdrw60\\brdrcf2\\brsp240\\pgbrdrr\\brdrs\\brdrw60\\brdrcf2\\brsp240"
      "\\pard\\phmrg\\posx0\\cbpat1\\sa240 Framed one\\par Framed two\\par\\pard After the frame\\par}";
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"frame.docx", testing::docxFrom(parts)}, {"frame.rtf", rtf}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    auto& view = *text();
    const std::vector<int> one = linesOf("Framed one"), two = linesOf("Framed two"), after = linesOf("After the frame");
    ASSERT_TRUE(one.size() == 1 && two.size() == 1 && after.size() == 1) << pageText();
    const auto rows = [&](int line) {
      int y = 0, height = 0, x = 0, top = 0;
      view.get_line_yrange(view.get_buffer()->get_iter_at_line(line), y, height);
      view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, y, x, top);
      return std::pair<int, int>{top, top + height};
    };
    const DrawnPage page = drawnPage();
    ASSERT_GT(page.width, 0);
    // Lengths are measured on the drawn page itself, from the fill's edges
    // to the rule's, not from the view's geometry.
    const int left = view.get_left_margin(), right = view.get_width() - view.get_right_margin();
    const double pixelsPerPoint = 96.0 / 72.0 * viewer_->textScale();
    // Right of the words, within the text column: the fill, one block from
    // the first line's top through the gap to the second's bottom; none
    // after it.
    const int x = left + (right - left) * 3 / 4;
    const int top = rows(one[0]).first;
    const auto [afterTop, afterBottom] = rows(after[0]);
    const int bottom = rows(two[0]).second;
    int filled = 0, firstFilled = -1;
    for (int y = 0; y < afterBottom + 8; ++y) {
      if (!near(page.at(x, y), kFill)) continue;
      if (firstFilled < 0) firstFilled = y;
      ++filled;
    }
    EXPECT_GE(filled, bottom - top - 2) << "the frame's rows at x " << x;
    for (int y = firstFilled; y < firstFilled + filled; ++y) EXPECT_TRUE(near(page.at(x, y), kFill)) << "a gap at " << y;
    const int middle = firstFilled + filled / 2;
    // The border: left of the fill, right of it, above it, each a few
    // pixels thick in its colour and its space (12 points) from the text.
    int fillStart = -1, fillEnd = -1, ruleLeft = -1;
    for (int at = 0; at < page.width; ++at) {
      const guint32 pixel = page.at(at, middle);
      if (near(pixel, kFill)) {
        if (fillStart < 0) fillStart = at;
        fillEnd = at;
      } else if (near(pixel, kBorder) && fillStart < 0) {
        ruleLeft = at;
      }
    }
    ASSERT_GE(ruleLeft, 0) << "no rule left of the text";
    ASSERT_GE(fillStart, 0);
    EXPECT_NEAR(fillStart - 1 - ruleLeft, 12 * pixelsPerPoint, 2) << "the left rule's space from the text";
    int thickness = 0;
    for (int at = ruleLeft; at >= 0 && near(page.at(at, middle), kBorder); --at) ++thickness;
    EXPECT_NEAR(thickness, 3 * pixelsPerPoint, 1.5) << "the left rule's width";
    int ruleRightInner = -1;
    for (int at = fillEnd + 1; at < page.width && ruleRightInner < 0; ++at) {
      if (near(page.at(at, middle), kBorder)) ruleRightInner = at;
    }
    EXPECT_NEAR(ruleRightInner - fillEnd - 1, 12 * pixelsPerPoint, 2) << "the right rule's space from the text";
    int ruleAbove = -1;
    for (int y = firstFilled - 1; y >= 0 && ruleAbove < 0; --y) {
      if (near(page.at(x, y), kBorder)) ruleAbove = y;
    }
    EXPECT_GE(ruleAbove, 0) << "no rule above the text";
    int ruleBelow = -1;
    for (int y = firstFilled + filled; y < page.height && ruleBelow < 0; ++y) {
      if (near(page.at(x, y), kBorder)) ruleBelow = y;
    }
    EXPECT_GT(ruleBelow, firstFilled + filled + (afterBottom - afterTop)) << "the rule below stands below the text";
    screenshot(*viewer_->window(), "sent-" + name);
    const std::string copied = copiedText();
    expectInOrder(copied, {"Framed one\nFramed two\nAfter the frame"}, "copy");
    viewer_->close();
  }
}

// A cell's fill covers its whole box, its margins too, as word processors
// draw it: with the file's margins at none (each cell's own at 0 twips or
// "nil", the table's at 0; RTF padding of 0 twips), with the ordinary ones
// and with wide ones, a line break in it or not, at the scale it opens at
// and a step larger. Each table is wider than its words and has no borders:
// every edge of each cell's box is the fill's colour, and so is the room
// right of its words from its top to its bottom.
TEST_F(SentDocumentsIntegration, ACellsFillCoversItsWholeBoxWhateverItsMargins) {
  constexpr guint32 kFill = 0xd9e2f3;
  const auto sides = [](const char* element, const char* width, const char* type) {
    std::string out = std::string("<w:") + element + ">";
    for (const char* side : {"top", "left", "bottom", "right"}) {
      out += std::string("<w:") + side + " w:w=\"" + width + "\" w:type=\"" + type + "\"/>";
    }
    return out + "</w:" + element + ">";
  };
  // A table of one row: a cell of each given margins, filled.
  const auto docxRow = [](const std::string& tableMargins,
                          const std::vector<std::pair<std::string, std::string>>& cells) {
    std::string row;
    for (const auto& [margins, words] : cells) {
      row += "<w:tc><w:tcPr><w:tcW w:w=\"2600\" w:type=\"dxa\"/><w:shd w:fill=\"D9E2F3\"/>" + margins +
             "</w:tcPr><w:p><w:r><w:t>" + words + "</w:t></w:r></w:p></w:tc>";
    }
    return "<w:tbl><w:tblPr>" + tableMargins + "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2600\"/><w:gridCol w:w=\"2600\"/>"
           "</w:tblGrid><w:tr>" + row + "</w:tr></w:tbl>" + testing::docxPlain("Between");
  };
  testing::DocxParts parts;
  parts.body =
      docxRow("", {{sides("tcMar", "0", "dxa"), "Nought"}, {sides("tcMar", "0", "nil"), "Nil"}}) +
      docxRow(sides("tblCellMar", "0", "dxa"), {{"", "Table"}, {"", "Table two"}}) +
      docxRow("", {{"", "Ordinary"}, {sides("tcMar", "300", "dxa"), "Wide"}}) +
      "<w:tbl><w:tblPr>" + sides("tblCellMar", "0", "dxa") +
      "</w:tblPr><w:tblGrid><w:gridCol w:w=\"4000\"/></w:tblGrid>"
      "<w:tr><w:tc><w:tcPr><w:shd w:fill=\"D9E2F3\"/></w:tcPr><w:p><w:r><w:t>Broken</w:t><w:br/><w:t>line</w:t>"
      "</w:r></w:p></w:tc></w:tr></w:tbl>" + testing::docxPlain("After");
  const std::string none = "\\clpadl0\\clpadr0\\clpadt0\\clpadb0\\clpadfl3\\clpadfr3\\clpadft3\\clpadfb3";
  const auto rtfRow = [](const std::string& row, const std::string& first, const std::string& second,
                         const std::string& words) {
    return "\\trowd" + row + first + "\\clcbpat1\\cellx2600" + second + "\\clcbpat1\\cellx5200\\pard\\intbl " + words +
           "\\cell\\row\\pard Between\\par ";
  };
  const std::string rtf =
      "{\\rtf1\\ansi{\\colortbl;\\red217\\green226\\blue243;}" +
      rtfRow("\\trgaph108", none, none, "Nought\\cell Nought two") +
      rtfRow("\\trgaph0\\trpaddl0\\trpaddr0\\trpaddt0\\trpaddb0\\trpaddfl3\\trpaddfr3\\trpaddft3\\trpaddfb3", "", "",
             "Table\\cell Table two") +
      rtfRow("\\trgaph108", "", "\\clpadl300\\clpadr300\\clpadt300\\clpadb300\\clpadfl3\\clpadfr3\\clpadft3\\clpadfb3",
             "Ordinary\\cell Wide") +
      "\\trowd\\trgaph108" + none + "\\clcbpat1\\cellx4000\\pard\\intbl Broken\\line line\\cell\\row\\pard After\\par}";
  using Rows = std::vector<std::vector<std::string>>;  // each row's cells, by their first words
  for (const auto& [name, bytes, rows] :
       {std::tuple<std::string, std::string, Rows>{
            "fills.docx",
            testing::docxFrom(parts),
            {{"Nought", "Nil"}, {"Table", "Table two"}, {"Ordinary", "Wide"}, {"Broken"}}},
        {"fills.rtf", rtf, {{"Nought", "Nought two"}, {"Table", "Table two"}, {"Ordinary", "Wide"}, {"Broken"}}}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    for (const char* step : {"", "larger"}) {
      SCOPED_TRACE(*step ? "a step larger" : "as it opens");
      if (*step) {
        auto* button =
            dynamic_cast<Gtk::Button*>(testing::findNamed(viewer_->window(), std::string("orvik-tool-") + step));
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button->gobj(), "clicked");
        settle(0.5);
      }
      screenshot(*viewer_->window(), std::string("fills-") + name + (*step ? "-larger" : ""));
      for (const auto& row : rows) {
        const Gtk::Widget* before = nullptr;
        for (const auto& word : row) {
          SCOPED_TRACE(word);
          Gtk::TextView* cell = testing::cellStarting(*viewer_->window(), word);
          ASSERT_NE(cell, nullptr);
          Gtk::Widget& boxWidget = *cell->get_parent();
          // The box is the cell's whole place in its row: beside the one
          // before it, as tall.
          if (before) {
            const Gtk::Allocation left = before->get_allocation(), right = boxWidget.get_allocation();
            EXPECT_EQ(left.get_x() + left.get_width(), right.get_x());
            EXPECT_EQ(left.get_y(), right.get_y());
            EXPECT_EQ(left.get_height(), right.get_height());
          }
          before = &boxWidget;
          const DrawnBox box = drawnBox(boxWidget);
          ASSERT_GT(box.width, 40);
          ASSERT_GT(box.height, 8);
          // The page's white shows where the fill is missing; a letter's
          // ink, which may touch the edge of a box of no margins, lies over
          // the fill and darkens it.
          const auto unfilled = [&](int x, int y) {
            const guint32 pixel = box.at(x, y);
            return int(!near(pixel, kFill) && (pixel >> 16 & 0xff) > 0xe8 && (pixel >> 8 & 0xff) > 0xe8);
          };
          int missing = 0;
          for (int x = 0; x < box.width; ++x) missing += unfilled(x, 0) + unfilled(x, box.height - 1);
          for (int y = 0; y < box.height; ++y) {
            missing += unfilled(0, y) + unfilled(box.width - 1, y) + unfilled(box.width - 8, y);
          }
          EXPECT_EQ(missing, 0) << "pixels of the box's edges and the room right of its words not filled, of "
                                << box.width << "x" << box.height;
        }
      }
    }
    viewer_->close();
  }
}

// A frame of a width of its own shows as a box that wide, its paragraphs'
// shading filling it as one block, in both formats; a copy takes its text
// in its place.
TEST_F(SentDocumentsIntegration, AFramesBoxIsAsWideAsTheFrameAndFilledWithItsShading) {
  constexpr guint32 kFill = 0xc6e0f4;
  constexpr double kFramePoints = 200;  // 4000 twips
  testing::DocxParts parts;
  const std::string framed =
      "<w:framePr w:w=\"4000\" w:wrap=\"around\" w:vAnchor=\"text\" w:hAnchor=\"margin\"/>"
      "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"C6E0F4\"/>";
  parts.body = "<w:p><w:r><w:t>Before the frame</w:t></w:r></w:p><w:p><w:pPr>" + framed +
               "</w:pPr><w:r><w:t>Framed one</w:t></w:r></w:p><w:p><w:pPr>" + framed +
               "</w:pPr><w:r><w:t>Framed two</w:t></w:r></w:p><w:p><w:r><w:t>After the frame</w:t></w:r></w:p>";
  const std::string rtf =
      "{\\rtf1\\ansi{\\colortbl;\\red198\\green224\\blue244;}\\pard Before the frame\\par"
      "\\pard\\absw4000\\phmrg\\posx0\\cbpat1 Framed one\\par Framed two\\par\\pard After the frame\\par}";
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"box.docx", testing::docxFrom(parts)}, {"box.rtf", rtf}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    const DrawnPage page = drawnPage();
    ASSERT_GT(page.width, 0);
    const double pixelsPerPoint = 96.0 / 72.0 * viewer_->textScale();
    // The fill's rows, one block, and its widest stretch across them.
    int firstRow = -1, lastRow = -1, widest = 0;
    for (int y = 0; y < page.height; ++y) {
      int run = 0, longest = 0;
      for (int x = 0; x < page.width; ++x) {
        run = near(page.at(x, y), kFill) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      if (longest < 8) continue;
      if (firstRow < 0) firstRow = y;
      EXPECT_EQ(lastRow < 0 ? y : lastRow + 1, y) << "a gap in the fill above row " << y;
      lastRow = y;
      widest = std::max(widest, longest);
    }
    ASSERT_GE(firstRow, 0) << "no fill drawn";
    EXPECT_NEAR(widest, kFramePoints * pixelsPerPoint, 3) << "the box's width";
    EXPECT_LT(widest, text()->get_width() / 2) << "the fill spans the column";
    screenshot(*viewer_->window(), "sent-" + name);
    expectInOrder(copiedText(), {"Before the frame", "Framed one", "Framed two", "After the frame"}, "copy");
    viewer_->close();
  }
}

// Where `words` first stands on the page.
std::optional<Gtk::TextIter> findOnPage(Gtk::TextView& view, const std::string& words) {
  Gtk::TextIter start, end;
  if (!view.get_buffer()->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) return std::nullopt;
  return start;
}

// A table of contents as word processors write it (in a content control,
// its entries in the link style, their page numbers cross-references), far
// above its headings: a click on an entry brings its heading into view.
TEST_F(SentDocumentsIntegration, AContentsEntrysClickBringsItsHeadingIntoView) {
  std::string filler;
  for (int i = 0; i < 150; ++i) filler += "<w:p><w:r><w:t>Filler line " + std::to_string(i) + "</w:t></w:r></w:p>";
  const auto entry = [](const std::string& anchor, const std::string& words, const std::string& before) {
    return "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr>" + before + "<w:hyperlink w:anchor=\"" + anchor +
           "\" w:history=\"1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/><w:noProof/></w:rPr><w:t>" + words +
           "</w:t></w:r><w:r><w:tab/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
           "xml:space=\"preserve\"> PAGEREF " + anchor + " \\h </w:instrText></w:r><w:r><w:fldChar "
           "w:fldCharType=\"separate\"/></w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
           "</w:hyperlink></w:p>";
  };
  testing::DocxParts parts;
  parts.styles =
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"TOC1\"><w:name w:val=\"toc 1\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:pPr><w:outlineLvl "
      "w:val=\"0\"/></w:pPr></w:style><w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name "
      "w:val=\"Hyperlink\"/><w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>";
  parts.body =
      "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/></w:docPartObj></w:sdtPr>"
      "<w:sdtContent>" +
      entry("_Toc11", "Delivery terms",
            "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" "
            "\\h \\z \\u </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>") +
      entry("_Toc12", "Payment terms", "") + "<w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
      "</w:sdtContent></w:sdt>" + filler +
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:bookmarkStart w:id=\"1\" w:name=\"_Toc11\"/><w:r><w:t>"
      "Delivery</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p>" + filler +
      "<w:bookmarkStart w:id=\"2\" w:name=\"_Toc12\"/><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>"
      "Payment</w:t></w:r><w:bookmarkEnd w:id=\"2\"/></w:p>" + filler;
  std::string rtfFiller;
  for (int i = 0; i < 150; ++i) rtfFiller += "Filler line " + std::to_string(i) + "\\par ";
  const auto rtfEntry = [](const std::string& anchor, const std::string& words) {
    return R"(\pard\plain\s20 {\field{\*\fldinst {HYPERLINK \\l ")" + anchor + R"("}}{\fldrslt {\cs15\ul\cf2 )" + words +
           R"(}{\tab}{\field{\*\fldinst { PAGEREF )" + anchor + R"( \\h }}{\fldrslt {3}}}}}\par )";
  };
  const std::string rtf =
      R"({\rtf1{\colortbl;\red0\green0\blue0;\red5\green99\blue193;}{\stylesheet{\s20 toc 1;}{\*\cs15\ul\cf2 Hyperlink;}})"
      R"({\field{\*\fldinst TOC \\o "1-3" \\h \\z \\u}{\fldrslt )" + rtfEntry("_Toc11", "Delivery terms") +
      rtfEntry("_Toc12", "Payment terms") + R"(}}\pard\plain )" + rtfFiller +
      R"({\*\bkmkstart _Toc11}Delivery{\*\bkmkend _Toc11}\par )" + rtfFiller +
      R"({\*\bkmkstart _Toc12}{\*\bkmkend _Toc12}Payment\par )" + rtfFiller + "}";
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"contents.docx", testing::docxFrom(parts)},
                                    {"contents.rtf", rtf}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    auto& view = *text();
    auto adjustment = view.get_vadjustment();
    for (const auto& [link, heading] : {std::pair<std::string, std::string>{"Delivery terms", "Delivery\n"},
                                        {"Payment terms", "Payment\n"}}) {
      SCOPED_TRACE(link);
      adjustment->set_value(0);
      settle(0.2);
      const auto at = findOnPage(view, link);
      ASSERT_TRUE(at);
      EXPECT_EQ(viewer_->richTextView()->linkAt(*at).substr(0, 5), "#_Toc");
      Gdk::Rectangle box;
      view.get_iter_location(*at, box);
      int x = 0, y = 0;
      view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, box.get_x() + 2, box.get_y() + box.get_height() / 2, x, y);
      EXPECT_TRUE(viewer_->richTextView()->clickAt(view, x, y));
      const auto target = findOnPage(view, heading);
      ASSERT_TRUE(target);
      EXPECT_TRUE(orvik::testing::runMainLoopUntil(
          [&] {
            int top = 0, height = 0;
            view.get_line_yrange(*target, top, height);
            const double shown = top - adjustment->get_value();
            return shown >= 0 && shown < adjustment->get_page_size() / 2;
          },
          5.0));
    }
    viewer_->close();
  }
}

// Fonts of the test's own behind a font map of their own, whatever fonts
// the machine has: "Orvik Serif Greek" is what "serif" stands for, "Orvik
// Sans Greek" what "sans-serif" does, both drawing ASCII and Greek; a
// family of no class falls back to sans-serif, as the machine's fontconfig
// falls back for one.
class GreekFallbackFonts {
 public:
  GreekFallbackFonts() {
    config_ = FcConfigCreate();
    const std::string rules =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
        "<match target=\"pattern\"><test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>sans-serif</string>"
        "</test><test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>serif</string></test>"
        "<test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>monospace</string></test>"
        "<edit name=\"family\" mode=\"append_last\"><string>sans-serif</string></edit></match>"
        "<alias><family>serif</family><prefer><family>Orvik Serif Greek</family></prefer></alias>"
        "<alias><family>sans-serif</family><prefer><family>Orvik Sans Greek</family></prefer></alias>"
        "</fontconfig>";
    ok_ = FcConfigParseAndLoadFromMemory(config_, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue) == FcTrue;
    for (const char* family : {"Orvik Serif Greek", "Orvik Sans Greek"}) {
      const auto file = dir_ / (std::string(family) + ".ttf");
      testing::TempDir::writeFile(file, testing::lettersOnlyFontBytes(family, true));
      ok_ = ok_ && FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str())) == FcTrue;
    }
    map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    ok_ = ok_ && map_ && PANGO_IS_FC_FONT_MAP(map_);
    if (ok_) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config_);
  }
  ~GreekFallbackFonts() {
    if (map_) g_object_unref(map_);
    FcConfigDestroy(config_);
  }
  GreekFallbackFonts(const GreekFallbackFonts&) = delete;
  GreekFallbackFonts& operator=(const GreekFallbackFonts&) = delete;

  bool ok() const { return ok_; }

  // The family of the font that draws the first letter of `text` when
  // asked for `families`.
  std::string drawnIn(const std::string& families, const std::string& text) {
    PangoContext* context = pango_font_map_create_context(map_);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("12");
    pango_font_description_set_family(font, families.c_str());
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    std::string family;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line && line->runs) {
      auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
      PangoFontDescription* drawn = pango_font_describe(run->item->analysis.font);
      family = pango_font_description_get_family(drawn) ? pango_font_description_get_family(drawn) : "";
      pango_font_description_free(drawn);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    g_object_unref(context);
    return family;
  }

 private:
  testing::TempDir dir_;
  FcConfig* config_ = nullptr;
  PangoFontMap* map_ = nullptr;
  bool ok_ = false;
};

// A Greek word in a serif family the machine lacks is drawn in a serif
// face, as the suite draws it, not in the sans face fontconfig falls back
// to for a family it does not class; a sans family's Greek stays sans.
TEST_F(SentDocumentsIntegration, GreekInASerifRunIsDrawnInASerifFace) {
  GreekFallbackFonts fonts;
  ASSERT_TRUE(fonts.ok());
  const auto run = [](const std::string& family, const std::string& text) {
    return "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"" + family + "\" w:hAnsi=\"" + family + "\" w:cs=\"" + family +
           "\"/></w:rPr><w:t>" + text + "</w:t></w:r></w:p>";
  };
  testing::DocxParts parts;
  parts.body = run("Times New Roman", "\u0391\u03b8\u03ae\u03bd\u03b1 serif") + run("Arial", "\u0398\u03ad\u03bc\u03b1 sans");
  ASSERT_TRUE(openDocument("greek.docx", testing::docxFrom(parts)));
  // The family the page asks for at a word's first letter: the tag of
  // highest priority that sets one.
  const auto familyAt = [&](Gtk::TextView& view, const std::string& words) {
    std::string shown;
    Gtk::TextIter start, end;
    if (!view.get_buffer()->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) return shown;
    for (const auto& tag : start.get_tags()) {
      if (tag->property_family_set()) shown = tag->property_family().get_value();
    }
    return shown;
  };
  auto& page = *text();
  EXPECT_EQ(fonts.drawnIn(familyAt(page, "\u0391\u03b8\u03ae\u03bd\u03b1"), "\u0391\u03b8\u03ae\u03bd\u03b1"), "Orvik Serif Greek");
  EXPECT_EQ(fonts.drawnIn(familyAt(page, "\u0398\u03ad\u03bc\u03b1"), "\u0398\u03ad\u03bc\u03b1"), "Orvik Sans Greek");
  EXPECT_EQ(fonts.drawnIn("Georgia", "\u039b"), "Orvik Sans Greek") << "the fallback the named family alone has";
  viewer_->close();
}

// A picture a simple editor stores in RTF as a bare Windows metafile (no
// placeable header, no window of its own: its size only in \picw, \pich and
// their goals) is drawn on the page at that size, its drawing filling it,
// never shown as its placeholder.
TEST_F(SentDocumentsIntegration, AnRtfMetafileWithNoFrameOfItsOwnIsDrawnAtItsSize) {
  testing::WmfWriter drawing;
  drawing.record(0x0103, {8});  // SetMapMode: scaled to whatever size the document gives it
  drawing.solidBrush(0xFF0000, 0).solidPen(0xFF0000, 1).rectangle(0, 0, 1000, 1000);
  drawing.record(0x01F0, {0}).record(0x01F0, {1});  // DeleteObject: the header says two at most
  drawing.solidBrush(0x0000FF, 0).solidPen(0x0000FF, 1).rectangle(1000, 0, 2000, 1000);
  // 150 × 75 points: 200 × 100 pixels at 96 dots an inch.
  const std::string rtf = "{\\rtf1\\ansi Before\\par{\\pict\\wmetafile8\\picw5292\\pich2646\\picwgoal3000\\pichgoal1500 " +
                          testing::hexOf(drawing.end().bare()) + "}\\par After\\par}";
  ASSERT_TRUE(openDocument("memo.rtf", rtf));
  EXPECT_EQ(pageText().find("[Picture]"), std::string::npos) << pageText();
  auto& view = *text();
  Gtk::TextIter at = view.get_buffer()->begin();
  while (!at.is_end() && !at.get_paintable()) at.forward_char();
  ASSERT_FALSE(at.is_end()) << "no picture on the page: " << pageText();
  const int width = at.get_paintable()->get_intrinsic_width(), height = at.get_paintable()->get_intrinsic_height();
  EXPECT_GT(width, 150);
  EXPECT_NEAR(width, 2 * height, 2);
  // Its left half red and its right half blue, as its records draw them.
  Gdk::Rectangle box;
  view.get_iter_location(at, box);
  int left = 0, top = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, box.get_x(), box.get_y(), left, top);
  const DrawnPage page = drawnPage();
  int red[2] = {0, 0}, blue[2] = {0, 0};
  for (int y = top; y < top + box.get_height(); ++y) {
    for (int x = left; x < left + width; ++x) {
      const int half = x < left + width / 2 ? 0 : 1;
      red[half] += near(page.at(x, y), 0xFF0000);
      blue[half] += near(page.at(x, y), 0x0000FF);
    }
  }
  const int halfArea = width / 2 * height;
  EXPECT_GT(red[0], halfArea * 8 / 10);
  EXPECT_GT(blue[1], halfArea * 8 / 10);
  EXPECT_LT(red[1] + blue[0], halfArea / 10);
  screenshot(*viewer_->window(), "sent-metafile.rtf");
  viewer_->close();
}

// Ruby as the suite writes it in each format (small readings over East
// Asian words): the base words stand in the line and in the copy, in the
// page's text and in a cell's, and their readings are in no copy.
TEST_F(SentDocumentsIntegration, ARubysBaseIsShownAndCopiedAndItsReadingIsNotCopied) {
  const auto docxRuby = [](const std::string& reading, const std::string& base) {
    return "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/><w:hps w:val=\"10\"/><w:hpsRaise "
           "w:val=\"18\"/><w:hpsBaseText w:val=\"21\"/><w:lid w:val=\"ja-JP\"/></w:rubyPr><w:rt><w:r><w:rPr><w:sz "
           "w:val=\"10\"/></w:rPr><w:t>" + reading + "</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>" + base +
           "</w:t></w:r></w:rubyBase></w:ruby></w:r>";
  };
  const auto docxText = [](const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; };
  testing::DocxParts parts;
  parts.body = "<w:p>" + docxRuby("\u3068\u3046\u304d\u3087\u3046", "\u6771\u4eac") + docxText("\u672c\u793e\u3068") +
               docxRuby("\u304a\u304a\u3055\u304b", "\u5927\u962a") + docxText("\u652f\u793e") +
               "</w:p><w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr><w:tc><w:p>" + docxText("Office: ") +
               docxRuby("\u304d\u3087\u3046\u3068", "\u4eac\u90fd") + "</w:p></w:tc></w:tr></w:tbl><w:p>" +
               docxText("End") + "</w:p>";
  // The suite's RTF: an equation field of an empty result for each, its
  // reading raised over its base; the text in \u words.
  const auto rtfText = [](const std::string& utf8) {
    std::string out;
    for (const char* at = utf8.c_str(); *at; at = g_utf8_next_char(at)) {
      const gunichar c = g_utf8_get_char(at);
      out += c < 0x80 ? std::string(1, char(c)) : "\\u" + std::to_string(c > 0x7FFF ? long(c) - 0x10000 : long(c)) + "?";
    }
    return out;
  };
  const auto rtfRuby = [&](const std::string& reading, const std::string& base) {
    return R"({\field{\*\fldinst {\lang1041 EQ \\* jc2 \\* "Font:MS Mincho" \\* hps10 \\o\\ad(\\s\\up 9(}{\lang1041 )" +
           rtfText(reading) + R"(}{\lang1041 ),}{\lang1041 )" + rtfText(base) + R"(}{\lang1041 )}}{\fldrslt }})";
  };
  const std::string rtf = R"({\rtf1\ansi\uc1 )" + rtfRuby("\u3068\u3046\u304d\u3087\u3046", "\u6771\u4eac") +
                          rtfText("\u672c\u793e\u3068") + rtfRuby("\u304a\u304a\u3055\u304b", "\u5927\u962a") +
                          rtfText("\u652f\u793e") + R"(\par\trowd\cellx3000\pard\intbl Office: )" +
                          rtfRuby("\u304d\u3087\u3046\u3068", "\u4eac\u90fd") + R"(\cell\row\pard End\par})";
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"memo.docx", testing::docxFrom(parts)},
                                    {"memo.rtf", rtf}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    expectInOrder(pageText(), {"\u6771\u4eac", "\u672c\u793e\u3068", "\u5927\u962a", "\u652f\u793e"}, "page");
    expectInOrder(cellsText(), {"Office: \u4eac\u90fd"}, "cell");
    const std::string copied = copiedText();
    expectInOrder(copied, {"\u6771\u4eac\u672c\u793e\u3068\u5927\u962a\u652f\u793e\n", "Office: \u4eac\u90fd", "End"},
                  "copy");
    for (const std::string reading : {"\u3068\u3046\u304d\u3087\u3046", "\u304a\u304a\u3055\u304b", "\u304d\u3087\u3046\u3068"}) {
      EXPECT_EQ(copied.find(reading), std::string::npos) << reading << " copied in:\n" << copied;
    }
    // The first line alone, selected from its start to its end.
    auto buffer = text()->get_buffer();
    Gtk::TextIter from = buffer->begin(), to = from;
    to.forward_to_line_end();
    buffer->select_range(from, to);
    text()->get_clipboard()->set_text("(before)");
    g_signal_emit_by_name(text()->gobj(), "copy-clipboard");
    EXPECT_EQ(clipboardText(*text()), "\u6771\u4eac\u672c\u793e\u3068\u5927\u962a\u652f\u793e");
    buffer->select_range(from, from);
    settle(0.2);
    screenshot(*viewer_->window(), "sent-" + name);
    viewer_->close();
  }
}

}  // namespace
}  // namespace orvik
