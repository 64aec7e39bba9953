// What every document a rich-text reader accepts must hold, whatever the
// file was: valid UTF-8 without control characters but tab and line break
// (C1 included) in text and labels, and none at all in a font's name; links
// in valid UTF-8; no empty runs, neighbouring runs of different looks, sizes
// a page can show, pictures with bytes and a shown size within bounds, cells
// within their table, tables no deeper than allowed, no more bytes held than
// the text bound (each byte counted, a shared link once), and no more
// pieces, pictures, cells or notes than the bounds allow; page borders no
// wider and no further from the text than a page's rules may be.
#pragma once

#include <glib.h>

#include <cmath>
#include <variant>

#include "fuzz_support.h"
#include "viewers/rich_text/read/page_borders.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/model_checks.h"

namespace orvik::fuzz {

// Bounds small enough that inputs of a few kilobytes reach them.
inline richtext::Limits richTextLimits() {
  richtext::Limits limits;
  limits.entryBytes = 1 << 20;
  limits.zipTotalBytes = 4 << 20;
  limits.textBytes = 64 << 10;
  limits.pieces = 4096;
  limits.pictures = 16;
  limits.pictureBytes = 1 << 20;
  limits.picturePixels = 1 << 20;
  limits.tableCells = 1024;
  limits.notes = 64;
  return limits;
}

struct DocumentTally {
  std::size_t text = 0;
  std::size_t pieces = 0;
  std::size_t pictures = 0;
  std::size_t cells = 0;
};

inline bool isUtf8(const std::string& text) { return g_utf8_validate(text.data(), gssize(text.size()), nullptr); }

// Valid UTF-8 without controls; tab and line break allowed only in text.
inline void checkText(const std::string& text, bool isName) {
  check(isUtf8(text), "text and names are UTF-8");
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    check(c >= 0x20 || (!isName && (c == '\t' || c == '\n')), "no control characters");
    check(c != 0x7f && !(c >= 0x80 && c <= 0x9f), "no DEL or C1 controls");
    check(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF), "characters only");
  }
}

inline void checkRun(const richtext::Run& run) {
  check(!run.text.empty(), "no empty runs");
  checkText(run.text, false);
  checkText(run.style.font, true);
  check(isUtf8(run.style.link), "links are UTF-8");
  check(run.style.points >= 0 && run.style.points <= 1638, "sizes a page can show");
  check(std::abs(run.style.raise) <= richtext::kMaxRaisePoints, "text raised within bounds");
  check(std::abs(run.style.letterSpacing) <= richtext::kMaxLetterSpacingPoints, "letters spaced within bounds");
  check(run.style.widthPercent >= richtext::kMinWidthPercent && run.style.widthPercent <= richtext::kMaxWidthPercent,
        "letters' width within bounds");
}

// `gridIsTheFiles`: the reader gives a table's grid from every row's cells
// (RTF), so every cell must fall inside it.
inline void checkBlocks(const std::vector<richtext::Block>& blocks, const richtext::Limits& limits, DocumentTally& tally,
                        std::size_t tableDepth, bool gridIsTheFiles) {
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<richtext::Paragraph>(&block.content)) {
      ++tally.pieces;
      checkText(paragraph->style.listLabel, false);
      const richtext::Run* previous = nullptr;
      for (const auto& item : paragraph->content) {
        ++tally.pieces;
        if (const auto* run = std::get_if<richtext::Run>(&item)) {
          checkRun(*run);
          check(!previous || !(previous->style == run->style), "neighbours differ in look");
          tally.text += run->text.size();
          previous = run;
          continue;
        }
        previous = nullptr;
        if (const auto* picture = std::get_if<richtext::Picture>(&item)) {
          check(picture->bytes && !picture->bytes->empty(), "a picture has bytes");
          check(picture->widthPoints >= 0 && picture->heightPoints >= 0, "a picture's size is not negative");
          check(picture->widthPoints <= richtext::kMaxPicturePoints && picture->heightPoints <= richtext::kMaxPicturePoints,
                "a picture's shown size within bounds");
          checkText(picture->description, false);
          ++tally.pictures;
        }
      }
    } else if (const auto* table = std::get_if<richtext::Table>(&block.content)) {
      check(tableDepth < limits.tableDepth, "tables within their depth");
      for (std::size_t r = 0; r < table->rows.size(); ++r) {
        for (const auto& cell : table->rows[r].cells) {
          ++tally.cells;
          check(cell.columnSpan >= 1 && cell.rowSpan >= 1, "cells span at least themselves");
          check(r + std::size_t(cell.rowSpan) <= table->rows.size(), "cells end within their table");
          checkBlocks(cell.blocks, limits, tally, tableDepth + 1, gridIsTheFiles);
        }
      }
      if (gridIsTheFiles && !table->columnWidths.empty()) {
        check(testing::cellsWithinGrid(*table), "cells within their table's grid");
      }
    }
  }
}

inline void checkDocument(const richtext::ReadResult& result, const richtext::Limits& limits,
                          bool gridIsTheFiles = false) {
  const auto& document = result.document;
  if (result.status != richtext::ReadStatus::ok) {
    check(document == richtext::Document{}, "a refused document holds nothing");
    return;
  }
  for (const auto* side : {&document.pageBorders.top, &document.pageBorders.bottom, &document.pageBorders.left,
                           &document.pageBorders.right}) {
    check(side->points >= 0 && side->points <= richtext::kMaxPageBorderPoints, "page borders within their width");
    check(side->space >= 0 && side->space <= richtext::kMaxPageBorderSpace, "page borders within their space");
  }
  DocumentTally tally;
  checkBlocks(document.body, limits, tally, 0, gridIsTheFiles);
  checkBlocks(document.header, limits, tally, 0, gridIsTheFiles);
  checkBlocks(document.footer, limits, tally, 0, gridIsTheFiles);
  check(document.notes.size() + document.endnotes.size() <= limits.notes, "notes within their bound");
  for (const auto* notes : {&document.notes, &document.endnotes}) {
    for (const auto& note : *notes) {
      checkBlocks(note, limits, tally, 0, gridIsTheFiles);
      check(!note.empty() && std::holds_alternative<richtext::Paragraph>(note.front().content),
            "a note starts with its number's paragraph");
    }
  }
  check(tally.text <= limits.textBytes, "text within its bound");
  check(testing::heldBytes(document) <= limits.textBytes, "every byte held counted against the text bound");
  check(tally.pieces <= limits.pieces, "paragraphs, runs and inline objects within their bound");
  check(tally.pictures <= limits.pictures, "pictures within their bound");
  check(tally.cells <= limits.tableCells, "table cells within their bound");
}

}  // namespace orvik::fuzz
