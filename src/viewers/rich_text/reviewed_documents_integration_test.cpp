// Documents people send for review, in the document viewer's rich text,
// under Xvfb, each in both formats where both can say it: a draft with
// tracked changes shown accepted under a note no copy takes, a table row
// deleted with changes tracked gone from the view and the copy, and a
// newsletter's text box shown dark where it is anchored and copied in order.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "platform/test_support/main_loop.h"
#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/docx_bodies.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"
#include "viewers/test_support/window_picture.h"

namespace orvik {
namespace {
namespace rt = richtext;
using testing::drawnWindow;
using testing::keepScreenshot;
using testing::named;
using testing::Office;
using testing::WindowPicture;
using testing::bodies::docxOf;
using testing::bodies::docxParagraph;
using testing::bodies::docxRun;

// The viewer's window on the bench, with the page it shows.
class ReviewedDocumentIntegration : public testing::DocumentViewerBench {
 protected:
  testing::RichTextPage page_{*this};
};

TEST_F(ReviewedDocumentIntegration, TrackedChangesShowAcceptedUnderANoteThatNoCopyTakes) {
  const std::string deletedMark = "<w:rPr><w:del w:id=\"9\" w:author=\"A\"/></w:rPr>";
  const std::string docx = docxOf(
      docxParagraph(docxRun("Dear Ann,")) +
               docxParagraph(docxRun("The term ends on ") + "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText>1 May"
                             "</w:delText></w:r></w:del><w:ins w:id=\"2\" w:author=\"A\">" + docxRun("1 June") +
                             "</w:ins>" + docxRun(", within ") + "<w:del w:id=\"3\" w:author=\"A\"><w:r><w:delText>"
                             "three</w:delText></w:r></w:del><w:ins w:id=\"4\" w:author=\"A\">" + docxRun("two") +
                             "</w:ins>" + docxRun(" days.")) +
               "<w:p><w:pPr>" + deletedMark + "</w:pPr><w:del w:id=\"5\" w:author=\"A\"><w:r><w:delText>A struck clause."
               "</w:delText></w:r></w:del></w:p>" + docxParagraph(docxRun("Yours")));
  const std::string rtf =
      R"({\rtf1 Dear Ann,\par The term ends on {\deleted 1 May}{\revised 1 June}, within {\deleted three})"
      R"({\revised two} days.\par {\deleted A struck clause.\par}Yours\par})";
  for (const Office& office : {Office{"draft.docx", docx}, Office{"draft.rtf", rtf}}) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(page_.openAtActualSize(office));
    const std::string shown = text()->get_buffer()->get_text();
    EXPECT_EQ(shown.rfind(rt::kChangesNote, 0), 0u) << shown;
    EXPECT_EQ(page_.copyAll(), "Dear Ann,\nThe term ends on 1 June, within two days.\nYours");
    // A selection from the note on takes the document's text only.
    auto buffer = text()->get_buffer();
    auto to = buffer->begin();
    to.forward_chars(int(g_utf8_strlen(rt::kChangesNote, -1)) + 10);
    buffer->select_range(buffer->begin(), to);
    g_signal_emit_by_name(text()->gobj(), "copy-clipboard");
    EXPECT_EQ(clipboardText(*text()), "Dear Ann,");
    keepScreenshot(*viewer_->window(), office.file);
    viewer_->close();
  }
}

// A reviewed price list whose old row was deleted and new one inserted
// with changes tracked: the deleted row shows nowhere and no copy takes it;
// the inserted one shows and copies.
TEST_F(ReviewedDocumentIntegration, ATableRowDeletedWithChangesTrackedIsGoneFromTheViewAndTheCopy) {
  const auto cell = [](const std::string& text) { return "<w:tc>" + docxParagraph(docxRun(text)) + "</w:tc>"; };
  const std::string docx = docxOf(
      docxParagraph(docxRun("Fees")) +
      "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"1500\"/></w:tblGrid><w:tr>" + cell("Item") +
      cell("Price") + "</w:tr><w:tr><w:trPr><w:del w:id=\"1\" w:author=\"A\"/></w:trPr>" + cell("Old fee") +
      cell("90") + "</w:tr><w:tr><w:trPr><w:ins w:id=\"2\" w:author=\"A\"/></w:trPr>" + cell("New fee") + cell("80") +
      "</w:tr></w:tbl>" + docxParagraph(docxRun("Total")));
  ASSERT_TRUE(page_.openAtActualSize({"fees.docx", docx}));
  EXPECT_EQ(page_.allText().find("Old fee"), std::string::npos) << page_.allText();
  EXPECT_EQ(page_.allText().find("90"), std::string::npos) << page_.allText();
  EXPECT_NE(page_.allText().find("|New fee|80"), std::string::npos) << page_.allText();
  EXPECT_EQ(page_.copyAll(), "Fees\nItem\tPrice\nNew fee\t80\nTotal");
  keepScreenshot(*viewer_->window(), "fees.docx");
}

// A newsletter's text box of white text on a fill the viewer does not draw
// (the theme's colour): the box stands apart after its paragraph, its text
// dark on the page, and a copy takes its lines in reading order, once.
TEST_F(ReviewedDocumentIntegration, ATextBoxShowsItsTextDarkAsABlockWhereItIsAnchoredAndCopiesInOrder) {
  const std::string white = "<w:color w:val=\"FFFFFF\"/>";
  const std::string content = docxParagraph(docxRun("Boxed words", white)) + docxParagraph(docxRun("Second line", white));
  const std::string docx = docxOf(
      docxParagraph(
                   docxRun("Newsletter") +
                   "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:extent cx=\"2286000\" "
                   "cy=\"914400\"/><a:graphic><a:graphicData><wps:wsp><wps:spPr><a:ln><a:noFill/></a:ln></wps:spPr>"
                   "<wps:style><a:fillRef idx=\"1\"><a:schemeClr val=\"accent1\"/></a:fillRef></wps:style><wps:txbx>"
                   "<w:txbxContent>" + content + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>"
                   "</wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape style=\"width:180pt;height:72pt\" "
                   "fillcolor=\"#4472c4\" stroked=\"f\"><v:textbox><w:txbxContent>" + content + "</w:txbxContent>"
                   "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>") +
               docxParagraph(docxRun("After the box.")));
  const std::string rtf =
      R"({\rtf1{\colortbl;\red255\green255\blue255;}Newsletter{\shp{\*\shpinst\shpleft0\shpright3600\shptop0\shpbottom1440)"
      R"({\sp{\sn fillColor}{\sv 134217732}}{\sp{\sn fLine}{\sv 0}}{\shptxt\pard\plain\cf1 Boxed words\par\pard\plain\cf1 )"
      R"(Second line\par}}{\shprslt{\*\do\dptxbx{\dptxbxtext Boxed words}}}}\par After the box.\par})";
  for (const Office& office : {Office{"newsletter.docx", docx}, Office{"newsletter.rtf", rtf}}) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(page_.openAtActualSize(office));
    EXPECT_EQ(page_.allText().find("[Text box]"), std::string::npos) << page_.allText();
    const auto boxes = named(*viewer_->window(), rt::kTextBoxName);
    ASSERT_EQ(boxes.size(), 1u) << page_.allText();
    auto* cell = dynamic_cast<Gtk::TextView*>(boxes[0]->get_first_child()->get_first_child());
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::string(cell->get_buffer()->get_text()), "Boxed words\nSecond line");
    // Between the paragraph it is anchored in and the next. The box's line
    // takes its height in a later pass of the layout than the box's own,
    // which a busy machine may hold back longer than any fixed pause.
    graphene_rect_t box{};
    int above = 0, below = 0;
    const bool between = orvik::testing::runMainLoopUntil(
        [&] {
          if (!gtk_widget_compute_bounds(GTK_WIDGET(cell->gobj()), GTK_WIDGET(viewer_->window()->gobj()), &box)) {
            return false;
          }
          above = page_.lineOf("Newsletter").get_y();
          below = page_.lineOf("After the box.").get_y();
          return int(box.origin.y) > above && int(box.origin.y + box.size.height) < below;
        },
        10.0);
    EXPECT_TRUE(between) << "the box spans " << box.origin.y << " to " << box.origin.y + box.size.height
                         << ", the line before it starts at " << above << " and the one after at " << below;
    // Its letters are ink on the page, not white on white.
    const WindowPicture shot = drawnWindow(*viewer_->window());
    const Gdk::Rectangle inside(int(box.origin.x), int(box.origin.y), int(box.size.width), int(box.size.height));
    EXPECT_GE(shot.inkRows(inside).first, 0) << "no dark letters in the box";
    EXPECT_EQ(page_.copyAll(), "Newsletter\nBoxed words\nSecond line\nAfter the box.");
    keepScreenshot(*viewer_->window(), office.file);
    viewer_->close();
  }
}

}  // namespace
}  // namespace orvik
