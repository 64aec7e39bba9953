// Which element of a DOCX story starts what: start() hands each element to
// its family in turn; finish() ends what its start opened.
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
#include "viewers/rich_text/read/read_status.h"
#include "viewers/rich_text/read/ruby_fields.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext::docx {

// Routes every opening element of a DOCX story by the state already open: skipped content first,
// then a formula, then the families in turn. The state lives in stacks for paragraphs, runs,
// tables, drawings, links and fields, and in frames_, whose last entry is the block list being
// filled. What a start pushes is recorded in opened, and finish() uses that value to pop the same
// thing, so the two must change together. An answer of false comes from a refusal such as a spent
// budget, while an element nobody knows gives true and its children are still read.
auto StoryReader::start(const std::string& name, const Attributes& attributes, Opened& opened) -> bool {
  if (skipping()) {
    // Nested elements count too, because finish() takes one off skipping_ for each Opened::skip. A
    // w:del holding a run holding a w:delText goes 1, 2, 3 and back to 0, and only then is content
    // read again.
    opened = Opened::skip;
    ++skipping_;
    return true;
  }
  const std::string_view up = parent();
  if (math_) {
    // A formula's alternatives are chosen as the text's are: a writer gives
    // a newer formula's plain stand-in beside it, and both read as one.
    if (name == "mc:AlternateContent" || name == "mc:Choice" || name == "mc:Fallback") {
      (void)startUnshown(name, attributes, up, opened);
      // The math reader was never told of this element, so its end must not reach math_->end().
      // Opened::alternative is what keeps finish() from passing it on.
      if (opened == Opened::none) opened = Opened::alternative;
      return true;
    }
    return math_->start(name, attributes);
  }
  if (name == "w:body") sawBody_ = true;
  // Each family answers for its own elements, in this order: what is not
  // shown or not chosen, formulas, properties of what is open, then the
  // structure. An element of none opens nothing.
  for (const auto family : {&StoryReader::startUnshown, &StoryReader::startFormula, &StoryReader::startProperty,
                            &StoryReader::startText, &StoryReader::startReference, &StoryReader::startTable,
                            &StoryReader::startFrame}) {
    // An empty answer means "not mine" and lets the next family look. An answer of true ends the
    // search even when nothing was opened.
    if (const std::optional<bool> answer = (this->*family)(name, attributes, up, opened)) return *answer;
  }
  return true;
}

// Tracked changes, the alternatives not taken, deleted text and field codes:
// skipped with all they hold.
auto StoryReader::startUnshown(const std::string& name, const Attributes& attributes,
                               std::string_view up, Opened& opened) -> std::optional<bool> {
  // Inserted and moved-in text gets false here and, matching nothing below, is read like any other
  // content. Deleted text also gets false but is then caught by the list further down.
  if (trackedChange(name, up)) {
    opened = Opened::skip;
    ++skipping_;
    return true;
  }
  if (name == "mc:AlternateContent") {
    // The flag says whether an alternative has been taken yet. It is a stack because a chosen
    // alternative can hold another mc:AlternateContent, and finish() pops it when the element
    // ends.
    alternates_.push_back(false);
    return true;
  }
  if (name == "mc:Choice" || name == "mc:Fallback") {
    // One alternative a time: the first choice this reader reads, else the fallback.
    const bool taken = !alternates_.empty() && alternates_.back();
    const bool reads = name == "mc:Fallback" ||
                       readsChoice(attribute(attributes, "Requires").value_or(""),
                                   [this](std::string_view prefix) { return namespaceOf(prefix); });
    if (taken || !reads) {
      opened = Opened::skip;
      ++skipping_;
      return true;
    }
    if (!alternates_.empty()) alternates_.back() = true;
    return true;
  }
  // What is never shown: deleted text, field codes.
  if (name == "w:del" || name == "w:moveFrom" || name == "w:delText" ||
      name == "w:delInstrText") {
    opened = Opened::skip;
    ++skipping_;
    return true;
  }
  return std::nullopt;
}

