/*
 * Gathers text into runs and runs into paragraphs, charging text to a Budget before storing it. A
 * caller appends text, closes each paragraph, then finishes once, which moves the document out.
 * Appending and closing share one budget, so after a refusal neither adds anything more. The two
 * join functions work on paragraphs already built and charge nothing.
 */
#include "viewers/rich_text/read/paragraph_writing.h"

#include <glib.h>

#include "viewers/rich_text/read/combining_marks.h"
#include "viewers/rich_text/model/plain_text.h"

namespace orvik::richtext {

bool appendText(Paragraph& paragraph, std::string_view utf8, const RunStyle& style, Budget& budget) {
  if (!budget.ok()) return false;
  std::string clean = cleanText(utf8);
  if (clean.empty()) return true;
  if (!budget.text(clean.size())) return false;
  const bool valid = g_utf8_validate(clean.data(), gssize(clean.size()), nullptr);
  Run* last = paragraph.content.empty() ? nullptr : std::get_if<Run>(&paragraph.content.back());
  // A mark goes with the letter before it, in that letter's run and look:
  // a boundary between them would draw the mark apart from its letter.
  if (last && valid && last->style != style) {
    // Only leading marks move to the earlier run; the rest of the text goes on to a run in the new
    // style.
    if (const std::size_t marks = leadingMarks(clean); marks > 0) {
      const std::size_t from = last->text.size();
      last->text.append(clean, 0, marks);
      composeMarks(last->text, from);
      clean.erase(0, marks);
      // Text that was all marks needs no new run, so no piece or font name is charged.
      if (clean.empty()) return true;
    }
  }
  if (last && last->style == style) {
    const std::size_t from = last->text.size();
    last->text += clean;
    if (valid) composeMarks(last->text, from);
    return true;
  }
  if (valid) composeMarks(clean);
  // A new run holds its own copy of the font's name (the link is shared and
  // counted where it was made).
  if (!budget.piece() || !budget.text(style.font.size())) return false;
  paragraph.content.emplace_back(Run{std::move(clean), style});
  return true;
}

void joinParagraphs(Paragraph joined, Paragraph& next) {
  if (!joined.content.empty() && !next.content.empty()) {
    auto* last = std::get_if<Run>(&joined.content.back());
    auto* first = std::get_if<Run>(&next.content.front());
    // Only the runs at the seam are compared; each paragraph's other neighbours stay as they were.
    if (last && first && last->style == first->style) {
      last->text += first->text;
      next.content.erase(next.content.begin());
    }
  }
  joined.content.insert(joined.content.end(), std::make_move_iterator(next.content.begin()),
                        std::make_move_iterator(next.content.end()));
  next.content = std::move(joined.content);
  joined.bookmarks.insert(joined.bookmarks.end(), next.bookmarks.begin(), next.bookmarks.end());
  next.bookmarks = std::move(joined.bookmarks);
}

void joinAlikeRuns(Paragraph& paragraph) {
  std::vector<Inline> joined;
  joined.reserve(paragraph.content.size());
  for (auto& item : paragraph.content) {
    auto* before = joined.empty() ? nullptr : std::get_if<Run>(&joined.back());
    auto* run = std::get_if<Run>(&item);
    // Comparing with the last item kept lets a row of alike runs collapse into one. An item that
    // is not a run parts its neighbours: A, A, picture, A becomes AA, picture, A.
    if (before && run && before->style == run->style) {
      before->text += run->text;
    } else {
      joined.push_back(std::move(item));
    }
  }
  paragraph.content = std::move(joined);
}

bool ParagraphWriter::paragraph(const ParagraphStyle& style) {
  if (!budget_.piece()) return false;
  current_.style = style;
  document_.body.push_back(Block{std::move(current_)});
  // A moved-from paragraph has no promised contents, so the next one starts from a fresh value.
  current_ = {};
  return true;
}

ReadResult ParagraphWriter::finish() {
  // The result can be dropped because a refused piece shows in the budget's status, which the next
  // line tests.
  if (budget_.ok() && !current_.content.empty()) (void)paragraph(current_.style);
  if (!budget_.ok()) return {budget_.status(), {}};
  return {ReadStatus::ok, std::move(document_)};
}

}  // namespace orvik::richtext
