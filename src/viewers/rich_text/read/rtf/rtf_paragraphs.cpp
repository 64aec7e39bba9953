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

auto RtfReader::formFieldWord(std::string_view word, std::optional<long> parameter) -> void {
  if (state_.field < 0) return;
  Field& field = fields_[std::size_t(state_.field)];
  if (word == "ffl" && state_.formField) {
    // A drop-down's entry: its text, up to the group's end.
    if (field.choices.size() >= kMaxChoices) return;
    flush();
    field.choices.emplace_back();
    state_.formChoice = true;
    state_.starred = false;
    state_.destination = Destination::fieldInstruction;
    return;
  }
  if (!parameter) return;
  if (word == "fftype") field.formType = *parameter;
  if (word == "ffres") field.formValue = *parameter;
  if (word == "ffdefres") field.formDefault = *parameter;
}

auto RtfReader::formKindFromInstruction(Field& field) -> void {
  if (field.formType >= 0) return;
  const std::string_view instruction = field.instruction;
  const std::size_t start = instruction.find_first_not_of(" \t");
  if (start == std::string_view::npos) return;
  const std::string_view name = instruction.substr(start, instruction.find_first_of(" \t", start) - start);
  if (name == "FORMCHECKBOX") field.formType = 1;
  if (name == "FORMDROPDOWN") field.formType = 2;
}

auto RtfReader::fieldRuby(Field& field) -> bool {
  if (field.rubyShown) return true;
  if (field.formType >= 0) return false;
  const auto ruby = rubyOfEquation(field.instruction);
  if (!ruby) return false;
  field.rubyShown = true;
  if (!inFlow() || hides()) return true;
  const RunStyle base = runStyle();
  if (appendText(state_.flow->paragraph, cleanText(makeValidUtf8(ruby->base)), base, budget_) && !ruby->reading.empty()) {
    (void)appendText(state_.flow->paragraph, cleanText(makeValidUtf8(ruby->reading)), rubyReadingStyle(base), budget_);
  }
  return true;
}

auto RtfReader::dropDownChoice(Field& field) -> void {
  if (field.formType != 2 || field.choiceShown) return;
  field.choiceShown = true;
  if (!inFlow() || hides()) return;
  const long index = field.formValue >= 0 && std::size_t(field.formValue) < field.choices.size() ? field.formValue
                                                                                                 : field.formDefault;
  if (index < 0 || std::size_t(index) >= field.choices.size()) return;
  (void)appendText(state_.flow->paragraph, field.choices[std::size_t(index)], runStyle(), budget_);
}

auto RtfReader::checkBox(Field& field) -> void {
  if (field.formType != 1 || field.boxShown) return;
  field.boxShown = true;
  if (!inFlow() || hides()) return;
  const bool ticked = field.formValue == 0 || field.formValue == 1 ? field.formValue == 1 : field.formDefault == 1;
  (void)appendText(state_.flow->paragraph, ticked ? "\u2612" : "\u2610", runStyle(), budget_);
}

auto RtfReader::paragraphStyle(Story& flow, const ParagraphState& state) -> ParagraphStyle {
  ParagraphStyle style = state.style;
  if (!state.heading) style.outlineLevel = -1;
  style.background = patternShading(state.shadingFill, state.shadingPattern, double(state.shadingShare) / 10000);
  const bool rtl = style.rightToLeft;
  style.leftIndent = state.start.value_or(rtl ? state.right : state.left);
  style.rightIndent = state.end.value_or(rtl ? state.left : state.right);
  if (rtl && !state.aligned) {
    style.alignment = Alignment::left;
  } else if (rtl && style.alignment == Alignment::left) {
    style.alignment = Alignment::right;
  } else if (rtl && style.alignment == Alignment::right) {
    style.alignment = Alignment::left;
  }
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
  if (numbering.kind != ParagraphNumbering::Kind::none && numbering.indent > 0) {
    const bool labelled = numbering.kind != ParagraphNumbering::Kind::within;
    if (!state.indentGiven) style.leftIndent = numbering.indent;
    if (!state.firstLineGiven && labelled) style.firstLineIndent = -numbering.indent;
  }
  // The label the file gives wins; the list counts the item either way.
  std::string counted = state.list > 0 ? listLabel(state.list, int(state.listLevel)) : flow.numbers.next(numbering);
  if (flow.hasLabel) {
    style.listLabel = std::move(flow.label);
    style.listLevel = int(state.listLevel);
  } else if (state.list > 0 || !counted.empty()) {
    style.listLabel = std::move(counted);
    style.listLevel = int(state.listLevel);
  }
  if (!style.listLabel.empty() && state.list > 0) {
    if (const ListLevel* defined = listLevel(state.list, int(state.listLevel))) {
      style.labelGap = defined->gap;
      style.labelAtEnd = defined->atEnd;
    }
  }
  flow.label.clear();
  flow.hasLabel = false;
  return style;
}

