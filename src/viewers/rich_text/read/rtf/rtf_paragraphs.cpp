// RTF paragraphs and tables: a paragraph's look and list label, cells, rows
// and nested tables, and a form's check boxes.
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/ruby_fields.h"
#include "viewers/rich_text/read/shading.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext::rtf {

// Turns the state gathered from paragraph, table and form words into blocks of a story. The
// handlers that paragraphWords registers fill that state or call endCell and endRow; endParagraph
// works out the look and label through paragraphStyle and hands the paragraph to place, which puts
// it in the body or in the open cell at its depth. A story keeps a stack of table builders, one
// for each nesting depth, and closeTables turns finished ones into blocks of the level above. The
// budget can refuse a piece, which is then dropped, and finishStory settles whatever is still held
// when a story ends.
auto RtfReader::formKindFromInstruction(Field& field) -> void {
  // A kind set by \fftype wins; the instruction's name is a fallback while formType is still
  // negative.
  if (field.formType >= 0) return;
  const std::string_view instruction = field.instruction;
  const std::size_t start = instruction.find_first_not_of(" \t");
  if (start == std::string_view::npos) return;
  // With no blank after the name, find_first_of gives npos, and the count is still larger than
  // what is left, so substr takes the rest of the instruction.
  const std::string_view name = instruction.substr(start, instruction.find_first_of(" \t", start) - start);
  if (name == "FORMCHECKBOX") field.formType = 1;
  if (name == "FORMDROPDOWN") field.formType = 2;
}

// True means the instruction was an equation that stands for ruby or two lines in one, even when
// nothing was written because the text is hidden or outside the flow. rubyShown keeps a second
// call from writing it again while still answering true.
auto RtfReader::fieldRuby(Field& field) -> bool {
  if (field.rubyShown) return true;
  if (field.formType >= 0) return false;
  const auto ruby = rubyOfEquation(field.instruction);
  const auto twoLines = ruby ? std::nullopt : twoLinesOfEquation(field.instruction);
  if (!ruby && !twoLines) return false;
  field.rubyShown = true;
  if (!inFlow() || hides()) return true;
  RunStyle base = runStyle();
  if (twoLines) {
    base.twoLinesInOne = true;
    (void)appendText(state_.flow->paragraph, cleanText(makeValidUtf8(*twoLines)), base, budget_);
    return true;
  }
  // A base without a reading is plain text. With one, the reading is added only if the base went
  // in, so a reading is not left without its base.
  if (ruby->reading.empty()) {
    (void)appendText(state_.flow->paragraph, cleanText(makeValidUtf8(ruby->base)), base, budget_);
  } else if (appendText(state_.flow->paragraph, cleanText(makeValidUtf8(ruby->base)), rubyBaseStyle(base), budget_)) {
    (void)appendText(state_.flow->paragraph, cleanText(makeValidUtf8(ruby->reading)), rubyReadingStyle(base), budget_);
  }
  return true;
}

// Writes the chosen entry once. The flag is set before the test for hidden text, so a field met
// while hidden is not written by a later call.
auto RtfReader::dropDownChoice(Field& field) -> void {
  if (field.formType != 2 || field.choiceShown) return;
  field.choiceShown = true;
  if (!inFlow() || hides()) return;
  // The value counts while it names an entry; otherwise the default is tried. With three entries,
  // a value of 25 and a default of 1, the second entry shows; if the default is out of range too,
  // nothing does.
  const long index = field.formValue >= 0 && std::size_t(field.formValue) < field.choices.size() ? field.formValue
                                                                                                 : field.formDefault;
  if (index < 0 || std::size_t(index) >= field.choices.size()) return;
  (void)appendText(state_.flow->paragraph, field.choices[std::size_t(index)], runStyle(), budget_);
}

auto RtfReader::checkBox(Field& field) -> void {
  if (field.formType != 1 || field.boxShown) return;
  field.boxShown = true;
  if (!inFlow() || hides()) return;
  // Just 0 and 1 count as an answer. Another value, such as 25, or none at all leaves the box to
  // its default.
  const bool ticked = field.formValue == 0 || field.formValue == 1 ? field.formValue == 1 : field.formDefault == 1;
  (void)appendText(state_.flow->paragraph, ticked ? "\u2612" : "\u2610", runStyle(), budget_);
}

