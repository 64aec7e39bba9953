// The character looks that carry a writer's meaning, as the page draws them
// under Xvfb: each kind of underline as the nearest line Pango draws, in its
// own colour, a words-only line under the words alone, double strikes, text
// raised and lowered, letters spaced and narrowed, at the scale shown and
// after a step of it; and none of them changes what a copy takes.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/rich_text/view/text_effects.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/letters_only_font.h"

namespace orvik {
namespace {

namespace rt = richtext;

class RichTextCharacterLooks : public testing::DocumentViewerBench {
 protected:
  Gtk::TextView& page() { return *text(); }

  Gtk::TextIter at(const std::string& words) {
    Gtk::TextIter start, end;
    const auto buffer = page().get_buffer();
    EXPECT_TRUE(buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) << words;
    return start;
  }

  // The value `property` takes at `iter`: that of the tag of highest
  // priority there that sets it; -9999 where none does.
  static int intLook(const Gtk::TextIter& iter, const std::string& property, const std::string& isSet = "") {
    int value = -9999;
    for (const auto& tag : iter.get_tags()) {  // lowest priority first
      gboolean set = FALSE;
      g_object_get(tag->gobj(), (isSet.empty() ? property + "-set" : isSet).c_str(), &set, nullptr);
      if (set) g_object_get(tag->gobj(), property.c_str(), &value, nullptr);
    }
    return value;
  }
  static std::string underlineColor(const Gtk::TextIter& iter) {
    std::string hex;
    for (const auto& tag : iter.get_tags()) {
      gboolean set = FALSE;
      g_object_get(tag->gobj(), "underline-rgba-set", &set, nullptr);
      if (!set) continue;
      GdkRGBA* color = nullptr;
      g_object_get(tag->gobj(), "underline-rgba", &color, nullptr);
      if (!color) continue;
      char text[8];
      std::snprintf(text, sizeof text, "%02x%02x%02x", int(std::lround(color->red * 255)),
                    int(std::lround(color->green * 255)), int(std::lround(color->blue * 255)));
      gdk_rgba_free(color);
      hex = text;
    }
    return hex;
  }
  // A DOCX paragraph of `text` in the test's font at 24 pt, its run's
  // properties `look` besides, a line's space after it: apart enough that
  // no drawing over one paragraph's letters reaches the next's.
  static std::string spacedDocxRun(const std::string& text, const std::string& look) {
    const std::string family = testing::LettersOnlyFont::kFamily;
    return "<w:p><w:pPr><w:spacing w:after=\"240\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"" + family +
           "\" w:hAnsi=\"" + family + "\"/><w:sz w:val=\"48\"/>" + look + "</w:rPr><w:t xml:space=\"preserve\">" +
           text + "</w:t></w:r></w:p>";
  }
  // Pango's units of a pixel for `points` at the scale shown.
  int units(double points) {
    return int(std::lround(points * 4.0 / 3.0 * viewer_->richTextView()->scale() * PANGO_SCALE));
  }
  // How many lines of ink, one above another, cross the middle of the
  // first space in `words` as the window draws it now: the letters-only
  // font draws a space blank, so what crosses it is the run's lines.
  int linesAcrossSpace(const std::string& words) { return int(inkAcross(words, int(words.find(' '))).size()); }
  // The stretches of ink, one above another, that cross the middle of the
  // character `index` of `words` (`nearStart`: a pixel past its start, for
  // a space narrower than the window's rounding of where it lies) within
  // its line's box, as the window draws it now: their first row from the box's top and their height. A
  // letter of the letters-only font is one box standing on the baseline;
  // below it, only a line under it. `beyond`: rows above and below the box
  // looked at too; `band`: columns either side of the middle whose ink
  // counts too.
  struct Ink {
    int from, rows;
  };
  std::vector<Ink> inkAcross(const std::string& words, int index, bool nearStart = false, int beyond = 0,
                             int band = 0) {
    auto& view = page();
    Gtk::TextIter space = at(words);
    space.forward_chars(index);
    Gdk::Rectangle where;
    view.get_iter_location(space, where);
    int wx = 0, wy = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, where.get_x() + (nearStart ? 1 : where.get_width() / 2),
                                 where.get_y(),
                                 wx, wy);
    graphene_point_t in = GRAPHENE_POINT_INIT(float(wx), float(wy)), out;
    if (!gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out)) {
      return {{-1, -1}};
    }
    // The window draws its shadow around itself: its own coordinates start
    // within it.
    double shadowX = 0, shadowY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(viewer_->window()->gobj()), &shadowX, &shadowY);
    out.x += float(shadowX);
    out.y += float(shadowY);
    GdkTexture* texture = testing::drawnTexture(*viewer_->window());
    if (!texture) return {{-1, -1}};
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guint32> pixels(std::size_t(width) * std::size_t(height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), gsize(width) * 4);
    g_object_unref(texture);
    const int x = int(out.x);
    if (x < 0 || x >= width) return {{-1, -1}};
    std::vector<Ink> lines;
    bool inInk = false;
    for (int row = std::max(0, int(out.y) - beyond); row < int(out.y) + where.get_height() + beyond && row < height;
         ++row) {
      bool ink = false;
      for (int column = std::max(0, x - band); column <= std::min(width - 1, x + band); ++column) {
        const guint32 p = pixels[std::size_t(row) * std::size_t(width) + std::size_t(column)];
        ink = ink || ((p >> 16 & 0xff) < 160 && (p >> 8 & 0xff) < 160 && (p & 0xff) < 160);
      }
      if (ink && !inInk) lines.push_back({row - int(out.y), 0});
      if (ink) ++lines.back().rows;
      inInk = ink;
    }
    return lines;
  }
  // A words-only line under the words of each line of the run and not the
  // spaces between, where and as thick as Pango draws a single line under
  // the same letters.
  struct UnderCase {
    const char* words;
    int at;  // a character of `words`
    bool underlined;
  };
  static constexpr UnderCase kWordsAlone[] = {
      {"Underlined words only", 0, true},  {"Underlined words only", 10, false}, {"Underlined words only", 11, true},
      {"Underlined words only", 16, false}, {"Underlined words only", 20, true},
      // Line breaks within the run (an empty line between, that no
      // line's letters reach into the other's box): each line's words alone.
      {"Broken words", 0, true},           {"Broken words", 6, false},          {"Broken words", 11, true},
      {"under words", 5, false},           {"under words", 6, true},
  };
  void expectLinesUnderWordsAlone(std::span<const UnderCase> cases = kWordsAlone) {
    const std::vector<Ink> whole = inkAcross("Thick underlined", 0);
    ASSERT_EQ(whole.size(), 2u) << "a letter's box and the line under it";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.words) + " at " + std::to_string(c.at));
      const char blank = c.words[c.at];
      const bool space = blank == ' ' || blank == '\t';
      const std::vector<Ink> ink = inkAcross(c.words, c.at, space);
      ASSERT_EQ(ink.size(), std::size_t(space ? 0 : 1) + (c.underlined ? 1 : 0));
      if (!c.underlined) continue;
      // As far below the letter's box, and as thick.
      EXPECT_NEAR(ink.back().from - (ink.front().from + ink.front().rows),
                  whole.back().from - (whole.front().from + whole.front().rows), 1);
      EXPECT_NEAR(ink.back().rows, whole.back().rows, 1);
    }
  }
  // The width in pixels of the first letter of `words` as the window draws
  // it now: the dark run across the middle of its box (the letters-only
  // font's letters are boxes half an em wide).
  int letterInkWidth(const std::string& words) {
    auto& view = page();
    Gdk::Rectangle where;
    view.get_iter_location(at(words), where);
    int wx = 0, wy = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, where.get_x(), where.get_y() + where.get_height() / 2, wx,
                                 wy);
    graphene_point_t in = GRAPHENE_POINT_INIT(float(wx), float(wy)), out;
    if (!gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out)) return -1;
    double shadowX = 0, shadowY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(viewer_->window()->gobj()), &shadowX, &shadowY);
    GdkTexture* texture = testing::drawnTexture(*viewer_->window());
    if (!texture) return -1;
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guint32> pixels(std::size_t(width) * std::size_t(height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), gsize(width) * 4);
    g_object_unref(texture);
    const int y = int(out.y + shadowY);
    if (y < 0 || y >= height) return -1;
    const auto dark = [&](int x) {
      const guint32 p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
      return (p >> 16 & 0xff) < 160 && (p >> 8 & 0xff) < 160 && (p & 0xff) < 160;
    };
    int x = std::max(0, int(out.x + shadowX) - 2);
    while (x < width && !dark(x)) ++x;
    const int from = x;
    while (x < width && dark(x)) ++x;
    return x - from;
  }
  // The window as drawn now and, in its pixels, the box of the first
  // character of `words` (as wide as its advance, as tall as its line).
  struct Drawn {
    int width = 0, height = 0;
    std::vector<guint32> pixels;
    int x = 0, y = 0, boxWidth = 0, boxHeight = 0;
    // The pixel `dx` across and `dy` down from the box's top left corner;
    // white past the window's edges.
    guint32 at(int dx, int dy) const {
      const int px = x + dx, py = y + dy;
      if (px < 0 || py < 0 || px >= width || py >= height) return 0xffffffffu;
      return pixels[std::size_t(py) * std::size_t(width) + std::size_t(px)];
    }
  };
  std::optional<Drawn> drawnAt(const std::string& words) {
    auto& view = page();
    Gdk::Rectangle where;
    view.get_iter_location(at(words), where);
    int wx = 0, wy = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, where.get_x(), where.get_y(), wx, wy);
    graphene_point_t in = GRAPHENE_POINT_INIT(float(wx), float(wy)), out;
    if (!gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out)) {
      return std::nullopt;
    }
    double shadowX = 0, shadowY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(viewer_->window()->gobj()), &shadowX, &shadowY);
    GdkTexture* texture = testing::drawnTexture(*viewer_->window());
    if (!texture) return std::nullopt;
    Drawn drawn;
    drawn.width = gdk_texture_get_width(texture);
    drawn.height = gdk_texture_get_height(texture);
    drawn.pixels.resize(std::size_t(drawn.width) * std::size_t(drawn.height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(drawn.pixels.data()), gsize(drawn.width) * 4);
    g_object_unref(texture);
    drawn.x = int(out.x + shadowX);
    drawn.y = int(out.y + shadowY);
    drawn.boxWidth = where.get_width();
    drawn.boxHeight = where.get_height();
    return drawn;
  }
  // From the start of the first of `words` to the end of its line, in pixels.
  int lineWidth(const std::string& words) {
    auto start = at(words), end = start;
    end.forward_to_line_end();
    Gdk::Rectangle first, last;
    page().get_iter_location(start, first);
    page().get_iter_location(end, last);
    return last.get_x() - first.get_x();
  }
};

