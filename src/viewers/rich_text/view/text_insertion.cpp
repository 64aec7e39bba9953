// The document's text written into a buffer through a Sink: a block, a
// paragraph a few lines at a time (ParagraphJob), a run's tags and its
// letters' fonts, a table at its anchor (its cells made by the CellMaker it
// is given) or as lines of text, a big cell's paragraphs a share a time
// (CellFill), rules and the changes note.
// May include: what text_insertion.h says.
#include "viewers/rich_text/view/text_insertion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/view/bounded_lines.h"
#include "viewers/rich_text/view/emphasis_marks.h"
#include "viewers/rich_text/view/mark_fonts.h"
#include "viewers/rich_text/view/page_links.h"
#include "viewers/rich_text/view/page_sink.h"
#include "viewers/rich_text/view/page_tables.h"
#include "viewers/rich_text/view/rich_text_copy.h"
#include "viewers/rich_text/view/rich_text_links.h"
#include "viewers/rich_text/view/ruby.h"
#include "viewers/rich_text/view/scaled_picture.h"
#include "viewers/rich_text/view/table_geometry.h"
#include "viewers/rich_text/view/table_grids.h"
#include "viewers/rich_text/view/text_overlay.h"
#include "viewers/rich_text/view/upright_letters.h"
#include "viewers/rich_text/view/view_tags.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {
namespace {

// A paragraph is cut into bounded lines this many characters at a time, as
// its lines go in.
constexpr std::size_t kCutCharacters = 16 * kLineCharacters;

}  // namespace

std::vector<AnchoredTable>& anchoredTables(GtkTextBuffer* buffer) {
  static const GQuark key = g_quark_from_static_string("orvik-anchored-tables");
  auto* tables = static_cast<std::vector<AnchoredTable>*>(g_object_get_qdata(G_OBJECT(buffer), key));
  if (!tables) {
    tables = new std::vector<AnchoredTable>;
    g_object_set_qdata_full(G_OBJECT(buffer), key, tables,
                            [](gpointer data) { delete static_cast<std::vector<AnchoredTable>*>(data); });
  }
  return *tables;
}

TextInsertion::TextInsertion(Gtk::TextView& page, PageLooks& looks, PageLinks& links, PageTables& tables,
                             CellMaker& cells, InsertionHost& host)
    : page_(page), looks_(looks), links_(links), tables_(tables), cells_(cells), host_(host) {}

int TextInsertion::appendChangesNote(Sink& sink) {
  // A quiet line above the text, that a reader knows the words shown are
  // the draft's with its changes accepted, not all it holds.
  sink.newLine();
  const int from = sink.offset;
  sink.add(kChangesNote);
  sink.tag(from, sink.offset, looks_.tag("orvik-scale"));
  sink.tag(from, sink.offset, looks_.tag("orvik-quiet"));
  sink.tag(from, sink.offset, looks_.tag("orvik-italic"));
  sink.lineTags = {looks_.tag("orvik-scale")};
  // Past the line break after it.
  return sink.offset + 1;
}

std::size_t TextInsertion::appendBlock(Sink& sink, const Block& block, TextRole role, int depth) {
  // The page's places a link may go to: where the paragraph, or the table
  // holding it, starts (the page's text is only ever added to at its end).
  if (sink.view == &page_) links_.noteBookmarks(block, sink.offset + (sink.first ? 0 : 1));
  if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
    if (!sink.later) return appendParagraph(sink, *paragraph, role);
    auto job = std::make_unique<ParagraphJob>();
    job->paragraph = paragraph;
    job->role = role;
    sink.later->push_back(std::move(job));
    return 0;
  }
  if (const auto* table = std::get_if<Table>(&block.content)) {
    // A table of more cells than are ever made at once goes in as text (a
    // table within one counted with it), and so do the page's tables past
    // the grids it holds.
    if (depth >= kMaxTableNesting ||
        (depth == 0 && (tables_.size() >= kMaxPageTables || cellsOf(*table, 0) > kMaxCellWidgets))) {
      return appendTableAsText(sink, *table, role);
    }
    return appendTable(sink, *table, depth);
  }
  // A page break: a thin rule across the page.
  appendRule(sink);
  return 1;
}

