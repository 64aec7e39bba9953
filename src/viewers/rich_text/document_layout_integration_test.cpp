// The viewer's layout of hostile shapes in the real window under Xvfb: a
// paragraph of thousands of runs, a wide table gone in as text, a word of
// thousands of letters in a long and in an ordinary table, a cell of
// hundreds of kilobytes. None may hold the main loop past a generous bound
// while it opens, scrolls end to end and takes a step of scale, and each
// ends up shown and copied whole.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/native_logger.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/rich_text/view/bounded_lines.h"
#include "viewers/rich_text/view/layout_cost.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/layout_shapes.h"
#include "viewers/viewer_rules.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik {
namespace {

namespace rt = richtext;
using testing::cellStarting;

// The run looks of each kind, the paragraph looks and the viewer's own.
constexpr int kTagsAtMost = 6 * int(rt::kLookTagsOfAKind) + 64;

// The most work of one turn of the main loop while it lives: the main
// thread's CPU time between the ticks of a timer every 5 ms, which a turn
// that keeps the thread busy holds apart. CPU time, not the clock: on a
// busy machine the clock runs on while the thread waits for a core.
class LongestTurn {
 public:
  LongestTurn() : last_(threadMilliseconds()), source_(g_timeout_add(5, &LongestTurn::tick, this)) {}
  ~LongestTurn() { g_source_remove(source_); }
  LongestTurn(const LongestTurn&) = delete;
  LongestTurn& operator=(const LongestTurn&) = delete;
  double milliseconds() const { return longest_; }

 private:
  static double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<LongestTurn*>(data);
    const double now = threadMilliseconds();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  double last_;
  double longest_ = 0;
  guint source_;
};

class DocumentLayoutIntegration : public testing::DocumentViewerBench {
 protected:
  Gtk::Button* tool(const std::string& name) {
    return dynamic_cast<Gtk::Button*>(testing::findNamed(viewer_->window(), "orvik-tool-" + name));
  }

  // The page of the document shown now.
  Gtk::TextView& page() { return viewer_->richTextView()->view(); }

  // The cells of the page's tables made now.
  std::vector<Gtk::Widget*> madeCells() {
    std::vector<Gtk::Widget*> cells;
    const std::function<void(Gtk::Widget&)> gather = [&](Gtk::Widget& widget) {
      if (widget.get_name() == "orvik-document-cell") cells.push_back(&widget);
      for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) gather(*child);
    };
    gather(page());
    return cells;
  }

  // What Pango is asked for to lay out the text at `at` in `view`: GTK's
  // own merge, the view's font, then each tag's font fields over it in the
  // order of the tags' priorities.
  static rt::FontDescription askedFont(Gtk::TextView& view, const Gtk::TextIter& at) {
    PangoContext* context = gtk_widget_get_pango_context(GTK_WIDGET(view.gobj()));
    rt::FontDescription asked(pango_font_description_copy(pango_context_get_font_description(context)));
    auto tags = at.get_tags();
    std::sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a->get_priority() < b->get_priority(); });
    for (const auto& t : tags) {
      PangoFontDescription* fields = nullptr;
      g_object_get(t->gobj(), "font-desc", &fields, nullptr);
      if (fields) pango_font_description_merge(asked.get(), fields, TRUE);
      pango_font_description_free(fields);
    }
    return asked;
  }

  // Copies of the descriptions the view's fonts at `scale` were loaded by
  // so far: not those of another scale, though a size at one may be
  // another size at another.
  std::vector<rt::FontDescription> loadedFonts(double scale) {
    std::vector<rt::FontDescription> loaded;
    for (auto* description : viewer_->richTextView()->fontWarming().loaded(scale)) {
      loaded.emplace_back(pango_font_description_copy(description));
    }
    return loaded;
  }

  // Each word's font up to `words` words in is among `loaded`; the words
  // looked at.
  int expectFontsAmong(const std::vector<rt::FontDescription>& loaded, int words, const char* when) {
    const auto buffer = page().get_buffer();
    int runs = 0;
    for (auto at = buffer->begin(); runs < words && at.forward_word_end(); ++runs) {
      const rt::FontDescription asked = askedFont(page(), at);
      const bool found = std::any_of(loaded.begin(), loaded.end(), [&](const auto& description) {
        return pango_font_description_equal(description.get(), asked.get());
      });
      gchar* name = pango_font_description_to_string(asked.get());
      EXPECT_TRUE(found) << name << " at offset " << at.get_offset() << " was not loaded " << when;
      g_free(name);
    }
    return runs;
  }


  // Scrolls the page to its end in a few steps and back to its start.
  void scrollEndToEnd() {
    auto adjustment = page().get_vadjustment();
    for (int step = 1; step <= 4; ++step) {
      adjustment->set_value((adjustment->get_upper() - adjustment->get_page_size()) * step / 4);
      settle(0.3);
    }
    adjustment->set_value(0);
    settle(0.3);
  }
};

