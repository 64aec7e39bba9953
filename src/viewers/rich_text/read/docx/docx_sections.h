// The sections of a DOCX body as the story reader meets them: each
// "w:sectPr" ends a section (the one in a paragraph's properties ends the
// section that paragraph closes, the body's own the last), and the tables
// of the body placed since the section before take that section's text
// column (section_columns.h). A section that gives no width or margin keeps
// the one before's, as word processors carry them on.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/section_columns.h"

namespace orvik::richtext::docx {

class SectionColumns {
 public:
  void open() {
    columns_.page.landscape = false;
    startsPage_ = true;
  }

  // The section open's "w:type": how it starts after the one before. A new
  // page unless it runs on or starts a column.
  void startsWith(std::string_view type) { startsPage_ = type != "continuous" && type != "nextColumn"; }

  // A "w:pgSz" or "w:pgMar" of the section open.
  void read(const std::string& name, const Attributes& attributes) {
    SectionPage& page = columns_.page;
    if (name == "w:pgSz") {
      if (const auto width = twips(attribute(attributes, "w:w")); width && *width > 0) page.width = *width;
      if (const auto height = twips(attribute(attributes, "w:h")); height && *height > 0) page.height = *height;
      page.landscape = attribute(attributes, "w:orient").value_or("portrait") == "landscape";
    } else if (name == "w:pgMar") {
      page.left = std::max(0.0, twips(attribute(attributes, "w:left")).value_or(page.left));
      page.right = std::max(0.0, twips(attribute(attributes, "w:right")).value_or(page.right));
      page.top = std::max(0.0, twips(attribute(attributes, "w:top")).value_or(page.top));
      page.bottom = std::max(0.0, twips(attribute(attributes, "w:bottom")).value_or(page.bottom));
    }
  }

  // A table placed in the body at `index` of its blocks.
  void placedTable(std::size_t index) { columns_.placedTable(index); }

  // The section open ends: its tables in `body` take its text column.
  // The section before the one open breaks the page where it ended, if the
  // one open starts a new page: a section's kind comes with its properties,
  // after its text.
  void close(std::vector<Block>& body) {
    columns_.close(body);
    if (endedAt_ && startsPage_ && breaks_.size() < kMaxBreaks) breaks_.push_back(*endedAt_);
    endedAt_.reset();
  }

  // The paragraph that ended a section went into the body before `index`:
  // the next section starts there.
  void endedBefore(std::size_t index) { endedAt_ = index; }

  // The body with a page break where each section that starts a new page
  // starts: one where another break stands already, none before the first
  // block or after the last.
  void markBreaks(std::vector<Block>& body) {
    for (auto it = breaks_.rbegin(); it != breaks_.rend(); ++it) {
      const std::size_t at = *it;
      if (at == 0 || at >= body.size() || std::holds_alternative<PageBreak>(body[at].content) ||
          std::holds_alternative<PageBreak>(body[at - 1].content)) {
        continue;
      }
      body.insert(body.begin() + std::ptrdiff_t(at), Block{PageBreak{}});
    }
    breaks_.clear();
  }

  // Sections ended so far.
  std::size_t ended() const { return columns_.ended(); }

  // The page of the section open, as far as its properties go.
  const SectionPage& page() const { return columns_.page; }

 private:
  static constexpr std::size_t kMaxBreaks = 10000;  // no real document has more sections

  richtext::SectionColumns columns_;
  bool startsPage_ = true;
  std::optional<std::size_t> endedAt_;
  std::vector<std::size_t> breaks_;  // in the body's order
};

}  // namespace orvik::richtext::docx