void TextInsertion::appendRule(Sink& sink) {
  // A short gap on either side.
  sink.newLine();
  sink.lineTags = {looks_.tag("orvik-gap")};
  sink.newLine();
  // GTK draws a paragraph's background only where the line has text: a
  // zero-width space gives it some.
  const int from = sink.offset;
  sink.add("\u200b");
  sink.tag(from, sink.offset, looks_.tag("orvik-rule"));
  sink.newLine();
  sink.lineTags = {looks_.tag("orvik-gap")};
}

std::size_t TextInsertion::appendParagraph(Sink& sink, const Paragraph& paragraph, TextRole role) {
  ParagraphJob job;
  job.paragraph = &paragraph;
  job.role = role;
  std::size_t cost = 0;
  appendParagraphPart(sink, job, std::numeric_limits<std::size_t>::max(), cost);
  return cost;
}

GtkTextTag* TextInsertion::lineLook(const Sink& sink, const ParagraphJob& job, bool first, bool last) {
  // One line alone has the paragraph's look. Else the first line keeps the
  // space before and the first line's indent, the last the space after;
  // the lines between have neither, and all start where the paragraph's
  // later lines do.
  ParagraphStyle style = job.style;
  if (!first || !last) {
    if (!last) style.spaceAfter = 0;
    if (!first) {
      style.spaceBefore = 0;
      style.firstLineIndent = 0;
      style.listLabel = "";
    }
  }
  return looks_.paragraphTag(style, job.firstStyle.points, sink.view->get_left_margin(), sink.view == &page_);
}

void TextInsertion::endLine(Sink& sink, ParagraphJob& job, bool last) {
  // Each line of a paragraph is a line of GTK's of its own (after a line
  // break, or where a long one is cut), which must not take the
  // paragraph's spacing, and which the mark, if any, opens too.
  GtkTextTag* look = lineLook(sink, job, job.lines == 0, last);
  sink.tag(job.lineStart, sink.offset, look);
  // GTK gives a line one height, the one its first letter's tags say: the
  // whole line makes room for the marks and readings any of it carries.
  if (job.room > 0) sink.tag(job.lineStart, sink.offset, looks_.roomTag(look, job.room));
  job.room = 0;
  if (job.role == TextRole::quiet) sink.tag(job.lineStart, sink.offset, looks_.tag("orvik-quiet"));
  // The shading goes behind every line, the spacing between them too.
  if (job.style.background) {
    sink.tag(job.lineStart, sink.offset, looks_.colorTag(*job.style.background, PageLooks::ColorUse::paragraph));
  }
  job.lineStart = sink.offset;
  ++job.lines;
}