auto RtfReader::listLevel(long override, int level) const -> const ListLevel* {
  const ListDefinition* list = lists_.drawnBy(override).second;
  if (!list) return nullptr;
  const auto& levels = list->levels;
  return &levels[std::size_t(std::clamp(level, 0, int(levels.size()) - 1))];
}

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
    if (const auto start = own->starts.find(l); start != own->starts.end()) {
      counted.start = int(start->second);
      counted.restarts = true;
    }
    return counted;
  });
  if (!shown) return {};
  const ListLevel& definition = levels[std::size_t(level)];
  if (definition.text.empty()) return {};
  const std::string label = buildListLabel(labelPieces(definition, levels.size()), *shown, [&](int l) {
    return std::optional<LevelNumbering>({int(levels[std::size_t(l)].start), levels[std::size_t(l)].format});
  }, budget_.work().labelNumbers);
  return cleanText(trimmedLabel(label));
}

auto RtfReader::labelPieces(const ListLevel& definition, std::size_t levels) -> const std::vector<LabelPiece>& {
  const Font* font = fontOf(definition.font);
  const int codepage = font && font->codepage ? font->codepage : codepage_;
  auto [found, made] = labelPieces_.try_emplace(
      std::make_tuple(&definition, codepage, font && font->symbol, font && font->wingdings));
  if (!made) return found->second;
  std::vector<LabelPiece>& pieces = found->second;
  const auto literal = [&]() -> std::string& {
    if (pieces.empty() || pieces.back().level >= 0) pieces.emplace_back();
    return pieces.back().text;
  };
  const std::size_t length = std::min<std::size_t>(definition.text[0] & 0xff, definition.text.size() - 1);
  for (std::size_t i = 1; i <= length; ++i) {
    const std::uint32_t item = definition.text[i];
    if (item < 9) {
      pieces.push_back({{}, int(std::min<std::size_t>(item, levels - 1))});
    } else if (item & 0x1000000) {
      const gunichar c = item & 0xffff;
      if (c >= 0xF020 && c <= 0xF0FF) {
        appendCodePoint(literal(), symbolCharacter(font && font->wingdings, static_cast<unsigned char>(c & 0xff)));
      } else if (c < 0xD800 || c > 0xDFFF) {
        appendCodePoint(literal(), c);
      }
    } else if (font && font->symbol) {
      appendCodePoint(literal(), symbolCharacter(font->wingdings, static_cast<unsigned char>(item)));
    } else {
      std::string byte(1, char(item));
      literal() += converters_.decode(byte, codepage, true);
    }
  }
  return pieces;
}

auto RtfReader::paragraphDepth(const ParagraphState& state) const -> long {
  if (state.inTable) return tableDepth(std::max(state.tableLevel, 1L));
  return tableDepth(state.tableLevel);
}

auto RtfReader::endParagraph(std::optional<long> depth) -> void {
  settleSurrogate();
  flush();
  Story& flow = *state_.flow;
  Paragraph paragraph = std::move(flow.paragraph);
  flow.paragraph = {};
  ++flow.ended;
  paragraph.style = paragraphStyle(flow, state_.paragraph);
  if (paragraph.style.background) keepReadable(paragraph, *paragraph.style.background);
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
    flow.dropCap = HeldDropCap{std::move(paragraph), std::max(1, state_.paragraph.dropCapLines), std::size_t(at)};
  } else {
    place(flow, at, Block{std::move(paragraph)}, state_.paragraph.frame.value_or(Frame{}));
  }
  placeBoxes(flow, at);
}