// Call it once per paragraph, in order: besides building the style it moves the list counters on
// and takes the label waiting in the story, so a second call would count the paragraph twice.
auto RtfReader::paragraphStyle(Story& flow, const ParagraphState& state) -> ParagraphStyle {
  ParagraphStyle style = state.style;
  if (!state.heading) style.outlineLevel = -1;
  // The share is in ten-thousandths: 2500 gives 0.25.
  style.background = patternShading(state.shadingFill, state.shadingPattern, double(state.shadingShare) / 10000);
  const bool rtl = style.rightToLeft;
  // An indent given by start and end wins over one given by left and right. The style's left is
  // the start side, so a right-to-left paragraph takes its right indent there.
  style.leftIndent = state.start.value_or(rtl ? state.right : state.left);
  style.rightIndent = state.end.value_or(rtl ? state.left : state.right);
  // Alignment is by the start side as well: left and right trade places in a right-to-left
  // paragraph, and one that names no alignment gets the start side. Centred and justified text
  // stays as it is.
  if (rtl && !state.aligned) {
    style.alignment = Alignment::left;
  } else if (rtl && style.alignment == Alignment::left) {
    style.alignment = Alignment::right;
  } else if (rtl && style.alignment == Alignment::right) {
    style.alignment = Alignment::left;
  }
  // 360 as a multiple gives 1.5 lines. Otherwise the value is twips: 240 gives 12 points and -240
  // exactly 12 points. A multiple below zero is read as exact points too, and 0 leaves the style's
  // spacing alone.
  if (state.lineSpacing != 0) {
    if (state.lineMultiple && state.lineSpacing > 0) {
      style.lineMultiple = double(state.lineSpacing) / 240.0;
    } else {
      style.linePoints = double(std::abs(state.lineSpacing)) / 20.0;
      style.lineExact = state.lineSpacing < 0;
    }
  }
  // A list's paragraph that gives no indents of its own stands where its
  // level says, as word processors place it.
  if (state.list > 0 && (!state.indentGiven || !state.firstLineGiven)) {
    if (const ListLevel* defined = listLevel(state.list, int(state.listLevel))) {
      if (!state.indentGiven && defined->left) style.leftIndent = *defined->left;
      if (!state.firstLineGiven && defined->firstLine) style.firstLineIndent = *defined->firstLine;
    }
  }
  // Older numbering (\pn) hangs its label at its indent, where the
  // paragraph gives none of its own; a paragraph within the list without
  // a label of its own stands at the indent too.
  const ParagraphNumbering numbering = state.list > 0 ? ParagraphNumbering{} : state.numbering.value_or(ParagraphNumbering{});
  // A paragraph in a list of the list tables gets an empty numbering here, so its \pn settings
  // move nothing.
  if (numbering.kind != ParagraphNumbering::Kind::none && numbering.indent > 0) {
    const bool labelled = numbering.kind != ParagraphNumbering::Kind::within;
    if (!state.indentGiven) style.leftIndent = numbering.indent;
    // The first line goes back by as much as the text goes in: at an indent of 18 points the label
    // starts at 0 and the text at 18.
    if (!state.firstLineGiven && labelled) style.firstLineIndent = -numbering.indent;
  }
  // The label the file gives wins; the list counts the item either way.
  std::string counted = state.list > 0 ? listLabel(state.list, int(state.listLevel)) : flow.numbers.next(numbering);
  // A given label replaces the counted one, but the count above has already been made, so the next
  // item without a given label still has the right number.
  if (flow.hasLabel) {
    style.listLabel = std::move(flow.label);
    style.listLevel = int(state.listLevel);
  } else if (state.list > 0 || !counted.empty()) {
    // A list item keeps its level even when its label is empty; without a list, an empty label
    // leaves both fields alone.
    style.listLabel = std::move(counted);
    style.listLevel = int(state.listLevel);
  }
  // Gap and placement come from the list's level even when the label's text came from the file.
  if (!style.listLabel.empty() && state.list > 0) {
    if (const ListLevel* defined = listLevel(state.list, int(state.listLevel))) {
      style.labelGap = defined->gap;
      style.labelAtEnd = defined->atEnd;
    }
  }
  // The label belongs to this paragraph alone. Left standing, it would label the next one too.
  flow.label.clear();
  flow.hasLabel = false;
  return style;
}

// Null when the override leads to no list. The level is held to those defined, so with nine of
// them level 12 reads the last, and the pointer is into the list's own definition.
auto RtfReader::listLevel(long override, int level) const -> const ListLevel* {
  const ListDefinition* list = lists_.drawnBy(override).second;
  if (!list) return nullptr;
  const auto& levels = list->levels;
  return &levels[std::size_t(std::clamp(level, 0, int(levels.size()) - 1))];
}

// Gives the next label at this level and counts the item in doing so, which is why paragraphStyle
// calls it even when the file gives a label of its own.
auto RtfReader::listLabel(long override, int level) -> std::string {
  const auto drawn = lists_.drawnBy(override);
  const ListOverride* own = drawn.first;
  if (!drawn.second) return {};
  const auto& levels = drawn.second->levels;
  level = std::clamp(level, 0, int(levels.size()) - 1);
  // Lists drawn from one list count on together; an override that starts a
  // level again does so at its own first item there.
  const auto shown = counters_.count(std::to_string(own->list), std::to_string(override), level, [&](int l) {
    CountedLevel counted;
    const ListLevel& defined = levels[std::size_t(std::clamp(l, 0, int(levels.size()) - 1))];
    counted.start = int(defined.start);
    counted.restartAfter = defined.noRestart ? 0 : -1;
    // A start given by the override replaces the definition's and is marked as a restart; levels
    // it doesn't mention keep the definition's start and go on with the shared count.
    if (const auto start = own->starts.find(l); start != own->starts.end()) {
      counted.start = int(start->second);
      counted.restarts = true;
    }
    return counted;
  });
  if (!shown) return {};
  const ListLevel& definition = levels[std::size_t(level)];
  // This test comes after the count, so an item of a level without label text still moves the
  // numbers on.
  if (definition.text.empty()) return {};
  const std::string label = buildListLabel(labelPieces(definition, levels.size()), *shown, [&](int l) {
    return std::optional<LevelNumbering>({int(levels[std::size_t(l)].start), levels[std::size_t(l)].format});
  }, budget_.work().labelNumbers);
  return cleanText(trimmedLabel(label));
}

// Splits a level's label text into literal text and places for numbers, once for each combination
// of definition and font traits. The key holds the definition's address, so the definitions must
// stay where they are while the cache is in use. The text must not be empty, which listLabel
// checks first.
auto RtfReader::labelPieces(const ListLevel& definition, std::size_t levels) -> const std::vector<LabelPiece>& {
  const Font* font = fontOf(definition.font);
  const int codepage = font && font->codepage ? font->codepage : codepage_;
  auto [found, made] = labelPieces_.try_emplace(
      std::make_tuple(&definition, codepage, font && font->symbol, font && font->wingdings));
  if (!made) return found->second;
  std::vector<LabelPiece>& pieces = found->second;
  // Neighbouring characters share one piece; a new one is begun at the start or after a number's
  // place, which is a piece with a level of 0 or more.
  const auto literal = [&]() -> std::string& {
    if (pieces.empty() || pieces.back().level >= 0) pieces.emplace_back();
    return pieces.back().text;
  };
  // The first item holds the length, capped at the items that follow it: four items whose first
  // says 10 give three. A text of 2, 0 and a full stop becomes the place of level 0's number and
  // then the stop.
  const std::size_t length = std::min<std::size_t>(definition.text[0] & 0xff, definition.text.size() - 1);
  for (std::size_t i = 1; i <= length; ++i) {
    const std::uint32_t item = definition.text[i];
    // Items below 9 stand for a level's number. One past the last defined level is held to the
    // last, since listLabel indexes the levels with it.
    if (item < 9) {
      pieces.push_back({{}, int(std::min<std::size_t>(item, levels - 1))});
    } else if (item & 0x1000000) {
      // An item with this flag carries a UTF-16 unit in its low 16 bits. Units from F020 to F0FF
      // are symbol font characters, looked up by their low byte, so F0B7 is looked up as B7.
      const gunichar c = item & 0xffff;
      if (c >= 0xF020 && c <= 0xF0FF) {
        // The font need not be marked as a symbol font here, as the character's range already says
        // so.
        appendCodePoint(literal(), symbolCharacter(font && font->wingdings, static_cast<unsigned char>(c & 0xff)));
      } else if (c < 0xD800 || c > 0xDFFF) {
        // Surrogates are left out, since half a pair is no character of its own.
        appendCodePoint(literal(), c);
      }
    } else if (font && font->symbol) {
      appendCodePoint(literal(), symbolCharacter(font->wingdings, static_cast<unsigned char>(item)));
    } else {
      // An unflagged byte is in the label font's code page, or the document's where the font names
      // none.
      std::string byte(1, char(item));
      literal() += converters_.decode(byte, codepage, true);
    }
  }
  return pieces;
}