// Each shape opens, scrolls end to end and takes a step of scale each way
// with no turn of the main loop past 250 ms of its CPU time (the bench
// shows the real figures); then all of the page is in, and Select All + Copy takes the
// file's text whole, no cut of the view's in it. One case copies while the
// document is still being laid out.
TEST_F(DocumentLayoutIntegration, NoShapeOfDocumentHoldsTheMainLoopAndEachIsShownAndCopiedWhole) {
  const std::string word = testing::longWord(5000);
  const std::string bigCell = testing::muchText(300000);
  const std::string hugeCell = testing::muchText(std::size_t(1) << 20);
  // "<word>0<after>…<word><count - 1><after>"
  const auto numbered = [](const char* word, int count, const char* after) {
    std::string text;
    for (int i = 0; i < count; ++i) text += word + std::to_string(i) + after;
    return text;
  };
  const auto runsText = [&](int runs) { return numbered("run", runs, " "); };
  struct Case {
    const char* what;
    std::function<rt::Document()> document;
    std::string copied;      // what the copy holds, whole
    bool copyWhileOpening;  // copies as soon as the window shows
    // A cell starting so: it holds all of `copied` in its view, and a
    // Select All + Copy within it takes that whole.
    std::string cellStart = {};
    // Copies from within that cell as soon as it is made, its text still
    // going in.
    bool copyInCellAtOnce = false;
  } cases[] = {
      {"one paragraph of 4 000 runs of as many looks", [] { return testing::manyRunsParagraph(4000); }, runsText(4000),
       false},
      {"one paragraph of 12 000 runs, copied while it goes in", [] { return testing::manyRunsParagraph(12000); },
       runsText(12000), true},
      {"one paragraph of 1 MiB, copied while it is still being cut into lines",
       [&] {
         rt::Document document;
         document.body.push_back(rt::Block{rt::Paragraph{{rt::Run{hugeCell, {}}}, {}, {}}});
         return document;
       },
       hugeCell, true},
      {"one paragraph of 6 000 links, each to a place of its own", [] { return testing::manyLinksParagraph(6000); },
       numbered("link", 6000, " "), false},
      {"6 000 paragraphs, each of a look of its own", [] { return testing::manyLooksParagraphs(6000); },
       numbered("para", 5999, "\n") + "para5999", false},
      {"a table of 2 rows of 2 100 cells, gone in as text", [] { return testing::tableDocument(2, 2100); },
       "1.2098\t1.2099", false},
      {"a word of 5 000 letters in a long table of 504 cells",
       [&] { return testing::tableDocument(126, 4, 60, 1, word); }, "60.0\t" + word + "\t60.2", false},
      {"a word of 5 000 letters in a table of 100 cells", [&] { return testing::tableDocument(25, 4, 3, 2, word); },
       "3.1\t" + word + "\t3.3", false},
      {"300 kB of text in one cell", [&] { return testing::tableDocument(3, 3, 1, 1, bigCell); },
       "1.0\t" + bigCell + "\t1.2", false},
      {"300 kB of text in one cell, copied while it is laid out",
       [&] { return testing::tableDocument(3, 3, 1, 1, bigCell); }, "1.0\t" + bigCell + "\t1.2", true},
      {"1 MiB of text in one cell, copied from within it", [&] { return testing::tableDocument(3, 3, 1, 1, hugeCell); },
       hugeCell, false, "word0 word1 "},
      {"1 MiB of text in one cell, copied from within it as soon as it is made",
       [&] { return testing::tableDocument(3, 3, 1, 1, hugeCell); }, hugeCell, false, "word0 word1 ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LongestTurn turn;
    viewer_->showDocument((docs_ / "shape.docx").string(), "shape.docx",
                          std::make_shared<const rt::Document>(c.document()));
    std::string copied;
    if (c.copyWhileOpening) {
      // As soon as the page shows the start of the document: the rest of
      // the paragraph, or the table's cells, are still on their way.
      ASSERT_TRUE(testing::runMainLoopUntil(
          [&] {
            if (!viewer_->richTextView() || !page().get_mapped()) return false;
            const auto buffer = page().get_buffer();
            const Glib::ustring shown = buffer->get_slice(buffer->begin(), buffer->end());
            return shown.find("\uFFFC") != Glib::ustring::npos || shown.find("run1 ") != Glib::ustring::npos ||
                   shown.find("word1 ") != Glib::ustring::npos;
          },
          60.0));
      EXPECT_FALSE(viewer_->richTextView()->finished());
      copied = copiedAll(page());
    }
    if (c.copyInCellAtOnce) {
      Gtk::TextView* cell = nullptr;
      ASSERT_TRUE(testing::runMainLoopUntil(
          [&] { return viewer_->richTextView() && (cell = cellStarting(page(), c.cellStart)) != nullptr; }, 60.0));
      ASSERT_LT(std::size_t(cell->get_buffer()->get_char_count()), c.copied.size()) << "the cell is in already";
      copied = copiedAll(*cell);
      EXPECT_TRUE(copied == c.copied) << copied.size() << " bytes copied of " << c.copied.size() << ", ending "
                                      << copied.substr(copied.size() - std::min<std::size_t>(copied.size(), 40));
    }
    ASSERT_TRUE(shownWhole(120.0));
    // GTK's text walks the tags toggled in a part of its buffer at each
    // toggle: however many looks and links, a bounded number of them.
    EXPECT_LE(page().get_buffer()->get_tag_table()->get_size(), kTagsAtMost);
    settle(0.3);
    scrollEndToEnd();
    for (const std::string step : {"larger", "smaller"}) {
      g_signal_emit_by_name(tool(step)->gobj(), "clicked");
      settle(0.5);
    }
    if (!c.cellStart.empty()) {
      Gtk::TextView* cell = cellStarting(page(), c.cellStart);
      ASSERT_NE(cell, nullptr);
      // Its text goes in over turns: all of it, soon.
      const auto buffer = cell->get_buffer();
      std::string shown;
      testing::runMainLoopUntil(
          [&] { return (shown = rt::withoutLineCuts(std::string(buffer->get_text()))).size() >= c.copied.size(); },
          30.0);
      EXPECT_TRUE(shown == c.copied) << shown.size() << " bytes shown of " << c.copied.size() << ", ending "
                                     << shown.substr(shown.size() - std::min<std::size_t>(shown.size(), 40));
      if (!c.copyInCellAtOnce) copied = copiedAll(*cell);
      settle(0.3);
    }
    EXPECT_LT(turn.milliseconds(), 250.0);
    if (!c.copyWhileOpening && c.cellStart.empty()) {
      copied = copiedAll(page());
    }
    EXPECT_NE(copied.find(c.copied), std::string::npos) << copied.substr(0, 200);
    EXPECT_EQ(copied.find(rt::kLineCutText), std::string::npos);
    viewer_->close();
    settle(0.3);
  }
}

// GTK lays a tag's lines out again, from its first to its last, for each
// value set on it. At a step of scale a paragraph look of a page whose
// looks cover it all (more looks than the view makes tags of a kind) sets
// only the values the scale changes: here its two margins.
TEST_F(DocumentLayoutIntegration, AStepOfScaleSetsOnEachParagraphLookOnlyTheValuesItChanges) {
  viewer_->showDocument((docs_ / "looks.docx").string(), "looks.docx",
                        std::make_shared<const rt::Document>(testing::manyLooksParagraphs(2000)));
  ASSERT_TRUE(shownWhole(60.0));
  settle(0.3);
  std::map<std::string, int> changes;
  const auto table = page().get_buffer()->get_tag_table();
  auto counting = table->signal_tag_changed().connect([&](const Glib::RefPtr<Gtk::TextTag>& tag, bool) {
    const std::string name = tag->property_name().get_value();
    if (name.starts_with("orvik-paragraph-")) ++changes[name];
  });
  g_signal_emit_by_name(tool("larger")->gobj(), "clicked");
  settle(1.0);
  counting.disconnect();
  ASSERT_GE(changes.size(), rt::kLookTagsOfAKind / 2) << "the looks were set at the new scale";
  for (const auto& [name, count] : changes) EXPECT_LE(count, 2) << name;
}

// A file the readers take whole, but whose layout would cost the view more
// than its bound (layout_cost.h), is refused as a file past the readers'
// bounds is: no window, a line in the log saying why, and the file handed
// to the user's application.
TEST_F(DocumentLayoutIntegration, AFileWhoseLayoutCostsPastTheBoundIsRefusedWithAClearMessage) {
  // 320 000 runs, bold and italic in turn: within the readers' bounds.
  std::string rtf = "{\\rtf1\\ansi ";
  for (int i = 0; i < 160000; ++i) rtf += "{\\b a}{\\i b}";
  rtf += "\\par}";
  const std::filesystem::path file = docs_ / "looks.rtf";
  testing::TempDir::writeFile(file, rtf);
  // Refusing the page console empties the logger's waiting lines.
  NativeLogger::shared().setWebConsoleAllowed(false);
  NativeLogger::shared().setWebConsoleAllowed(true);
  const auto logged = [](const std::string& text) {
    for (const auto& [line, level] : NativeLogger::shared().pendingLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  viewer_->open(file.string(), "looks.rtf");
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return logged("[DocumentViewer] not shown as text: looks.rtf is too large to lay out"); }, 60.0));
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return !opener_.openedURLs.empty(); }, 20.0));
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(opener_.openedURLs, std::vector<std::string>{uri});
  g_free(uri);
  EXPECT_FALSE(viewer_->window());
}