TEST_F(RichTextCharacterLooks, UnderlinesStrikesRisesAndSpacingAreDrawnAndCopiesKeepTheText) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const auto styled = [&](auto change) {
    rt::RunStyle style;
    style.font = testing::LettersOnlyFont::kFamily;
    // Large enough that Pango's two lines of a double underline stand apart.
    style.points = 24;
    change(style);
    return style;
  };
  struct Line {
    std::string text;
    rt::RunStyle style;
  };
  const std::vector<Line> lines = {
      {"Double underlined", styled([](rt::RunStyle& s) { s.underline = rt::Underline::doubled; })},
      {"Wavy underlined", styled([](rt::RunStyle& s) { s.underline = rt::Underline::wave; })},
      {"Dotted underlined", styled([](rt::RunStyle& s) { s.underline = rt::Underline::dotted; })},
      {"Thick underlined", styled([](rt::RunStyle& s) { s.underline = rt::Underline::thick; })},
      {"Red underlined",
       styled([](rt::RunStyle& s) {
         s.underline = rt::Underline::single;
         s.underlineColor = rt::Color{255, 0, 0};
       })},
      {"Underlined words only", styled([](rt::RunStyle& s) { s.underline = rt::Underline::words; })},
      {"Broken words\n\nunder words", styled([](rt::RunStyle& s) { s.underline = rt::Underline::words; })},
      {"Twice struck", styled([](rt::RunStyle& s) { s.doubleStrike = true; })},
      {"Once struck", styled([](rt::RunStyle& s) { s.strike = true; })},
      {"Raised words", styled([](rt::RunStyle& s) { s.raise = 3; })},
      {"Raised superscript", styled([](rt::RunStyle& s) {
         s.raise = 3;
         s.position = rt::VerticalPosition::superscript;
       })},
      {"Lowered words", styled([](rt::RunStyle& s) { s.raise = -2; })},
      {"Spaced letters", styled([](rt::RunStyle& s) { s.letterSpacing = 6; })},
      {"Normal letters", styled([](rt::RunStyle&) {})},
      {"Narrow letters", styled([](rt::RunStyle& s) { s.widthPercent = 50; })},
  };
  rt::Document document;
  std::string all;
  // Apart, so that no line's letters reach into another's.
  rt::ParagraphStyle apart;
  apart.spaceAfter = 12;
  for (const auto& line : lines) {
    document.body.push_back(rt::Block{rt::Paragraph{{rt::Run{line.text, line.style}}, apart, {}}});
    all += (all.empty() ? "" : "\n") + line.text;
  }
  viewer_->showDocument((docs_ / "looks.docx").string(), "looks.docx",
                        std::make_shared<const rt::Document>(std::move(document)));
  ASSERT_TRUE(shownWhole(60.0));
  settle(0.3);

  EXPECT_EQ(intLook(at("Double underlined"), "underline"), PANGO_UNDERLINE_DOUBLE);
  EXPECT_EQ(intLook(at("Wavy underlined"), "underline"), PANGO_UNDERLINE_ERROR);
  EXPECT_EQ(intLook(at("Dotted underlined"), "underline"), PANGO_UNDERLINE_ERROR);
  EXPECT_EQ(intLook(at("Thick underlined"), "underline"), PANGO_UNDERLINE_SINGLE);
  EXPECT_EQ(intLook(at("Red underlined"), "underline"), PANGO_UNDERLINE_SINGLE);
  EXPECT_EQ(underlineColor(at("Red underlined")), "ff0000");
  EXPECT_EQ(underlineColor(at("Double underlined")), "") << "the text's own colour";
  EXPECT_EQ(underlineColor(at("Wavy underlined")), "000000") << "the text's own colour, not GTK's mistakes' red";
  EXPECT_EQ(intLook(at("Twice struck"), "strikethrough"), TRUE);
  EXPECT_TRUE(at("Twice struck").has_tag(page().get_buffer()->get_tag_table()->lookup("orvik-double-strike")));
  EXPECT_EQ(intLook(at("Raised words"), "rise"), units(3));
  // A tag's rise replaces another's: both places together.
  EXPECT_EQ(intLook(at("Raised superscript"), "rise"), units(3 + rt::kSuperscriptRise));
  EXPECT_EQ(intLook(at("Lowered words"), "rise"), units(-2));
  EXPECT_EQ(intLook(at("Spaced letters"), "letter-spacing"), units(6));
  // Narrowed to half their width: as many letters in half the line (each
  // letter's advance rounded to a whole pixel), each half as wide, whatever
  // faces the family has.
  EXPECT_NEAR(lineWidth("Narrow letters"), lineWidth("Normal letters") / 2.0, 14);
  EXPECT_NEAR(letterInkWidth("Narrow letters"), letterInkWidth("Normal letters") / 2.0, 1.5);
  // Drawn so: the spaced line is wider than one of as many letters by
  // about the spacing between each two of its 14.
  const double spacing = 6 * 4.0 / 3.0 * viewer_->richTextView()->scale();
  EXPECT_NEAR(lineWidth("Spaced letters") - lineWidth("Normal letters"), 13 * spacing, 1.5 * spacing);

  // Drawn so: a line, or two, across the blank of a space.
  EXPECT_EQ(linesAcrossSpace("Double underlined"), 2);
  EXPECT_EQ(linesAcrossSpace("Thick underlined"), 1);
  EXPECT_EQ(linesAcrossSpace("Twice struck"), 2);
  EXPECT_EQ(linesAcrossSpace("Once struck"), 1);
  EXPECT_EQ(linesAcrossSpace("Underlined words only"), 0);
  // Under each word, not the spaces between.
  expectLinesUnderWordsAlone();

  // A step of scale draws them at the new scale.
  const double before = viewer_->richTextView()->scale();
  auto* larger = dynamic_cast<Gtk::Button*>(testing::findNamed(viewer_->window(), "orvik-tool-larger"));
  ASSERT_NE(larger, nullptr);
  g_signal_emit_by_name(larger->gobj(), "clicked");
  settle(0.5);
  ASSERT_GT(viewer_->richTextView()->scale(), before);
  EXPECT_EQ(intLook(at("Raised words"), "rise"), units(3));
  EXPECT_EQ(intLook(at("Spaced letters"), "letter-spacing"), units(6));
  expectLinesUnderWordsAlone();

  // Looks never change the text a copy takes.
  EXPECT_EQ(copiedAll(page()), all);
}

