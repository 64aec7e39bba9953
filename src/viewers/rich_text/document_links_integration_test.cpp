// Links in the document viewer's rich text, under Xvfb: a click opens only
// web and mail targets, in the user's application; the pointer over a link
// shows where it goes (the place a browser or mail program reaches), and a
// link that hides its place stays inert; a link to a bookmark scrolls the
// page to its paragraph, and one to a place the document lacks is no link.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/rich_text_links.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/built_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/docx_bodies.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"

namespace orvik {
namespace {
namespace rt = richtext;
using testing::cellOf;
using testing::colorLook;
using testing::find;
using testing::intLook;
using testing::named;
using testing::Office;
using testing::onScreen;
using testing::paragraphOf;
using testing::runOf;
using testing::bodies::docxLines;
using testing::bodies::docxOf;
using testing::bodies::docxParagraph;
using testing::bodies::docxRun;
using testing::bodies::filler;
using testing::bodies::rtfLines;

// The pointer moving to (x, y) over `view`, as its link controller sees it.
void hover(Gtk::TextView& view, double x, double y) {
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view.gobj()));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (g_strcmp0(gtk_event_controller_get_name(controller), "orvik-link-hover") == 0) {
      g_signal_emit_by_name(controller, "motion", x, y);
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
}

std::string tooltipOf(Gtk::TextView& view) {
  const char* text = gtk_widget_get_tooltip_text(GTK_WIDGET(view.gobj()));
  return text ? text : "(none)";
}

// The name the pointer shows over `view`.
std::string cursorOf(Gtk::TextView& view) {
  GdkCursor* cursor = gtk_widget_get_cursor(GTK_WIDGET(view.gobj()));
  const char* name = cursor ? gdk_cursor_get_name(cursor) : nullptr;
  return name ? name : "(none)";
}

// The viewer's window on the bench, with the page it shows and the pointer
// over it.
class DocumentLinksIntegration : public testing::DocumentViewerBench {
 protected:
  // Where the page's view shows `words` now: pixels below the top of what
  // is in view, or -1 when they are not in view.
  int shownAt(const std::string& words) {
    auto& view = *text();
    Gdk::Rectangle visible, location;
    view.get_visible_rect(visible);
    view.get_iter_location(page_.at(words), location);
    if (location.get_y() < visible.get_y() || location.get_y() >= visible.get_y() + visible.get_height()) return -1;
    return location.get_y() - visible.get_y();
  }

  // The pointer over the middle of the character at `where`.
  void hoverOn(Gtk::TextView& view, const Gtk::TextIter& where) {
    const auto spot = onScreen(view, where);
    hover(view, spot.get_x() + spot.get_width() / 2.0, spot.get_y() + spot.get_height() / 2.0);
  }

  // A click on the middle of the character at `where`.
  bool clickOn(Gtk::TextView& view, const Gtk::TextIter& where) {
    const auto spot = onScreen(view, where);
    return viewer_->richTextView()->clickAt(view, spot.get_x() + spot.get_width() / 2, spot.get_y() + spot.get_height() / 2);
  }

  testing::RichTextPage page_{*this};
};

TEST_F(DocumentLinksIntegration, AClickOnALinkOpensOnlyWebAndMailTargets) {
  struct Case {
    const char* words;
    const char* target;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"secure site", "https://example.org/page?q=1", true},
      {"plain site", "http://example.org/", true},
      {"shouting site", "HTTPS://EXAMPLE.ORG/", true},
      {"write to Ann", "mailto:ann@example.org", true},
      {"a local file", "file:///etc/passwd", false},
      {"a script", "javascript:alert(1)", false},
      {"a phone", "tel:+4930123456", false},
      {"a place inside", "#chapter-2", false},
      {"no scheme", "example.org/page", false},
  };
  rt::Document document;
  for (const auto& c : cases) {
    rt::RunStyle link;
    link.link = c.target;
    document.body.push_back(paragraphOf({runOf("Go to "), runOf(c.words, link), runOf(" now.")}));
  }
  // The place inside.
  document.body.push_back(paragraphOf({runOf("Chapter 2")}));
  std::get<rt::Paragraph>(document.body.back().content).bookmarks = {"chapter-2"};
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  auto& view = *text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    opener_.openedURLs.clear();
    auto iter = page_.at(c.words);
    // It looks like a link, whatever it opens.
    EXPECT_EQ(colorLook(iter, "foreground"), "1a5fb4");
    EXPECT_EQ(intLook(iter, "underline"), PANGO_UNDERLINE_SINGLE);
    EXPECT_EQ(viewer_->richTextView()->linkAt(iter), c.target);
    iter.forward_chars(2);
    const auto where = onScreen(view, iter);
    // A place inside is scrolled to, never handed over.
    const bool handled = c.opens || c.target[0] == '#';
    EXPECT_EQ(viewer_->richTextView()->clickAt(view, where.get_x() + 1, where.get_y() + where.get_height() / 2), handled);
    EXPECT_EQ(opener_.openedURLs, c.opens ? std::vector<std::string>{c.target} : std::vector<std::string>{});
  }
  // A click beside the link opens nothing.
  opener_.openedURLs.clear();
  const auto plain = onScreen(view, page_.at("Go to "));
  EXPECT_FALSE(viewer_->richTextView()->clickAt(view, plain.get_x() + 1, plain.get_y() + plain.get_height() / 2));
  EXPECT_TRUE(opener_.openedURLs.empty());
}

