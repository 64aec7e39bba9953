/*
 * Turns the XML events of one story into blocks. Text gathers until the next tag, then goes
 * through add into the innermost open paragraph, in the style that currentStyle works out from
 * defaults, table, paragraph and character styles and direct looks. endParagraph takes the
 * finished paragraph off its stack and places it in the innermost frame, unless it must wait in
 * joined_ or dropCap_ for the one that follows. Once the walk is over, takeBlocks settles what
 * still waits and hands out the outermost frame. The budget is asked along the way, and a refusal
 * mostly comes back as false.
 */
#include "viewers/rich_text/read/docx/docx_story.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/docx/docx_chart_reader.h"
#include "viewers/rich_text/read/docx/docx_compatibility.h"
#include "viewers/rich_text/read/docx/docx_diagram_reader.h"
#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_numbering.h"
#include "viewers/rich_text/read/docx/docx_package.h"
#include "viewers/rich_text/read/docx/docx_picture_reader.h"
#include "viewers/rich_text/read/docx/docx_styles.h"
#include "viewers/rich_text/read/docx/docx_table_reader.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/docx/xml_walker.h"
#include "viewers/rich_text/read/list_counters.h"
#include "viewers/rich_text/read/list_labels.h"
#include "viewers/rich_text/read/list_numbers.h"
#include "viewers/rich_text/read/office_math.h"
#include "viewers/rich_text/read/page_headers.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext::docx {

auto StoryReader::takeBlocks() -> std::vector<Block> {
  // Settled first, as markBreaks skips a break at the very end: with 5 blocks placed, a break at 5
  // counts only once the waiting paragraph has become the sixth. The blocks are moved out, so this
  // is to be called once.
  settleJoined();
  if (kind_ == Kind::body) sections_.markBreaks(frames_.front());
  return std::move(frames_.front());
}

auto StoryReader::onStart(const std::string& name, const Attributes& attributes) -> bool {
  // Text gathered so far belongs before this tag, so it is added while the paragraph, run and
  // fields it was read in are still the current ones.
  if (!addTextParts()) return false;
  Opened opened = Opened::none;
  const bool ok = start(name, attributes, opened);
  // Pushed even if start fails, so that each onEnd takes off the entry of its own element.
  opened_.push_back(opened);
  return ok && budget_.ok();
}

auto StoryReader::onEnd(const std::string& name) -> bool {
  if (!addTextParts()) return false;
  const Opened opened = opened_.empty() ? Opened::none : opened_.back();
  if (!opened_.empty()) opened_.pop_back();
  const bool ok = finish(name, opened);
  return ok && budget_.ok();
}

auto StoryReader::onText(std::string_view text) -> bool {
  if (skipping()) return true;
  if (math_) return math_->text(text);
  // A field's instruction is never shown, but read for its link.
  if (parent() == "w:instrText") {
    // A piece that would bring the instruction to 8192 bytes is dropped whole, which bounds what a
    // field that never ends can hold.
    if (!fields_.empty() && fields_.back().instruction.size() + text.size() < 8192) {
      fields_.back().instruction += text;
    }
    return true;
  }
  // A floating drawing's place across its column.
  if ((parent() == "wp:align" || parent() == "wp:posOffset") && parent(2) == "wp:positionH" && !drawings_.empty()) {
    std::string& place = drawings_.back().placeText;
    // At most 64 bytes are kept: with 60 held, 4 more are taken.
    place.append(text.substr(0, 64 - std::min<std::size_t>(64, place.size())));
    return true;
  }
  if (!inText_ || parent() != "w:t") return true;
  // Only gathered here: the parser may cut one text into pieces, and add is to see it whole.
  textParts_ += text;
  return true;
}

auto StoryReader::addTextParts() -> bool {
  if (textParts_.empty()) return true;
  const bool added = add(textParts_);
  textParts_.clear();
  return added;
}

// Runs with the same target share one LinkTarget, so its bytes are charged to the budget once. If
// the budget refuses them the link is empty and the text stays, unlinked.
auto StoryReader::sharedLink(std::string target) -> LinkTarget {
  if (target.empty()) return {};
  if (auto found = linkTargets_.find(target); found != linkTargets_.end()) return found->second;
  if (!budget_.text(target.size())) return {};
  LinkTarget link(target);
  linkTargets_.emplace(std::move(target), link);
  return link;
}

