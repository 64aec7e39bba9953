// The RTF reader's state and its parts: a reader of destinations and
// groups over the tokenizer (rtf_tokenizer.h), handing the font, colour,
// style and list tables their words (rtf_font_table.h, rtf_color_table.h,
// rtf_style_sheet.h, rtf_list_table.h), looks and the styles' replayed
// (rtf_looks.cpp),
// paragraphs and tables (rtf_paragraphs.cpp), notes, headers and fields
// (rtf_notes.cpp), and pictures, text boxes and formulas (rtf_objects.cpp)
// into the document. A control word goes to its handlers through one table
// (rtf_control_words.h) that each of those files fills with the words of
// its concerns; the reader asks a word's concerns in a fixed order (apply)
// until one has read it, as a word may be several concerns' (\sectd starts
// a section's page numbers, its page borders and its page alike).
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/drop_caps.h"
#include "viewers/rich_text/read/frame_boxes.h"
#include "viewers/rich_text/read/list_counters.h"
#include "viewers/rich_text/read/list_labels.h"
#include "viewers/rich_text/read/list_numbers.h"
#include "viewers/rich_text/read/office_math.h"
#include "viewers/rich_text/read/page_borders.h"
#include "viewers/rich_text/read/page_headers.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/read_limits.h"
#include "viewers/rich_text/read/read_result.h"
#include "viewers/rich_text/read/rtf/rtf_code_pages.h"
#include "viewers/rich_text/read/rtf/rtf_color_table.h"
#include "viewers/rich_text/read/rtf/rtf_complex_look.h"
#include "viewers/rich_text/read/rtf/rtf_control_words.h"
#include "viewers/rich_text/read/rtf/rtf_font_table.h"
#include "viewers/rich_text/read/rtf/rtf_list_table.h"
#include "viewers/rich_text/read/rtf/rtf_paragraph_numbering.h"
#include "viewers/rich_text/read/rtf/rtf_picture_reader.h"
#include "viewers/rich_text/read/rtf/rtf_sections.h"
#include "viewers/rich_text/read/rtf/rtf_style_sheet.h"
#include "viewers/rich_text/read/rtf/rtf_table_reader.h"
#include "viewers/rich_text/read/rtf/rtf_tokenizer.h"
#include "viewers/rich_text/read/rtf/rtf_words.h"

namespace orvik::richtext::rtf {

// Text is decoded in pieces of this many bytes at most, so that the text
// bound is met before a long stretch is held whole.
inline constexpr std::size_t kDecodeChunk = 64 * 1024;

// Beyond this a point size is no size a page could show.
inline constexpr double kMaxPoints = 1638;

// However often a file names its styles, the words they replay in all.
inline constexpr std::size_t kMaxStyleReplays = std::size_t(4) << 20;

// A drawing property's name: the longest any writer uses is far shorter.
inline constexpr std::size_t kMaxShapeNameBytes = 64;

inline constexpr std::size_t kMaxGeometryTextBytes = 4096;

// A drawing's extent, in twips: no page is wider than a few metres.
inline constexpr long kMaxShapeTwips = 20L * 72 * 200;

inline constexpr std::size_t kMaxInstructionBytes = 4096;

inline constexpr std::size_t kMaxCellDefinitions = 1000;

// A formula's property ("{\mchr \u8721?}"): a character or a word.
inline constexpr std::size_t kMaxMathValueBytes = 64;

// Where the text of a group goes.
enum class Destination {
  flow,          // the body, a header, a footer or a note
  skip,          // nothing read here shows
  fontTable,
  colorTable,
  styleSheet,
  listText,      // a list item's label as the file wrote it
  numbering,     // a paragraph's older numbering (\pn): its words
  numberingText, // the text before or after its number (\pntxtb, \pntxta)
  fieldInstruction,
  picture,
  shape,         // a drawing's properties: only its pictures and text boxes count
  shapeName,     // the name of one of a drawing's properties (\sn)
  shapeValue,    // the value of one of them (\sv), unless a picture
  bookmark,      // the name of a place inside the document (\bkmkstart)
  listTable,
  levelText,
  listOverride,
  math,          // a formula, read as its linear text (office_math.h)
  mathValue,     // one property of a formula's object: its text is the value
};

// What ends with the group that started it.
enum class EndsWithGroup {
  none, note, header, footer, field, picture, listText, fontEntry, styleEntry, shape, list, override,
  shapeValue, textBox, bookmark, numbering
};

// The parts of a document a group's text flows into: its blocks, the
// paragraph being written, and the tables open around it, outermost first.
struct Story {
  std::vector<Block> blocks;
  Paragraph paragraph;
  std::vector<TableBuilder> tables;
  std::string label;  // from the last \listtext, for the paragraph being written
  bool hasLabel = false;
  // The count of its paragraphs numbered the older way (\pn).
  ParagraphNumberCounter numbers;
  FrameBoxes frames;  // its frames with a width, as boxes
  std::string noteNumber;  // a note's: the number its text starts with
  // Text boxes anchored in the paragraph being written, set apart after it.
  std::vector<Block> boxes;
  // A display of formulas the paragraph being written holds with nothing
  // before it, and how far the paragraph had come when the display ended:
  // the paragraph is aligned as the display says if nothing came after it.
  struct Display {
    Alignment alignment = Alignment::center;
    std::pair<std::size_t, std::size_t> reach;
  };
  std::optional<Display> display;
  // A drop cap's letter waiting for the paragraph after it at its depth.
  std::optional<HeldDropCap> dropCap;
  std::size_t ended = 0;  // paragraphs ended so far
  // The style of the paragraph placed last and of the one being placed,
  // with whether each asks for contextual spacing; where the last went.
  struct Spacing {
    long style = 0;
    bool contextual = false;
    const std::vector<Block>* into = nullptr;
    std::size_t index = 0;
  };
  Spacing lastPlaced, placing;
};

class RtfReader {
 public:
  RtfReader(std::string_view in, const Limits& limits)
      : tokens_(in), limits_(limits), budget_(limits), styles_(limits.styleChain) {
    stories_.push_back(std::make_unique<Story>());
    state_.flow = stories_.front().get();
  }