// The fonts a step of scale will ask Pango for are loaded before the step,
// while the reader reads: each run's font at the next scale, as GTK makes
// it from the page's font and the run's tags, is one loaded already; so
// is that of letters drawn narrower or wider, or as two lines in one,
// which are fonts of their own (letter_widths.h).
TEST_F(DocumentLayoutIntegration, TheFontsOfTheNextStepOfScaleAreLoadedBeforeIt) {
  rt::Document widths;
  std::vector<rt::Inline> runs;
  for (int i = 0; i < 12; ++i) {
    rt::Run run = testing::shapes::runOfLook("wide" + std::to_string(i) + " ", i);
    run.style.widthPercent = 50 + 25 * i;
    runs.emplace_back(std::move(run));
  }
  rt::Run paired = testing::shapes::runOfLook("paired in two lines ", 3);
  paired.style.twoLinesInOne = true;
  runs.emplace_back(std::move(paired));
  widths.body.push_back(testing::shapes::paragraphOf(std::move(runs)));
  const struct {
    const char* name;
    rt::Document document;
    int words;
  } pages[] = {{"looks.docx", testing::manyRunsParagraph(40), 39}, {"widths.docx", widths, 16}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    viewer_->showDocument((docs_ / p.name).string(), p.name, std::make_shared<const rt::Document>(p.document));
    ASSERT_TRUE(shownWhole(60.0));
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return viewer_->richTextView()->fontWarming().warm(); }, 20.0));
    const std::vector<rt::FontDescription> loaded = loadedFonts(viewers::textScaleStep(viewer_->textScale(), +1));
    g_signal_emit_by_name(tool("larger")->gobj(), "clicked");
    settle(0.3);
    EXPECT_GE(expectFontsAmong(loaded, 1000, "ahead of the step"), p.words);
    viewer_->close();
    settle(0.3);
  }
}

