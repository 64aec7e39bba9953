/*
 * Counts what a read takes from a file against its limits, and turns raw text, picture sizes,
 * bookmark fields and text boxes into parts of a document. Once the Budget's status leaves ok, its
 * counting calls answer false without counting further, so the first failure decides the result.
 * Text reaches a paragraph through appendText, which cleans it, charges it, and then either
 * extends the last run or starts a new one. ParagraphWriter fills one current paragraph that way,
 * moves it into the body at each paragraph() call, and hands everything over in finish().
 */
#include "viewers/rich_text/rich_text_budget.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "viewers/rich_text/combining_marks.h"

namespace orvik::richtext {

bool Budget::text(std::size_t bytes) {
  if (!ok()) return false;
  textBytes_ += bytes;
  // A total exactly at the limit still passes; fail() returns false, so the whole expression does
  // too.
  return textBytes_ <= limits_.textBytes || fail(ReadStatus::tooLarge);
}

bool Budget::piece() {
  if (!ok()) return false;
  return ++pieces_ <= limits_.pieces || fail(ReadStatus::tooLarge);
}

bool Budget::picture(std::size_t encodedBytes, std::uint64_t pixels) {
  // A picture is charged as a piece as well as against the picture limits. The byte total runs
  // over all pictures, while the pixel bound below is for each picture alone.
  if (!piece()) return false;
  pictureBytes_ += encodedBytes;
  if (++pictures_ > limits_.pictures || pictureBytes_ > limits_.pictureBytes || pixels > limits_.picturePixels) {
    return fail(ReadStatus::tooLarge);
  }
  return true;
}

bool Budget::tableCell() {
  if (!ok()) return false;
  return ++tableCells_ <= limits_.tableCells || fail(ReadStatus::tooLarge);
}

bool Budget::note() {
  if (!ok()) return false;
  return ++notes_ <= limits_.notes || fail(ReadStatus::tooLarge);
}

std::string cleanText(std::string_view utf8) {
  std::string clean;
  clean.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Carriage returns go here too, so "a\r\nb" comes out as "a\nb".
    if (byte < 0x20 && byte != '\t' && byte != '\n') continue;
    if (byte == 0x7f) continue;
    // C1 controls (U+0080 to U+009F) are 0xC2 0x80 to 0xC2 0x9F.
    if (byte == 0xc2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        // Both bytes must go: 0xC2 0x85 is dropped whole, since a lone 0x85 left behind would be
        // invalid UTF-8. A pair such as 0xC2 0xA9 is a printable character and stays.
        ++i;
        continue;
      }
    }
    clean.push_back(char(byte));
  }
  return clean;
}

void boundPictureSize(double& widthPoints, double& heightPoints) {
  // The finite check is needed beside the comparisons, because NaN <= 0 is false and would pass
  // them.
  if (!std::isfinite(widthPoints) || !std::isfinite(heightPoints) || widthPoints <= 0 || heightPoints <= 0) {
    widthPoints = heightPoints = 0;
    return;
  }
  const double larger = std::max(widthPoints, heightPoints);
  if (larger <= kMaxPicturePoints) return;
  // One factor for both sides keeps the shape: 40000 by 10000 gives 0.5, so 20000 by 5000. The min
  // calls catch a product that rounds just past the bound.
  const double shrink = kMaxPicturePoints / larger;
  widthPoints = std::min(kMaxPicturePoints, widthPoints * shrink);
  heightPoints = std::min(kMaxPicturePoints, heightPoints * shrink);
}

std::string cleanName(std::string_view bytes) {
  // The bytes are made valid first because cleanText expects UTF-8; it keeps tabs and line breaks,
  // so those are erased separately.
  std::string name = cleanText(makeValidUtf8(bytes));
  std::erase_if(name, [](char c) { return c == '\t' || c == '\n'; });
  return name;
}