  ReadResult read();

 private:
  struct ParagraphState {
    ParagraphStyle style;
    double left = 0, right = 0;  // as \li and \ri give them: the page's left and right
    std::optional<double> start, end;  // as \lin and \rin give them: the text's start and end
    // Its left and first-line indents given (\li, \lin, \fi, or by its
    // style): they hold over its list level's.
    bool indentGiven = false, firstLineGiven = false;
    long styleId = 0;  // \s
    bool contextualSpacing = false;  // \contextualspace: none beside its style's own
    bool aligned = false;  // alignment given rather than the default
    long lineSpacing = 0;
    bool lineMultiple = false;
    bool inTable = false;
    long tableLevel = 0;
    long list = 0;
    long listLevel = 0;
    // Older numbering (\pn), where no list is named, and the frame it
    // stands in (frame_boxes.h), if any. Held only where given: every group
    // copies its paragraph's state, and their texts were most of what a
    // group's start and end cost.
    std::optional<ParagraphNumbering> numbering;
    std::optional<Frame> frame;
    // The look of the tab stop whose \tx has not come yet.
    TabAlignment tabAlignment = TabAlignment::left;
    TabLeader tabLeader = TabLeader::none;
    // Which of the paragraph's borders the \brdr words describe: \brdrt,
    // \brdrb, \brdrl, \brdrr, \brdrbtw, or all four (\box); -1: none.
    int borderSide = -1;
    // Its style is a heading: only then is its outline level a heading's.
    // Word processors give the clauses of a legal numbering outline levels
    // and show them as body text.
    bool heading = false;
    bool pageBreakBefore = false;  // \pagebb: it starts a page
    // A drop cap's paragraph (\dropcapt), spanning \dropcapli lines
    // (drop_caps.h).
    bool dropCap = false;
    int dropCapLines = 0;
    // Its shading: \cfpat's colour over \cbpat's at \shading's share, in
    // hundredths of a percent (shading.h).
    std::optional<Color> shadingFill, shadingPattern;
    long shadingShare = 0;
  };

