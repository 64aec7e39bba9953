// A text box that floats at a side of its text column, the text wrapping
// round it, laid beside the text it is anchored in as the word processor
// shows it (Table::besideBox): the view's page does not flow text round a
// float, so the box and its paragraph (with those after it that its height
// reaches down to) stand side by side in a borderless row of two cells.
// A box that does not float at a side (inline, the text above and below
// it, centred, or as wide as most of the column), or that lies in a table's
// cell, stays apart after its paragraph.
// May include: the model and the read wing's own headers.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// The column a document that gives none is read against: a letter page's
// with inch margins.
inline constexpr double kUnknownColumnPoints = 468;
// Between the text and the box beside it: a word processor's default.
inline constexpr double kBoxGapPoints = 9;
// No box stands beside more of the text after its paragraph than this
// many paragraphs or a page's text column, however tall the file makes it.
inline constexpr std::size_t kMaxParagraphsBesideBox = 24;
inline constexpr double kMaxHeightBesideBox = 648;
// A box wider than this share of the column leaves the text too narrow a
// column beside it: it stays apart.
inline constexpr double kMostOfColumn = 0.6;

// The side `box` (a Table::textBox) floats at in a column `columnPoints`
// wide: as aligned, or by its place, the edge it is nearer; none when it
// does not float, is centred, has no width, or is too wide.
Table::Side floatingSide(const Table& box, double columnPoints);

// About how many points tall `paragraph` stands in a column
// `widthPoints` wide: its lines at its text's size, its spacing and
// pictures; enough to tell which paragraphs a box reaches down beside.
double estimatedHeight(const Paragraph& paragraph, double widthPoints);

// Lays each box of `blocks` (a story's: the body, a header, a note) that
// floats at a side beside the paragraph it follows. A paragraph's boxes
// follow it; only its first box at a side is laid beside it, the others
// after. The paragraphs after it join its side while the box reaches down
// past half of the next one's estimated height; none that anchors boxes
// of its own.
void layBoxesBeside(std::vector<Block>& blocks, double columnPoints);

// Every story of `document`, against its text column.
void layBoxesBeside(Document& document);

}  // namespace orvik::richtext