// A words-only line skips every blank between words, however many and of
// whatever kind, and reaches each word's edges: the words next to a run of
// spaces or a tab stop take their places from their own letters, not from
// the blank before them.
TEST_F(RichTextCharacterLooks, WordsOnlyLinesSkipRunsOfSpacesAndTabs) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  rt::Document document;
  rt::ParagraphStyle apart;
  apart.spaceAfter = 12;
  for (const auto underline : {rt::Underline::thick, rt::Underline::words}) {
    rt::RunStyle style;
    style.font = testing::LettersOnlyFont::kFamily;
    style.points = 24;
    style.underline = underline;
    const char* text = underline == rt::Underline::words ? "Two  spaced\tand tabbed" : "Thick underlined";
    document.body.push_back(rt::Block{rt::Paragraph{{rt::Run{text, style}}, apart, {}}});
  }
  viewer_->showDocument((docs_ / "blanks.docx").string(), "blanks.docx",
                        std::make_shared<const rt::Document>(std::move(document)));
  ASSERT_TRUE(shownWhole(60.0));
  settle(0.3);
  static constexpr UnderCase kBlanks[] = {
      {"Two  spaced\tand tabbed", 0, true},   {"Two  spaced\tand tabbed", 2, true},
      {"Two  spaced\tand tabbed", 3, false},  {"Two  spaced\tand tabbed", 4, false},
      {"Two  spaced\tand tabbed", 5, true},   {"Two  spaced\tand tabbed", 10, true},
      {"Two  spaced\tand tabbed", 11, false}, {"Two  spaced\tand tabbed", 12, true},
      {"Two  spaced\tand tabbed", 15, false}, {"Two  spaced\tand tabbed", 16, true},
  };
  expectLinesUnderWordsAlone(kBlanks);
}