  struct State {
    RunStyle style;
    int font = -1;  // -1: the document's default font
    ComplexLook complex;  // of its complex-script text
    bool hidden = false;
    ParagraphState paragraph;
    int ucSkip = 1;
    bool deleted = false;  // a tracked change deleted the text: it is not shown
    Destination destination = Destination::flow;
    Destination beforeStar = Destination::flow;
    bool starred = false;
    EndsWithGroup endsWithGroup = EndsWithGroup::none;
    Story* flow = nullptr;
    int field = -1;                 // the field this group is part of
    bool contents = false;          // inside a table of contents' result
    // In the link style (\cs of "Hyperlink"): the underline and colour it
    // gives, which a contents entry does not show.
    bool linkStyled = false;
    decltype(RunStyle::underline) linkUnderline{};
    std::optional<Color> linkColor;
    bool formField = false;         // inside a field's \formfield: its words are the form's
    bool formChoice = false;        // inside a drop-down's \ffl: its text is an entry
    bool nestedProperties = false;  // inside \nesttableprops
    int noteIndex = -1;             // of the note this group writes
    bool endnote = false;
    int headerRank = 0;             // how default the header or footer this group writes is
    bool pageStory = false;         // it writes a header or footer
    // What this group started in a formula, ended when it closes: a group
    // opens at most one element, its first math word, and the words after
    // that are properties of the element with their parameters.
    struct MathGroup {
      bool element = false;  // an element of the formula ("\mf" for "m:f")
      bool value = false;    // one property, its text the value ("{\mtype lin}")
      bool formula = false;  // the formula itself ("\moMath")
      bool display = false;  // a display of formulas ("\moMathPara")
      bool wrapper = false;  // "\mmath", a display or properties around the formulas: nothing to end
      bool any() const { return element || value || formula || display || wrapper; }
    } math;
    bool mathProperties = false;  // within an object's properties ("\mfPr")
    // The group of the "\mmath" or display around: a formula that its text
    // or an object starts without "\moMath" ends with that group.
    int mathHome = -1;
  };

  // ---- control words -------------------------------------------------------

  // A control word as its handlers see it.
  struct WordCall {
    std::string_view word;
    std::optional<long> parameter;
    // A switch ("\b", "\b0"): on unless its parameter is 0.
    bool on() const { return parameter.value_or(1) != 0; }
    long value() const { return parameter.value_or(0); }
  };
  // A concern's handler of a word: true when the word was the concern's
  // here, false to let the concerns after it have it.
  using Handler = bool (*)(RtfReader&, const WordCall&);
  // A look's handler, which styles replay on states of their own too.
  using LookHandler = bool (*)(RtfReader&, State&, const WordCall&);

  // What reads a control word: a slot for each concern, in the order the
  // reader asks them (apply), each empty where the concern does not read it.
  struct WordHandlers {
    bool knownStarred = false;        // a destination read even behind "\*"
    bool skippedDestination = false;  // a group whose text nothing here reads
    // The tables of fonts, colours, styles and lists, and their parts; the
    // text's groups, but within those tables.
    Handler tableDestination = nullptr, destination = nullptr;
    Handler form = nullptr;     // a form field's, within its field's instruction
    Handler picture = nullptr;  // within a picture
    Handler pageNumbering = nullptr, pageBorder = nullptr;
    Handler section = nullptr;    // a section's page, notes and spacing
    Handler drawing = nullptr;    // within a drawing
    Handler character = nullptr;  // a character given by its code
    Handler text = nullptr;       // the text's style, and its tracked changes
    LookHandler look = nullptr;   // a run's or a paragraph's look
    Handler paragraphBorder = nullptr;
    Handler table = nullptr;     // a row's and its cells' definitions
    Handler document = nullptr;  // the document's code page and default font
    Handler flow = nullptr;      // what the text holds: breaks, cells, characters by name

    bool readDestination() const { return tableDestination || destination; }
  };
  using WordTable = ControlWordTable<WordHandlers>;

  // Every concern's words, registered once for all reads.
  static const WordTable& controlWords();
  // Each file's concerns register their words.
  static void readerWords(WordTable::Builder& words);     // rtf_reader.cpp
  static void lookWords(WordTable::Builder& words);       // rtf_looks.cpp
  static void paragraphWords(WordTable::Builder& words);  // rtf_paragraphs.cpp
  static void noteWords(WordTable::Builder& words);       // rtf_notes.cpp
  static void objectWords(WordTable::Builder& words);     // rtf_objects.cpp