auto RtfReader::paragraphDepth(const ParagraphState& state) const -> long {
  // A paragraph marked as in a table is at depth 1 at least, even when its level is given as 0.
  if (state.inTable) return tableDepth(std::max(state.tableLevel, 1L));
  return tableDepth(state.tableLevel);
}

// Ends the current paragraph and places it at the given depth, or at the one its state gives.
// endCell passes a depth because the cell's mark, not the paragraph's state, says which table it
// belongs to.
auto RtfReader::endParagraph(std::optional<long> depth) -> void {
  // Pending text has to land in the paragraph before it is moved out, or it would open the next
  // one.
  settleSurrogate();
  flush();
  Story& flow = *state_.flow;
  Paragraph paragraph = std::move(flow.paragraph);
  flow.paragraph = {};
  ++flow.ended;
  // The style is worked out before the budget is asked, so a paragraph that is then dropped has
  // still been counted in its list.
  paragraph.style = paragraphStyle(flow, state_.paragraph);
  if (paragraph.style.background) keepReadable(paragraph, *paragraph.style.background);
  // place compares this with the paragraph before to settle contextual spacing, so it must be set
  // before the paragraph is placed.
  flow.placing = {state_.paragraph.styleId, state_.paragraph.contextualSpacing};
  alignDisplay(flow, paragraph);
  if (!budget_.piece() || !budget_.text(paragraph.style.listLabel.size())) return;
  const long at = depth.value_or(paragraphDepth());
  // A paragraph that starts a page, in the body's text: the break is
  // marked before it, as a forced one is.
  if (state_.paragraph.pageBreakBefore && at == 0 && !stories_.empty() && &flow == stories_.front().get() &&
      budget_.piece()) {
    place(flow, 0, Block{PageBreak{}});
  }
  if ((state_.paragraph.dropCap || state_.paragraph.dropCapLines > 0) && !paragraph.content.empty()) {
    // The letter waits for the paragraph it starts.
    settleDropCap(flow);
    // The depth is kept with the letter, because place joins it to a following paragraph at that
    // same depth. A drop cap without a line count takes one line.
    flow.dropCap = HeldDropCap{std::move(paragraph), std::max(1, state_.paragraph.dropCapLines), std::size_t(at)};
  } else {
    place(flow, at, Block{std::move(paragraph)}, state_.paragraph.frame.value_or(Frame{}));
  }
  // Boxes gathered while the paragraph was read follow it, at the same depth.
  placeBoxes(flow, at);
}

// Gives up waiting and places the held letter as a paragraph of its own, for when no paragraph
// follows that could take it.
auto RtfReader::settleDropCap(Story& flow) -> void {
  if (!flow.dropCap) return;
  HeldDropCap held = std::move(*flow.dropCap);
  // The letter is taken out of the story before place is called; place settles one that is still
  // held and would come back here.
  flow.dropCap.reset();
  place(flow, long(held.depth), Block{std::move(held.letter)});
}

auto RtfReader::placeBoxes(Story& flow, long depth) -> void {
  // The story's list is emptied first, so the boxes are handed on just once.
  for (auto& box : std::exchange(flow.boxes, {})) place(flow, depth, std::move(box));
}

// The way into the body or an open cell for blocks other than finished tables, which closeTables
// adds itself. The order matters: a waiting drop cap, then deeper tables, then page breaks, then
// spacing against the block before, and last the block.
auto RtfReader::place(Story& flow, long depth, Block block, const Frame& frame) -> void {
  if (flow.dropCap) {
    auto* paragraph = std::get_if<Paragraph>(&block.content);
    // The letter joins the next paragraph at its own depth. A break, a table or a paragraph
    // elsewhere lets it stand alone, ahead of that block.
    if (paragraph && flow.dropCap->depth == std::size_t(depth)) {
      placeDropCap(std::move(*flow.dropCap), *paragraph);
      flow.dropCap.reset();
    } else {
      settleDropCap(flow);
    }
  }
  // A table nested deeper ends here and becomes a block of its cell before this one is added,
  // which keeps the two in reading order.
  closeTables(flow, std::size_t(depth));
  // The body's page breaks, whichever way the file gives them (\page,
  // \pagebb, a section's new page): one where two meet, none before the
  // first text, as a word processor shows no blank page for them.
  const bool body = !stories_.empty() && &flow == stories_.front().get();
  // The call places a page break, which fails this same test, so it goes no deeper than once.
  if (body && sections_.startsPage() && !std::holds_alternative<PageBreak>(block.content)) {
    place(flow, 0, Block{PageBreak{}});
  }
  if (std::holds_alternative<PageBreak>(block.content) &&
      (flow.blocks.empty() || std::holds_alternative<PageBreak>(flow.blocks.back().content))) {
    return;
  }
  while (flow.tables.size() < std::size_t(depth)) flow.tables.emplace_back();
  // The tables up to this depth must be open by now and the deeper ones closed; that is what makes
  // the last builder the one for this depth.
  std::vector<Block>& into = depth == 0 ? flow.blocks : flow.tables.back().cell;
  if (auto* paragraph = std::get_if<Paragraph>(&block.content)) {
    // This needs the record of the paragraph before, so it runs ahead of the lines that overwrite
    // that record.
    contextualSpacing(flow, into, *paragraph);
    flow.lastPlaced = flow.placing;
    flow.lastPlaced.into = &into;
    // The index the paragraph is about to take; contextualSpacing uses it to tell whether
    // something has been added since.
    flow.lastPlaced.index = into.size();
    // Emptied so that a paragraph placed outside endParagraph does not inherit this one's style
    // and spacing.
    flow.placing = {};
  }
  // Runs after contextual spacing, so it works on the space that is left.
  shareSpacing(into, block);
  auto* paragraph = std::get_if<Paragraph>(&block.content);
  // Frames are handled in body-level text; at greater depths a paragraph goes into its cell as it
  // is.
  if (paragraph && depth == 0) {
    if (!flow.frames.place(into, std::move(*paragraph), frame, budget_)) return;
  } else {
    into.push_back(std::move(block));
  }
}