bool TextInsertion::appendParagraphPart(Sink& sink, ParagraphJob& job, std::size_t budget, std::size_t& cost) {
  if (!job.started && job.row) {
    for (const auto& cell : job.row->cells) {
      if (!job.owned.content.empty()) job.owned.content.emplace_back(Run{"\t", {}});
      flattenRuns(cell.blocks, job.owned.content, 0);
    }
  }
  const Paragraph& paragraph = *job.paragraph;
  const int level = paragraph.style.outlineLevel;
  if (!job.started) {
    job.started = true;
    sink.newLine();
    job.start = job.lineStart = sink.offset;
    for (const auto& item : paragraph.content) {
      if (const auto* run = std::get_if<Run>(&item)) {
        job.firstStyle = run->style;
        break;
      }
    }
    job.style = TextOverlay::withBorderRoom(*sink.bordered, paragraph.style, job.start);
    job.mark = directionMark(paragraph);
    job.cutter.emplace(paragraph.content, sink.view == &page_ ? kWordCharacters : kCellWordCharacters);
    sink.add(job.mark);
    if (!paragraph.style.listLabel.empty()) {
      // The label in the first run's look, but never a link.
      RunStyle labelStyle = job.firstStyle;
      labelStyle.link.clear();
      labelStyle.underline = Underline::none;
      if (paragraph.style.labelColor) labelStyle.color = paragraph.style.labelColor;
      const int from = sink.offset;
      if (paragraph.style.labelAtEnd) sink.add("\t");  // to where the label ends
      sink.add(paragraph.style.listLabel);
      // A tab to the text, or the space or nothing the list asks for; a label
      // that ends at its stop with no tab after it ends at a joiner.
      const LabelGap gap = paragraph.style.labelGap;
      if (gap != LabelGap::tab && paragraph.style.labelAtEnd) {
        char joiner[6];
        sink.add(std::string_view(joiner, std::size_t(g_unichar_to_utf8(kLabelJoiner, joiner))));
      }
      sink.add(gap == LabelGap::tab ? "\t" : gap == LabelGap::space ? " " : "");
      appendRunTags(sink, from, sink.offset, labelStyle, level);
    }
  }
  std::size_t spent = 0;
  for (;; ++job.next) {
    if (job.next == job.content.size() && !job.allCut) {
      // The next share of the paragraph cut: a megabyte of it cut at once
      // held its first turn.
      job.content.clear();
      job.next = 0;
      job.allCut = job.cutter->cutSome(kCutCharacters, job.content);
    }
    if (job.next >= job.content.size() || spent >= budget) break;
    const LinePiece& piece = job.content[job.next];
    ++spent;
    if (!piece.item) {
      const Run* run = &piece.run;
      const std::string_view text = run->text;
      spent += text.size() / 256;
      const int from = sink.offset;
      // A ruby's reading is drawn over its base (drawRubies), not set in
      // the line: GTK lays a line out as one row of letters.
      if (run->style.rubyReading && job.rubyBaseTo == from && job.rubyBaseFrom < from) {
        noteRubyReading(sink.buffer->gobj(), job.rubyBaseFrom, from, text);
        job.room = std::max(job.room, kRubyRoom);
        continue;
      }
      // In a cell whose text runs downwards, its East Asian letters stand
      // upright (but for two lines in one, drawn as they are).
      const bool upright = sink.upright && !run->style.twoLinesInOne;
      std::vector<std::pair<int, int>> uprights;
      const auto add = [&](std::string_view piece) {
        const int start = sink.offset;
        sink.add(piece);
        if (!upright) return;
        for (const auto& [first, last] : uprightSpans(piece)) uprights.emplace_back(start + first, start + last);
      };
      std::size_t done = 0;
      for (std::size_t at = text.find_first_of("\n\xE2"); at != std::string_view::npos; at = text.find_first_of("\n\xE2", at + 1)) {
        const bool cut = text.compare(at, 3, kLineCutText) == 0;
        if (!cut && text[at] != '\n') continue;
        const std::size_t end = at + (cut ? 3 : 1);
        add(text.substr(done, end - done));
        endLine(sink, job, false);
        sink.add(job.mark);
        done = end;
      }
      add(text.substr(done));
      appendRunTags(sink, from, sink.offset, run->style, level);
      // Over the run's colour, made perhaps just now.
      if (!uprights.empty()) {
        GtkTextTag* clear = uprightLook(looks_.tag(kUprightTagName), looks_.table()->gobj());
        for (const auto& [first, last] : uprights) sink.tag(first, last, clear);
      }
      if (run->style.emphasis != EmphasisMark::none) job.room = std::max(job.room, kEmphasisRoom);
      if (run->style.rubyBase) {
        // Its pieces, where a long line was cut, are one base.
        if (job.rubyBaseTo != from) job.rubyBaseFrom = from;
        job.rubyBaseTo = sink.offset;
      }
      // In a cell, a number's digit groups stay on one line ("2 512.32").
      if (text.find('\n') == std::string_view::npos) {
        if (sink.view != &page_) {
          for (const auto& [first, last] : spacedNumbers(text)) {
            sink.tag(from + first, from + last, looks_.tag("orvik-unbroken"));
          }
        }
        appendMarkFonts(sink, from, run->style.font, text);
      }
    } else if (const auto* picture = std::get_if<Picture>(piece.item)) {
      const DecodedPictures::Entry* entry = host_.decodedFor(*picture);
      if (!entry) {
        const int from = sink.offset;
        sink.add("[Picture]");
        sink.tag(from, sink.offset, looks_.tag("orvik-placeholder"));
        sink.tag(from, sink.offset, looks_.tag("orvik-scale"));
        continue;
      }
      sink.flush();
      auto paintable =
          scaledPicture(entry->texture.get(), entry->widthPoints, entry->heightPoints, host_.scale(), picture->crop);
      gtk_text_buffer_insert_paintable(sink.buffer->gobj(), sink.end().gobj(), paintable->gobj());
      sink.offset += 1;
      sink.into.pictures->push_back(paintable);
    } else if (const auto* placeholder = std::get_if<Placeholder>(piece.item)) {
      const int from = sink.offset;
      sink.add("[" + (placeholder->kind.empty() ? std::string("Object") : placeholder->kind) + "]");
      sink.tag(from, sink.offset, looks_.tag("orvik-placeholder"));
      sink.tag(from, sink.offset, looks_.tag("orvik-scale"));
    }
  }
  cost += spent;
  if (job.next < job.content.size() || !job.allCut) return false;
  GtkTextTag* look = lineLook(sink, job, job.lines == 0, true);
  endLine(sink, job, true);
  if (paragraph.style.borders.any()) TextOverlay::noteBorders(*sink.bordered, job.start, sink.offset, paragraph.style);
  // The line's end takes the viewer's own size and the paragraph's look.
  sink.lineTags = {looks_.tag("orvik-scale")};
  if (look) sink.lineTags.push_back(look);
  if (job.style.background) {
    sink.lineTags.push_back(looks_.colorTag(*job.style.background, PageLooks::ColorUse::paragraph));
  }
  ++cost;
  return true;
}