TEST_F(DocumentLinksIntegration, ALinkShowsWhereItGoesAndOneThatHidesItStaysInert) {
  struct Case {
    const char* words;
    const char* target;
    const char* tooltip;
    const char* opened;  // what the desktop is handed; none: nothing
  };
  const std::vector<Case> cases = {
      {"the shop", "https://shop.example/offer", "https://shop.example/offer", "https://shop.example/offer"},
      {"your bank", "http://trusted-bank.example:secret@evil.example/login",
       "http://trusted-bank.example:secret@evil.example/login", nullptr},
      {"write to us", "mailto:ann@example.org?subject=Hi&attach=/etc/passwd", "mailto:ann@example.org?subject=Hi",
       "mailto:ann@example.org?subject=Hi"},
      {"two lines", "https://example.org/\nhttps://evil.example/", "https://example.org/\uFFFDhttps://evil.example/",
       nullptr},
      {"a place inside", "#chapter-2", "#chapter-2", nullptr},
  };
  rt::Document document;
  for (const auto& c : cases) {
    rt::RunStyle link;
    link.link = c.target;
    document.body.push_back(paragraphOf({runOf("Go to "), runOf(c.words, link), runOf(" now.")}));
  }
  // A link in a table's cell says where it goes as well.
  rt::RunStyle cellLink;
  cellLink.link = "https://cell.example/";
  rt::Table table;
  table.rows.push_back(rt::TableRow{{cellOf({paragraphOf({runOf("in a cell", cellLink)})})}});
  document.body.push_back(rt::Block{table});
  document.body.push_back(paragraphOf({runOf("Chapter 2")}));
  std::get<rt::Paragraph>(document.body.back().content).bookmarks = {"chapter-2"};
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  auto& view = *text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    opener_.openedURLs.clear();
    auto iter = page_.at(c.words);
    iter.forward_chars(2);
    const auto where = onScreen(view, iter);
    const double x = where.get_x() + 1, y = where.get_y() + where.get_height() / 2.0;
    hover(view, x, y);
    EXPECT_EQ(tooltipOf(view), c.tooltip);
    // A place inside is scrolled to, never handed over.
    EXPECT_EQ(viewer_->richTextView()->clickAt(view, x, y), c.opened != nullptr || c.target[0] == '#');
    EXPECT_EQ(opener_.openedURLs, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
  }
  // Off the links, no tooltip.
  const auto plain = onScreen(view, page_.at("Go to "));
  hover(view, plain.get_x() + 1, plain.get_y() + plain.get_height() / 2.0);
  EXPECT_EQ(tooltipOf(view), "(none)");

  const auto cells = named(*viewer_->window(), "orvik-document-cell");
  ASSERT_EQ(cells.size(), 1u);
  auto* cellView = dynamic_cast<Gtk::TextView*>(cells.front());
  ASSERT_TRUE(cellView);
  auto inCell = cellView->get_buffer()->begin();
  inCell.forward_chars(2);
  const auto spot = onScreen(*cellView, inCell);
  hover(*cellView, spot.get_x() + 1, spot.get_y() + spot.get_height() / 2.0);
  EXPECT_EQ(tooltipOf(*cellView), "https://cell.example/");

  // A very long address is cut, and says so.
  EXPECT_EQ(rt::linkTooltip("https://example.org/" + std::string(400, 'a')),
            "https://example.org/" + std::string(280, 'a') + "\u2026");
}