// Two paragraphs of one style, one after the other in one place: the space
// between them that asks to be contextual is none.
auto RtfReader::contextualSpacing(const Story& flow, std::vector<Block>& into, Paragraph& paragraph) const -> void {
  const Story::Spacing& last = flow.lastPlaced;
  const Story::Spacing& next = flow.placing;
  // Neighbours are in the same list of blocks with nothing between: if the last paragraph took
  // index 4, the list must now hold 5. A table in between makes it 6 and both spaces stay.
  if (last.into != &into || into.empty() || last.index + 1 != into.size() || last.style != next.style) return;
  if (!last.contextual && !next.contextual) return;
  auto* previous = std::get_if<Paragraph>(&into.back().content);
  if (!previous) return;
  // Each paragraph gives up its own space alone: if just the upper one asks, the lower one's space
  // before remains.
  if (last.contextual) previous->style.spaceAfter = 0;
  if (next.contextual) paragraph.style.spaceBefore = 0;
}

// Makes the gap between two paragraphs the larger of their spaces, not the sum, once \htmautsp has
// been read. After 10 points, a space before of 12 becomes 2 and one of 6 becomes 0.
auto RtfReader::shareSpacing(const std::vector<Block>& into, Block& block) const -> void {
  if (!sharesSpacing_ || into.empty()) return;
  const auto* previous = std::get_if<Paragraph>(&into.back().content);
  auto* paragraph = std::get_if<Paragraph>(&block.content);
  if (!previous || !paragraph) return;
  paragraph->style.spaceBefore = std::max(0.0, paragraph->style.spaceBefore - previous->style.spaceAfter);
}

auto RtfReader::endCell(long depth) -> void {
  Story& flow = *state_.flow;
  // A cell's end outside a table simply ends the paragraph.
  if (depth == 0) {
    endParagraph();
    return;
  }
  // Text still pending would make the paragraph look empty in the test below.
  flush();
  // A cell's last paragraph ends with it; empty, it still stands after a
  // table within the cell, a line of the cell's as word processors show it.
  const bool afterTable = flow.tables.size() > std::size_t(depth);
  if (!flow.paragraph.content.empty() || flow.hasLabel || afterTable) endParagraph(depth);
  // A letter still waiting belongs to this cell and must not join a paragraph of the next one.
  settleDropCap(flow);
  // Tables nested in the cell are closed into it before its blocks are moved out.
  closeTables(flow, std::size_t(depth));
  while (flow.tables.size() < std::size_t(depth)) flow.tables.emplace_back();
  TableBuilder& table = flow.tables[std::size_t(depth - 1)];
  // On refusal the cell's blocks stay in the builder and no cell is added.
  if (!budget_.tableCell()) return;
  TableCell cell;
  cell.blocks = std::move(table.cell);
  // A moved-from vector has no promised contents, so it is cleared before the next cell fills it.
  table.cell.clear();
  table.row.push_back(std::move(cell));
}

// Gathers the cells read at this depth into a row. Text after the last cell mark is kept as one
// more cell, either through endCell or from the blocks already in the builder.
auto RtfReader::endRow(long depth) -> void {
  Story& flow = *state_.flow;
  if (depth == 0) {
    if (!flow.paragraph.content.empty()) endParagraph();
    return;
  }
  flush();
  if (!flow.paragraph.content.empty()) endCell(depth);
  closeTables(flow, std::size_t(depth));
  // No cell was opened at this depth, so there is no row to end.
  if (flow.tables.size() < std::size_t(depth)) return;
  TableBuilder& table = flow.tables[std::size_t(depth - 1)];
  if (!table.cell.empty()) {
    // Text after the row's last cell: a cell of its own.
    if (!budget_.tableCell()) return;
    TableCell cell;
    cell.blocks = std::move(table.cell);
    table.cell.clear();
    table.row.push_back(std::move(cell));
  }
  if (table.row.empty()) return;
  if (state_.deleted) {
    // A row whose end a tracked change deleted is gone with its cells, as
    // the text reads with the change accepted.
    table.row.clear();
    return;
  }
  // The definition is taken as it stands at the row's end, so its words may come before or after
  // the cells' text. Depth 1 uses definition 0.
  table.rows.push_back(rawRow(std::move(table.row), std::size_t(depth - 1)));
  table.row.clear();
}

// Makes room for definitions on demand, so a row without one gets the defaults. Don't hold the
// reference while the list may grow.
auto RtfReader::rowDefinition(std::size_t index) -> const RowDefinition& {
  if (rowDefinitions_.size() <= index) rowDefinitions_.resize(index + 1);
  return rowDefinitions_[index];
}

// Joins cells with a copy of the definition at this index. The definition itself stays, so a
// following row that gives none has the same look; \trowd is what clears it.
auto RtfReader::rawRow(std::vector<TableCell> cells, std::size_t index) -> RawRow {
  const RowDefinition& definition = rowDefinition(index);
  RawRow row;
  row.definition.left = definition.left;
  row.definition.alignment = definition.alignment;
  row.definition.width = definition.width;
  row.definition.widthType = definition.widthType;
  row.definition.rightToLeft = definition.rightToLeft;
  row.definition.header = definition.header;
  row.definition.height = definition.height;
  row.definition.padding = definition.padding;
  row.definition.gap = definition.gap;
  // Takes no more definitions than there are cells: five for three cells gives three. Two for
  // three cells gives two, and the last cell goes without.
  row.definition.cells.assign(definition.cells.begin(),
                              definition.cells.begin() + long(std::min(definition.cells.size(), cells.size())));
  row.cells = std::move(cells);
  return row;
}

