// What the rich-text readers share: the running count against the limits
// and the text cleaning every run goes through.
// THREAD-SAFETY: one budget per read; the functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "viewers/rich_text/rich_text_document.h"
#include "viewers/rich_text/rich_text_reader.h"

namespace orvik::richtext {

// Counts what a read takes against its limits. Each call answers false once
// any bound has been crossed, and the first crossing's status is kept.
class Budget {
 public:
  explicit Budget(const Limits& limits) : limits_(limits) {}

  // Every byte the document will hold: text, font names, list labels,
  // descriptions, and each link's address once.
  [[nodiscard]] bool text(std::size_t bytes);
  [[nodiscard]] bool piece();  // a paragraph, a run or an inline object
  // A picture of `encodedBytes` whose header states `pixels`.
  [[nodiscard]] bool picture(std::size_t encodedBytes, std::uint64_t pixels);
  [[nodiscard]] bool tableCell();
  [[nodiscard]] bool note();

  bool fail(ReadStatus status) {
    if (status_ == ReadStatus::ok) status_ = status;
    return false;
  }
  bool ok() const { return status_ == ReadStatus::ok; }
  ReadStatus status() const { return status_; }
  const Limits& limits() const { return limits_; }
  ReadWork& work() { return work_; }

 private:
  const Limits& limits_;
  std::size_t textBytes_ = 0;
  std::size_t pieces_ = 0;
  std::size_t pictures_ = 0;
  std::size_t pictureBytes_ = 0;
  std::size_t tableCells_ = 0;
  std::size_t notes_ = 0;
  ReadStatus status_ = ReadStatus::ok;
  ReadWork work_;
};

// No picture shows larger than this many points either way, whatever the
// file says (a poster's width, about 7 metres).
inline constexpr double kMaxPicturePoints = 20000;

// Shrinks a picture's shown size, keeping its shape, until neither side is
// past kMaxPicturePoints; a size that is no number, or not above 0, is none
// (0 and 0: the picture's own size).
void boundPictureSize(double& widthPoints, double& heightPoints);

// `utf8` (valid UTF-8) without the control characters a text view would
// show as boxes or cut the text at: C0 but tab and line break, DEL, C1.
std::string cleanText(std::string_view utf8);

// A name (a font's family) from the file as valid UTF-8 without any control
// character, tab and line break included.
std::string cleanName(std::string_view bytes);

// Bytes that may not be UTF-8 as UTF-8, each bad byte as U+FFFD.
std::string makeValidUtf8(std::string_view bytes);

// Adds cleaned text to the paragraph, joining the last run when it has the
// same style. Counts the text and, for a new run, a piece; false past a
// bound. Text that cleans to nothing adds nothing.
[[nodiscard]] bool appendText(Paragraph& paragraph, std::string_view utf8, const RunStyle& style, Budget& budget);

// A paragraph whose mark a tracked change deleted is one with the paragraph
// after it: `joined`'s content and places come before `next`'s, and the
// whole takes `next`'s look, as accepting the change leaves it.
void joinParagraphs(Paragraph joined, Paragraph& next);

// A bookmark's name as the document keeps it: valid UTF-8 without control
// characters, at most kMaxBookmarkBytes; empty for a word processor's own
// marks ("_GoBack") that nothing links to.
inline constexpr std::size_t kMaxBookmarkBytes = 256;
std::string bookmarkName(std::string_view name);

// Where a field that refers to a bookmark goes when clicked: "#name" for a
// "PAGEREF name \h" or "REF name \h" (a contents entry's page number, a
// cross-reference made a link); empty for any other field.
std::string bookmarkFieldTarget(std::string_view instruction);

// What a text box's fill shows as where the file gives it in a way not
// drawn here (a theme's colour, a gradient, a picture): a light grey, that
// the box still stands apart from the page.
inline constexpr Color kUndrawnFill{0xf0, 0xf0, 0xf0};

// How deep tables nest within `blocks`: 0 for none, 1 for tables holding
// no tables, and so on.
std::size_t tableNesting(const std::vector<Block>& blocks);

// A text box's blocks as the document shows them (Table::textBox): a table
// of one cell `widthPoints` wide (0: as wide as the text column), shaded
// with `fill` and framed by `line` on every side.
Block textBoxBlock(std::vector<Block> blocks, double widthPoints, std::optional<Color> fill, const Border& line);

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