std::size_t TextInsertion::appendTableAsText(Sink& sink, const Table& table, TextRole role) {
  std::size_t cost = 0;
  for (const auto& row : table.rows) {
    auto job = std::make_unique<ParagraphJob>();
    job->row = &row;
    job->paragraph = &job->owned;
    job->role = role;
    if (sink.later) {
      // The page's rows go in as its batches come.
      cost += 1;
      sink.later->push_back(std::move(job));
    } else {
      appendParagraphPart(sink, *job, std::numeric_limits<std::size_t>::max(), cost);
    }
  }
  return cost;
}

std::size_t TextInsertion::appendTable(Sink& sink, const Table& table, int depth) {
  sink.newLine();
  sink.flush();
  auto anchor = sink.buffer->create_child_anchor(sink.end());
  sink.offset += 1;
  // A page table's grid is its own (PageTables::add) and goes to its anchor
  // only while its cells are made; a cell's table is the cell's.
  // A long table of the page lays out by its own rules (LongTableGrid).
  Gtk::Widget* grid = depth > 0                           ? Gtk::make_managed<Gtk::Grid>()
                      : isLongTable(cellsOf(table, 0)) ? static_cast<Gtk::Widget*>(new LongTableGrid())
                                                          : new PageTableGrid();
  grid->set_name(table.textBox ? kTextBoxName : "orvik-document-table");
  // A table of the page stands a little apart from the text around it; one
  // in a cell stands on the cell's own lines, as word processors set it,
  // the cell's margins around it.
  grid->set_margin_top(depth > 0 ? 0 : 4);
  grid->set_margin_bottom(depth > 0 ? 0 : 4);
  if (depth > 0) {
    sink.view->add_child_at_anchor(*grid, anchor);
    anchoredTables(sink.buffer->gobj()).push_back({sink.offset - 1, &table, depth});
  }
  sink.lineTags = {looks_.tag("orvik-scale")};
  // The table's line places it: centred, at the end edge, or indented.
  ParagraphStyle placement;
  placement.alignment = table.alignment == Alignment::justify ? Alignment::left : table.alignment;
  placement.rightToLeft = table.rightToLeft;
  if (placement.alignment == Alignment::left) placement.leftIndent = std::clamp(sane(table.indent), 0.0, 720.0);
  GtkTextTag* placed = looks_.paragraphTag(placement, 0, sink.view->get_left_margin(), sink.view == &page_);
  if (placed) {
    // A page table's line takes its look only while its grid is at it
    // (PageTables::add): a waiting table's line is as tall as its stand-in.
    if (depth > 0) sink.tag(sink.offset - 1, sink.offset, placed);
    sink.lineTags.push_back(placed);
  }

  auto job = std::make_unique<TableJob>();
  job->table = &table;
  job->grid = grid;
  job->depth = depth;
  // The text column: the file's, or a letter page's when it gives none. A
  // table of the page in a section of its own width (a landscape one)
  // takes that section's column, the shown page standing for the file's.
  const double pageColumn = looks_.textWidth() > 0 ? looks_.textWidth() : kMaxPictureWidthPoints;
  ColumnWidths sized = columnWidths(table, depth, pageColumn);
  job->at.columns = sized.columns;
  job->widths = std::move(sized.widths);
  const double wanted = sized.shareOf;
  // On the page, such a table takes its share of the shown page's text
  // width, as wide as the window makes it.
  if (wanted > 0 && sink.view == &page_) job->share = 1 / pageColumn;
  if (wanted <= 0 && sink.view == &page_) {
    double extent = placement.leftIndent;
    for (const double width : job->widths) extent += width;
    host_.fixedWidthTable(extent);
  }
  if (depth > 0) {
    makeTableRows(cells_, *job, std::size_t(-1), sink.into);
    return 1;
  }
  tables_.add(anchor, std::move(job), placed);
  return 1;
}