auto RtfReader::settleDropCap(Story& flow) -> void {
  if (!flow.dropCap) return;
  HeldDropCap held = std::move(*flow.dropCap);
  flow.dropCap.reset();
  place(flow, long(held.depth), Block{std::move(held.letter)});
}

auto RtfReader::placeBoxes(Story& flow, long depth) -> void {
  for (auto& box : std::exchange(flow.boxes, {})) place(flow, depth, std::move(box));
}

auto RtfReader::place(Story& flow, long depth, Block block, const Frame& frame) -> void {
  if (flow.dropCap) {
    auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (paragraph && flow.dropCap->depth == std::size_t(depth)) {
      placeDropCap(std::move(*flow.dropCap), *paragraph);
      flow.dropCap.reset();
    } else {
      settleDropCap(flow);
    }
  }
  closeTables(flow, std::size_t(depth));
  // The body's page breaks, whichever way the file gives them (\page,
  // \pagebb, a section's new page): one where two meet, none before the
  // first text, as a word processor shows no blank page for them.
  const bool body = !stories_.empty() && &flow == stories_.front().get();
  if (body && sections_.startsPage() && !std::holds_alternative<PageBreak>(block.content)) {
    place(flow, 0, Block{PageBreak{}});
  }
  if (std::holds_alternative<PageBreak>(block.content) &&
      (flow.blocks.empty() || std::holds_alternative<PageBreak>(flow.blocks.back().content))) {
    return;
  }
  while (flow.tables.size() < std::size_t(depth)) flow.tables.emplace_back();
  std::vector<Block>& into = depth == 0 ? flow.blocks : flow.tables.back().cell;
  if (auto* paragraph = std::get_if<Paragraph>(&block.content)) {
    contextualSpacing(flow, into, *paragraph);
    flow.lastPlaced = flow.placing;
    flow.lastPlaced.into = &into;
    flow.lastPlaced.index = into.size();
    flow.placing = {};
  }
  shareSpacing(into, block);
  auto* paragraph = std::get_if<Paragraph>(&block.content);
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
  if (last.into != &into || into.empty() || last.index + 1 != into.size() || last.style != next.style) return;
  if (!last.contextual && !next.contextual) return;
  auto* previous = std::get_if<Paragraph>(&into.back().content);
  if (!previous) return;
  if (last.contextual) previous->style.spaceAfter = 0;
  if (next.contextual) paragraph.style.spaceBefore = 0;
}

auto RtfReader::shareSpacing(const std::vector<Block>& into, Block& block) const -> void {
  if (!sharesSpacing_ || into.empty()) return;
  const auto* previous = std::get_if<Paragraph>(&into.back().content);
  auto* paragraph = std::get_if<Paragraph>(&block.content);
  if (!previous || !paragraph) return;
  paragraph->style.spaceBefore = std::max(0.0, paragraph->style.spaceBefore - previous->style.spaceAfter);
}

auto RtfReader::endCell(long depth) -> void {
  Story& flow = *state_.flow;
  if (depth == 0) {
    endParagraph();
    return;
  }
  flush();
  // A cell's last paragraph ends with it; empty, it still stands after a
  // table within the cell, a line of the cell's as word processors show it.
  const bool afterTable = flow.tables.size() > std::size_t(depth);
  if (!flow.paragraph.content.empty() || flow.hasLabel || afterTable) endParagraph(depth);
  settleDropCap(flow);
  closeTables(flow, std::size_t(depth));
  while (flow.tables.size() < std::size_t(depth)) flow.tables.emplace_back();
  TableBuilder& table = flow.tables[std::size_t(depth - 1)];
  if (!budget_.tableCell()) return;
  TableCell cell;
  cell.blocks = std::move(table.cell);
  table.cell.clear();
  table.row.push_back(std::move(cell));
}

auto RtfReader::endRow(long depth) -> void {
  Story& flow = *state_.flow;
  if (depth == 0) {
    if (!flow.paragraph.content.empty()) endParagraph();
    return;
  }
  flush();
  if (!flow.paragraph.content.empty()) endCell(depth);
  closeTables(flow, std::size_t(depth));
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
  table.rows.push_back(rawRow(std::move(table.row), std::size_t(depth - 1)));
  table.row.clear();
}

