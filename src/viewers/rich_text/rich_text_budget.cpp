#include "viewers/rich_text/rich_text_budget.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace orvik::richtext {

bool Budget::text(std::size_t bytes) {
  if (!ok()) return false;
  textBytes_ += bytes;
  return textBytes_ <= limits_.textBytes || fail(ReadStatus::tooLarge);
}

bool Budget::piece() {
  if (!ok()) return false;
  return ++pieces_ <= limits_.pieces || fail(ReadStatus::tooLarge);
}

bool Budget::picture(std::size_t encodedBytes, std::uint64_t pixels) {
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
    if (byte < 0x20 && byte != '\t' && byte != '\n') continue;
    if (byte == 0x7f) continue;
    // C1 controls (U+0080 to U+009F) are 0xC2 0x80 to 0xC2 0x9F.
    if (byte == 0xc2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    clean.push_back(char(byte));
  }
  return clean;
}

void boundPictureSize(double& widthPoints, double& heightPoints) {
  if (!std::isfinite(widthPoints) || !std::isfinite(heightPoints) || widthPoints <= 0 || heightPoints <= 0) {
    widthPoints = heightPoints = 0;
    return;
  }
  const double larger = std::max(widthPoints, heightPoints);
  if (larger <= kMaxPicturePoints) return;
  const double shrink = kMaxPicturePoints / larger;
  widthPoints = std::min(kMaxPicturePoints, widthPoints * shrink);
  heightPoints = std::min(kMaxPicturePoints, heightPoints * shrink);
}

std::string cleanName(std::string_view bytes) {
  std::string name = cleanText(makeValidUtf8(bytes));
  std::erase_if(name, [](char c) { return c == '\t' || c == '\n'; });
  return name;
}

std::string makeValidUtf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return std::string(bytes);
  gchar* fixed = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

bool isFormulaAlone(const Paragraph& paragraph) {
  return !paragraph.content.empty() && std::all_of(paragraph.content.begin(), paragraph.content.end(), [](const Inline& item) {
    const auto* placeholder = std::get_if<Placeholder>(&item);
    return placeholder && placeholder->kind == "Equation";
  });
}

bool appendText(Paragraph& paragraph, std::string_view utf8, const RunStyle& style, Budget& budget) {
  if (!budget.ok()) return false;
  std::string clean = cleanText(utf8);
  if (clean.empty()) return true;
  if (!budget.text(clean.size())) return false;
  if (!paragraph.content.empty()) {
    if (auto* last = std::get_if<Run>(&paragraph.content.back()); last && last->style == style) {
      last->text += clean;
      return true;
    }
  }
  // A new run holds its own copy of the font's name (the link is shared and
  // counted where it was made).
  if (!budget.piece() || !budget.text(style.font.size())) return false;
  paragraph.content.emplace_back(Run{std::move(clean), style});
  return true;
}

bool ParagraphWriter::paragraph(const ParagraphStyle& style) {
  if (!budget_.piece()) return false;
  current_.style = style;
  document_.body.push_back(Block{std::move(current_)});
  current_ = {};
  return true;
}

ReadResult ParagraphWriter::finish() {
  if (budget_.ok() && !current_.content.empty()) (void)paragraph(current_.style);
  if (!budget_.ok()) return {budget_.status(), {}};
  return {ReadStatus::ok, std::move(document_)};
}

}  // namespace orvik::richtext