// Formulas, and a display formula's line.
auto StoryReader::startFormula(const std::string& name, const Attributes& attributes,
                               std::string_view up, Opened& opened) -> std::optional<bool> {
  if (name == "m:oMathPara") {
    if (!paragraphs_.empty()) paragraphs_.back().formulaAlignment = Alignment::center;
    // endFormula() counts from here to put each display formula after the first on a line of its
    // own, so the count must start again with every m:oMathPara.
    displayFormulas_ = 0;
    inDisplay_ = true;
    return true;
  }
  if (name == "m:jc" && up == "m:oMathParaPr" && !paragraphs_.empty()) {
    // A missing value counts as centerGroup, and whatever is neither left nor right ends up
    // centred.
    const auto value = attribute(attributes, "m:val").value_or("centerGroup");
    paragraphs_.back().formulaAlignment = value == "left"    ? Alignment::left
                                          : value == "right" ? Alignment::right
                                                             : Alignment::center;
    return true;
  }
  if (name == "m:oMath") {
    // From here until this element ends, start() and finish() send nearly everything to math_. The
    // m:oMath element itself is passed on as well, so the reader sees its own root.
    math_ = std::make_unique<MathReader>(budget_);
    opened = Opened::formula;
    return math_->start(name, attributes);
  }

  return std::nullopt;
}