// A page's first lines go in, and the window shows, once the fonts of
// their looks are loaded: the view lays out what it holds at its next
// turn, shown or not, and would load every one of them in that turn.
TEST_F(DocumentLayoutIntegration, TheFontsOfTheFirstLinesAreLoadedBeforeTheyGoIn) {
  // However long a loaded machine takes to load them.
  viewer_->setFirstShowWait(60.0);
  viewer_->showDocument((docs_ / "looks.docx").string(), "looks.docx",
                        std::make_shared<const rt::Document>(testing::manyRunsParagraph(40)));
  Gtk::TextView* view = nullptr;
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] {
        view = viewer_->window() ? dynamic_cast<Gtk::TextView*>(testing::findNamed(viewer_->window(), "orvik-document-text"))
                                 : nullptr;
        return view != nullptr;
      },
      60.0));
  ASSERT_EQ(view->get_buffer()->get_char_count(), 0) << "the first lines went in with the window, before their fonts";
  EXPECT_FALSE(viewer_->window()->get_mapped());
  std::vector<rt::FontDescription> loadedBefore;
  bool wentIn = false;
  auto insertion = view->get_buffer()->signal_insert().connect(
      [&](const Gtk::TextIter&, const Glib::ustring&, int) {
        if (!std::exchange(wentIn, true)) loadedBefore = loadedFonts(viewer_->textScale());
      },
      false);
  ASSERT_TRUE(shownWhole(60.0));
  insertion.disconnect();
  ASSERT_TRUE(wentIn);
  // The first batch's runs.
  EXPECT_EQ(expectFontsAmong(loadedBefore, int(NativeDocumentViewerWindow::kFirstTextRuns), "before they went in"),
            int(NativeDocumentViewerWindow::kFirstTextRuns));
}

