// The rich-text page the document viewer shows, as the tests of what it
// shows read and work it: a document shown (one built by the test, or one
// written as a file and opened at actual size) and waited for through the
// bench, the characters of its text found by their words, the tags on them,
// the toolbar's buttons pressed, and its text as a copy takes it. A fixture
// holds one over its bench:
//
//   class DocumentLinksIntegration : public testing::DocumentViewerBench {
//    protected:
//     testing::RichTextPage page_{*this};
//   };
//   ASSERT_TRUE(page_.showAndWait(std::move(document)));
//   EXPECT_EQ(colorLook(page_.at("secure site"), "foreground"), "1a5fb4");
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/text_view_probes.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik::testing {

// Saves `window` as a screenshot named after `file` in the build tree's
// test-output/RichDocumentIntegration/ folder, where the closing note of
// the office documents' tests shows them.
inline void keepScreenshot(Gtk::Window& window, const std::string& file) {
  std::string name = file;
  std::replace(name.begin(), name.end(), '.', '-');
  saveScreenshot(window, "RichDocumentIntegration", name);
}

class RichTextPage {
 public:
  explicit RichTextPage(DocumentViewerBench& bench) : bench_(bench) {}

  // A document of the source tree's fixtures (tests/fixtures/documents).
  static std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ORVIK_SOURCE_DIR) / "tests/fixtures/documents" / name;
  }

  // A document built by the test, shown as a read one is: its pictures
  // decoded on the worker, its blocks put in a batch a turn.
  bool showAndWait(richtext::Document document, const std::string& name = "letter.docx") {
    bench_.viewer_->showDocument((bench_.docs_ / name).string(), name,
                                 std::make_shared<const richtext::Document>(std::move(document)));
    if (!bench_.shownWhole(DocumentViewerBench::kShowGuardSeconds)) return false;
    bench_.settle(0.3);
    return true;
  }

  // The document people send, written and opened as files are, shown at
  // scale 1.
  bool openAtActualSize(const Office& office) {
    if (!bench_.openDocument(office.file, office.bytes)) return false;
    press("larger");
    bench_.settle(0.5);
    return bench_.viewer_->textScale() == 1.0;
  }

  // The first character of `words` on the page; its end when they are not
  // there (a failure).
  Gtk::TextIter at(const std::string& words) {
    auto found = find(bench_.text()->get_buffer(), words);
    EXPECT_TRUE(found) << words;
    return found.value_or(bench_.text()->get_buffer()->end());
  }

  // The tags on the first character of `words`.
  std::vector<std::string> tagsAt(const std::string& words) {
    auto buffer = bench_.text()->get_buffer();
    Gtk::TextIter start, end;
    if (!buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) return {"(not found)"};
    std::vector<std::string> names;
    for (const auto& tag : start.get_tags()) names.push_back(tag->property_name().get_value());
    std::sort(names.begin(), names.end());
    return names;
  }

  Glib::RefPtr<Gtk::TextTag> tag(const std::string& name) {
    return bench_.text()->get_buffer()->get_tag_table()->lookup(name);
  }

  void press(const std::string& id, int times = 1) {
    auto* button = dynamic_cast<Gtk::Button*>(findNamed(bench_.viewer_->window(), "orvik-tool-" + id));
    ASSERT_TRUE(button) << id;
    // What a click does, without GTK's quarter-second press each time; only
    // a button that takes clicks.
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(button->is_sensitive()) << id;
      g_signal_emit_by_name(button->gobj(), "clicked");
    }
  }

  bool resetEnabled() { return findNamed(bench_.viewer_->window(), "orvik-tool-reset")->get_sensitive(); }

  // A line of `words` in window pixels, across the page view but its
  // right margin's outer half, where the scroll bar shows.
  Gdk::Rectangle lineOf(const std::string& words) {
    auto& view = *bench_.text();
    const auto where = onScreen(view, at(words));
    graphene_point_t in = GRAPHENE_POINT_INIT(0, float(where.get_y())), out;
    EXPECT_TRUE(
        gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(bench_.viewer_->window()->gobj()), &in, &out));
    return Gdk::Rectangle(int(out.x), int(out.y), view.get_width() - view.get_right_margin() / 2, where.get_height());
  }

  // Every cell's text and the page's, for what must show nowhere.
  std::string allText() {
    std::string all = bench_.text()->get_buffer()->get_text();
    for (auto* cell : named(*bench_.viewer_->window(), "orvik-document-cell")) {
      all += "|" + std::string(dynamic_cast<Gtk::TextView*>(cell)->get_buffer()->get_text());
    }
    return all;
  }

  // What Select All then Ctrl+C or the menu's Copy put on the clipboard.
  std::string copyAll() { return DocumentViewerBench::copiedAll(*bench_.text()); }

 private:
  DocumentViewerBench& bench_;
};

}  // namespace orvik::testing