// Takes the target out of a field's instruction: HYPERLINK "guide" \l "part2" gives guide#part2,
// and \l "part2" alone gives #part2. Other kinds of field are left to bookmarkFieldTarget.
auto StoryReader::fieldLink(std::string_view instruction) -> std::string {
  ++budget_.work().fieldParses;
  // HYPERLINK "address" or HYPERLINK \l "anchor"
  std::string_view rest = instruction;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.substr(0, 9) != "HYPERLINK") return bookmarkFieldTarget(rest);
  rest.remove_prefix(9);
  bool anchor = false;
  std::string target;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    if (rest.substr(0, 2) == "\\l") {
      anchor = true;
      rest.remove_prefix(2);
      continue;
    }
    if (rest.front() == '\\') {
      // Only the switch's two characters are skipped; an argument after it is read as the next
      // word, and ignored if a target is already set.
      rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
      continue;
    }
    std::string_view word;
    if (rest.front() == '"') {
      const auto close = rest.find('"', 1);
      // A quote that is never closed takes all the rest as its word, so the loop still comes to
      // its end.
      word = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
    } else {
      const auto space = rest.find(' ');
      word = rest.substr(0, space);
      rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
    }
    if (anchor) {
      target += "#" + std::string(word);
      anchor = false;
    } else if (target.empty()) {
      target = std::string(word);
    }
  }
  // The cut at 4096 bytes may fall inside a character, so the UTF-8 is mended after it, not
  // before.
  return cleanText(makeValidUtf8(target.substr(0, 4096)));
}

auto StoryReader::resolveParagraph(ParagraphState& p) -> void {
  // Once per paragraph: listLabel moves the list's counters on, so a second pass would count the
  // same paragraph twice.
  if (p.resolved) return;
  p.resolved = true;
  auto [paragraphLook, runLook] = styleLook(p.styleId, tables_.empty() ? nullptr : &tables_.back());
  ParagraphLook look = std::move(paragraphLook);
  // Numbering may come from the style or the paragraph; its level's indents
  // sit between the style's and the paragraph's own.
  const int numId = p.direct.numId.value_or(look.numId.value_or(0));
  const int level = p.direct.level.value_or(look.level.value_or(0));
  RunLook labelLook = runLook;
  std::string label;
  // A negative level becomes a huge std::size_t here, so the one test refuses it as well as a
  // level that is too deep.
  if (numId > 0 && std::size_t(level) < budget_.limits().listLevels) {
    if (const ListLevel* definition = package_.numbering.level(numId, level)) {
      look.over(definition->paragraphLook);
      labelLook.over(definition->runLook);
      if (definition->runLook.color) p.paragraph.style.labelColor = *definition->runLook.color;
      label = listLabel(numId, level, *definition);
      p.paragraph.style.labelGap = definition->gap;
      p.paragraph.style.labelAtEnd = definition->atEnd;
    }
  }
  // The direct look goes on last, so that it wins over the level's indents laid on above.
  look.over(p.direct);
  look.applyTo(p.paragraph.style);
  p.paragraph.style.tabs = package_.tabStops.resolve(p.paragraph.style.tabs, look.tabs);
  p.paragraph.style.listLabel = cleanText(label);
  // A label is held by its paragraph: its bytes count as text.
  if (!budget_.text(p.paragraph.style.listLabel.size())) p.paragraph.style.listLabel.clear();
  p.paragraph.style.listLevel = p.paragraph.style.listLabel.empty() ? 0 : level;
  // The style's run look without the list level's, so that a label's font or colour does not
  // spread to the paragraph's text.
  p.baseRun = runLook;
  p.breakBefore = p.breakBefore || look.pageBreakBefore.value_or(false);
  p.contextualSpacing = look.contextualSpacing.value_or(false);
  p.dropCapLines = look.dropCapLines.value_or(0);
  p.frame = look.frame.value_or(Frame{});
}