bool TextInsertion::fillCellPart(CellFill& fill, std::size_t budget) {
  std::size_t cost = 0;
  while (cost < budget && fill.block < fill.cell->blocks.size()) {
    if (!fill.job) {
      fill.job = std::make_unique<ParagraphJob>();
      fill.job->paragraph = &std::get<Paragraph>(fill.cell->blocks[fill.block].content);
    }
    if (appendParagraphPart(fill.sink, *fill.job, budget - cost, cost)) {
      fill.job.reset();
      ++fill.block;
    }
  }
  fill.sink.flush();
  return fill.block >= fill.cell->blocks.size();
}

void TextInsertion::appendRunTags(Sink& sink, int from, int to, const RunStyle& style, int outlineLevel) {
  // A link to a place the document lacks is its text alone: no link's
  // look, no tooltip, nothing a click does.
  const bool link = links_.isLive(style.link);
  if (link) linksOf(sink.buffer->gobj()).add(from, to, style.link);
  RunTags tags;
  looks_.runTags(style, outlineLevel, link, to - from, tags);
  for (GtkTextTag* t : tags) sink.tag(from, to, t);
}

// A letter and marks its run's font cannot draw together are drawn in a font
// that can, over every other family there: the tag is raised above the
// tags made before it.
void TextInsertion::appendMarkFonts(Sink& sink, int from, const std::string& family, std::string_view text) {
  for (const auto& span : markFonts(sink.view->get_pango_context()->gobj(), family, text)) {
    GtkTextTag* t = looks_.topTag("orvik-mark-font-" + span.family);
    g_object_set(t, "family", span.family.c_str(), nullptr);
    sink.tag(from + span.from, from + span.to, t);
  }
}

}  // namespace orvik::richtext