// Closes from the innermost table outwards until just the given depth is open, each becoming a
// block of the cell around it or of the story. It can stop early when the budget runs out.
auto RtfReader::closeTables(Story& flow, std::size_t depth) -> void {
  while (flow.tables.size() > depth && budget_.ok()) {
    TableBuilder builder = std::move(flow.tables.back());
    flow.tables.pop_back();
    // A table can end without its row or cell mark; what was gathered still becomes a last cell
    // and a last row.
    if (!builder.cell.empty() || !builder.row.empty()) {
      if (!builder.cell.empty()) {
        if (!budget_.tableCell()) return;
        TableCell cell;
        cell.blocks = std::move(builder.cell);
        builder.row.push_back(std::move(cell));
      }
      // The builder has already been popped, so the size is its own index: closing the second of
      // two tables uses definition 1.
      builder.rows.push_back(rawRow(std::move(builder.row), flow.tables.size()));
    }
    // A builder opened but left without rows leaves no empty table behind.
    if (builder.rows.empty()) continue;
    if (!budget_.piece()) return;
    Block table{buildTable(std::move(builder.rows))};
    if (flow.tables.empty()) {
      // The sections are told the index the table is about to take, so this has to come before the
      // push.
      if (&flow == stories_.front().get()) sections_.placedTable(flow.blocks.size());
      flow.blocks.push_back(std::move(table));
    } else {
      flow.tables.back().cell.push_back(std::move(table));
    }
  }
}

// Dashed lines match by their beginning, so \brdrdashsm is dashed too, and a word not known here
// gives a single line.
auto RtfReader::lineStyle(std::string_view word) -> LineStyle {
  return word == "brdrdb" || word == "brdrtriple" ? LineStyle::doubled
         : word == "brdrdot"                       ? LineStyle::dotted
         : word.substr(0, 8) == "brdrdash"         ? LineStyle::dashed
                                                   : LineStyle::single;
}

// The borders that the current side number stands for, in the order of the side words' table in
// paragraphWords. 5 is \box, which covers the four edges but not the line between paragraphs; -1
// gives none. The pointers are into the state passed in.
auto RtfReader::paragraphBorders(ParagraphState& paragraph) -> std::vector<Border*> {
  ParagraphBorders& b = paragraph.style.borders;
  switch (paragraph.borderSide) {
    case 0: return {&b.top};
    case 1: return {&b.bottom};
    case 2: return {&b.left};
    case 3: return {&b.right};
    case 4: return {&b.between};
    case 5: return {&b.top, &b.bottom, &b.left, &b.right};
    default: return {};
  }
}

// The row definition that table words now write to. Outside a nested table's properties that is
// the outermost row, whatever the paragraph's level; inside them it is the paragraph's level, at
// least 2, held to the depth limit. The index matches the one endRow reads.
auto RtfReader::definedRow() -> RowDefinition& {
  const std::size_t depth =
      std::size_t(std::clamp(state_.nestedProperties ? std::max(state_.paragraph.tableLevel, 2L) : 1L, 1L,
                             long(std::max<std::size_t>(limits_.tableDepth, 1))));
  if (rowDefinitions_.size() < depth) rowDefinitions_.resize(depth);
  return rowDefinitions_[depth - 1];
}

// Slots for the padding arrays. For a cell the words ending in t and l trade slots compared with a
// row's: \trpaddt goes to 0 but \clpadt to 2, and \clpadl to 0.
auto RtfReader::paddingSide(std::string_view word, bool cell) -> int {
  switch (word.back()) {
    case 't': return cell ? 2 : 0;
    case 'b': return 1;
    case 'l': return cell ? 0 : 2;
    default: return 3;
  }
}