// Lays the looks over each other from the widest to the nearest: document defaults, table style,
// the conditions of the cell, then the paragraph style. What a later one gives replaces the
// earlier, so the order decides which wins.
auto StoryReader::styleLook(const std::string& id, const TableState* table) -> std::pair<ParagraphLook, RunLook> {
  const Styles& styles = package_.styles;
  std::pair<ParagraphLook, RunLook> look{styles.defaultParagraph, styles.defaultRun};
  if (table && !table->styleId.empty()) {
    const StyleChainLook& style = chainLook(table->styleId);
    look.first.over(style.paragraph);
    look.second.over(style.run);
    // Then the looks of where its cell lies (docx_table_styles.h), as far
    // as it is known yet: its last row's once the table ends.
    if (table->cell) {
      const TableStyleLook& conditional = style.tableLook;
      // The table's own band size comes before its style's; 0 stands where neither gives one.
      const int rowBand = table->rowBand.value_or(conditional.rowBand.value_or(0));
      const int columnBand = table->columnBand.value_or(conditional.columnBand.value_or(0));
      for (const TableCondition condition : cellConditions(currentPlace(*table), table->look, rowBand, columnBand)) {
        if (const ConditionalLook* cell = conditional.condition(condition)) {
          look.first.over(cell->paragraph);
          look.second.over(cell->run);
        }
      }
    }
  }
  const std::string& wanted = id.empty() ? styles.defaultParagraphStyle : id;
  if (wanted.empty()) return look;
  if (!styles.styles.count(wanted)) {
    // A paragraph may name a heading style that the file does not define; it then gets the
    // built-in look for that heading.
    if (auto heading = builtInHeading(wanted)) {
      look.first.over(heading->first);
      look.second.over(heading->second);
    }
    return look;
  }
  const StyleChainLook& own = chainLook(wanted);
  look.first.over(own.paragraph);
  look.second.over(own.run);
  return look;
}

// Following a style's chain is costly and many paragraphs share a style, so each result is kept by
// its id. An id that names no style gets one shared empty look and is not stored.
auto StoryReader::chainLook(const std::string& id) -> const StyleChainLook& {
  static const StyleChainLook none;
  if (auto known = package_.chainLooks.find(id); known != package_.chainLooks.end()) return known->second;
  if (!package_.styles.styles.count(id)) return none;
  ++budget_.work().styleResolutions;
  return package_.chainLooks[id] = package_.styles.chainLook(id, budget_.limits().styleChain);
}

auto StoryReader::listLabel(int numId, int level, const ListLevel& definition) -> std::string {
  const Numbering& numbering = package_.numbering;
  const auto instance = numbering.instances.find(numId);
  if (instance == numbering.instances.end()) return {};
  // Lists of one abstract list count on together; one that restarts a
  // level (a start override, or the level given anew with its start)
  // starts it again at its own first item there.
  const ListInstance& list = instance->second;
  // Counting is keyed by the abstract list, so instances that share it continue one sequence; the
  // callback tells how each level starts for this instance. It comes before the bullet test, so
  // bulleted items are counted too.
  const auto shown = counters_.count(list.abstractId, std::to_string(numId), level, [&](int l) {
    CountedLevel counted;
    const ListLevel* d = numbering.level(numId, l);
    if (d) counted.start = d->start, counted.restartAfter = d->restartAfter;
    if (const auto over = list.startOverrides.find(l); over != list.startOverrides.end()) {
      counted.start = over->second;
      counted.restarts = true;
    } else if (list.levelOverrides.count(l)) {
      counted.restarts = true;
    }
    return counted;
  });
  if (!shown) return {};
  if (definition.format == "bullet") return bulletText(definition.text, definition.runLook.font.value_or(""));
  // A label may show outer levels as well, each in its own number format: "%1.%2." at counts 2 and
  // 3, both decimal, reads "2.3.".
  return buildListLabel(labelPieces(definition, level), *shown, [&](int l) -> std::optional<LevelNumbering> {
    const ListLevel* d = numbering.level(numId, l);
    if (!d) return std::nullopt;
    return LevelNumbering{d->start, docxNumberFormat(d->format)};
  }, budget_.work().labelNumbers);
}

auto StoryReader::labelPieces(const ListLevel& definition, int level) -> const std::vector<LabelPiece>& {
  // Keyed by the level's address, so the numbering's levels must stay where they are while this
  // reader is in use.
  auto [found, made] = labelPieces_.try_emplace(&definition);
  if (made) {
    // A level that gives no text gets its own number and a dot: level 0 gives "%1.". A text given
    // as empty stays empty.
    found->second = richtext::labelPieces(definition.textSet ? definition.text : "%" + std::to_string(level + 1) + ".");
  }
  return found->second;
}

