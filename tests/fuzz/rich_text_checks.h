// What every document a rich-text reader accepts must hold, whatever the
// file was: valid UTF-8 without control characters but tab and line break,
// no empty runs, neighbouring runs of different looks, sizes a page can
// show, and no more text or runs than the bounds allow.
#pragma once

#include <glib.h>

#include "fuzz_support.h"
#include "viewers/rich_text_reader.h"

namespace orvik::fuzz {

// Bounds small enough that inputs of a few kilobytes reach them.
inline richtext::Limits richTextLimits() {
  richtext::Limits limits;
  limits.entryBytes = 1 << 20;
  limits.textBytes = 64 << 10;
  limits.pieces = 4096;
  return limits;
}

inline void checkDocument(const richtext::ReadResult& result, const richtext::Limits& limits) {
  if (result.status != richtext::ReadStatus::ok) {
    check(result.document.paragraphs.empty(), "a refused document holds nothing");
    return;
  }
  std::size_t text = 0, pieces = result.document.paragraphs.size();
  for (const auto& paragraph : result.document.paragraphs) {
    pieces += paragraph.runs.size();
    for (std::size_t i = 0; i < paragraph.runs.size(); ++i) {
      const auto& run = paragraph.runs[i];
      check(!run.text.empty(), "no empty runs");
      check(g_utf8_validate(run.text.data(), gssize(run.text.size()), nullptr), "runs are UTF-8");
      for (char c : run.text) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 || c == '\t' || c == '\n', "no control characters");
        check(byte != 0x7f, "no DEL");
      }
      check(run.style.points >= 0 && run.style.points <= 1638, "sizes a page can show");
      check(i == 0 || !(paragraph.runs[i - 1].style == run.style), "neighbours differ in look");
      text += run.text.size();
    }
  }
  check(text <= limits.textBytes, "text within its bound");
  check(pieces <= limits.pieces + 1, "runs and paragraphs within their bound");
}

}  // namespace orvik::fuzz
