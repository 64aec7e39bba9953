// The sections of an RTF body as the reader meets them. The document's
// page (\paperw, \paperh, \margl, \margr, \margt, \margb, \landscape) is
// each section's until the section gives its own: \sectd starts the section's
// page again from the document's, \pgwsxn, \pghsxn, \marglsxn, \margrsxn, \margtsxn,
// \margbsxn and \lndscpsxn change it, and a section without \sectd keeps the one
// before's. \sect ends a section: the tables of the body placed since the
// section before take its text column (section_columns.h), as do the last
// section's at the end of the document. The section after starts a new page
// unless it says it runs on (\sbknone) or starts a column (\sbkcol): its
// words come after the \sect, so the break waits for its first text.
// May include: the model and the read wing's own headers (read/rtf and
// read/); never the view.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/section_columns.h"

namespace orvik::richtext::rtf {

class Sections {
 public:
  Sections() { columns_.page = document_; }

  // Reads `word` if it is one of a page's or starts a section's; false
  // when it is neither.
  bool read(std::string_view word, std::optional<long> parameter) {
    if (word == "sectd") {
      columns_.page = document_;
      startsPage_ = true;
      return true;
    }
    if (word == "sbknone" || word == "sbkcol" || word == "sbkpage" || word == "sbkeven" || word == "sbkodd") {
      startsPage_ = word != "sbknone" && word != "sbkcol";
      return true;
    }
    if (word == "deftab") {
      // Twips; none below a point, none past a page's width.
      if (parameter) defaultTabStop_ = double(std::clamp(*parameter, 20L, kMaxTwips)) / 20.0;
      return true;
    }
    const bool on = parameter.value_or(1) != 0;
    if (word == "landscape" || word == "lndscpsxn") {
      if (word == "landscape") document_.landscape = on;
      columns_.page.landscape = on;
      return true;
    }
    double SectionPage::*side = nullptr;
    bool ofDocument = false;
    if (word == "paperw" || word == "pgwsxn") {
      side = &SectionPage::width;
      ofDocument = word == "paperw";
    } else if (word == "paperh" || word == "pghsxn") {
      side = &SectionPage::height;
      ofDocument = word == "paperh";
    } else if (word == "margl" || word == "marglsxn") {
      side = &SectionPage::left;
      ofDocument = word == "margl";
    } else if (word == "margr" || word == "margrsxn") {
      side = &SectionPage::right;
      ofDocument = word == "margr";
    } else if (word == "margt" || word == "margtsxn") {
      side = &SectionPage::top;
      ofDocument = word == "margt";
    } else if (word == "margb" || word == "margbsxn") {
      side = &SectionPage::bottom;
      ofDocument = word == "margb";
    } else {
      return false;
    }
    if (!parameter) return true;
    // No page is wider than a few metres, nor a margin less than none.
    const double points = double(std::clamp(*parameter, 0L, kMaxTwips)) / 20.0;
    if (ofDocument) document_.*side = points;
    columns_.page.*side = points;
    return true;
  }

  // A table placed in the body at `index` of its blocks.
  void placedTable(std::size_t index) { columns_.placedTable(index); }

  // The section open ends: its tables in `body` take its text column.
  void close(std::vector<Block>& body) {
    columns_.close(body);
    breakPending_ = true;
  }

  // True once, at the first text of a section after \sect, when that
  // section starts a new page.
  bool startsPage() { return std::exchange(breakPending_, false) && startsPage_; }

  // The page of the section open, as far as its words go.
  const SectionPage& page() const { return columns_.page; }

  // The text column of the section open in points; 0 where its page gives
  // no width.
  double textWidth() const {
    const SectionPage& page = columns_.page;
    return page.width > 0 ? std::max(0.0, page.column()) : 0;
  }

  // Between the default tab stops, in points (\deftab; the format's half
  // inch where the file gives none).
  double defaultTabStop() const { return defaultTabStop_; }

 private:
  static constexpr long kMaxTwips = 20L * 72 * 200;
  // As the format has them where a file gives none: a width unknown, and
  // margins of an inch and a quarter.
  SectionPage document_{0, 0, 90, 90, false};
  SectionColumns columns_;
  double defaultTabStop_ = 36;
  bool startsPage_ = true;     // the section open starts a new page
  bool breakPending_ = false;  // a section ended and no text came since
};

}  // namespace orvik::richtext::rtf