// The page is finished (what tests and the bookmark keeper wait for) only
// once the tables near the view are made, though its text is in before: a
// table past the cells the opening makes waits for the view to be looked
// at, and for its line to be laid out, before it is made.
TEST_F(DocumentLayoutIntegration, APageIsFinishedOnlyOnceTheTablesNearTheViewAreMade) {
  for (const int rows : {40, 60}) {
    SCOPED_TRACE(rows);
    viewer_->showDocument((docs_ / "table.docx").string(), "table.docx",
                          std::make_shared<const rt::Document>(testing::tableDocument(rows, 3)));
    ASSERT_TRUE(testing::runMainLoopUntil(
        [&] { return viewer_->richTextView() && viewer_->richTextView()->finished(); }, 60.0));
    EXPECT_EQ(madeCells().size(), std::size_t(rows * 3));
    viewer_->close();
    settle(0.3);
  }
}

// A closed document's tables let go of their cells over the turns after
// the close (each cell's text view takes GTK a while to let go), and of
// every one of them in the end, though the view and the document they
// came from are gone by then.
TEST_F(DocumentLayoutIntegration, AClosedDocumentsCellsAreLetGoOverTheTurnsAfterEveryOneOfThem) {
  viewer_->showDocument((docs_ / "table.docx").string(), "table.docx",
                        std::make_shared<const rt::Document>(testing::tableDocument(40, 3)));
  ASSERT_TRUE(shownWhole(60.0));
  settle(0.3);
  const std::vector<Gtk::Widget*> cells = madeCells();
  ASSERT_EQ(cells.size(), 120u);
  int alive = int(cells.size());
  for (auto* cell : cells) {
    g_object_weak_ref(G_OBJECT(cell->gobj()), [](gpointer data, GObject*) { --*static_cast<int*>(data); }, &alive);
  }
  viewer_->close();
  EXPECT_EQ(alive, int(cells.size())) << "the close let go of the cells itself";
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return alive == 0; }, 20.0)) << alive << " cells are still held";
}