  struct Field {
    std::string instruction;
    // Read from the instruction at the field's first result, then shared by
    // every run of the result, however many results the field claims.
    std::optional<LinkTarget> link;
    // A form field's kind (\fftype, 1 a check box), its value (\ffres, 25
    // none) and its default (\ffdefres); and whether a box is shown yet.
    long formType = -1, formValue = 25, formDefault = 0;
    bool boxShown = false;
    // A drop-down's entries (\ffl, at most kMaxChoices), its value and
    // default their indexes; its chosen entry stands in place of its result.
    std::vector<std::string> choices;
    bool choiceShown = false;
    bool rubyShown = false;  // an equation field's ruby or two lines, shown in place of its result
    // Its result's start: the paragraphs its story had ended, and whether
    // the one open was empty. A paragraph begun in the result keeps the
    // properties it was given there past the field's end (carries).
    std::size_t resultFrom = 0;
    bool resultBegunEmpty = false;
    bool carries = false;
  };

  struct PictureData {
    std::string bytes;
    int high = -1;  // the first hex digit of a byte not yet complete
    enum class Kind { unknown, png, jpeg, emf, wmf } kind = Kind::unknown;
    double goalWidth = 0, goalHeight = 0;
    // A metafile's own size (\picw, \pich), in hundredths of a millimetre.
    double metafileWidth = 0, metafileHeight = 0;
    double scaleX = 100, scaleY = 100;
    CropTwips crop;
    // The drawing property it is the value of ("pib", "fillBlip"), when it
    // lies inside a drawing.
    bool inShape = false;
    std::string property;
  };

  // A drawing being read: writers give its picture as its picture property
  // and again as its fill, each with the same bytes, so only one of those it
  // holds is shown, at the drawing's own size when it gives one.
  struct ShapeData {
    std::optional<Inline> picture;
    int rank = 99;  // of `picture`: 0 the picture property, 1 the fill, 2 any other
    long left = 0, top = 0, right = 0, bottom = 0;  // twips
    std::uint64_t bytes = 0, pixels = 0;            // of `picture`, charged once shown
    // Its text box, and what paints it: a shape is filled white and lined
    // thinly in black unless its properties say otherwise; an older
    // drawing object (\do) has neither unless its words give them.
    std::vector<Block> text;
    bool hasText = false;
    bool filled = true, lined = true;
    std::optional<Color> fillColor = Color{255, 255, 255}, lineColor = Color{0, 0, 0};
    double linePoints = 0.75;
    long fillPattern = 1;  // a drawing object's: 0 none, 1 solid, more a pattern not drawn here
    std::string geometryText;  // text drawn as the shape's outline (\sn gtextUNICODE)
    // A page's watermark: named as one, a text path (\sn fGtext), or a
    // picture washed out (\sn pictureBrightness up, pictureContrast down).
    // In a header or footer it is left out (endShape).
    bool watermark = false, textPath = false;
    long brightness = 0, contrast = 0x10000;
    // Where it floats (Table::Float): the text wrapping round it (\shpwr
    // 2 square, 4 tight, 5 through), unless it stands in its line (\sn
    // fPseudoInline); its edges measured from the column, the margin or
    // the page (\shpbxcolumn, \shpbxmargin, \shpbxpage, or \sn posrelh
    // where \shpbxignore); aligned there by \sn posh (0: by its edges).
    bool wraps = false, inLine = false;
    enum class From { column, margin, page } from = From::margin;
    bool fromIgnored = false;
    std::optional<From> fromProperty;
    long alignH = 0;
  };

  // ---- groups --------------------------------------------------------------

  // Whether text goes the same way, in the same look, in both states.
  static bool sameText(const State& a, const State& b);

  void openedGroup();

  // Whether closing a group of this state does nothing but give the group
  // around its state back.
  static bool endsWithNothing(const State& ended);
  void closedGroup(State& ended);
  void carryResultParagraph(const State& ended);

  // Starts a destination owned by this group. Only the flow may start one
  // that writes into it; elsewhere the group is skipped.
  bool startDestination(Destination destination, EndsWithGroup endsWith);

  bool inFlow() const { return state_.destination == Destination::flow && state_.flow; }
  // Text not shown: hidden, or deleted by a tracked change.
  bool hides() const { return state_.hidden || state_.deleted; }

  // ---- text ----------------------------------------------------------------

  void literal(char c);

  // Half of a pair whose other half never came.
  void settleSurrogate();

  const Font* fontOf(int id) const;

  // Decodes the bytes waiting in the group's font and sends them on. Unless
  // `final`, a character cut at the end waits for the rest of its bytes.
  void flush(bool final = true);

  bool destinationFull() const;