auto RtfReader::rowDefinition(std::size_t index) -> const RowDefinition& {
  if (rowDefinitions_.size() <= index) rowDefinitions_.resize(index + 1);
  return rowDefinitions_[index];
}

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
  row.definition.cells.assign(definition.cells.begin(),
                              definition.cells.begin() + long(std::min(definition.cells.size(), cells.size())));
  row.cells = std::move(cells);
  return row;
}

auto RtfReader::closeTables(Story& flow, std::size_t depth) -> void {
  while (flow.tables.size() > depth && budget_.ok()) {
    TableBuilder builder = std::move(flow.tables.back());
    flow.tables.pop_back();
    if (!builder.cell.empty() || !builder.row.empty()) {
      if (!builder.cell.empty()) {
        if (!budget_.tableCell()) return;
        TableCell cell;
        cell.blocks = std::move(builder.cell);
        builder.row.push_back(std::move(cell));
      }
      builder.rows.push_back(rawRow(std::move(builder.row), flow.tables.size()));
    }
    if (builder.rows.empty()) continue;
    if (!budget_.piece()) return;
    Block table{buildTable(std::move(builder.rows))};
    if (flow.tables.empty()) {
      if (&flow == stories_.front().get()) sections_.placedTable(flow.blocks.size());
      flow.blocks.push_back(std::move(table));
    } else {
      flow.tables.back().cell.push_back(std::move(table));
    }
  }
}

auto RtfReader::lineStyle(std::string_view word) -> LineStyle {
  return word == "brdrdb" || word == "brdrtriple" ? LineStyle::doubled
         : word == "brdrdot"                       ? LineStyle::dotted
         : word.substr(0, 8) == "brdrdash"         ? LineStyle::dashed
                                                   : LineStyle::single;
}

auto RtfReader::paragraphBorderWord(std::string_view word, long value, RowDefinition& row) -> bool {
  ParagraphState& paragraph = state_.paragraph;
  // A row's or a cell's border words end the paragraph's.
  if (word == "trowd" || word == "cellx" || word.substr(0, 5) == "trbrd" || word.substr(0, 6) == "clbrdr") {
    paragraph.borderSide = -1;
    return false;
  }
  static constexpr std::string_view kSides[] = {"brdrt", "brdrb", "brdrl", "brdrr", "brdrbtw", "box"};
  for (std::size_t side = 0; side < std::size(kSides); ++side) {
    if (word != kSides[side]) continue;
    row.borderSide = -1;
    paragraph.borderSide = int(side);
    for (Border* border : paragraphBorders(paragraph)) *border = {};
    return true;
  }
  if (row.borderSide >= 0 || paragraph.borderSide < 0) return false;
  const bool isLine = word.size() > 4 && word.substr(0, 4) == "brdr" && word != "brdrw" && word != "brdrcf";
  if (!isLine && word != "brdrw" && word != "brdrcf" && word != "brsp") return false;
  for (Border* border : paragraphBorders(paragraph)) {
    if (word == "brdrnone" || word == "brdrnil") {
      *border = {};
    } else if (isLine) {
      if (border->points == 0) border->points = 0.5;
      border->line = lineStyle(word);
    } else if (word == "brdrw") {
      border->points = std::clamp(double(value) / 20.0, 0.0, 20.0);
    } else if (word == "brdrcf") {
      border->color = colors_.at(value);
    } else {
      border->space = std::clamp(double(value) / 20.0, 0.0, 31.0);
    }
  }
  return true;
}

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