// The words of paragraphs, tables and forms: cells and rows, the rows'
// and cells' definitions, the borders of paragraphs, cells and pages, the
// spacing between paragraphs, and a form field's kind, value and entries.
auto RtfReader::paragraphWords(WordTable::Builder& words) -> void {
  using W = WordHandlers;
  words.add({"nesttableprops", "formfield"}, &W::knownStarred, true);

  // ---- cells and rows
  words.add({"nesttableprops"}, &W::destination, [](RtfReader& r, const WordCall&) {
    // From here definedRow answers with the nested row's definition, not the outermost one.
    r.state_.nestedProperties = true;
    return true;
  });
  words.add({"cell", "nestcell", "row", "nestrow"}, &W::flow, [](RtfReader& r, const WordCall& w) {
    if (!r.inFlow()) return true;
    // Tables nested past the bound are read as paragraphs of the deepest one kept.
    const bool outer = w.word == "cell" || w.word == "row";
    // \cell and \row mean the outermost table even when the paragraph's level is deeper; the
    // nested words follow that level.
    const long level = outer ? 1 : std::max(r.state_.paragraph.tableLevel, 1L);
    if (level > long(r.limits_.tableDepth)) {
      r.flush();
      // The text is kept as a paragraph, but no cell or row is made from the mark.
      if (!r.state_.flow->paragraph.content.empty()) r.endParagraph(r.tableDepth(level));
    } else if (w.word == "cell" || w.word == "nestcell") {
      r.endCell(level);
    } else {
      r.endRow(level);
    }
    return true;
  });
  words.add({"htmautsp"}, &W::section, [](RtfReader& r, const WordCall&) {
    // From here shareSpacing acts on paragraphs as they are placed; those already placed keep
    // their spaces.
    r.sharesSpacing_ = true;
    return true;
  });

  // ---- a paragraph's borders: which side, then its line, width, colour
  // and space. Words after a cell's border word describe that cell's.
  // A row's or a cell's border words end the paragraph's.
  words.add({"trowd", "cellx", "trbrd", "clbrdrt", "clbrdrb", "clbrdrl", "clbrdrr"}, &W::paragraphBorder,
            [](RtfReader& r, const WordCall&) {
              r.state_.paragraph.borderSide = -1;
              // False leaves the word unused, so the table handlers below still get to act on it.
              return false;
            });
  words.addFamily("trbrd", 6, &W::paragraphBorder, [](RtfReader& r, const WordCall&) {
    r.state_.paragraph.borderSide = -1;
    return false;
  });
  words.addFamily("clbrdr", 6, &W::paragraphBorder, [](RtfReader& r, const WordCall&) {
    r.state_.paragraph.borderSide = -1;
    return false;
  });
  words.add({"brdrt", "brdrb", "brdrl", "brdrr", "brdrbtw", "box"}, &W::paragraphBorder,
            [](RtfReader& r, const WordCall& w) {
              static constexpr std::string_view kSides[] = {"brdrt", "brdrb", "brdrl", "brdrr", "brdrbtw", "box"};
              ParagraphState& paragraph = r.state_.paragraph;
              // Giving up the cell's side lets the border words that follow reach the paragraph,
              // as a named cell side comes first.
              r.definedRow().borderSide = -1;
              // \brdrl is at index 2, which is the number paragraphBorders reads as left, so the
              // two orders must stay the same.
              paragraph.borderSide = int(std::find(std::begin(kSides), std::end(kSides), w.word) - std::begin(kSides));
              // Naming a side starts its border afresh, so words from an earlier description do
              // not linger.
              for (Border* border : paragraphBorders(paragraph)) *border = {};
              return true;
            });
  // Each border of the paragraph's side or sides takes the word.
  static constexpr auto onParagraphBorders = [](RtfReader& r, auto&& apply) {
    ParagraphState& paragraph = r.state_.paragraph;
    // A cell's side still being described takes the word; false leaves it for the table handlers.
    if (r.definedRow().borderSide >= 0 || paragraph.borderSide < 0) return false;
    for (Border* border : paragraphBorders(paragraph)) apply(*border);
    return true;
  };
  words.add({"brdrnone", "brdrnil"}, &W::paragraphBorder, [](RtfReader& r, const WordCall&) {
    return onParagraphBorders(r, [](Border& border) { border = {}; });
  });
  // Any other border word names the line: a picture's pattern (\brdrart)
  // is drawn as a single line.
  static constexpr auto paragraphLine = [](RtfReader& r, const WordCall& w) {
    return onParagraphBorders(r, [&](Border& border) {
      // A line without a width gets half a point so that it shows. A width already given is kept,
      // and a later \brdrw replaces the half point.
      if (border.points == 0) border.points = 0.5;
      border.line = lineStyle(w.word);
    });
  };
  words.add({"brdrbar"}, &W::paragraphBorder, paragraphLine);
  words.addFamily("brdr", 5, &W::paragraphBorder, paragraphLine);
  words.add({"brdrw"}, &W::paragraphBorder, [](RtfReader& r, const WordCall& w) {
    return onParagraphBorders(r, [&](Border& border) {
      // Twips to points: 15 gives 0.75, and widths stop at 20 points.
      border.points = std::clamp(double(w.value()) / 20.0, 0.0, 20.0);
    });
  });
  words.add({"brdrcf"}, &W::paragraphBorder, [](RtfReader& r, const WordCall& w) {
    return onParagraphBorders(r, [&](Border& border) { border.color = r.colors_.at(w.value()); });
  });
  words.add({"brsp"}, &W::paragraphBorder, [](RtfReader& r, const WordCall& w) {
    return onParagraphBorders(r, [&](Border& border) {
      border.space = std::clamp(double(w.value()) / 20.0, 0.0, 31.0);
    });
  });

  // ---- a section's page borders: \pgbrdrt … \pgbrdrr name the side the
  // border words after them describe, \pgbrdropt whether their spaces are
  // from the paper's edge. Only the first section's are kept.
  words.add({"sectd"}, &W::pageBorder, [](RtfReader& r, const WordCall&) {
    // The section's page starts again: its borders too.
    if (!r.sectionEnded_) r.pageBorderSides_.clear();
    r.pageBorderSide_ = -1;
    // This handler drops just the page borders; false leaves \sectd to the other handlers, which
    // have their own part of it to do.
    return false;
  });
  words.add({"pgbrdrt", "pgbrdrb", "pgbrdrl", "pgbrdrr"}, &W::pageBorder, [](RtfReader& r, const WordCall& w) {
    static constexpr std::string_view kSides[] = {"pgbrdrt", "pgbrdrb", "pgbrdrl", "pgbrdrr"};
    // The position is cast to PageBorderSides::Side, so this table must follow that type's order.
    const auto side = std::size_t(std::find(std::begin(kSides), std::end(kSides), w.word) - std::begin(kSides));
    r.pageBorderSide_ = int(side);
    // The border words after it are the page's, not a paragraph's.
    r.state_.paragraph.borderSide = -1;
    if (!r.sectionEnded_) r.pageBorderSides_.set(PageBorderSides::Side(side), {});
    return true;
  });
  words.add({"pgbrdropt"}, &W::pageBorder, [](RtfReader& r, const WordCall& w) {
    // Just the bit worth 32 is read: 40 measures from the paper's edge and 8 does not.
    if (!r.sectionEnded_) r.pageBorderSides_.measureFromEdge((w.value() & 32) != 0);
    return true;
  });
  // The border of the side named takes the word. A paragraph's side word
  // (\brdrt … \brdrbar) ends the page's border, as any other word does.
  static constexpr auto onPageBorder = [](RtfReader& r, auto&& apply) {
    if (r.pageBorderSide_ < 0) return false;
    // After the first section the word is still taken, though nothing is stored; otherwise a later
    // section's page border words would go on to a paragraph or a cell.
    if (!r.sectionEnded_) apply(r.pageBorderSides_.side(PageBorderSides::Side(r.pageBorderSide_)));
    return true;
  };
  words.add({"brdrnone", "brdrnil"}, &W::pageBorder, [](RtfReader& r, const WordCall&) {
    return onPageBorder(r, [](Border& border) { border = {}; });
  });
  words.addFamily("brdr", 5, &W::pageBorder, [](RtfReader& r, const WordCall& w) {
    return onPageBorder(r, [&](Border& border) {
      if (border.points == 0) border.points = 0.5;
      border.line = lineStyle(w.word);
    });
  });
  words.add({"brdrw"}, &W::pageBorder, [](RtfReader& r, const WordCall& w) {
    return onPageBorder(r, [&](Border& border) {
      border.points = std::clamp(double(w.value()) / 20.0, 0.0, kMaxPageBorderPoints);
    });
  });
  words.add({"brdrcf"}, &W::pageBorder, [](RtfReader& r, const WordCall& w) {
    return onPageBorder(r, [&](Border& border) { border.color = r.colors_.at(w.value()); });
  });
  words.add({"brsp"}, &W::pageBorder, [](RtfReader& r, const WordCall& w) {
    return onPageBorder(r, [&](Border& border) {
      border.space = std::clamp(double(w.value()) / 20.0, 0.0, kMaxPageBorderSpace);
    });
  });

  // ---- a row's definition
  words.add({"trowd"}, &W::table, [](RtfReader& r, const WordCall&) {
    // Clears the whole definition, the cell being described and its border side included. Without
    // this word a row keeps the values of the one before.
    r.definedRow() = {};
    return true;
  });
  words.add({"trleft"}, &W::table, [](RtfReader& r, const WordCall& w) {
    // Negative values are kept, since a row may begin left of the margin.
    r.definedRow().left = std::clamp(w.value(), -31680L * 10, 31680L * 10);
    return true;
  });
  words.add({"trql", "trqc", "trqr"}, &W::table, [](RtfReader& r, const WordCall& w) {
    r.definedRow().alignment = w.word == "trqc"   ? Alignment::center
                               : w.word == "trqr" ? Alignment::right
                                                  : Alignment::left;
    return true;
  });
  words.add({"trwWidth", "trftsWidth"}, &W::table, [](RtfReader& r, const WordCall& w) {
    RowDefinition& row = r.definedRow();
    (w.word == "trwWidth" ? row.width : row.widthType) = std::clamp(w.value(), 0L, 31680L * 10);
    return true;
  });
  words.add({"trgaph"}, &W::table, [](RtfReader& r, const WordCall& w) {
    r.definedRow().gap = std::clamp(w.value(), 0L, 31680L);
    return true;
  });
  words.add({"trpaddt", "trpaddb", "trpaddl", "trpaddr"}, &W::table, [](RtfReader& r, const WordCall& w) {
    r.definedRow().padding.side[paddingSide(w.word, false)] = std::clamp(w.value(), 0L, 31680L);
    return true;
  });
  words.add({"trpaddft", "trpaddfb", "trpaddfl", "trpaddfr"}, &W::table, [](RtfReader& r, const WordCall& w) {
    // A unit of 0 says that the padding value for this side is not to be used. It is stored apart
    // from the value, so the two words may come in either order.
    r.definedRow().padding.ignored[paddingSide(w.word, false)] = w.value() == 0;
    return true;
  });
  words.add({"trhdr"}, &W::table, [](RtfReader& r, const WordCall&) {
    r.definedRow().header = true;
    return true;
  });
  words.add({"trrh"}, &W::table, [](RtfReader& r, const WordCall& w) {
    // The sign is kept because RTF uses it: below zero is an exact height, above zero the least
    // one.
    r.definedRow().height = std::clamp(w.value(), -31680L, 31680L);
    return true;
  });
  words.add({"rtlrow", "ltrrow"}, &W::table, [](RtfReader& r, const WordCall& w) {
    r.definedRow().rightToLeft = w.word == "rtlrow";
    return true;
  });
  words.addFamily("trbrd", 6, &W::table, [](RtfReader& r, const WordCall&) {
    // With no cell side named, the border words that follow are taken without effect, so a row's
    // borders do not end up on a cell.
    r.definedRow().borderSide = -1;
    return true;
  });

  // ---- its cells' definitions
  words.add({"clpadt", "clpadb", "clpadl", "clpadr"}, &W::table, [](RtfReader& r, const WordCall& w) {
    r.definedRow().next.padding.side[paddingSide(w.word, true)] = std::clamp(w.value(), 0L, 31680L);
    return true;
  });
  words.add({"clpadft", "clpadfb", "clpadfl", "clpadfr"}, &W::table, [](RtfReader& r, const WordCall& w) {
    r.definedRow().next.padding.ignored[paddingSide(w.word, true)] = w.value() == 0;
    return true;
  });
  // Ends one cell's definition: the cell words before it have been filling row.next, which is now
  // shaded, stored and emptied for the next cell.
  words.add({"cellx"}, &W::table, [](RtfReader& r, const WordCall& w) {
    RowDefinition& row = r.definedRow();
    CellDefinition& cell = row.next;
    cell.right = std::clamp(w.value(), -31680L * 10, 31680L * 10);
    cell.hasRight = true;
    // Shading comes whole from the cell or whole from the row. A cell that gives only a share does
    // not borrow the row's colours.
    const bool own = cell.fill || cell.pattern || cell.share;
    cell.shading = patternShading(own ? cell.fill : row.fill, own ? cell.pattern : row.pattern,
                                  double(own ? cell.share.value_or(0) : row.share.value_or(0)) / 10000);
    // Definitions past the limit are dropped, yet row.next is still emptied below so that nothing
    // leaks into the next cell.
    if (row.cells.size() < kMaxCellDefinitions) row.cells.push_back(cell);
    row.next = {};
    row.borderSide = -1;
    return true;
  });
  words.add({"clmgf"}, &W::table, [](RtfReader& r, const WordCall&) {
    r.definedRow().next.mergeFirst = true;
    return true;
  });
  words.add({"clmrg"}, &W::table, [](RtfReader& r, const WordCall&) {
    r.definedRow().next.merged = true;
    return true;
  });
  words.add({"clvmgf"}, &W::table, [](RtfReader& r, const WordCall&) {
    r.definedRow().next.verticalFirst = true;
    return true;
  });
  words.add({"clvmrg"}, &W::table, [](RtfReader& r, const WordCall&) {
    r.definedRow().next.verticalMerged = true;
    return true;
  });
  words.add({"clvertalt", "clvertalc", "clvertalb"}, &W::table, [](RtfReader& r, const WordCall& w) {
    r.definedRow().next.alignment = w.word == "clvertalc"   ? CellAlignment::center
                                    : w.word == "clvertalb" ? CellAlignment::bottom
                                                            : CellAlignment::top;
    return true;
  });
  words.add({"cltxbtlr", "cltxtbrl", "cltxtbrlv", "cltxlrtb", "cltxlrtbv", "cltxtblr"}, &W::table,
            [](RtfReader& r, const WordCall& w) {
              r.definedRow().next.flow = w.word == "cltxbtlr"                          ? TextFlow::upwards
                                         : w.word == "cltxtbrl" || w.word == "cltxtbrlv" ? TextFlow::downwards
                                                                                         : TextFlow::across;
              return true;
            });
  words.add({"clcbpat", "clcfpat", "trcbpat", "trcfpat"}, &W::table, [](RtfReader& r, const WordCall& w) {
    // Colour 0 is "auto": the page's white under, black over.
    RowDefinition& row = r.definedRow();
    CellDefinition& cell = row.next;
    const long value = w.value();
    // Cell words begin with c and row words with t; past the first two letters they are the same.
    const bool ofCell = w.word[0] == 'c';
    auto& fill = ofCell ? cell.fill : row.fill;
    auto& pattern = ofCell ? cell.pattern : row.pattern;
    (w.word.substr(2) == "cbpat" ? fill : pattern) = value > 0 ? r.colors_.at(value) : std::nullopt;
    // A colour given as none still says the cell's shading is its own.
    if (value <= 0 && !(ofCell ? cell.share : row.share)) (ofCell ? cell.share : row.share) = 0;
    return true;
  });
  words.add({"clshdng", "trshdng"}, &W::table, [](RtfReader& r, const WordCall& w) {
    RowDefinition& row = r.definedRow();
    (w.word[0] == 'c' ? row.next.share : row.share) = std::clamp(w.value(), 0L, 10000L);
    return true;
  });
  words.add({"clbrdrt", "clbrdrb", "clbrdrl", "clbrdrr"}, &W::table, [](RtfReader& r, const WordCall& w) {
    // These numbers are the ones onCellBorder turns back into sides, and \cellx sets them back to
    // none.
    r.definedRow().borderSide = w.word == "clbrdrt" ? 0 : w.word == "clbrdrb" ? 1 : w.word == "clbrdrl" ? 2 : 3;
    return true;
  });
  // The border of the cell's side named takes the word, if a side is named.
  static constexpr auto onCellBorder = [](RtfReader& r, auto&& apply) {
    RowDefinition& row = r.definedRow();
    CellDefinition& cell = row.next;
    Border* side = row.borderSide == 0   ? &cell.top
                   : row.borderSide == 1 ? &cell.bottom
                   : row.borderSide == 2 ? &cell.left
                   : row.borderSide == 3 ? &cell.right_
                                         : nullptr;
    // The word counts as taken even when no side is named, unlike with the paragraph's and page's
    // borders, which pass it on.
    if (side) apply(*side);
    return true;
  };
  words.add({"brdrnone", "brdrnil"}, &W::table, [](RtfReader& r, const WordCall&) {
    return onCellBorder(r, [](Border& border) { border = {}; });
  });
  static constexpr auto cellLine = [](RtfReader& r, const WordCall& w) {
    return onCellBorder(r, [&](Border& border) {
      // As with a paragraph's border, a line without a width gets half a point, and a width given
      // earlier stays.
      if (border.points == 0) border.points = 0.5;
      border.line = lineStyle(w.word);
    });
  };
  words.add({"brdrbar"}, &W::table, cellLine);
  words.addFamily("brdr", 5, &W::table, cellLine);
  words.add({"brdrw"}, &W::table, [](RtfReader& r, const WordCall& w) {
    return onCellBorder(r, [&](Border& border) { border.points = std::clamp(double(w.value()) / 20.0, 0.0, 20.0); });
  });
  words.add({"brdrcf"}, &W::table, [](RtfReader& r, const WordCall& w) {
    return onCellBorder(r, [&](Border& border) { border.color = r.colors_.at(w.value()); });
  });

  // ---- form fields
  words.add({"formfield"}, &W::destination, [](RtfReader& r, const WordCall&) {
    // Only a field's instruction holds its form's values; they never show.
    r.flush();
    // Outside a field's instruction there is no field to hold the values, so the whole group is
    // skipped.
    if (r.state_.field >= 0 && r.state_.destination == Destination::fieldInstruction) {
      r.state_.formField = true;
    } else {
      r.state_.destination = Destination::skip;
    }
    return true;
  });
  words.add({"ffl"}, &W::form, [](RtfReader& r, const WordCall&) {
    // A drop-down's entry: its text, up to the group's end.
    Field& field = r.fields_[std::size_t(r.state_.field)];
    if (!r.state_.formField || field.choices.size() >= kMaxChoices) return true;
    // Pending text belongs to what came before, so it is flushed before the new entry is added.
    r.flush();
    field.choices.emplace_back();
    r.state_.formChoice = true;
    r.state_.starred = false;
    r.state_.destination = Destination::fieldInstruction;
    return true;
  });
  words.add({"fftype", "ffres", "ffdefres"}, &W::form, [](RtfReader& r, const WordCall& w) {
    // Without a number the word says nothing, and the field keeps what it had.
    if (!w.parameter) return true;
    Field& field = r.fields_[std::size_t(r.state_.field)];
    (w.word == "fftype" ? field.formType : w.word == "ffres" ? field.formValue : field.formDefault) = *w.parameter;
    return true;
  });
}