// The style for text added now. A run works its style out at first use and keeps it; outside a run
// it is made anew in looseStyle_, so that reference holds only until the next call.
auto StoryReader::currentStyle() -> const RunStyle& {
  static const RunStyle none;
  if (paragraphs_.empty()) return none;
  ParagraphState& p = paragraphs_.back();
  resolveParagraph(p);
  if (runs_.empty()) {
    looseStyle_ = {};
    p.baseRun.applyTo(looseStyle_);
    looseStyle_.link = currentLink();
    looseStyle_.plainLink = !looseStyle_.link.empty() && (inContents() || inContentsStyle());
    return looseStyle_;
  }
  RunState& run = runs_.back();
  if (!run.style) {
    RunLook look = p.baseRun;
    // In a table of contents the link character style is left out, so entries keep the look of
    // their paragraph.
    if (!run.styleId.empty() && !(isLinkStyle(run.styleId) && inContents())) look.over(characterLook(run.styleId));
    look.over(run.direct);
    RunStyle style;
    look.applyTo(style);
    style.rubyBase = inRubyBase_;
    style.link = currentLink();
    style.plainLink = !style.link.empty() && (inContents() || inContentsStyle() || inCrossReference());
    // Set here and not when the run opens, so callers must ask for the style before they test
    // hidden.
    run.hidden = look.hidden.value_or(false);
    run.style = style;
    // Complex-script text has weight and slant of its own (w:bCs, w:iCs),
    // off unless given: w:b and w:i are the Latin text's alone.
    RunStyle complex = style;
    // The copy differs from style in size, weight and slant at most; where all three agree, add
    // can skip splitting the text by script.
    if (look.complexPoints) complex.points = *look.complexPoints;
    complex.bold = look.complexBold.value_or(false);
    complex.italic = look.complexItalic.value_or(false);
    run.complexStyle = complex;
    run.rightToLeft = look.rightToLeft.value_or(false);
  }
  return *run.style;
}

auto StoryReader::inContents() const -> bool {
  return std::any_of(fields_.begin(), fields_.end(),
                     [](const Field& field) { return field.inResult && isContentsField(field.instruction); });
}

// Catches contents entries by style where no contents field is open: the link must lead inside the
// document and the style be named "toc 1" to "toc 9". "toc 10" has six characters and does not
// match.
auto StoryReader::inContentsStyle() const -> bool {
  const LinkTarget link = currentLink();
  if (paragraphs_.empty() || !link.str().starts_with('#')) return false;
  const auto found = package_.styles.styles.find(paragraphs_.back().styleId);
  if (found == package_.styles.styles.end()) return false;
  const std::string& name = found->second.name;
  return name.size() == 5 && name.starts_with("toc ") && name[4] >= '1' && name[4] <= '9';
}

auto StoryReader::isLinkStyle(const std::string& id) const -> bool {
  const auto found = package_.styles.styles.find(id);
  // Told by the style's name, as a file is free to choose its ids, and only for a style that is
  // not a paragraph's.
  return found != package_.styles.styles.end() && !found->second.paragraph && found->second.name == "hyperlink";
}

auto StoryReader::inCrossReference() const -> bool {
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    // Asks the same field that currentLink takes its link from, the innermost with one; fields
    // further out have no say.
    if (it->inResult && !it->link.empty()) return !bookmarkFieldTarget(it->instruction).empty();
  }
  return false;
}

auto StoryReader::currentLink() const -> LinkTarget {
  // Fields go before links_, and the innermost comes first in both. A field counts only once its
  // result has begun, and empty links are passed over so that one around them still applies.
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    if (it->inResult && !it->link.empty()) return it->link;
  }
  for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
    if (!it->empty()) return *it;
  }
  return {};
}

auto StoryReader::pageField() const -> PageField {
  if (kind_ != Kind::headerFooter) return PageField::none;
  // An open field decides alone, even when it is no page field; simpleFields_ is asked only when
  // no such field is open.
  if (!fields_.empty()) return pageFieldOf(fields_.back().instruction);
  return simpleFields_.empty() ? PageField::none : simpleFields_.back();
}