auto RtfReader::pageBorderWord(std::string_view word, std::optional<long> parameter) -> bool {
  const long value = parameter.value_or(0);
  if (word == "sectd") {
    // The section's page starts again: its borders too.
    if (!sectionEnded_) pageBorderSides_.clear();
    pageBorderSide_ = -1;
    return false;
  }
  static constexpr std::string_view kSides[] = {"pgbrdrt", "pgbrdrb", "pgbrdrl", "pgbrdrr"};
  for (std::size_t side = 0; side < std::size(kSides); ++side) {
    if (word != kSides[side]) continue;
    pageBorderSide_ = int(side);
    // The \brdr words after it are the page's, not a paragraph's.
    state_.paragraph.borderSide = -1;
    if (!sectionEnded_) pageBorderSides_.set(PageBorderSides::Side(side), {});
    return true;
  }
  if (word == "pgbrdropt") {
    if (!sectionEnded_) pageBorderSides_.measureFromEdge((value & 32) != 0);
    return true;
  }
  if (pageBorderSide_ < 0) return false;
  // A paragraph's side word ends the page's border as any other word does.
  const bool paragraphSide = word == "brdrt" || word == "brdrb" || word == "brdrl" || word == "brdrr" ||
                             word == "brdrbtw" || word == "brdrbar";
  const bool isLine =
      !paragraphSide && word.size() > 4 && word.substr(0, 4) == "brdr" && word != "brdrw" && word != "brdrcf";
  if (!isLine && word != "brdrw" && word != "brdrcf" && word != "brsp") {
    pageBorderSide_ = -1;
    return false;
  }
  if (sectionEnded_) return true;
  Border& border = pageBorderSides_.side(PageBorderSides::Side(pageBorderSide_));
  if (word == "brdrnone" || word == "brdrnil") {
    border = {};
  } else if (isLine) {
    // A picture's pattern (\brdrart) is drawn as a single line.
    if (border.points == 0) border.points = 0.5;
    border.line = lineStyle(word);
  } else if (word == "brdrw") {
    border.points = std::clamp(double(value) / 20.0, 0.0, kMaxPageBorderPoints);
  } else if (word == "brdrcf") {
    border.color = colors_.at(value);
  } else {
    border.space = std::clamp(double(value) / 20.0, 0.0, kMaxPageBorderSpace);
  }
  return true;
}

auto RtfReader::paddingSide(std::string_view word, std::string_view stem, bool cell) -> int {
  if (word.size() != stem.size() + 1 || word.substr(0, stem.size()) != stem) return -1;
  switch (word.back()) {
    case 't': return cell ? 2 : 0;
    case 'b': return 1;
    case 'l': return cell ? 0 : 2;
    case 'r': return 3;
    default: return -1;
  }
}

