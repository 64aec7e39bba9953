// How readers put text into paragraphs within their budget: cleaned text
// joined to the last run of the same look, combining marks kept with their
// letter, a paragraph whose mark a tracked change deleted joined to the
// next, and the simplest reader's paragraph-by-paragraph writer.
// May include: the model and the read wing's own headers.
// THREAD-SAFETY: one writer per read; the functions are pure.
#pragma once

#include <string_view>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/read_limits.h"
#include "viewers/rich_text/read/read_result.h"
#include "viewers/rich_text/read/read_status.h"

namespace orvik::richtext {

// Adds cleaned text to the paragraph, joining the last run when it has the
// same style. Counts the text and, for a new run, a piece; false past a
// bound. Text that cleans to nothing adds nothing.
[[nodiscard]] bool appendText(Paragraph& paragraph, std::string_view utf8, const RunStyle& style, Budget& budget);

// A paragraph whose mark a tracked change deleted is one with the paragraph
// after it: `joined`'s content and places come before `next`'s, and the
// whole takes `next`'s look, as accepting the change leaves it.
void joinParagraphs(Paragraph joined, Paragraph& next);

// Joins the paragraph's neighbouring runs that look alike, as appendText
// would have made them, once a later step has changed their looks.
void joinAlikeRuns(Paragraph& paragraph);

// Writes paragraphs one after another into a document's body, within a
// budget: the simplest shape a reader fills.
class ParagraphWriter {
 public:
  explicit ParagraphWriter(const Limits& limits) : budget_(limits) {}

  bool append(std::string_view utf8, const RunStyle& style) { return appendText(current_, utf8, style, budget_); }
  // Ends the paragraph being written, even an empty one, with this look.
  bool paragraph(const ParagraphStyle& style = {});
  bool fail(ReadStatus status) { return budget_.fail(status); }
  ReadStatus status() const { return budget_.status(); }
  Budget& budget() { return budget_; }
  // The document, or only the status when a bound was crossed. A last
  // paragraph that holds nothing is left out.
  ReadResult finish();

 private:
  Budget budget_;
  Document document_;
  Paragraph current_;
};

}  // namespace orvik::richtext