// A link names the place a browser or a mail program reaches, and a click
// hands over that place: a host that is a number as the address a
// browser's URL parser reads in it, a mail domain in punycode as a web
// host's name is. A mail address's tooltip shows all its addressees,
// however many, in lines that fit beside the pointer.
TEST_F(DocumentLinksIntegration, ALinkShowsAndHandsOverThePlaceItReaches) {
  // 10 774 bytes of addressees: a mail to a whole membership.
  std::string members = "mailto:";
  for (int i = 0; members.size() < 10774 - 25; ++i) {
    char one[32];
    std::snprintf(one, sizeof one, "member-%05d@example.org,", i);
    members += one;
  }
  members += std::string(10774 - members.size() - 12, 'x') + "@example.org";
  ASSERT_EQ(members.size(), 10774u);
  const std::string minutes = members + "?subject=Minutes&body=" + std::string(2000, 'm');
  struct Case {
    std::string words;
    std::string target;
    std::string opened;  // and shown
  };
  const std::vector<Case> cases = {
      {"decimal host", "http://2130706433/", "http://127.0.0.1/"},
      {"hex host", "http://0x7f.1/", "http://127.0.0.1/"},
      {"octal host", "http://0177.0.0.1/admin", "http://127.0.0.1/admin"},
      {"short host", "http://127.1/", "http://127.0.0.1/"},
      {"long IPv6", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"Cyrillic mail", "mailto:billing@p\u0430ypal.com?subject=Invoice",
       "mailto:billing@xn--pypal-4ve.com?subject=Invoice"},
      {"every member", minutes, minutes},
  };
  rt::Document document;
  for (const auto& c : cases) {
    rt::RunStyle link;
    link.link = c.target;
    document.body.push_back(paragraphOf({runOf("Write to "), runOf(c.words, link), runOf(" now.")}));
  }
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  auto& view = *text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    opener_.openedURLs.clear();
    auto iter = page_.at(c.words);
    iter.forward_chars(2);
    const auto where = onScreen(view, iter);
    const double x = where.get_x() + 1, y = where.get_y() + where.get_height() / 2.0;
    hover(view, x, y);
    EXPECT_EQ(cursorOf(view), "pointer");
    const std::string tooltip = tooltipOf(view);
    if (c.target != minutes) {
      EXPECT_EQ(tooltip, c.opened);
    } else {
      // Every addressee, then the ellipsis where the text is cut; no line
      // wider than a screen holds.
      std::string joined;
      std::size_t widest = 0;
      for (std::size_t from = 0;;) {
        const std::size_t end = tooltip.find('\n', from);
        const std::string line = tooltip.substr(from, end == std::string::npos ? std::string::npos : end - from);
        widest = std::max<std::size_t>(widest, std::size_t(g_utf8_strlen(line.c_str(), -1)));
        joined += line;
        if (end == std::string::npos) break;
        from = end + 1;
      }
      EXPECT_EQ(joined, members + "\u2026");
      EXPECT_LE(widest, 240u);
      EXPECT_GT(std::count(tooltip.begin(), tooltip.end(), '\n'), 10);
    }
    EXPECT_TRUE(viewer_->richTextView()->clickAt(view, x, y));
    EXPECT_EQ(opener_.openedURLs, std::vector<std::string>{c.opened});
  }
}