auto RtfReader::tableWord(std::string_view word, std::optional<long> parameter) -> bool {
  const long value = parameter.value_or(0);
  const std::size_t depth =
      std::size_t(std::clamp(state_.nestedProperties ? std::max(state_.paragraph.tableLevel, 2L) : 1L, 1L,
                             long(std::max<std::size_t>(limits_.tableDepth, 1))));
  if (rowDefinitions_.size() < depth) rowDefinitions_.resize(depth);
  RowDefinition& row = rowDefinitions_[depth - 1];
  CellDefinition& cell = row.next;
  if (paragraphBorderWord(word, value, row)) return true;
  auto side = [&]() -> Border* {
    switch (row.borderSide) {
      case 0: return &cell.top;
      case 1: return &cell.bottom;
      case 2: return &cell.left;
      case 3: return &cell.right_;
      default: return nullptr;
    }
  };
  if (word == "trowd") {
    row = {};
  } else if (word == "trleft") {
    row.left = std::clamp(value, -31680L * 10, 31680L * 10);
  } else if (word == "trql" || word == "trqc" || word == "trqr") {
    row.alignment = word == "trqc" ? Alignment::center : word == "trqr" ? Alignment::right : Alignment::left;
  } else if (word == "trwWidth" || word == "trftsWidth") {
    (word == "trwWidth" ? row.width : row.widthType) = std::clamp(value, 0L, 31680L * 10);
  } else if (word == "trgaph") {
    row.gap = std::clamp(value, 0L, 31680L);
  } else if (const int rowPad = paddingSide(word, "trpadd", false); rowPad >= 0) {
    row.padding.side[rowPad] = std::clamp(value, 0L, 31680L);
  } else if (const int rowPadUnit = paddingSide(word, "trpaddf", false); rowPadUnit >= 0) {
    row.padding.ignored[rowPadUnit] = value == 0;
  } else if (const int cellPad = paddingSide(word, "clpad", true); cellPad >= 0) {
    cell.padding.side[cellPad] = std::clamp(value, 0L, 31680L);
  } else if (const int cellPadUnit = paddingSide(word, "clpadf", true); cellPadUnit >= 0) {
    cell.padding.ignored[cellPadUnit] = value == 0;
  } else if (word == "trhdr") {
    row.header = true;
  } else if (word == "trrh") {
    row.height = std::clamp(value, -31680L, 31680L);
  } else if (word == "rtlrow") {
    row.rightToLeft = true;
  } else if (word == "ltrrow") {
    row.rightToLeft = false;
  } else if (word == "cellx") {
    cell.right = std::clamp(value, -31680L * 10, 31680L * 10);
    cell.hasRight = true;
    const bool own = cell.fill || cell.pattern || cell.share;
    cell.shading = patternShading(own ? cell.fill : row.fill, own ? cell.pattern : row.pattern,
                                  double(own ? cell.share.value_or(0) : row.share.value_or(0)) / 10000);
    if (row.cells.size() < kMaxCellDefinitions) row.cells.push_back(cell);
    row.next = {};
    row.borderSide = -1;
  } else if (word == "clmgf") {
    cell.mergeFirst = true;
  } else if (word == "clmrg") {
    cell.merged = true;
  } else if (word == "clvmgf") {
    cell.verticalFirst = true;
  } else if (word == "clvmrg") {
    cell.verticalMerged = true;
  } else if (word == "clvertalt" || word == "clvertalc" || word == "clvertalb") {
    cell.alignment = word == "clvertalc"   ? CellAlignment::center
                     : word == "clvertalb" ? CellAlignment::bottom
                                           : CellAlignment::top;
  } else if (word == "cltxbtlr" || word == "cltxtbrl" || word == "cltxtbrlv" || word == "cltxlrtb" ||
             word == "cltxlrtbv" || word == "cltxtblr") {
    cell.flow = word == "cltxbtlr" ? TextFlow::upwards
                : word == "cltxtbrl" || word == "cltxtbrlv" ? TextFlow::downwards
                                                            : TextFlow::across;
  } else if (word == "clcbpat" || word == "clcfpat" || word == "trcbpat" || word == "trcfpat") {
    // Colour 0 is "auto": the page's white under, black over.
    const bool ofCell = word[0] == 'c';
    auto& fill = ofCell ? cell.fill : row.fill;
    auto& pattern = ofCell ? cell.pattern : row.pattern;
    (word.substr(2) == "cbpat" ? fill : pattern) = value > 0 ? colors_.at(value) : std::nullopt;
    // A colour given as none still says the cell's shading is its own.
    if (value <= 0 && !(ofCell ? cell.share : row.share)) (ofCell ? cell.share : row.share) = 0;
  } else if (word == "clshdng" || word == "trshdng") {
    (word[0] == 'c' ? cell.share : row.share) = std::clamp(value, 0L, 10000L);
  } else if (word == "clbrdrt" || word == "clbrdrb" || word == "clbrdrl" || word == "clbrdrr") {
    row.borderSide = word == "clbrdrt" ? 0 : word == "clbrdrb" ? 1 : word == "clbrdrl" ? 2 : 3;
  } else if (word.size() > 5 && word.substr(0, 5) == "trbrd") {
    row.borderSide = -1;
  } else if (word == "brdrnone" || word == "brdrnil") {
    if (Border* border = side()) *border = {};
  } else if (word.size() > 4 && word.substr(0, 4) == "brdr" && word != "brdrw" && word != "brdrcf") {
    if (Border* border = side()) {
      if (border->points == 0) border->points = 0.5;
      border->line = lineStyle(word);
    }
  } else if (word == "brdrw") {
    if (Border* border = side()) border->points = std::clamp(double(value) / 20.0, 0.0, 20.0);
  } else if (word == "brdrcf") {
    if (Border* border = side()) {
      border->color = colors_.at(value);
    }
  } else {
    return false;
  }
  return true;
}

auto RtfReader::pageBreak() -> void {
  Story& flow = *state_.flow;
  flush();
  if (!flow.paragraph.content.empty()) endParagraph();
  if (paragraphDepth() > 0) return;
  if (!budget_.piece()) return;
  place(flow, 0, Block{PageBreak{}});
}

auto RtfReader::placeholder(Story& flow, std::string kind) -> void {
  flush();
  if (state_.deleted || !budget_.piece()) return;
  flow.paragraph.content.emplace_back(Placeholder{std::move(kind)});
}

auto RtfReader::finishStory(Story& flow, const ParagraphState& state) -> std::vector<Block> {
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
  settleDropCap(flow);
  closeTables(flow, 0);
  return std::move(flow.blocks);
}

}  // namespace orvik::richtext::rtf