// A text box floating at the right of its column, the text wrapping round
// it, is drawn at the right of the paragraph it is anchored in, its text on
// the paragraph's lines' height, in both formats; a copy takes the
// paragraph's text, then the box's.
TEST_F(DocumentLayoutIntegration, AFloatingTextBoxIsDrawnAtItsSideOfItsParagraphsText) {
  const std::string words = "Anchor text that wraps beside the box at its right";
  // Too long to stand beside the box: it follows below.
  std::string after;
  for (int i = 0; i < 400; ++i) after += "word ";
  testing::DocxParts parts;
  parts.body = "<w:p><w:r><w:t>" + words + "</w:t></w:r><w:r><w:drawing><wp:anchor><wp:positionH relativeFrom=\"column\">"
               "<wp:align>right</wp:align></wp:positionH><wp:extent cx=\"1828800\" cy=\"457200\"/><wp:wrapSquare "
               "wrapText=\"bothSides\"/><a:graphic><a:graphicData><wps:wsp><wps:spPr><a:solidFill><a:srgbClr "
               "val=\"E2EFDA\"/></a:solidFill></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>Boxed words</w:t></w:r>"
               "</w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>"
               "<w:p><w:r><w:t>" + after + "</w:t></w:r></w:p>";
  const std::string rtf = "{\\rtf1\\ansi " + words + "{\\shp{\\*\\shpinst\\shpleft0\\shpright2880\\shptop0\\shpbottom720"
                          "\\shpwr2{\\sp{\\sn posh}{\\sv 3}}{\\sp{\\sn fillColor}{\\sv 14348258}}{\\shptxt Boxed words\\par}}}"
                          "\\par " + after + "\\par}";
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"beside.docx", testing::docxFrom(parts)}, {"beside.rtf", rtf}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(openDocument(name, bytes));
    Gtk::TextView* text = testing::cellStarting(page(), "Anchor text");
    Gtk::TextView* box = testing::cellStarting(page(), "Boxed words");
    ASSERT_NE(text, nullptr) << "the paragraph's text stands in no cell beside the box";
    ASSERT_NE(box, nullptr);
    // Where a character of `view` is drawn on the page: its box's left,
    // right, top and bottom.
    struct Drawn {
      float left, right, top, bottom;
    };
    const auto drawn = [&](Gtk::TextView& view, const Gtk::TextIter& at) {
      Gdk::Rectangle where;
      view.get_iter_location(at, where);
      int x = 0, y = 0;
      view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, where.get_x(), where.get_y(), x, y);
      graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y)), out;
      EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(page().gobj()), &in, &out));
      return Drawn{out.x, out.x + float(where.get_width()), out.y, out.y + float(where.get_height())};
    };
    // The paragraph's text, each of its characters, left of the box's first.
    const auto textBuffer = text->get_buffer();
    const Drawn boxed = drawn(*box, box->get_buffer()->begin());
    float rightmost = 0;
    for (auto at = textBuffer->begin(); !at.is_end(); at.forward_char()) rightmost = std::max(rightmost, drawn(*text, at).right);
    EXPECT_LT(rightmost, boxed.left) << "the paragraph's text reaches past the box's";
    // On the same lines' height: the box's first line beside the paragraph's.
    const Drawn first = drawn(*text, textBuffer->begin());
    EXPECT_LT(boxed.top, first.bottom);
    EXPECT_GT(boxed.bottom, first.top);
    const std::string copied = copiedAll(page());
    EXPECT_NE(copied.find(words + "\nBoxed words\n"), std::string::npos) << copied.substr(0, 200);
    viewer_->close();
    settle(0.3);
  }
}

}  // namespace
}  // namespace orvik