// Letters widened and narrowed in a file (DOCX w:w, RTF \charscalex) are
// drawn scaled across as the word processor draws them: the line takes
// twice or half the width of as many letters of the run's own width, and
// each letter is drawn so (not only spaced apart or drawn closer), at the
// scale shown and after a step of it; the text copied is the file's.
TEST_F(RichTextCharacterLooks, LettersWidenedAndNarrowedInAFileAreDrawnScaledAcross) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const std::string family = testing::LettersOnlyFont::kFamily;
  const auto docxRun = [&](const std::string& text, const std::string& look) {
    return "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"" + family + "\" w:hAnsi=\"" + family +
           "\"/><w:sz w:val=\"48\"/>" + look + "</w:rPr><w:t>" + text + "</w:t></w:r></w:p>";
  };
  testing::DocxParts parts;
  parts.body = docxRun("Wideletters", "<w:w w:val=\"200\"/>") + docxRun("Thinletters", "<w:w w:val=\"50\"/>") +
               docxRun("Sameletters", "");
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 " + family +
                          ";}}\\f0\\fs48 {\\charscalex200 Wideletters}\\par {\\charscalex50 Thinletters}\\par "
                          "Sameletters\\par}";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"widths.docx", testing::docxFrom(parts)}, {"widths.rtf", rtf}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(openDocument(file.name, file.bytes));
    for (int step = 0; step < 2; ++step) {
      SCOPED_TRACE(step ? "after a step of scale" : "at the scale shown");
      const int same = lineWidth("Sameletters"), letter = letterInkWidth("Sameletters");
      ASSERT_GT(letter, 4);
      // Within a pixel a letter: each advance is rounded to a whole pixel.
      EXPECT_NEAR(lineWidth("Wideletters"), 2.0 * same, 11);
      EXPECT_NEAR(lineWidth("Thinletters"), same / 2.0, 11);
      EXPECT_NEAR(letterInkWidth("Wideletters"), 2.0 * letter, 2);
      EXPECT_NEAR(letterInkWidth("Thinletters"), letter / 2.0, 1.5);
      auto* larger = dynamic_cast<Gtk::Button*>(testing::findNamed(viewer_->window(), "orvik-tool-larger"));
      ASSERT_NE(larger, nullptr);
      g_signal_emit_by_name(larger->gobj(), "clicked");
      settle(0.5);
    }
    EXPECT_EQ(copiedAll(page()), "Wideletters\nThinletters\nSameletters");
    viewer_->close();
    settle(0.3);
  }
}