auto StoryReader::add(std::string_view text) -> bool {
  if (paragraphs_.empty()) return true;  // text outside any paragraph is not the document's
  if (!fields_.empty() && !fields_.back().inResult) return true;  // a field's instruction
  // A check box's result, if a writer gives one, is its box drawn as text.
  if (!fields_.empty() && (fields_.back().box == Field::Box::shown || fields_.back().choiceShown)) return true;
  if (inRubyText_) {
    // Held for after its base; a reading is a few letters.
    if (rubyReading_.size() < 256) rubyReading_.append(text.substr(0, 256));
    return true;
  }
  // Asked for before the test below, as this call is what fills in the run's hidden.
  const RunStyle& style = currentStyle();
  if (!runs_.empty() && runs_.back().hidden) return true;
  // Set only for text that is shown: endParagraph gives a formula its own alignment when nothing
  // stands beside it.
  paragraphs_.back().besideFormula = true;
  if (const PageField field = pageField(); field != PageField::none) {
    // The text from the file is kept, and its style marked with the field, so the number can be
    // told from ordinary text.
    RunStyle numbered = style;
    numbered.pageField = field;
    return appendText(paragraphs_.back().paragraph, text, numbered, budget_);
  }
  if (runs_.empty() || !runs_.back().complexStyle || *runs_.back().complexStyle == style) {
    return appendText(paragraphs_.back().paragraph, text, style, budget_);
  }
  // Complex-script text, or all of a right-to-left run, in its own size
  // and weight; the rest in the run's (complex_script.h).
  const RunState& run = runs_.back();
  return appendByScript(paragraphs_.back().paragraph, text, run.rightToLeft, style, *run.complexStyle, budget_);
}

auto StoryReader::checkBox() -> bool {
  if (fields_.empty()) return true;
  auto& field = fields_.back();
  using Box = decltype(field.box);
  if (field.box == Box::none || field.box == Box::shown) return true;
  const bool ticked = field.box == Box::ticked;
  // Marked before the tests below, so the box is tried once, and add then leaves out a result the
  // field may bring.
  field.box = Box::shown;
  if (paragraphs_.empty()) return true;
  // Each field around this one must be in its result; a box within an outer field's instruction is
  // not shown.
  for (std::size_t outer = 0; outer + 1 < fields_.size(); ++outer) {
    if (!fields_[outer].inResult) return true;
  }
  const RunStyle& style = currentStyle();
  if (!runs_.empty() && runs_.back().hidden) return true;
  return appendText(paragraphs_.back().paragraph, ticked ? "\u2612" : "\u2610", style, budget_);
}

auto StoryReader::dropDownChoice() -> bool {
  if (fields_.empty()) return true;
  auto& field = fields_.back();
  if (!field.dropDown || field.choiceShown) return true;
  field.choiceShown = true;
  // A choice made wins over the default; a negative one means none was made. With chosen at -1 and
  // a default of 1, the second choice is shown. An index past the list shows nothing.
  const long index = field.chosen >= 0 ? field.chosen : field.defaultChoice;
  if (index < 0 || std::size_t(index) >= field.choices.size() || paragraphs_.empty()) return true;
  for (std::size_t outer = 0; outer + 1 < fields_.size(); ++outer) {
    if (!fields_[outer].inResult) return true;
  }
  const RunStyle& style = currentStyle();
  if (!runs_.empty() && runs_.back().hidden) return true;
  return appendText(paragraphs_.back().paragraph, field.choices[std::size_t(index)], style, budget_);
}

auto StoryReader::placeholder(const std::string& kind) -> bool {
  if (paragraphs_.empty()) return true;
  // Resolved here as currentStyle does it for text, so a paragraph that starts with a placeholder
  // takes its list number at that point.
  resolveParagraph(paragraphs_.back());
  if (!budget_.piece()) return false;
  paragraphs_.back().besideFormula = true;
  paragraphs_.back().paragraph.content.emplace_back(Placeholder{kind});
  return true;
}

auto StoryReader::noteReference(const NoteReference& reference) -> bool {
  if (paragraphs_.empty() || !noteNumber) return true;
  const std::string number = noteNumber(reference);
  if (number.empty()) return true;
  // A copy, since the run's kept style must not turn superscript for the text that follows.
  RunStyle style = currentStyle();
  style.position = VerticalPosition::superscript;
  paragraphs_.back().besideFormula = true;
  return appendText(paragraphs_.back().paragraph, number, style, budget_);
}