  void toDestination(std::string_view utf8);

  RunStyle runStyle() const;

  // The look of the run's complex-script text.
  RunStyle complexStyle() const;

  void emit(std::string_view utf8);

  // ---- control words -------------------------------------------------------

  void controlWord(std::string_view word, std::optional<long> parameter);

  // Destinations behind "\*" that are read here; any other is skipped.
  bool isKnownStarred(std::string_view word, const WordHandlers& handlers) const;

  void controlSymbol(char c);

  void emitText(std::string_view utf8);

  // The word's concerns, asked in turn until one reads it.
  void apply(const WordCall& call, const WordHandlers& handlers);

  // Words that begin a group of their own kind. True when handled.
  bool applyDestination(const WordCall& call, const WordHandlers& handlers);

  // Where the text goes is one of the tables of fonts, colours, styles or
  // lists: the text's own destinations are not read there.
  bool inTableDestination() const;

  // ---- looks ---------------------------------------------------------------

  // Paragraph and character looks, as a style records them too, given to
  // `state`. True when `word` is one.
  bool formatting(State& state, std::string_view word, std::optional<long> parameter);

  // Text waiting goes out before the looks of the group's own state change.
  void flushFor(const State& state) {
    if (&state == &state_) flush();
  }

  // The style's looks, on top of those it is based on, as the style sheet
  // resolves them, replayed on the text's state. However often a file names
  // its styles, applying them costs at most a fixed number of words in all.
  // None for a style past the bound of styles.
  const ResolvedStyle* applyStyle(long id);

  // A word of the style sheet: the entry's own (its number, what it is
  // based on), a character of its name, or one of its looks.
  void styleWord(const WordCall& call, const WordHandlers& handlers);



  // ---- form fields -------------------------------------------------------------

  // Shows a check box field's box once, ticked as its value says (its
  // default where it has none), in the look of the text around it.
  void checkBox(Field& field);
  // A drop-down's chosen entry, once, in place of its result.
  void dropDownChoice(Field& field);
  // An equation field's ruby, once: its base, then its reading; or its two
  // lines in one, their text one run; false when the field writes neither.
  bool fieldRuby(Field& field);
  static constexpr std::size_t kMaxChoices = 64, kMaxChoiceBytes = 256;
  // A form field written without its \formfield group (as some writers
  // write check boxes) is of the kind its instruction names.
  static void formKindFromInstruction(Field& field);

  // ---- paragraphs and tables -------------------------------------------------

  long tableDepth(long level) const { return std::clamp(level, 0L, long(limits_.tableDepth)); }

  // The file gives alignment and indents by the page's sides; the document
  // keeps them by the text's start and end, which for right-to-left text are
  // the right and the left.
  ParagraphStyle paragraphStyle(Story& flow, const ParagraphState& state);

  // The definition of `level` of list `override`, if the list tables give one.
  const ListLevel* listLevel(long override, int level) const;

  // The label the list tables give the next item of list `override` at `level`.
  std::string listLabel(long override, int level);

  // The level's text in pieces, its characters decoded once a level (and
  // way of decoding them: its font's) however many items the list has.
  const std::vector<LabelPiece>& labelPieces(const ListLevel& definition, std::size_t levels);

  long paragraphDepth() const { return paragraphDepth(state_.paragraph); }

  long paragraphDepth(const ParagraphState& state) const;

  // Ends the paragraph being written, at its own table depth unless a cell's
  // end says where it is.
  void endParagraph(std::optional<long> depth = std::nullopt);
  void contextualSpacing(const Story& flow, std::vector<Block>& into, Paragraph& paragraph) const;

  // The text boxes anchored in the paragraph just placed, after it.
  void placeBoxes(Story& flow, long depth);

  // Puts a block in the flow at a table depth, ending tables deeper than it
  // and opening those it is in; a paragraph of the story's own text in a
  // frame with a width goes into the frame's box.
  void place(Story& flow, long depth, Block block, const Frame& frame = {});
  // A drop cap's letter that no paragraph at its depth followed stands on
  // its own.
  void settleDropCap(Story& flow);

  // With HTML's paragraph spacing (\htmautsp), the gap between two
  // paragraphs is the larger of the first's space after and the second's
  // space before, not their sum.
  void shareSpacing(const std::vector<Block>& into, Block& block) const;

  void endCell(long depth);

  void endRow(long depth);