// Emphasis marks (DOCX w:em, RTF \\accdot …) stand over each letter of their
// run, or under it for an under-dot, clear of the letters, and over no
// space; the line is made tall enough to hold them; the text copied is the
// file's alone.
TEST_F(RichTextCharacterLooks, EmphasisMarksStandOverEachLetterOfTheirRun) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const std::string family = testing::LettersOnlyFont::kFamily;
  testing::DocxParts parts;
  parts.body = spacedDocxRun("Dotted words", "<w:em w:val=\"dot\"/>") + spacedDocxRun("Sesame words", "<w:em w:val=\"comma\"/>") +
               spacedDocxRun("Ringed words", "<w:em w:val=\"circle\"/>") +
               spacedDocxRun("Underdot words", "<w:em w:val=\"underDot\"/>") +
               spacedDocxRun("Plain words", "<w:em w:val=\"none\"/>");
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 " + family +
                          ";}}\\f0\\fs48\\sa240 {\\accdot Dotted words}\\par {\\acccomma Sesame words}\\par "
                          "{\\acccircle Ringed words}\\par {\\accunderdot Underdot words}\\par {\\accdot\\accnone Plain "
                          "words}\\par}";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"marks.docx", testing::docxFrom(parts)}, {"marks.rtf", rtf}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(openDocument(file.name, file.bytes));
    settle(0.3);
    // The rows between a letter's box and its neighbour lines': the room a
    // mark stands in.
    int lineTop = 0, lineHeight = 0;
    page().get_line_yrange(at("Plain words"), lineTop, lineHeight);
    const int beyond = lineHeight / 4;
    const std::vector<Ink> plain = inkAcross("Plain words", 0, false, beyond);
    ASSERT_EQ(plain.size(), 1u) << "a letter's box alone";
    const struct {
      const char* words;
      bool under;
    } cases[] = {{"Dotted words", false}, {"Sesame words", false}, {"Ringed words", false}, {"Underdot words", true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.words);
      const int space = int(std::string(c.words).find(' '));
      for (const int letter : {0, space + 1}) {
        // Across the letter's middle: a mark is centred on the letter
        // within the rounding of where its pixels fall.
        const std::vector<Ink> ink = inkAcross(c.words, letter, false, beyond, 2);
        ASSERT_EQ(ink.size(), 2u) << "a mark and the letter's box";
        const Ink& box = c.under ? ink.front() : ink.back();
        const Ink& mark = c.under ? ink.back() : ink.front();
        EXPECT_NEAR(box.rows, plain.front().rows, 1) << "the letter as it is drawn unmarked";
        EXPECT_GT(mark.rows, 0);
        if (c.under) {
          EXPECT_GT(mark.from, box.from + box.rows) << "under the letter, apart from it";
        } else {
          EXPECT_LT(mark.from + mark.rows, box.from) << "over the letter, apart from it";
        }
      }
      EXPECT_TRUE(inkAcross(c.words, space, true, beyond).empty()) << "no mark over a space";
      // The line holds the marks: taller than an unmarked one.
      int top = 0, height = 0;
      page().get_line_yrange(at(c.words), top, height);
      EXPECT_GT(height, lineHeight + 4);
    }
    EXPECT_EQ(copiedAll(page()), "Dotted words\nSesame words\nRinged words\nUnderdot words\nPlain words");
    viewer_->close();
    settle(0.3);
  }
}