// Takes the innermost paragraph off the stack and decides where it goes. The order matters:
// joining comes before the test for a missing mark, page breaks before the sharing of space, and
// placing after both, as it moves the paragraph away.
auto StoryReader::endParagraph() -> bool {
  if (paragraphs_.empty()) return true;
  ParagraphState p = std::move(paragraphs_.back());
  paragraphs_.pop_back();
  // A paragraph can end inside another, as in a text box, so the runs open around it come back
  // here.
  runs_ = std::move(savedRuns_.back());
  savedRuns_.pop_back();
  resolveParagraph(p);
  if (p.paragraph.style.background) keepReadable(p.paragraph, *p.paragraph.style.background);
  if (p.formulaAlignment && !p.besideFormula && !p.paragraph.content.empty()) {
    p.paragraph.style.alignment = *p.formulaAlignment;
  }
  auto& into = frames_.back();
  // Joined before its own mark is looked at, so a chain works: with the marks of A and B deleted,
  // A waits, then A and B wait as one, and C ends as a single paragraph of all three. One ending
  // in another frame leaves the held one alone.
  if (joined_ && joined_->frame == frames_.size()) {
    joinParagraphs(std::move(joined_->paragraph), p.paragraph);
    joined_.reset();
  }
  // A paragraph whose mark is deleted or hidden goes on into the next, as
  // a word processor shows it: all hidden, it leaves nothing.
  if (p.markDeleted || p.markHidden.value_or(p.baseRun.hidden.value_or(false))) {
    // Held until the paragraph it joins ends; its text boxes stay where they are.
    joined_ = Joined{frames_.size(), std::move(p.paragraph)};
    for (auto& block : p.after) into.push_back(std::move(block));
    return true;
  }
  if (p.dropCapLines > 0 && !p.paragraph.content.empty()) {
    // The letter waits for the paragraph it starts.
    settleJoined();
    // The depth is kept so that a paragraph in a nested frame does not take the letter. A letter
    // still waiting from before was put down as a paragraph of its own by settleJoined above.
    dropCap_ = HeldDropCap{std::move(p.paragraph), p.dropCapLines, frames_.size()};
    for (auto& block : p.after) into.push_back(std::move(block));
    return true;
  }
  if (dropCap_ && dropCap_->depth == frames_.size()) {
    placeDropCap(std::move(*dropCap_), p.paragraph);
    dropCap_.reset();
  }
  // One break where two ways give one, none before the body's first block.
  const auto breakPage = [&] {
    if (kind_ == Kind::body && tables_.empty() && !into.empty() && !std::holds_alternative<PageBreak>(into.back().content)) {
      into.push_back(Block{PageBreak{}});
    }
  };
  if (p.breakBefore) breakPage();
  // After the break and before placing: shareSpacing looks at the last block, and a page break
  // there keeps the two paragraphs from sharing their space.
  shareSpacing(p, into);
  // A frame is boxed in the story's own text: within a table, a text box
  // or a note its paragraphs are as they are.
  const bool outside = frames_.size() == 1 && tables_.empty();
  if (!frameBoxes_.place(into, std::move(p.paragraph), outside ? p.frame : Frame{}, budget_)) return false;
  if (p.breakAfter) breakPage();
  for (auto& block : p.after) into.push_back(std::move(block));
  // Last of all, so that the blocks held in after still fall within the section that ends.
  if (p.endsSection && kind_ == Kind::body && tables_.empty() && frames_.size() == 1) sections_.endedBefore(into.size());
  return true;
}