  // The cells' definitions of the table `index` deep, none where the file gave none.
  const RowDefinition& rowDefinition(std::size_t index);

  // A row with the definitions of its own cells only: a definition of many
  // cells is not kept again for each row of few.
  RawRow rawRow(std::vector<TableCell> cells, std::size_t index);

  void closeTables(Story& flow, std::size_t depth);

  // The line a border word ("brdrs", "brdrdash", …) draws.
  static LineStyle lineStyle(std::string_view word);

  // The borders a paragraph's border words describe: its side's, or all
  // four after \box.
  static std::vector<Border*> paragraphBorders(ParagraphState& paragraph);

  // The row being defined at the table depth the words describe.
  RowDefinition& definedRow();

  // The side a padding word names by its last letter (0 top, 1 bottom, 2
  // left, 3 right). A cell's words are read as word processors write
  // them: their "l" word for the top, their "t" word for the left.
  static int paddingSide(std::string_view word, bool cell);

  void pageBreak();

  void placeholder(Story& flow, std::string kind);

  // Ends what a flow holds, its last paragraph in the looks of the group it
  // was written in.
  std::vector<Block> finishStory(Story& flow, const ParagraphState& state);

  // ---- notes, headers and footers --------------------------------------------

  // How footnotes (\ftnn…) or endnotes (\aftnn…) count: the list formats'
  // numbers for arabic, small and capital letters and roman numerals.
  void noteNumbering(std::string_view word);

  void startNote();

  static RunStyle noteMark();

  void endNote(State& ended);

  // A note that starts with a table wrote its number into the table's first
  // cell: the number goes back before the table, in a paragraph of its own,
  // so that every note starts with its number.
  void numberFirst(std::vector<Block>& blocks, const std::string& number);

  void startHeaderOrFooter(std::string_view word);

  void endHeaderOrFooter(State& ended);

  void releaseStory(Story* flow);

  // ---- fields ----------------------------------------------------------------

  // The target of a HYPERLINK field: its address, "#place" for \l "place",
  // or both joined.
  static std::optional<std::string> hyperlinkTarget(std::string_view instruction);

  // ---- pictures --------------------------------------------------------------

  void pictureByte(char c);

  void pictureBytes(std::string_view bytes);

  void endPicture(State& ended);

  // The drawing ends: its one picture shows, at the drawing's size when it
  // gives one; a drawing with neither picture nor text box stands in.
  void endShape(State& ended);

  // ---- text boxes --------------------------------------------------------------

  // A drawing property read as text: its fill and line.
  void shapeProperty(const std::string& name, const std::string& value);

  // The text of a drawing's text box flows on its own until the box ends.
  void startTextBox();

  void endTextBox(State& ended);

  // A drawing's text box, set apart after the paragraph it is anchored in.
  void textBox(Story& flow, ShapeData& shape);
  // Where a shape's text box floats across its column, if it does.
  std::optional<Table::Float> floatOf(const ShapeData& shape) const;

  // ---- formulas --------------------------------------------------------------

  // A formula's words are Office Math's elements ("\mf" for "m:f"), fed to
  // the reader the DOCX reader uses, so that a formula shows as it does
  // there. Each group opens one element; its text is the text of the
  // element open innermost. Other words are characters and looks, or a
  // destination (a fallback picture) that shows nothing of the formula.
  void mathWord(const WordCall& call, const WordHandlers& handlers);

  // A parameter as a property's value: a character's code for the
  // properties that give a character ("\mchr8721"), else the number.
  static std::string parameterValue(std::string_view name, long parameter);

  void beginFormula();

  // Text or an object without "\moMath" around it starts a formula that
  // ends with the group of the "\mmath" or display around it; none outside one.
  bool beginImplicitFormula();

  // Text goes into the element open innermost, as one text element
  // ("m:t") however many pieces it comes in, until an element starts or ends.
  void mathText(std::string_view utf8);

  void closeMathText();

  void mathProperty(const std::string& name, const std::string& value, bool given);

  void closedMathGroup(const State& ended);

  // A formula ends: its linear text goes into the paragraph it stands in,
  // in the looks of the text where it began; a display's formulas each on
  // a line of their own.
  void endFormula();

  bool startDisplay();

  // A display alone in its paragraph is aligned as it says (centred unless
  // it says otherwise); beside text, it stays in the text's line, as in a DOCX.
  void endDisplay();