// A contract whose contents link to its clauses: a click on an entry, on
// its page number or on a link within a table's cell scrolls the page to
// the bookmarked paragraph (or the table holding it); a link to a place the
// document lacks changes nothing.
TEST_F(DocumentLinksIntegration, ALinkToABookmarkScrollsThePageToItsParagraph) {
  const auto docxBookmark = [](const std::string& name, const std::string& text) {
    return docxParagraph("<w:bookmarkStart w:id=\"1\" w:name=\"" + name + "\"/>" + docxRun(text) +
                         "<w:bookmarkEnd w:id=\"1\"/>");
  };
  const std::string docx = docxOf(
      docxParagraph("<w:hyperlink w:anchor=\"_Toc7\">" + docxRun("Terms of payment") + "</w:hyperlink>" +
                             docxRun("\t") + "<w:fldSimple w:instr=\" PAGEREF _Toc9 \\h \">" + docxRun("4") +
                             "</w:fldSimple>") +
               docxParagraph("<w:hyperlink w:anchor=\"nowhere\">" + docxRun("Missing clause") + "</w:hyperlink>") +
               "<w:tbl><w:tr><w:tc>" + docxParagraph("<w:hyperlink w:anchor=\"annex\">" + docxRun("See the annex") +
                                                     "</w:hyperlink>") + "</w:tc></w:tr></w:tbl>" +
               docxLines(filler("Clause", 120)) + docxBookmark("_Toc7", "Payment is due in 30 days.") +
               docxLines(filler("Term", 60)) + docxBookmark("_Toc9", "Termination needs notice.") +
               docxLines(filler("Rule", 60)) + "<w:tbl><w:tr><w:tc>" + docxBookmark("annex", "Annex table") +
               "</w:tc></w:tr></w:tbl>" + docxLines(filler("Tail", 60)));
  const std::string rtf =
      R"({\rtf1 {\field{\*\fldinst HYPERLINK \\l "_Toc7"}{\fldrslt Terms of payment}}\tab )"
      R"({\field{\*\fldinst PAGEREF _Toc9 \\h}{\fldrslt 4}}\par )"
      R"({\field{\*\fldinst HYPERLINK \\l "nowhere"}{\fldrslt Missing clause}}\par )"
      R"(\trowd\cellx4000\pard\intbl {\field{\*\fldinst HYPERLINK \\l "annex"}{\fldrslt See the annex}}\cell\row\pard )" +
      rtfLines(filler("Clause", 120)) + R"({\*\bkmkstart _Toc7}Payment is due in 30 days.{\*\bkmkend _Toc7}\par )" +
      rtfLines(filler("Term", 60)) + R"({\*\bkmkstart _Toc9}Termination needs notice.\par )" +
      rtfLines(filler("Rule", 60)) + R"(\trowd\cellx4000\pard\intbl {\*\bkmkstart annex}Annex table\cell\row\pard )" +
      rtfLines(filler("Tail", 60)) + "}";
  for (const Office& office : {Office{"contract.docx", docx}, Office{"contract.rtf", rtf}}) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(page_.openAtActualSize(office));
    auto& view = *text();
    auto adjustment = view.get_vadjustment();
    ASSERT_TRUE(adjustment);
    // The reader scrolls back to the top: the wheel turns, as the page's
    // scrolled window hears it (a link's place followed is let go), and
    // the page goes up.
    const auto backToTop = [&] {
      if (auto* scroller = view.get_ancestor(GTK_TYPE_SCROLLED_WINDOW)) {
        if (auto* wheel = orvik::testing::controllerNamed(*scroller, "orvik-bookmark-wheel")) {
          gboolean handled = FALSE;
          g_signal_emit_by_name(wheel, "scroll", 0.0, -1.0, &handled);
        }
      }
      adjustment->set_value(0);
      ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return shownAt("Terms of payment") >= 0; }, 5.0));
    };
    struct Click {
      const char* link;
      const char* target;
    };
    for (const Click& click : {Click{"Terms of payment", "Payment is due"}, Click{"4", "Termination needs"}}) {
      SCOPED_TRACE(click.link);
      backToTop();
      ASSERT_EQ(shownAt(click.target), -1);
      opener_.openedURLs.clear();
      const auto link = click.link == std::string("4") ? page_.at("\t4") : page_.at(click.link);
      auto iter = link;
      if (click.link == std::string("4")) iter.forward_char();
      EXPECT_TRUE(clickOn(view, iter));
      // Its paragraph comes to the top of the view.
      EXPECT_TRUE(orvik::testing::runMainLoopUntil(
          [&] {
            const int y = shownAt(click.target);
            return y >= 0 && y < 60;
          },
          5.0))
          << shownAt(click.target);
      EXPECT_TRUE(opener_.openedURLs.empty());
    }
    // A place the document lacks: nothing moves.
    backToTop();
    EXPECT_FALSE(clickOn(view, page_.at("Missing clause")));
    settle(0.2);
    EXPECT_EQ(adjustment->get_value(), 0);
    // Nor is it a link: it looks like the text around it, and the pointer
    // over it says nothing and shows no hand, where over a link to a place
    // the document has it does.
    const auto missing = page_.at("Missing clause");
    EXPECT_EQ(viewer_->richTextView()->linkAt(missing), "");
    EXPECT_EQ(colorLook(missing, "foreground"), colorLook(page_.at("Clause 1 of"), "foreground"));
    EXPECT_NE(intLook(missing, "underline"), PANGO_UNDERLINE_SINGLE);
    hoverOn(view, page_.at("Terms of payment"));
    EXPECT_EQ(tooltipOf(view), "#_Toc7");
    EXPECT_EQ(cursorOf(view), "pointer");
    hoverOn(view, missing);
    EXPECT_EQ(tooltipOf(view), "(none)");
    EXPECT_EQ(cursorOf(view), "text");
    // From a cell, to a paragraph within a table's cell: the table comes
    // to the top.
    Gtk::TextView* cell = nullptr;
    for (auto* widget : named(*viewer_->window(), "orvik-document-cell")) {
      auto* candidate = dynamic_cast<Gtk::TextView*>(widget);
      if (candidate && find(candidate->get_buffer(), "See the annex")) cell = candidate;
    }
    ASSERT_TRUE(cell);
    EXPECT_TRUE(clickOn(*cell, *find(cell->get_buffer(), "See the annex")));
    EXPECT_TRUE(orvik::testing::runMainLoopUntil(
        [&] {
          const int tail = shownAt("Tail 1 of");
          return tail >= 0 && tail < 120;
        },
        5.0));
    viewer_->close();
  }
}

}  // namespace
}  // namespace orvik