auto StoryReader::shareSpacing(ParagraphState& p, std::vector<Block>& into) -> void {
  const std::string& styleId = p.styleId.empty() ? package_.styles.defaultParagraphStyle : p.styleId;
  const EndedParagraph before = ended_;
  // Noted before the early returns, so that the next paragraph is compared with this one in every
  // case.
  ended_ = {frames_.size(), into.size(), styleId, p.contextualSpacing};
  // Only direct neighbours share: if the last paragraph went in at index 4, the frame must now
  // hold exactly 5 blocks. A table or a page break between them makes it more.
  if (into.empty() || before.frame != frames_.size() || before.index + 1 != into.size()) return;
  auto* previous = std::get_if<Paragraph>(&into.back().content);
  if (!previous) return;
  ParagraphStyle& style = p.paragraph.style;
  if (before.styleId == styleId && (before.contextualSpacing || p.contextualSpacing)) {
    // Each paragraph gives up only its own side of the gap, and only if it asks for that itself.
    if (before.contextualSpacing) previous->style.spaceAfter = 0;
    if (p.contextualSpacing) style.spaceBefore = 0;
  }
  if (!package_.settings.addsParagraphSpacing) {
    // Makes the sum equal the larger: 10 after and 12 before leaves 2 before, a gap of 12; 10
    // after and 6 before leaves 0, a gap of 10. It runs after the contextual step, so a side set
    // to 0 there counts as 0.
    style.spaceBefore = std::max(0.0, style.spaceBefore - previous->style.spaceAfter);
  }
}

// Puts down what waited for a paragraph that did not come: the drop cap's letter, then the joined
// paragraph. Only what was held at the present depth is touched.
auto StoryReader::settleJoined() -> void {
  if (dropCap_ && dropCap_->depth == frames_.size()) {
    frames_.back().push_back(Block{std::move(dropCap_->letter)});
    dropCap_.reset();
  }
  if (!joined_ || joined_->frame != frames_.size()) return;
  Paragraph paragraph = std::move(joined_->paragraph);
  joined_.reset();
  // An empty paragraph leaves no block, unless it has bookmarks, which a link may lead to.
  if (paragraph.content.empty() && paragraph.bookmarks.empty()) return;
  frames_.back().push_back(Block{std::move(paragraph)});
}

auto StoryReader::bookmark(std::string_view raw) -> bool {
  std::string name = bookmarkName(raw);
  if (name.empty()) return true;
  // Names count against the budget though they are not shown, so a file cannot fill memory with
  // bookmarks.
  if (!budget_.piece() || !budget_.text(name.size())) return false;
  (paragraphs_.empty() ? bookmarks_ : paragraphs_.back().paragraph.bookmarks).push_back(std::move(name));
  return true;
}

auto StoryReader::lineAfter(const std::string& text) -> bool {
  Paragraph line;
  if (!budget_.piece() || !appendText(line, text, currentStyle(), budget_)) return false;
  // Inside a paragraph the line waits in after, and endParagraph places it behind the paragraph;
  // otherwise it goes straight into the frame.
  auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
  into.push_back(Block{std::move(line)});
  return true;
}

// Puts a note's number in superscript before its first paragraph's text. A note that is empty or
// starts with another kind of block, such as a table, first gets an empty paragraph to hold it.
void numberNote(std::vector<Block>& blocks, const std::string& number, Budget& budget) {
  if (blocks.empty() || !std::holds_alternative<Paragraph>(blocks.front().content)) {
    if (!budget.piece()) return;
    blocks.insert(blocks.begin(), Block{Paragraph{}});
  }
  auto& paragraph = std::get<Paragraph>(blocks.front().content);
  RunStyle style;
  // The number takes the look of the first run, so its font and size match the note; its link is
  // dropped below, as the number is no part of it.
  for (const auto& item : paragraph.content) {
    if (const auto* run = std::get_if<Run>(&item)) {
      style = run->style;
      break;
    }
  }
  style.position = VerticalPosition::superscript;
  style.link.clear();
  Paragraph numbered;
  numbered.style = paragraph.style;
  // Nothing has been moved yet, so if the budget refuses the number the note keeps its text as it
  // was.
  if (!appendText(numbered, number, style, budget)) return;
  for (auto& item : paragraph.content) {
    // While the number stands alone, a run of the very same style is added to it rather than
    // placed beside it: number "1" and a superscript run "a" become one run "1a".
    if (auto* run = std::get_if<Run>(&item); run && numbered.content.size() == 1) {
      if (auto* first = std::get_if<Run>(&numbered.content.front()); first && first->style == run->style) {
        first->text += run->text;
        continue;
      }
    }
    numbered.content.push_back(std::move(item));
  }
  paragraph = std::move(numbered);
}

}  // namespace orvik::richtext::docx
