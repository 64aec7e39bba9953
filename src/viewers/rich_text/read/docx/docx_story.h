// A story of a DOCX (the body, a header or footer, the notes) read into
// blocks with the package's styles, numbering, relationships and media. The
// reader's flow of text, paragraphs, looks, links and notes is in
// docx_story.cpp; which element starts what, family by family, in
// docx_story_elements.cpp; tables, text boxes, drawings, charts, diagrams
// and formulas in docx_story_objects.cpp.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/docx/docx_diagram_reader.h"
#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_numbering.h"
#include "viewers/rich_text/read/docx/docx_package.h"
#include "viewers/rich_text/read/docx/docx_picture_reader.h"
#include "viewers/rich_text/read/docx/docx_sections.h"
#include "viewers/rich_text/read/docx/docx_styles.h"
#include "viewers/rich_text/read/docx/docx_table_reader.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/docx/xml_walker.h"
#include "viewers/rich_text/read/drop_caps.h"
#include "viewers/rich_text/read/list_counters.h"
#include "viewers/rich_text/read/list_labels.h"
#include "viewers/rich_text/read/office_math.h"
#include "viewers/rich_text/read/page_borders.h"
#include "viewers/rich_text/read/page_headers.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext::docx {

struct NoteReference {
  std::string id;
  bool endnote = false;
  // The mark is the writer's own, written after the reference (w:customMarkFollows):
  // the note takes no number.
  bool customMark = false;
};

// Parses the block content of one part (document, header, footer, notes)
// into blocks, with the package's styles, numbering, relationships and media.
class StoryReader : public XmlWalker {
 public:
  // What the story is: decides which root the blocks are collected under.
  enum class Kind { body, headerFooter, notes };

  StoryReader(Budget& budget, Package& package, std::string part, Kind kind)
      : XmlWalker(budget), package_(package), part_(std::move(part)), kind_(kind) {
    frames_.emplace_back();
  }

  // The body's blocks, or the header's, footer's.
  std::vector<Block> takeBlocks();
  bool sawBody() const { return sawBody_; }
  // Whether the story holds tracked changes (shown accepted).
  bool sawChanges() const { return sawChanges_; }
  // Notes (a notes part), by id, in the file's order.
  std::vector<std::pair<std::string, std::vector<Block>>>& notes() { return notes_; }
  // The note references of the body, in order.
  std::vector<NoteReference> references;
  // The headers by kind ("default", "first", "even"): the first
  // section's, or a later one's where the first names none of that kind.
  std::map<std::string, std::string> headerIds;
  // The footers of the last section by kind, a kind it names none of
  // carried on from the sections before, as word processors carry them.
  std::map<std::string, std::string> lastFooterIds;
  bool titlePage = false;  // the first section gives its first page its own
  // How the first and last sections number their pages, and whether a
  // section after the first starts its numbers anew (page_headers.h).
  PageNumbering firstNumbering, lastNumbering;
  bool restartsAfterFirst = false;
  double pageWidth = 0, marginLeft = 0, marginRight = 0;  // points
  // The first section's page borders, once it ends.
  PageBorders pageBorders;
  // Called for a note reference: the number to show.
  std::function<std::string(const NoteReference&)> noteNumber;

 protected:
  // What an open element started, closed when it ends.
  enum class Opened {
    none,
    skip,
    paragraph,
    run,
    hyperlink,
    table,
    row,
    cell,
    textBox,
    drawing,
    vml,
    note,
    text,
    formula,
    // An alternative's wrapper or the alternative taken, within a formula:
    // the formula never sees it, only what it holds.
    alternative,
    rubyText,
    rubyBase,
  };

  struct ParagraphState {
    Paragraph paragraph;
    ParagraphLook direct;
    std::string styleId;
    bool resolved = false;
    RunLook baseRun;  // the paragraph style's run look
    std::vector<Block> after;  // text boxes, shown after this one
    bool markDeleted = false;  // a tracked change deleted its mark: it joins the next
    // Its mark's own w:vanish; without one, the mark is hidden as the
    // paragraph style's text is. A hidden mark joins it to the next too.
    std::optional<bool> markHidden;
    bool breakBefore = false, breakAfter = false;
    bool endsSection = false;  // its properties end the body's section
    bool contextualSpacing = false;
    // A display formula sits on a line of its own, centred unless it says
    // otherwise, whatever the paragraph's alignment.
    std::optional<Alignment> formulaAlignment;
    bool besideFormula = false;  // it holds more than formulas
    int dropCapLines = 0;  // a drop cap's paragraph (drop_caps.h)
    Frame frame;           // the frame it stands in, if any (frame_boxes.h)
  };

  // The paragraph last ended, while the next one in the same place may
  // share its spacing: its frame's depth, its index there, its style.
  struct EndedParagraph {
    std::size_t frame = 0, index = 0;
    std::string styleId;
    bool contextualSpacing = false;
  };