// Ends the text before the break so that the break follows it. Inside a table the paragraph still
// ends, but no break is placed.
auto RtfReader::pageBreak() -> void {
  Story& flow = *state_.flow;
  flush();
  if (!flow.paragraph.content.empty()) endParagraph();
  if (paragraphDepth() > 0) return;
  if (!budget_.piece()) return;
  place(flow, 0, Block{PageBreak{}});
}

auto RtfReader::placeholder(Story& flow, std::string kind) -> void {
  // Text read before the placeholder must be in the paragraph first, so that the two keep their
  // order.
  flush();
  if (state_.deleted || !budget_.piece()) return;
  flow.paragraph.content.emplace_back(Placeholder{std::move(kind)});
}

// Closes a story that may end without a paragraph mark, and takes the paragraph state to use as an
// argument. The blocks are moved out, so call it once for a story.
auto RtfReader::finishStory(Story& flow, const ParagraphState& state) -> std::vector<Block> {
  // Mirrors endParagraph, except that a drop cap is not held back here, as no paragraph will
  // follow to take it. A label on its own is enough to make a paragraph.
  if (!flow.paragraph.content.empty() || flow.hasLabel) {
    Paragraph paragraph = std::move(flow.paragraph);
    flow.paragraph = {};
    paragraph.style = paragraphStyle(flow, state);
    if (paragraph.style.background) keepReadable(paragraph, *paragraph.style.background);
    alignDisplay(flow, paragraph);
    if (budget_.piece() && budget_.text(paragraph.style.listLabel.size())) {
      place(flow, paragraphDepth(state), Block{std::move(paragraph)}, state.frame.value_or(Frame{}));
    }
  }
  placeBoxes(flow, paragraphDepth(state));
  // The boxes and the letter may still belong in an open cell, so both are placed before the
  // tables are closed.
  settleDropCap(flow);
  closeTables(flow, 0);
  return std::move(flow.blocks);
}

}  // namespace orvik::richtext::rtf