// Properties of the paragraph, run, section, table or drawing open. A
// section's start and a drawing's properties are read on the way to the
// structure, which may open more.
auto StoryReader::startProperty(const std::string& name, const Attributes& attributes,
                                std::string_view up, Opened&) -> std::optional<bool> {
  if (up == "w:pPr" && parent(2) == "w:p" && !paragraphs_.empty()) {
    if (name == "w:pStyle") {
      // At most 256 bytes of the name are kept, so a style reference in the file cannot make the
      // state grow without bound.
      paragraphs_.back().styleId = std::string(attribute(attributes, "w:val").value_or("").substr(0, 256));
    } else {
      (void)readParagraphProperty(name, attributes, paragraphs_.back().direct, &package_.theme);
    }
    return true;
  }
  if ((up == "w:numPr" || up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:p" && !paragraphs_.empty()) {
    (void)readParagraphProperty(name, attributes, paragraphs_.back().direct, &package_.theme);
    return true;
  }
  // The paragraph mark's look: only whether it is hidden changes what shows.
  if (up == "w:rPr" && parent(2) == "w:pPr" && parent(3) == "w:p" && !paragraphs_.empty()) {
    if (name == "w:vanish") paragraphs_.back().markHidden = onOff(attributes);
    return true;
  }
  if (name == "w:sectPr") {
    sections_.open();
    lastNumbering = {};
  }
  if (up == "w:sectPr" && name == "w:type") {
    sections_.startsWith(attribute(attributes, "w:val").value_or("nextPage"));
    return true;
  }
  if (up == "w:sectPr" && name == "w:pgNumType") {
    PageNumbering numbering;
    if (const auto start = integer(attribute(attributes, "w:start"), 0, kMaxPageCount)) numbering.start = int(*start);
    if (const auto format = attribute(attributes, "w:fmt")) numbering.format = docxNumberFormat(*format);
    lastNumbering = numbering;
    // ended() counts the sections already closed, so 0 means the first one is still being read. If
    // a second section also gives a start of 1, firstNumbering stays as it was, lastNumbering is
    // replaced and restartsAfterFirst becomes true.
    if (sections_.ended() == 0) {
      firstNumbering = numbering;
    } else if (numbering.start) {
      restartsAfterFirst = true;
    }
    return true;
  }
  if (up == "w:sectPr" && (name == "w:pgSz" || name == "w:pgMar")) {
    // The page's text column: the last section's, the one the body ends with.
    if (name == "w:pgSz") {
      // A width that is missing, unreadable or not positive leaves the earlier one in place.
      if (auto width = twips(attribute(attributes, "w:w")); width && *width > 0) pageWidth = *width;
    } else {
      // A margin not given keeps its earlier value, and a negative one becomes 0.
      marginLeft = std::max(0.0, twips(attribute(attributes, "w:left")).value_or(marginLeft));
      marginRight = std::max(0.0, twips(attribute(attributes, "w:right")).value_or(marginRight));
    }
    sections_.read(name, attributes);
    return true;
  }
  if (up == "w:sectPr" && (name == "w:headerReference" || name == "w:footerReference")) {
    // A reference without a type is the default one. Types other than these three are accepted and
    // ignored.
    const std::string_view type = attribute(attributes, "w:type").value_or("default");
    if (type == "default" || type == "first" || type == "even") {
      std::string id(attribute(attributes, "r:id").value_or(""));
      if (name == "w:headerReference") {
        // Headers and footers are kept by opposite rules. emplace() leaves an id already there, so
        // the first header of each type wins, while the assignment for footers lets the last one
        // win. With default headers rId4 and then rId9, headerIds keeps rId4; the same pair as
        // footers leaves rId9.
        headerIds.emplace(std::string(type), std::move(id));
      } else {
        lastFooterIds[std::string(type)] = std::move(id);
      }
    }
    return true;
  }
  if (up == "w:sectPr" && name == "w:pgBorders") {
    pageBorderSides_.measureFromEdge(attribute(attributes, "w:offsetFrom") == "page");
    return true;
  }
  if (up == "w:pgBorders" && parent(2) == "w:sectPr") {
    using Side = PageBorderSides::Side;
    const std::optional<Side> side = name == "w:top"                          ? std::optional(Side::top)
                                     : name == "w:bottom"                     ? std::optional(Side::bottom)
                                     : name == "w:left" || name == "w:start"  ? std::optional(Side::left)
                                     : name == "w:right" || name == "w:end"   ? std::optional(Side::right)
                                                                              : std::nullopt;
    if (!side) return true;
    Border border = readBorder(attributes, &package_.theme);
    // The border's spacing is set here over whatever readBorder() gave, and is 0 when the
    // attribute yields no number.
    border.space = double(integer(attribute(attributes, "w:space"), 0, 31).value_or(0));
    pageBorderSides_.set(*side, border);
    return true;
  }
  // Only the first section decides this, so a w:titlePg in a later section does not change
  // titlePage.
  if (up == "w:sectPr" && name == "w:titlePg" && sections_.ended() == 0) {
    titlePage = onOff(attributes);
    return true;
  }
  if (up == "w:rPr" && parent(2) == "w:r" && !runs_.empty()) {
    if (name == "w:rStyle") {
      // runs_.back() is the innermost run open. Its style name and its direct properties are
      // stored apart.
      runs_.back().styleId = std::string(attribute(attributes, "w:val").value_or("").substr(0, 256));
    } else {
      (void)readRunProperty(name, attributes, runs_.back().direct, &package_.theme);
    }
    return true;
  }
  if (!tables_.empty() && readTableProperty(up, parent(2), name, attributes, tables_.back(), package_.theme)) return true;
  if (!drawings_.empty()) {
    // The drawing readers see the element but do not claim it. The search goes on afterwards, so a
    // w:txbxContent inside a drawing can still be opened by startFrame(). extras_ always has an
    // entry here because it is pushed and popped together with drawings_.
    readDrawingProperty(name, attributes, drawings_.back());
    readShapeLook(name, attributes, up, parent(2), parent(3), drawings_.back());
    readDrawingContent(name, attributes, up);
  }

  return std::nullopt;
}

// Paragraphs, runs and what runs hold: text, tabs, breaks, symbols.
auto StoryReader::startText(const std::string& name, const Attributes& attributes,
                            std::string_view up, Opened& opened) -> std::optional<bool> {
  if (name == "w:p") {
    if (!budget_.piece()) return false;
    paragraphs_.emplace_back();
    // Bookmarks waiting in bookmarks_ go to the first paragraph that opens after them, and the
    // exchange empties the list so that no later paragraph gets them again.
    paragraphs_.back().paragraph.bookmarks = std::exchange(bookmarks_, {});
    // A text box puts paragraphs inside a run of the paragraph around it. The outer runs are set
    // aside, so the inner paragraph starts with none and cannot take their look.
    savedRuns_.push_back(std::move(runs_));
    runs_.clear();
    opened = Opened::paragraph;
  } else if (name == "w:r") {
    runs_.emplace_back();
    opened = Opened::run;
  } else if (name == "w:rt" && up == "w:ruby") {
    // The reading stands before its base in the file, so it is held in rubyReading_ until the end
    // of w:rubyBase. Clearing it first drops a reading whose base never came.
    inRubyText_ = true;
    rubyReading_.clear();
    opened = Opened::rubyText;
  } else if (name == "w:rubyBase" && up == "w:ruby") {
    // A base with a reading to stand over it is a run of its own.
    inRubyBase_ = !rubyReading_.empty();
    opened = Opened::rubyBase;
  } else if (name == "w:t" && (up == "w:r" || ((up == "mc:Choice" || up == "mc:Fallback") && !runs_.empty()))) {
    // A run's text, or the text of the alternative taken within a run.
    inText_ = true;
    opened = Opened::text;
  } else if (up == "w:r" && (name == "w:tab" || name == "w:ptab")) {
    return add("\t");
  } else if (up == "w:r" && (name == "w:br" || name == "w:cr")) {
    // A page break gives no text. As the first thing in a paragraph it sets breakBefore, and after
    // some content it sets breakAfter. Other breaks become a line end.
    if (name == "w:br" && attribute(attributes, "w:type") == "page" && !paragraphs_.empty()) {
      ParagraphState& p = paragraphs_.back();
      (p.paragraph.content.empty() ? p.breakBefore : p.breakAfter) = true;
      return true;
    }
    return add("\n");
  } else if (up == "w:r" && name == "w:noBreakHyphen") {
    return add("\u2011");
  } else if (up == "w:r" && name == "w:sym") {
    const auto code = attribute(attributes, "w:char");
    if (!code || code->size() > 8) return true;
    // The code is hexadecimal, so F0B7 gives 61623. The copy into a string supplies the ending
    // zero that g_ascii_strtoll needs. Text that is no number gives 0, and the clamp holds the
    // rest to the Unicode range, so FFFFFFFF becomes 0x10FFFF.
    const gint64 value = g_ascii_strtoll(std::string(*code).c_str(), nullptr, 16);
    return add(symbolText(gunichar(std::clamp<gint64>(value, 0, 0x10FFFF)), attribute(attributes, "w:font").value_or("")));
  } else {
    return std::nullopt;
  }
  return true;
}

// What refers elsewhere: note references, links, bookmarks, fields and a
// form's check boxes.
auto StoryReader::startReference(const std::string& name, const Attributes& attributes,
                                 std::string_view up, Opened& opened) -> std::optional<bool> {
  if (name == "w:footnoteReference" || name == "w:endnoteReference") {
    const auto custom = attribute(attributes, "w:customMarkFollows");
    return noteReference(NoteReference{std::string(attribute(attributes, "w:id").value_or("")),
                                       name == "w:endnoteReference",
                                       custom && (*custom == "1" || *custom == "true" || *custom == "on")});
  } else if (name == "w:hyperlink") {
    std::string target;
    // An id that leads to no relationship leaves the target empty, and the anchor can then stand
    // alone. A target of notes.html with the anchor top gives notes.html#top, and the anchor
    // without a target gives #top.
    if (const auto id = attribute(attributes, "r:id")) {
      if (const auto* relationship = package_.relationship(part_, *id)) target = relationship->target;
    }
    if (const auto anchor = attribute(attributes, "w:anchor"); anchor && !anchor->empty()) {
      // The cut counts bytes and may split a character, so the text is made valid UTF-8 after it
      // and not before.
      target += "#" + makeValidUtf8(anchor->substr(0, 1024));
    }
    // A link is pushed even when its target came out empty, because finish() pops one for every
    // Opened::hyperlink.
    links_.push_back(sharedLink(cleanText(target)));
    opened = Opened::hyperlink;
  } else if (name == "w:bookmarkStart") {
    return bookmark(attribute(attributes, "w:name").value_or(""));
  } else if (name == "w:fldSimple") {
    // A simple field goes on two stacks, as a link and as a possible page field. It shares
    // Opened::hyperlink with w:hyperlink, so finish() looks at the name to know whether
    // simpleFields_ must be popped as well.
    links_.push_back(sharedLink(fieldLink(attribute(attributes, "w:instr").value_or(""))));
    simpleFields_.push_back(pageFieldOf(attribute(attributes, "w:instr").value_or("")));
    opened = Opened::hyperlink;
  } else if (name == "w:fldChar") {
    const auto type = attribute(attributes, "w:fldCharType").value_or("");
    if (type == "begin") {
      if (fields_.size() < 64) fields_.push_back({});
    } else if (type == "separate" && !fields_.empty()) {
      // The instruction is read once a field, however many results it
      // claims to separate.
      Field& field = fields_.back();
      if (!field.parsed) {
        field.link = sharedLink(fieldLink(field.instruction));
        field.parsed = true;
      }
      // Until this is set the field is still in its instruction. Ruby readings and formulas met
      // there are dropped for that reason.
      field.inResult = true;
      if (!checkBox() || !dropDownChoice()) return false;
    } else if (type == "end" && !fields_.empty()) {
      // A check box writes no result: its box stands where it ends; a
      // drop-down without one, its choice.
      const bool shown = checkBox() && dropDownChoice();
      fields_.pop_back();
      if (!shown) return false;
    }
  } else if (!fields_.empty() && ((name == "w:checkBox" && up == "w:ffData") || up == "w:checkBox")) {
    // A form's check box: ticked as its value says, else as its default.
    Field& field = fields_.back();
    if (name == "w:checkBox") {
      field.box = Field::Box::unticked;
    } else if (name == "w:checked" || (name == "w:default" && !field.boxValueSet)) {
      if (field.box != Field::Box::none) field.box = onOff(attributes) ? Field::Box::ticked : Field::Box::unticked;
      field.boxValueSet = field.boxValueSet || name == "w:checked";
    }
  } else if (!fields_.empty() && ((name == "w:ddList" && up == "w:ffData") || up == "w:ddList")) {
    // A form's drop-down: its entries, and the one chosen by its index.
    Field& field = fields_.back();
    const auto value = attribute(attributes, "w:val");
    if (name == "w:ddList") {
      field.dropDown = true;
    } else if (name == "w:listEntry" && value && field.choices.size() < kMaxChoices) {
      field.choices.push_back(cleanText(makeValidUtf8(value->substr(0, 256))));
    } else if ((name == "w:result" || name == "w:default") && value) {
      // Only the first 8 characters are read and the result is held between -1 and 1048576, so it
      // fits a long on every platform. "3" gives 3, "-5" gives -1 and text that is no number gives
      // 0. Whether it points at an entry is not checked here.
      const long index = long(std::clamp<gint64>(g_ascii_strtoll(std::string(value->substr(0, 8)).c_str(), nullptr, 10), -1, 1 << 20));
      (name == "w:result" ? field.chosen : field.defaultChoice) = index;
    }
  } else {
    return std::nullopt;
  }
  return true;
}

// Tables, their rows and cells.
auto StoryReader::startTable(const std::string& name, const Attributes& attributes,
                             std::string_view up, Opened& opened) -> std::optional<bool> {
  if (name == "w:tbl") {
    // A text box open around it counts as a table it lies in.
    if (tables_.size() + std::min<std::size_t>(openTextBoxes_, 1) >= budget_.limits().tableDepth) {
      return budget_.fail(ReadStatus::tooDeep);
    }
    settleJoined();
    tables_.emplace_back();
    opened = Opened::table;
  } else if (name == "w:tr" && !tables_.empty() && !tables_.back().inRow && !tables_.back().cell) {
    TableState& table = tables_.back();
    table.inRow = true;
    table.column = 0;
    table.table.rows.emplace_back();
    // rows and cellStates grow together, so one index serves both.
    table.cellStates.emplace_back();
    opened = Opened::row;
  } else if (name == "w:gridBefore" && up == "w:trPr" && !tables_.empty() && tables_.back().inRow) {
    // The row leaves this many grid columns empty before its first cell. A value of 2 makes the
    // column count begin at 2 and not 0.
    tables_.back().column += std::size_t(integer(attribute(attributes, "w:val"), 0, 64).value_or(0));
  } else if (name == "w:tc" && !tables_.empty() && tables_.back().inRow && !tables_.back().cell) {
    if (!budget_.tableCell()) return false;
    TableState& table = tables_.back();
    table.cell.emplace();
    table.cellState = {};
    table.cellState.row = table.table.rows.size() - 1;
    // The cell gets a block list of its own, which endCell() takes off again. Everything read in
    // between lands in the cell and not in the text around the table.
    frames_.emplace_back();
    opened = Opened::cell;
  } else {
    return std::nullopt;
  }
  return true;
}

// What holds blocks of its own: text boxes, drawings, embedded objects,
// notes.
auto StoryReader::startFrame(const std::string& name, const Attributes& attributes,
                             std::string_view, Opened& opened) -> std::optional<bool> {
  if (name == "w:txbxContent") {
    // This tells endDrawing() that the drawing has shown something, so no picture placeholder is
    // added for it.
    if (!drawings_.empty()) drawings_.back().textBox = true;
    ++openTextBoxes_;
    frames_.emplace_back();
    opened = Opened::textBox;
  } else if (name == "w:drawing" || name == "w:pict") {
    drawings_.emplace_back();
    // drawings_ and extras_ are a pair: endDrawing() pops both without checking, so neither may be
    // pushed alone.
    extras_.emplace_back();
    opened = name == "w:drawing" ? Opened::drawing : Opened::vml;
  } else if (name == "w:object") {
    // An embedded object: its preview is usually a metafile.
    opened = Opened::skip;
    ++skipping_;
    return placeholder("Embedded object");
  } else if ((name == "w:footnote" || name == "w:endnote") && kind_ == Kind::notes) {
    const auto type = attribute(attributes, "w:type").value_or("normal");
    // Notes of another type, such as the separator lines, are not notes a reader refers to. They
    // are skipped and use none of the note budget.
    if (type != "normal") {
      opened = Opened::skip;
      ++skipping_;
      return true;
    }
    if (!budget_.note()) return false;
    noteId_ = std::string(attribute(attributes, "w:id").value_or(""));
    frames_.emplace_back();
    opened = Opened::note;
  } else {
    return std::nullopt;
  }
  return true;
}

// Ends are told apart mainly by opened, not by name, because the same element may have been
// skipped, handed to the math reader or read normally. Names matter only where one value of opened
// covers several elements.
auto StoryReader::finish(const std::string& name, Opened opened) -> bool {
  // Inside a formula, an ordinary end belongs to the math reader. The three exceptions are the
  // formula's own end and the elements that reader was never given.
  if (math_ && opened != Opened::formula && opened != Opened::skip && opened != Opened::alternative) {
    math_->end();
    return true;
  }
  switch (opened) {
    case Opened::skip:
      --skipping_;
      return true;
    case Opened::alternative:
      // mc:Choice and mc:Fallback inside a formula end here too, but only mc:AlternateContent
      // pushed a flag.
      if (name == "mc:AlternateContent" && !alternates_.empty()) alternates_.pop_back();
      return true;
    case Opened::none:
      // A section ends: the tables of the body since the last one end
      // take its text column.
      if (name == "w:sectPr" && kind_ == Kind::body) {
        // The first section's borders are the shown page's.
        if (sections_.ended() == 0) pageBorders = pageBorderSides_.resolve(sections_.page());
        pageBorderSides_.clear();
        sections_.close(frames_.front());
        if (parent() == "w:pPr" && !paragraphs_.empty()) paragraphs_.back().endsSection = true;
      }
      // The direct properties are complete only now, and the paragraph's runs come after w:pPr, so
      // they find it already resolved.
      if (name == "w:pPr" && !paragraphs_.empty()) resolveParagraph(paragraphs_.back());
      if (name == "mc:AlternateContent" && !alternates_.empty()) alternates_.pop_back();
      if (name == "m:oMathPara") inDisplay_ = false;
      // These elements carry their value as text, which is complete only at their end.
      if ((name == "wp:align" || name == "wp:posOffset") && parent() == "wp:positionH" && !drawings_.empty()) {
        readHorizontalPlace(name, drawings_.back());
      }
      if (!extras_.empty()) extras_.back().shapes.end(name);
      return true;
    case Opened::formula:
      return endFormula();
    case Opened::text:
      inText_ = false;
      return true;
    case Opened::rubyText:
      inRubyText_ = false;
      return true;
    case Opened::rubyBase: {
      // The reading after its base, in its base's look, small.
      inRubyBase_ = false;
      // The reading is taken out before the checks, so it is gone even when it is not written and
      // cannot turn up behind a later base.
      std::string reading = std::exchange(rubyReading_, {});
      if (paragraphs_.empty() || reading.empty()) return true;
      if (!fields_.empty() && !fields_.back().inResult) return true;
      return appendText(paragraphs_.back().paragraph, reading, rubyReadingStyle(currentStyle()), budget_);
    }
    case Opened::run:
      if (!runs_.empty()) runs_.pop_back();
      return true;
    case Opened::hyperlink:
      if (!links_.empty()) links_.pop_back();
      if (name == "w:fldSimple" && !simpleFields_.empty()) simpleFields_.pop_back();
      return true;
    case Opened::paragraph:
      return endParagraph();
    case Opened::table:
      return endTable();
    case Opened::row:
      if (!tables_.empty()) tables_.back().inRow = false;
      return true;
    case Opened::cell:
      return endCell();
    case Opened::textBox:
      return endTextBox();
    case Opened::drawing:
    case Opened::vml:
      return endDrawing(opened == Opened::vml);
    case Opened::note: {
      settleJoined();
      std::vector<Block> blocks = std::move(frames_.back());
      frames_.pop_back();
      // The id was kept in noteId_ since the note began, and the blocks are those of the frame
      // opened with it.
      notes_.emplace_back(std::move(noteId_), std::move(blocks));
      return true;
    }
  }
  return true;
}

// The answer true means the element is to be skipped with all it holds. False does not mean
// unchanged: sawChanges_ is set for every name in the set, and the rest of startUnshown() then
// decides whether the content shows.
auto StoryReader::trackedChange(const std::string& name, std::string_view up) -> bool {
  static const std::unordered_set<std::string_view> kChanges = {
      "w:ins", "w:del", "w:moveFrom", "w:moveTo", "w:delText", "w:delInstrText", "w:rPrChange", "w:pPrChange",
      "w:tblPrChange", "w:trPrChange", "w:tcPrChange", "w:sectPrChange", "w:cellIns", "w:cellDel"};
  if (!kChanges.count(name)) return false;
  sawChanges_ = true;
  // A deleted paragraph mark: the paragraph is one with the next.
  if ((name == "w:del" || name == "w:moveFrom") && up == "w:rPr" && parent(2) == "w:pPr" && parent(3) == "w:p" &&
      !paragraphs_.empty()) {
    paragraphs_.back().markDeleted = true;
    return true;
  }
  // A deleted row: gone once the table ends (an inserted one stays).
  if (name == "w:del" && up == "w:trPr" && !tables_.empty() && tables_.back().inRow) {
    // Only the index is noted, so rows read later keep their places. A deletion in the fourth row
    // notes 3.
    tables_.back().deletedRows.push_back(tables_.back().table.rows.size() - 1);
    return true;
  }
  // The looks before a change are history, not what shows.
  return name.size() > 7 && name.compare(name.size() - 6, 6, "Change") == 0;
}

}  // namespace orvik::richtext::docx