// Outlined, embossed and engraved letters (DOCX w:outline, w:emboss,
// w:imprint; RTF \outl, \embo, \impr) are drawn over the text as word
// processors draw them: a hollow letter's inside is the page's where a
// plain one's is inked, its edges in the text's colour; a raised letter has
// a light edge at its left and top and a dark one at its right and bottom,
// a letter pressed in the reverse. Selected, they are left as GTK draws
// selected text. The text copied is the file's alone.
TEST_F(RichTextCharacterLooks, OutlinedEmbossedAndEngravedLettersAreDrawnHollowRaisedAndPressedIn) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const std::string family = testing::LettersOnlyFont::kFamily;
  testing::DocxParts parts;
  parts.body = spacedDocxRun("Hollow words", "<w:color w:val=\"0000FF\"/><w:outline/>") +
               spacedDocxRun("Raised words", "<w:emboss/>") + spacedDocxRun("Pressed words", "<w:imprint/>") +
               spacedDocxRun("Plain words", "<w:outline w:val=\"0\"/>");
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 " + family +
                          ";}}{\\colortbl;\\red0\\green0\\blue255;}\\f0\\fs48\\sa240 {\\cf1\\outl Hollow words}\\par "
                          "{\\embo Raised words}\\par {\\impr Pressed words}\\par {\\outl\\outl0 Plain words}\\par}";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"effects.docx", testing::docxFrom(parts)}, {"effects.rtf", rtf}};
  const auto channels = [](guint32 p) {
    return std::array<int, 3>{int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
  };
  const auto white = [&](guint32 p) {
    const auto c = channels(p);
    return c[0] > 235 && c[1] > 235 && c[2] > 235;
  };
  const auto dark = [&](guint32 p) {
    const auto c = channels(p);
    return c[0] < 90 && c[1] < 90 && c[2] < 90;
  };
  const auto inked = [&](guint32 p) { return channels(p)[0] < 160 && channels(p)[1] < 160; };
  const auto blue = [&](guint32 p) {
    const auto c = channels(p);
    return c[2] > 150 && c[2] - std::max(c[0], c[1]) > 60;
  };
  // Along a row (or a column) of a letter from outside it: how many pixels
  // are neither the page's nor dark between the page and the letter's first
  // dark pixel, from its start and from its end. A light edge is two or
  // more; the rounding of a dark one, one at most.
  const auto edges = [&](const std::vector<guint32>& line) {
    std::pair<int, int> light{-1, -1};
    for (const bool fromEnd : {false, true}) {
      int count = 0;
      for (std::size_t i = 0; i < line.size(); ++i) {
        const guint32 p = line[fromEnd ? line.size() - 1 - i : i];
        if (dark(p)) {
          (fromEnd ? light.second : light.first) = count;
          break;
        }
        if (!white(p)) ++count;
      }
    }
    return light;
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(openDocument(file.name, file.bytes));
    settle(0.3);
    // The plain letter's ink, from its box's top left: its middle, and its
    // edges across and down.
    const auto plain = drawnAt("Plain words");
    ASSERT_TRUE(plain);
    int left = -1, right = -1, top = -1, bottom = -1;
    const int middleX = plain->boxWidth / 2;
    for (int dy = -4; dy < plain->boxHeight + 4; ++dy) {
      if (!inked(plain->at(middleX, dy))) continue;
      if (top < 0) top = dy;
      bottom = dy;
    }
    ASSERT_GT(bottom - top, 8) << "a letter's box";
    const int middleY = (top + bottom) / 2;
    for (int dx = -4; dx < plain->boxWidth; ++dx) {
      if (!inked(plain->at(dx, middleY))) {
        if (left >= 0) break;
        continue;
      }
      if (left < 0) left = dx;
      right = dx;
    }
    ASSERT_GT(right - left, 8);
    ASSERT_TRUE(dark(plain->at(middleX, middleY))) << "a plain letter's inside is inked";

    // Hollow: the page's white inside, the text's blue at its edges, and
    // nothing but its top and bottom edges down the letter (its neighbours
    // stand close across).
    const auto hollow = drawnAt("Hollow words");
    ASSERT_TRUE(hollow);
    EXPECT_TRUE(white(hollow->at(middleX, middleY))) << "its inside the page's";
    EXPECT_TRUE(blue(hollow->at(left - 1, middleY)) || blue(hollow->at(left, middleY))) << "its left edge";
    std::vector<std::pair<int, int>> strokes;  // first and last row of each stretch of ink down it
    for (int dy = top - 6; dy <= bottom + 6; ++dy) {
      if (white(hollow->at(middleX, dy))) continue;
      if (strokes.empty() || strokes.back().second != dy - 1) strokes.emplace_back(dy, dy);
      strokes.back().second = dy;
    }
    ASSERT_EQ(strokes.size(), 2u) << "its top and bottom edges alone";
    for (const auto& [from, to] : strokes) {
      EXPECT_LE(to - from, 3) << "an outline, not a letter";
      bool inBlue = false;
      for (int dy = from; dy <= to; ++dy) inBlue = inBlue || blue(hollow->at(middleX, dy));
      EXPECT_TRUE(inBlue) << "in the text's colour";
    }
    // Around the letter: a line's letters may fall a pixel higher or lower
    // in its box than another's.
    EXPECT_NEAR(strokes.back().second - strokes.front().first, bottom - top + 2, 2);

    // Raised: light at the top and left, dark at the bottom; pressed in,
    // the reverse; plain, neither. Across, only its left edge: its right
    // stands close to its neighbour's left.
    const struct {
      const char* words;
      bool lightAbove, lightBelow;
    } reliefs[] = {{"Raised words", true, false}, {"Pressed words", false, true}, {"Plain words", false, false}};
    for (const auto& relief : reliefs) {
      SCOPED_TRACE(relief.words);
      const auto drawn = drawnAt(relief.words);
      ASSERT_TRUE(drawn);
      std::vector<guint32> across, down;
      for (int dx = left - 8; dx <= right; ++dx) across.push_back(drawn->at(dx, middleY));
      for (int dy = top - 8; dy <= bottom + 8; ++dy) down.push_back(drawn->at(middleX, dy));
      const auto [above, below] = edges(down);
      const int atLeft = edges(across).first;
      ASSERT_GE(std::min({above, below, atLeft}), 0) << "a letter across and down";
      EXPECT_EQ(above >= 2, relief.lightAbove) << "light above, else dark: " << above;
      EXPECT_EQ(below >= 2, relief.lightBelow) << "light below, else dark: " << below;
      EXPECT_EQ(atLeft >= 2, relief.lightAbove) << "at the left as above: " << atLeft;
    }

    EXPECT_EQ(copiedAll(page()), "Hollow words\nRaised words\nPressed words\nPlain words");
    // Selected, the letters are left as GTK draws selected text, nothing
    // drawn over them. Asked of the drawing at once, not of a frame: a
    // window of another test on the display taking the primary selection
    // clears the page's.
    const auto drawsOver = [&] {
      const auto snapshot = Gtk::Snapshot::create();
      rt::drawTextEffects(page(), snapshot);
      GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj());
      const bool drawn = node != nullptr;
      if (node) gsk_render_node_unref(node);
      return drawn;
    };
    const auto buffer = page().get_buffer();
    buffer->select_range(at("Plain words"), at("Plain words"));
    EXPECT_TRUE(drawsOver());
    buffer->select_range(at("Hollow words"), at("Plain words"));
    EXPECT_FALSE(drawsOver()) << "the selected letters";
    viewer_->close();
    settle(0.3);
  }
}

