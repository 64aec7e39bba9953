// What a copy of the page takes, made from the document as read, not from
// the widgets shown: a table's cells are widgets only near the view, and
// making every table's cells to read their text held the main loop for
// half a minute in a long document. The text is what the built cells
// give, read as a browser copies a table: cells apart by tabs, rows by line
// breaks, a cell's own line breaks and paragraphs on lines of their own, a
// tab within a cell a space, its pictures left out, what cannot be drawn as
// "[Kind]".
//
// The work splits in two: on GTK's thread, what the page's buffer holds
// between the tables (a slice) and where each table is in it (PageCopy);
// anywhere, the text itself (copiedPageText), from the shared document
// that never changes.
// May include: the model, document_pictures.h, bounded_lines.h, view_values.h,
// table_geometry.h and the platform's dispatch; never the view's class or
// its widgets.
// THREAD-SAFETY: copiedPageText and tableCopyText run on any thread; the
// rest are plain functions of the document.
#pragma once

#include <pango/pango.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

struct DecodedPictures;

// The zero-width mark of the file's direction that opens each line of a
// paragraph whose text starts the other way; empty when none is needed.
std::string_view directionMark(const Paragraph& paragraph);
PangoDirection strongDirection(std::string_view text);

// The text of blocks with the look of their runs, a cell's paragraphs and
// tables flattened, for a table shown as lines of text.
void flattenRuns(const std::vector<Block>& blocks, std::vector<Inline>& into, int depth);

// A copy of the page's text: the buffer's slice (U+FFFC where a table's
// anchor or a picture stands) and the tables at their offsets in it, in
// order. Holds the document the tables point into.
struct PageCopy {
  std::string slice;
  struct At {
    int offset;  // characters into the slice
    const Table* table;
    int depth = 0;  // 0: a table of the page; else within a cell's
  };
  std::vector<At> tables;
  std::shared_ptr<const Document> document;
  std::shared_ptr<const DecodedPictures> pictures;
  // A copy up to the buffer's end made while the document still goes in
  // takes what is not in yet: the rest of the paragraph going in, as text,
  // then each paragraph, row gone in as text, block or rule after it.
  std::string restOfParagraph;
  struct Rest {
    const Block* block = nullptr;
    const Paragraph* paragraph = nullptr;
    const TableRow* row = nullptr;  // none of the three: the rule above the notes
  };
  std::vector<Rest> rest;
};

// What the view sets after a right-aligned label that no tab follows, for
// the label's stop to align on: a word joiner, as wide as nothing. No
// character of the file's, so no copy takes it.
inline constexpr gunichar kLabelJoiner = 0x2060;

// The text the copy takes: the slice without its pictures and the view's
// label joiners, each table as its cells' text on lines of its own.
std::string copiedPageText(const PageCopy& copy);
// Page copies whose text was made on the main loop in this process, where
// a long document's would hold the window still: for tests.
std::size_t pageCopiesMadeOnTheMainLoop();

// Steps the copies of tables have taken in this process, all together: a
// step per edge of a cell in each row it covers, for tests. A cell spanning
// many columns is one step a row, as a cell of one.
std::size_t tableCopySteps();

// A table as its made cells read (`depth`: 0 for a table of the page), at
// the end of `out`; `pictures` says which pictures show as pictures (none:
// every one shows as "[Picture]").
void appendTableCopy(const Table& table, const DecodedPictures* pictures, std::string& out, int depth);

}  // namespace orvik::richtext