  // How far a paragraph has come: its pieces, and the bytes of its last run.
  static std::pair<std::size_t, std::size_t> reach(const Paragraph& paragraph);

  // A paragraph ends: a display it ends with, nothing before or after it, is aligned as it says.
  void alignDisplay(Story& flow, Paragraph& paragraph);

  // ---- characters ------------------------------------------------------------

  void unicode(long value);

  const WordTable& words_ = controlWords();
  RtfTokenizer tokens_;
  const Limits& limits_;
  Budget budget_;
  State state_;
  std::vector<State> stack_;
  std::vector<std::unique_ptr<Story>> stories_;  // the body's first
  std::string pending_;  // bytes of the code page, not yet decoded
  Converters converters_;
  int codepage_ = 1252;
  int defaultFont_ = -1;
  int skipChars_ = 0;  // the stand-ins after a \u character
  gunichar highSurrogate_ = 0;

  FontTable fonts_;
  ColorTable colors_;
  StyleSheet styles_;
  std::size_t styleReplays_ = 0;
  ListTable lists_;
  ListCounters counters_{9, kMaxLists};
  // The list levels' texts in pieces (labelPieces), by level and the way
  // its font decodes them; made again when a list is defined.
  std::map<std::tuple<const ListLevel*, int, bool, bool>, std::vector<LabelPiece>> labelPieces_;
  std::vector<RowDefinition> rowDefinitions_ = std::vector<RowDefinition>(1);
  std::vector<Field> fields_;
  std::string label_;
  // The older numbering a \pn group is giving its paragraph, and whether
  // the text read is what follows the number (\pntxta) or precedes it.
  ParagraphNumbering numbering_;
  bool numberingAfter_ = false;
  PictureData picture_;
  bool shapeShown_ = false;
  Sections sections_;
  bool shapeOpen_ = false;  // a drawing's group is open; drawings within it are skipped
  ShapeData shape_;
  std::string shapeName_;  // of the drawing property being read
  std::string shapeValue_;  // its value, as text
  std::string bookmark_;    // the name of the place being read
  bool hasChanges_ = false;

  // The formula being read, where it goes and in what looks, and the
  // property being read; the display being read, and where.
  std::unique_ptr<MathReader> math_;
  Story* mathFlow_ = nullptr;
  RunStyle mathStyle_;
  bool mathTextOpen_ = false;
  std::string mathValueName_, mathValue_;
  bool mathValueGiven_ = false;
  bool display_ = false;
  Story* displayFlow_ = nullptr;
  bool displayBeside_ = false;
  std::size_t displayFormulas_ = 0;
  Alignment displayAlignment_ = Alignment::center;

  std::vector<Block> body_;
  PageStories headers_, footers_;
  PageBorderSides pageBorderSides_;
  int pageBorderSide_ = -1;  // the side the \brdr words describe; -1: none
  PageBorders pageBorders_;  // the first section's, once it ends
  bool titlePage_ = false, facingPages_ = false, sectionEnded_ = false;
  std::optional<int> pages_;  // as the document's information counts them
  // How the section being read numbers its pages (\pgnrestart,
  // \pgnstarts, \pgnlcrm …), how the first did, and whether a later one
  // starts its numbers anew (page_headers.h).
  struct SectionNumbers {
    bool restart = false;
    std::optional<int> starts;
    NumberFormat format = NumberFormat::decimal;
  } sectionNumbers_;
  std::optional<PageNumbering> firstNumbering_;
  bool restartsAfterFirst_ = false;
  // The page numbering of the section being read, as far as its words go.
  PageNumbering sectionNumbering() const;
  std::vector<std::vector<Block>> footnotes_, endnotes_;
  // The notes that took a number, each kind apart: a note whose mark is
  // the writer's own (a superscript "*" with no \chftn before it) takes none.
  int numberedFootnotes_ = 0, numberedEndnotes_ = 0;
  // A \chftn stood in the text since the last note began: its note is
  // numbered whatever precedes it.
  bool noteNumberSaid_ = false;
  // As formatNumber takes them: endnotes in small roman numerals unless the
  // file says otherwise, as word processors count them.
  NumberFormat footnoteFormat_ = NumberFormat::decimal, endnoteFormat_ = NumberFormat::lowerRoman;
  bool sharesSpacing_ = false;
};

}  // namespace orvik::richtext::rtf