  struct RunState {
    RunLook direct;
    std::string styleId;
    std::optional<RunStyle> style;  // once resolved
    // Its look for complex-script text, and whether all its text is such
    // (a right-to-left run), once resolved.
    std::optional<RunStyle> complexStyle;
    bool rightToLeft = false;
    bool hidden = false;
  };

  bool onStart(const std::string& name, const Attributes& attributes) override;

  bool onEnd(const std::string& name) override;

  bool onText(std::string_view text) override;

 private:
  bool addTextParts();
  bool skipping() const { return skipping_ > 0; }

  bool start(const std::string& name, const Attributes& attributes, Opened& opened);
  // The families of elements start() hands an element to, in turn: each
  // answers nothing for an element not its own, else start()'s answer.
  std::optional<bool> startUnshown(const std::string& name, const Attributes& attributes, std::string_view up,
                                   Opened& opened);
  std::optional<bool> startFormula(const std::string& name, const Attributes& attributes, std::string_view up,
                                   Opened& opened);
  std::optional<bool> startProperty(const std::string& name, const Attributes& attributes, std::string_view up,
                                    Opened& opened);
  std::optional<bool> startText(const std::string& name, const Attributes& attributes, std::string_view up,
                                Opened& opened);
  std::optional<bool> startReference(const std::string& name, const Attributes& attributes, std::string_view up,
                                     Opened& opened);
  std::optional<bool> startTable(const std::string& name, const Attributes& attributes, std::string_view up,
                                 Opened& opened);
  std::optional<bool> startFrame(const std::string& name, const Attributes& attributes, std::string_view up,
                                 Opened& opened);

  bool finish(const std::string& name, Opened opened);

  // One LinkTarget an address in this story: every run and every hyperlink
  // naming it shares one copy, counted once against the text bound.
  LinkTarget sharedLink(std::string target);

  std::string fieldLink(std::string_view instruction);

  void resolveParagraph(ParagraphState& p);

  // A paragraph style's look over the document's defaults, in a table
  // over its style's and the conditional looks of its cell's place: each
  // chain walked once a style (chainLook). `table`: the table the
  // paragraph is in, if any.
  std::pair<ParagraphLook, RunLook> styleLook(const std::string& id, const TableState* table);

  // The chain of the style `id` applied from its root, walked once a style
  // however many paragraphs, runs and tables name it; nothing for a style
  // the file does not define.
  const StyleChainLook& chainLook(const std::string& id);

  const RunLook& characterLook(const std::string& id) { return chainLook(id).run; }

  std::string listLabel(int numId, int level, const ListLevel& definition);

  // The level's text ("%1.%2)") in pieces, read once a level.
  const std::vector<LabelPiece>& labelPieces(const ListLevel& definition, int level);

  // The look of the current run, resolved once its properties are read.
  const RunStyle& currentStyle();

  // Within a table of contents' entries: its links have no look of their
  // own, the entries show as their contents styles say.
  bool inContents() const;

  // An entry of a table of contents made without the field: a paragraph in
  // a contents style ("toc 1" to "toc 9"), whose links to places in the
  // document show as that style says.
  bool inContentsStyle() const;

  // The link style a table of contents' result shows without: word
  // processors keep its entries in their contents styles' look.
  bool isLinkStyle(const std::string& id) const;

  // Within a cross-reference's result (REF or PAGEREF made a link): word
  // processors show it in the run's own look, not as a link.
  bool inCrossReference() const;

  LinkTarget currentLink() const;

  // The page number the text being read is the result of, in a header or
  // footer (page_headers.h).
  PageField pageField() const;

  bool add(std::string_view text);

  // Shows the innermost field's box once if it is a check box, in its run's
  // look, unless the field lies in another's instruction.
  bool checkBox();
  // The chosen entry of the innermost field's drop-down, where it has one,
  // once; the field's result text is then not shown.
  bool dropDownChoice();

  bool placeholder(const std::string& kind);

  bool noteReference(const NoteReference& reference);

  bool endParagraph();

  // The gap between this paragraph and the one before it in the same place:
  // none between two of one style that both ask for that, else the larger
  // of the two spacings unless the file asks for their sum.
  void shareSpacing(ParagraphState& p, std::vector<Block>& into);

  // A paragraph whose mark was deleted with nothing after it to join in its
  // place (a cell, a note or the story ends, or a table follows) stays on
  // its own where it holds anything; so does a drop cap's letter.
  void settleJoined();

  // Changes tracked in the file are shown accepted: deleted text (and moved
  // text where it was) is skipped, inserted text kept as it is. True for
  // what is skipped as a whole.
  bool trackedChange(const std::string& name, std::string_view up);

  bool bookmark(std::string_view raw);

  // A text box's paragraphs and tables, set apart after the paragraph it
  // is anchored in, with the box's fill and line.
  bool endTextBox();

  bool endCell();

  bool endTable();

  bool endDrawing(bool vml);

  bool picture(const DrawingState& drawing);