// Two lines in one (DOCX w:eastAsianLayout w:combine, RTF the equation
// field of a raised and a lowered half) stand as two bands of letters, one
// over the other, within the line's height, each half the plain letters'
// height, the run narrower than the same letters plain, its brackets at
// full height where asked; the text copied is the file's, once, in order.
TEST_F(RichTextCharacterLooks, TwoLinesInOneStandOneOverTheOtherInALinesHeight) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const std::string family = testing::LettersOnlyFont::kFamily;
  testing::DocxParts parts;
  parts.body = spacedDocxRun("Combined", "<w:eastAsianLayout w:id=\"1\" w:combine=\"1\"/>") + spacedDocxRun("Unpaired", "") +
               spacedDocxRun("Enclosed", "<w:eastAsianLayout w:id=\"2\" w:combine=\"1\" w:combineBrackets=\"square\"/>");
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 " + family +
                          ";}}\\f0\\fs48\\sa240 {\\field{\\*\\fldinst EQ \\\\o(\\\\s\\\\up 5(Comb),\\\\s\\\\do "
                          "5(ined))}{\\fldrslt }}\\par Unpaired\\par}";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"paired.docx", testing::docxFrom(parts)}, {"paired.rtf", rtf}};
  const auto inked = [](guint32 p) { return (p >> 16 & 0xff) < 160 && (p >> 8 & 0xff) < 160 && (p & 0xff) < 160; };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(openDocument(file.name, file.bytes));
    settle(0.3);
    // A plain letter's height: the ink down the middle of its box.
    const auto plain = drawnAt("Unpaired");
    ASSERT_TRUE(plain);
    int plainRows = 0;
    for (int dy = 0; dy < plain->boxHeight; ++dy) plainRows += inked(plain->at(plain->boxWidth / 2, dy)) ? 1 : 0;
    ASSERT_GT(plainRows, 8) << "a letter's box";
    const int plainWidth = lineWidth("Unpaired"), width = lineWidth("Combined");
    EXPECT_GT(width, 0);
    EXPECT_LT(width, plainWidth * 0.6) << "narrower than the same letters plain";
    // Down each column of the run: the stretches of ink within its line's
    // box (and a few rows beyond, where nothing may stand).
    const auto combined = drawnAt("Combined");
    ASSERT_TRUE(combined);
    int columnsOfTwo = 0;
    for (int dx = 0; dx < width; ++dx) {
      std::vector<Ink> bands;
      bool inInk = false;
      for (int dy = -4; dy < combined->boxHeight + 4; ++dy) {
        const bool ink = inked(combined->at(dx, dy));
        if (ink && !inInk) bands.push_back({dy, 0});
        if (ink) ++bands.back().rows;
        inInk = ink;
      }
      ASSERT_LE(bands.size(), 2u) << "at " << dx;
      if (bands.size() < 2) continue;
      ++columnsOfTwo;
      SCOPED_TRACE("at " + std::to_string(dx));
      EXPECT_GE(bands.front().from, 0) << "within the line's box";
      EXPECT_LE(bands.back().from + bands.back().rows, combined->boxHeight) << "within the line's box";
      EXPECT_LT(bands.front().from + bands.front().rows, bands.back().from) << "one over the other, apart";
      for (const Ink& band : bands) EXPECT_NEAR(band.rows, plainRows / 2.0, 3) << "half a plain letter's height";
    }
    EXPECT_GT(columnsOfTwo, width / 4) << "letters in both bands across the run";
    if (file.name == std::string("paired.docx")) {
      // Brackets: the run wider by their room, and at its ends a stroke
      // down most of the line's height, taller than either band.
      const int enclosedWidth = lineWidth("Enclosed");
      EXPECT_GT(enclosedWidth, width + 4);
      const auto enclosed = drawnAt("Enclosed");
      ASSERT_TRUE(enclosed);
      for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "opening" : "closing");
        int tallest = 0;
        for (int dx = atStart ? 0 : enclosedWidth - enclosedWidth / 8; dx < (atStart ? enclosedWidth / 8 : enclosedWidth);
             ++dx) {
          int rows = 0;
          for (int dy = 0; dy < enclosed->boxHeight; ++dy) rows += inked(enclosed->at(dx, dy)) ? 1 : 0;
          tallest = std::max(tallest, rows);
        }
        EXPECT_GT(tallest, enclosed->boxHeight * 2 / 3);
      }
      EXPECT_EQ(copiedAll(page()), "Combined\nUnpaired\nEnclosed");
    } else {
      EXPECT_EQ(copiedAll(page()), "Combined\nUnpaired");
    }
    viewer_->close();
    settle(0.3);
  }
}

