// What every document a rich-text reader accepts must hold, whatever the
// file was: valid UTF-8 without control characters but tab and line break
// (C1 included), no empty runs, neighbouring runs of different looks, sizes
// a page can show, pictures with bytes, tables no deeper than allowed, and no
// more text, pieces, pictures, cells or notes than the bounds allow.
#pragma once

#include <glib.h>

#include <variant>

#include "fuzz_support.h"
#include "viewers/rich_text/rich_text_reader.h"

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

inline void checkRun(const richtext::Run& run) {
  check(!run.text.empty(), "no empty runs");
  check(g_utf8_validate(run.text.data(), gssize(run.text.size()), nullptr), "runs are UTF-8");
  for (const char* p = run.text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    check(c >= 0x20 || c == '\t' || c == '\n', "no control characters");
    check(c != 0x7f && !(c >= 0x80 && c <= 0x9f), "no DEL or C1 controls");
  }
  check(run.style.points >= 0 && run.style.points <= 1638, "sizes a page can show");
}

inline void checkBlocks(const std::vector<richtext::Block>& blocks, const richtext::Limits& limits, DocumentTally& tally,
                        std::size_t tableDepth) {
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<richtext::Paragraph>(&block.content)) {
      ++tally.pieces;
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
          ++tally.pictures;
        }
      }
    } else if (const auto* table = std::get_if<richtext::Table>(&block.content)) {
      check(tableDepth < limits.tableDepth, "tables within their depth");
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) {
          ++tally.cells;
          check(cell.columnSpan >= 1 && cell.rowSpan >= 1, "cells span at least themselves");
          checkBlocks(cell.blocks, limits, tally, tableDepth + 1);
        }
      }
    }
  }
}

inline void checkDocument(const richtext::ReadResult& result, const richtext::Limits& limits) {
  const auto& document = result.document;
  if (result.status != richtext::ReadStatus::ok) {
    check(document == richtext::Document{}, "a refused document holds nothing");
    return;
  }
  DocumentTally tally;
  checkBlocks(document.body, limits, tally, 0);
  checkBlocks(document.header, limits, tally, 0);
  checkBlocks(document.footer, limits, tally, 0);
  check(document.notes.size() <= limits.notes, "notes within their bound");
  for (const auto& note : document.notes) checkBlocks(note, limits, tally, 0);
  check(tally.text <= limits.textBytes, "text within its bound");
  check(tally.pieces <= limits.pieces, "paragraphs, runs and inline objects within their bound");
  check(tally.pictures <= limits.pictures, "pictures within their bound");
  check(tally.cells <= limits.tableCells, "table cells within their bound");
}

}  // namespace orvik::fuzz