std::string makeValidUtf8(std::string_view bytes) {
  // With an explicit length, an embedded NUL counts as invalid, so it is replaced below and cannot
  // cut the copy short.
  if (g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return std::string(bytes);
  gchar* fixed = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

bool appendText(Paragraph& paragraph, std::string_view utf8, const RunStyle& style, Budget& budget) {
  if (!budget.ok()) return false;
  std::string clean = cleanText(utf8);
  if (clean.empty()) return true;
  // Charged before it is known where the text goes, so text that joins an existing run counts as
  // well.
  if (!budget.text(clean.size())) return false;
  const bool valid = g_utf8_validate(clean.data(), gssize(clean.size()), nullptr);
  // Null when the paragraph is empty or ends in something other than a run, such as a picture; the
  // text then starts a new run.
  Run* last = paragraph.content.empty() ? nullptr : std::get_if<Run>(&paragraph.content.back());
  // A mark goes with the letter before it, in that letter's run and look:
  // a boundary between them would draw the mark apart from its letter.
  if (last && valid && last->style != style) {
    // If a bold "e" is followed by a plain acute accent and "tude", the accent joins the bold run
    // and "tude" goes on to a plain run of its own.
    if (const std::size_t marks = leadingMarks(clean); marks > 0) {
      const std::size_t from = last->text.size();
      last->text.append(clean, 0, marks);
      composeMarks(last->text, from);
      clean.erase(0, marks);
      if (clean.empty()) return true;
    }
  }
  // Joining costs neither a piece nor another copy of the font's name.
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
    if (last && first && last->style == first->style) {
      // The text moves into the earlier run and the emptied place is erased from `next`, or it
      // would appear twice after the insert below.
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

std::string bookmarkName(std::string_view name) {
  // The cut is by bytes and may split a character, so it comes before the cleaning, which repairs
  // the broken end.
  std::string clean = cleanName(name.substr(0, kMaxBookmarkBytes));
  if (clean == "_GoBack") return {};
  return clean;
}

std::string bookmarkFieldTarget(std::string_view instruction) {
  std::vector<std::string_view> words;
  // Only the first eight words are looked at; a \h after them is not seen.
  while (words.size() < 8) {
    while (!instruction.empty() && (instruction.front() == ' ' || instruction.front() == '\t')) instruction.remove_prefix(1);
    if (instruction.empty()) break;
    std::size_t end = 0;
    if (instruction.front() == '"') {
      end = instruction.find('"', 1);
      // A quote that never closes takes the rest of the instruction as one word.
      end = end == std::string_view::npos ? instruction.size() : end + 1;
    } else {
      while (end < instruction.size() && instruction[end] != ' ' && instruction[end] != '\t') ++end;
    }
    std::string_view word = instruction.substr(0, end);
    instruction.remove_prefix(end);
    // Strips one quote or two: "abc" in quotes is 5 bytes and yields the 3 within, while an
    // unclosed "abc yields all after its opening quote.
    if (word.size() >= 2 && word.front() == '"') word = word.substr(1, word.size() - (word.back() == '"' ? 2 : 1));
    words.push_back(word);
  }
  // Also keeps the search from words.begin() + 2 within the vector.
  if (words.size() < 2) return {};
  // The compare function needs a NUL-terminated string, which a view into the instruction is not.
  const std::string kind(words[0]);
  if (g_ascii_strcasecmp(kind.c_str(), "PAGEREF") != 0 && g_ascii_strcasecmp(kind.c_str(), "REF") != 0) return {};
  // Only a field that asks to be a link (\h) is one.
  if (std::find(words.begin() + 2, words.end(), "\\h") == words.end()) return {};
  const std::string name = bookmarkName(words[1]);
  return name.empty() ? std::string() : "#" + name;
}

namespace {

double luminance(const Color& color) {
  const auto channel = [](std::uint8_t value) {
    // Channels are stored gamma-coded, so each is made linear before weighting; black comes to 0
    // and white to 1.
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.red) + 0.7152 * channel(color.green) + 0.0722 * channel(color.blue);
}

// How far apart two colours stand to the eye: 1 (the same) to 21.
double contrast(const Color& a, const Color& b) {
  const double la = luminance(a), lb = luminance(b);
  // The 0.05 keeps black from dividing by zero and sets the top of the scale: white on black is
  // 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text lying on `ground` that would hardly show on it (a shape's white text
// whose fill is not drawn, on the white page) takes the page's text colour,
// or white on a dark ground.
void keepReadable(std::vector<Block>& blocks, const Color& ground, int depth) {
  constexpr double kLeastContrast = 2;
  const Color black{0, 0, 0};
  for (auto& block : blocks) {
    if (auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      for (auto& item : paragraph->content) {
        auto* run = std::get_if<Run>(&item);
        if (!run) continue;
        // Text of no colour of its own is the page's, black.
        const Color under = run->style.background.value_or(ground);
        // White on white has contrast 1 and is changed; black on white has 21 and is left alone.
        if (contrast(run->style.color.value_or(black), under) >= kLeastContrast) continue;
        if (contrast(black, under) >= kLeastContrast) {
          run->style.color.reset();
        } else {
          run->style.color = Color{255, 255, 255};
        }
      }
      // Runs that now look alike are one, as a reader would have made them.
      std::vector<Inline> joined;
      joined.reserve(paragraph->content.size());
      for (auto& item : paragraph->content) {
        auto* before = joined.empty() ? nullptr : std::get_if<Run>(&joined.back());
        auto* run = std::get_if<Run>(&item);
        if (before && run && before->style == run->style) {
          before->text += run->text;
        } else {
          joined.push_back(std::move(item));
        }
      }
      paragraph->content = std::move(joined);
    } else if (auto* table = std::get_if<Table>(&block.content); table && depth < 16) {
      for (auto& row : table->rows) {
        // A cell's own shading replaces the ground for what lies within it; an unshaded cell
        // passes on the one around it.
        for (auto& cell : row.cells) keepReadable(cell.blocks, cell.shading.value_or(ground), depth + 1);
      }
    }
  }
}

}  // namespace

std::size_t tableNesting(const std::vector<Block>& blocks) {
  std::size_t deepest = 0;
  for (const auto& block : blocks) {
    const auto* table = std::get_if<Table>(&block.content);
    if (!table) continue;
    for (const auto& row : table->rows) {
      for (const auto& cell : row.cells) deepest = std::max(deepest, 1 + tableNesting(cell.blocks));
    }
    // A table without any cells still counts as one level.
    deepest = std::max<std::size_t>(deepest, 1);
  }
  return deepest;
}

Block textBoxBlock(std::vector<Block> blocks, double widthPoints, std::optional<Color> fill, const Border& line) {
  // Runs before the blocks are moved into the cell. A box without a fill is judged against white.
  keepReadable(blocks, fill.value_or(Color{255, 255, 255}), 0);
  TableCell cell;
  cell.blocks = std::move(blocks);
  cell.shading = fill;
  cell.top = cell.bottom = cell.left = cell.right = line;
  Table table;
  table.textBox = true;
  // With no usable width the list stays empty, and no column width is stated.
  if (std::isfinite(widthPoints) && widthPoints > 0) table.columnWidths.push_back(std::min(widthPoints, kMaxPicturePoints));
  table.rows.emplace_back().cells.push_back(std::move(cell));
  return Block{std::move(table)};
}

bool ParagraphWriter::paragraph(const ParagraphStyle& style) {
  if (!budget_.piece()) return false;
  current_.style = style;
  // The paragraph is moved out, so current_ is reset below before more text is appended to it.
  document_.body.push_back(Block{std::move(current_)});
  current_ = {};
  return true;
}

ReadResult ParagraphWriter::finish() {
  // Text appended since the last paragraph() call would otherwise be lost. The answer can be
  // ignored because the next line checks the budget again.
  if (budget_.ok() && !current_.content.empty()) (void)paragraph(current_.style);
  if (!budget_.ok()) return {budget_.status(), {}};
  return {ReadStatus::ok, std::move(document_)};
}

}  // namespace orvik::richtext