// Ruby (DOCX w:ruby, RTF the equation field of a raised reading over its
// base): the reading stands small over the middle of its base, apart from
// it, in the room its line is given above its letters; it takes no room in
// the line, and no copy takes it.
TEST_F(RichTextCharacterLooks, RubyReadingsStandSmallOverTheMiddleOfTheirBase) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const std::string family = testing::LettersOnlyFont::kFamily;
  const std::string look =
      "<w:rPr><w:rFonts w:ascii=\"" + family + "\" w:hAnsi=\"" + family + "\"/><w:sz w:val=\"48\"/></w:rPr>";
  const auto run = [&](const std::string& text) {
    return "<w:r>" + look + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  };
  testing::DocxParts parts;
  parts.body = "<w:p><w:pPr><w:spacing w:after=\"240\"/></w:pPr>" + run("Over ") + "<w:r>" + look +
               "<w:ruby><w:rubyPr><w:hps w:val=\"24\"/><w:hpsBaseText w:val=\"48\"/></w:rubyPr><w:rt>" + run("read") +
               "</w:rt><w:rubyBase>" + run("Base") + "</w:rubyBase></w:ruby></w:r>" + run(" plain") + "</w:p>" +
               spacedDocxRun("Plain words", "");
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 " + family +
                          ";}}\\f0\\fs48\\sa240 Over {\\field{\\*\\fldinst EQ \\\\o\\\\ad(\\\\s\\\\up 12(read),Base)}"
                          "{\\fldrslt }} plain\\par Plain words\\par}";
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"ruby.docx", testing::docxFrom(parts)}, {"ruby.rtf", rtf}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(openDocument(file.name, file.bytes));
    settle(0.3);
    int plainTop = 0, plainHeight = 0;
    page().get_line_yrange(at("Plain words"), plainTop, plainHeight);
    const int beyond = plainHeight / 2;
    const std::vector<Ink> plain = inkAcross("Plain words", 0, false, beyond, 2);
    ASSERT_EQ(plain.size(), 1u) << "a letter's box alone";
    // Four half-size letters over the middle two of the base's four.
    for (const int letter : {1, 2}) {
      SCOPED_TRACE("over letter " + std::to_string(letter));
      const std::vector<Ink> ink = inkAcross("Base", letter, false, beyond, 2);
      ASSERT_EQ(ink.size(), 2u) << "the reading over the letter's box";
      EXPECT_NEAR(ink.back().rows, plain.front().rows, 1) << "the letter as it is drawn alone";
      EXPECT_NEAR(ink.front().rows * 2, ink.back().rows, 3) << "the reading half the letter's height";
      EXPECT_LT(ink.front().from + ink.front().rows, ink.back().from) << "over the letter, apart from it";
      EXPECT_GE(ink.front().from, -beyond + 1) << "within the room its line was given";
    }
    for (const int letter : {0, 3}) EXPECT_EQ(inkAcross("Base", letter, false, beyond, 2).size(), 1u) << letter;
    // The reading takes no room in the line: the space after the base
    // stands where the base ends.
    Gtk::TextIter last = at("Base"), after = at(" plain");
    last.forward_chars(3);
    Gdk::Rectangle lastBox, afterBox;
    page().get_iter_location(last, lastBox);
    page().get_iter_location(after, afterBox);
    EXPECT_EQ(afterBox.get_x(), lastBox.get_x() + lastBox.get_width());
    int top = 0, height = 0;
    page().get_line_yrange(at("Base"), top, height);
    EXPECT_GT(height, plainHeight + 4) << "the line holds the reading";
    EXPECT_EQ(copiedAll(page()), "Over Base plain\nPlain words");
    screenshot(*viewer_->window(), file.name);
    viewer_->close();
    settle(0.3);
  }
}

// A document may name only so many families, each found again at every
// scale: past them, a run is drawn in the nearest family kept, the first of
// its class (serif, monospace, sans), or in the view's own when none is.
TEST_F(RichTextCharacterLooks, FamiliesPastTheBoundAreDrawnInTheNearestKept) {
  rt::Paragraph paragraph;
  const auto run = [&](const std::string& text, const std::string& family) {
    rt::RunStyle style;
    style.font = family;
    paragraph.content.emplace_back(rt::Run{text + " ", style});
  };
  for (std::size_t i = 0; i + 1 < rt::kMostFamilies; ++i) run("kept" + std::to_string(i), "Kept Face " + std::to_string(i));
  run("keptserif", "Kept Times");
  run("again", "Kept Face 3");
  run("laterserif", "Later Times");
  run("latermono", "Later Courier");
  run("latersans", "Later Face");
  rt::Document document;
  document.body.push_back(rt::Block{std::move(paragraph)});
  viewer_->showDocument((docs_ / "families.docx").string(), "families.docx",
                        std::make_shared<const rt::Document>(std::move(document)));
  ASSERT_TRUE(shownWhole(60.0));

  // The family the text at `words` is drawn in; empty: the view's own.
  const auto familyAt = [&](const std::string& words) {
    std::string family;
    for (const auto& tag : at(words).get_tags()) {
      gboolean set = FALSE;
      g_object_get(tag->gobj(), "family-set", &set, nullptr);
      if (!set) continue;
      gchar* value = nullptr;
      g_object_get(tag->gobj(), "family", &value, nullptr);
      family = value ? value : "";
      g_free(value);
    }
    return family;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"kept0", "Kept Face 0"},       {"kept14", "Kept Face 14"},    {"keptserif", "Kept Times,serif"},
      {"again", "Kept Face 3"},       {"laterserif", "Kept Times,serif"}, {"latermono", ""},
      {"latersans", "Kept Face 0"},
  };
  for (const auto& [words, family] : cases) EXPECT_EQ(familyAt(words), family) << words;
  int families = 0;
  page().get_buffer()->get_tag_table()->foreach ([&](const Glib::RefPtr<Gtk::TextTag>& tag) {
    if (tag->property_name().get_value().rfind("orvik-font-", 0) == 0) ++families;
  });
  EXPECT_EQ(families, int(rt::kMostFamilies));
}

}  // namespace
}  // namespace orvik