  // What a drawing holds besides a picture: a chart, a diagram, a group of
  // shapes whose text boxes wait to be shown.
  struct DrawingExtras {
    std::string chart;        // relationship of its chart part
    std::string diagramData;  // relationship of its diagram's data
    bool group = false;
    ShapeCollector shapes;
    std::vector<Block> boxes;
  };

  void readDrawingContent(const std::string& name, const Attributes& attributes, std::string_view up);

  // A formula ends: its text goes in the paragraph, a display's formulas
  // each on a line of their own.
  bool endFormula();

  // The part a relationship of this story names, if the package holds it.
  const std::string* relatedPart(const std::string& id, std::string* target = nullptr) const;

  // A chart shows its title and cached values after the paragraph it is
  // in; false when it has neither, and it stands as a placeholder.
  bool chart(const std::string& id);

  // A diagram shows as one line of its shapes' text: from its drawing
  // where the file has one, else from its data.
  bool diagram(const std::string& dataId);

  // A line of its own after the paragraph being read, in its look.
  bool lineAfter(const std::string& text);

  struct Field {
    std::string instruction;
    LinkTarget link;
    bool parsed = false;
    bool inResult = false;
    // A legacy form field's check box, and whether its box is shown yet.
    enum class Box { none, unticked, ticked, shown } box = Box::none;
    bool boxValueSet = false;  // by w:checked, which w:default does not undo
    // A legacy form field's drop-down: its entries (at most kMaxChoices),
    // the one chosen by index (w:result, else w:default), and whether it
    // is shown yet: in place of the field's result, which may be empty.
    bool dropDown = false;
    std::vector<std::string> choices;
    long chosen = -1, defaultChoice = 0;
    bool choiceShown = false;
  };
  static constexpr std::size_t kMaxChoices = 64;

  Package& package_;
  std::string part_;
  Kind kind_;
  std::vector<Opened> opened_;
  docx::SectionColumns sections_;
  std::vector<std::vector<Block>> frames_;  // where finished blocks go: the story, cells, text boxes, notes
  std::vector<ParagraphState> paragraphs_;
  std::vector<RunState> runs_;
  std::vector<std::vector<RunState>> savedRuns_;  // runs around a paragraph in a text box
  std::vector<TableState> tables_;
  std::vector<DrawingState> drawings_;
  std::vector<LinkTarget> links_;
  std::unordered_map<std::string, LinkTarget> linkTargets_;
  std::vector<std::string> bookmarks_;  // found before the paragraph they start
  struct Joined {
    std::size_t frame = 0;  // frames_'s size where it ended
    Paragraph paragraph;
  };
  std::optional<Joined> joined_;  // a paragraph whose mark was deleted, waiting for the next
  // A drop cap's letter waiting for the paragraph after it; `depth` is
  // frames_'s size where it ended.
  std::optional<HeldDropCap> dropCap_;
  FrameBoxes frameBoxes_;  // the story's frames with a width, as boxes
  PageBorderSides pageBorderSides_;  // of the section being read
  bool sawChanges_ = false;
  std::size_t openTextBoxes_ = 0;
  std::vector<Field> fields_;
  std::vector<PageField> simpleFields_;  // each open "w:fldSimple"'s page number
  std::vector<std::pair<std::string, std::vector<Block>>> notes_;
  std::string noteId_;
  EndedParagraph ended_;
  RunStyle looseStyle_;
  // A story counts its lists on its own, for at most this many abstract
  // lists, so that a file cannot grow the counters without bound.
  static constexpr std::size_t kMaxCountedLists = 4096;
  ListCounters counters_{budget_.limits().listLevels, kMaxCountedLists};
  // The list levels' texts in pieces (labelPieces), by level: the
  // numbering is read before any story and not changed after.
  std::unordered_map<const ListLevel*, std::vector<LabelPiece>> labelPieces_;
  std::size_t skipping_ = 0;
  std::unique_ptr<MathReader> math_;  // the formula being read
  bool inDisplay_ = false;            // within a display of formulas
  std::size_t displayFormulas_ = 0;   // formulas in it so far
  std::vector<bool> alternates_;      // each open "mc:AlternateContent": an alternative taken
  std::vector<DrawingExtras> extras_; // one a drawing open
  bool inText_ = false;
  // A ruby's reading (w:rt), held until its base (w:rubyBase) is read:
  // put after the base, as the model keeps a ruby.
  bool inRubyText_ = false;
  bool inRubyBase_ = false;  // within the base of a ruby of a reading
  std::string rubyReading_;
  // A run text's parts as the parser hands them (text, CDATA, text around
  // a comment), added whole once the text or an element in it begins or
  // ends: where its spaces and punctuation go depends on the letters after
  // them, which a later part may hold. No longer than the part's XML.
  std::string textParts_;
  bool sawBody_ = false;
};

// A note's paragraphs, its number first as a superscript run.
void numberNote(std::vector<Block>& blocks, const std::string& number, Budget& budget);

}  // namespace orvik::richtext::docx
