// A chart's cached values as a table (docx_chart_reader.h).
#include "viewers/rich_text/read/docx/docx_chart_reader.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/paragraph_writing.h"

namespace orvik::richtext::docx {
namespace {

// Adds up text that arrives in several calls until `into` holds kMaxChartTextBytes. The early
// return also keeps the subtraction below from wrapping around.
void appendCut(std::string& into, std::string_view text) {
  if (into.size() >= kMaxChartTextBytes) return;
  into.append(text.substr(0, kMaxChartTextBytes - into.size()));
}

// A cached number as people read it: without the binary fraction's noise
// ("0.30000000000000004" is 0.3); anything else as written.
std::string shownValue(const std::string& cached) {
  // Only text that is a number from end to end is rewritten: "12 kg" stops the parse at the space
  // and stays as it is, as do infinities and text over 32 bytes. Twelve significant digits drop
  // the noise, and GLib's ASCII functions keep the point as decimal sign in any locale.
  std::string text = cleanName(cached);
  if (text.empty() || text.size() > 32) return text;
  gchar* end = nullptr;
  const double number = g_ascii_strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(number)) return text;
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd(buffer, sizeof buffer, "%.12g", number);
}

// Charges one cell and one piece before building anything. On false the row is left without the
// cell, and chartBlocks gives up the whole chart.
bool addCell(TableRow& row, const std::string& text, bool bold, Budget& budget) {
  if (!budget.tableCell() || !budget.piece()) return false;
  TableCell cell;
  const Border line{0.5, Color{0x80, 0x80, 0x80}};
  cell.top = cell.bottom = cell.left = cell.right = line;
  Paragraph paragraph;
  RunStyle style;
  style.bold = bold;
  if (!appendText(paragraph, text, style, budget)) return false;
  cell.blocks.push_back(Block{std::move(paragraph)});
  row.cells.push_back(std::move(cell));
  return true;
}

}  // namespace

// At most one field is open at a time: while it is, elements inside it can move the point or break
// the title, but can't start another field.
bool ChartReader::start(const std::string& name, const Attributes& attributes, std::string_view parent) {
  open_.push_back(name);
  if (name == "c:ser") {
    // Series past the limit get no entry, and with inSeries_ false their names, categories and
    // values are passed over too.
    inSeries_ = data_.series.size() < kMaxChartSeries;
    if (inSeries_) data_.series.emplace_back();
    return true;
  }
  if (field_ == Field::none) {
    Field field = Field::none;
    // The parent check keeps out titles that stand elsewhere, such as an axis's.
    if (name == "c:title" && parent == "c:chart") {
      field = Field::title;
    } else if (inSeries_ && parent == "c:ser") {
      if (name == "c:tx") field = Field::name;
      if (name == "c:cat" || name == "c:xVal") field = Field::category;
      if (name == "c:val" || name == "c:yVal") field = Field::value;
    }
    if (field != Field::none) {
      field_ = field;
      // Counted with the field's own element already pushed: for c:chartSpace, c:chart, c:title it
      // is 3, and end() closes the field when it sees that depth again.
      fieldDepth_ = open_.size();
      point_ = 0;
    }
    return true;
  }
  if (name == "c:pt") {
    // Without a usable index the point becomes kMaxChartPoints, which text() skips, so its value
    // can't land on another point.
    point_ = std::size_t(integer(attribute(attributes, "idx"), 0, kMaxChartPoints).value_or(kMaxChartPoints));
  } else if (name == "a:p" && field_ == Field::title && !data_.title.empty()) {
    appendCut(data_.title, " ");
  }
  return true;
}

void ChartReader::end(const std::string& name) {
  // Compared before the pop below, since fieldDepth_ counts the element now closing.
  if (field_ != Field::none && open_.size() == fieldDepth_) field_ = Field::none;
  if (name == "c:ser") inSeries_ = false;
  if (!open_.empty()) open_.pop_back();
}

// The parent decides what counts as content: a cell reference in "c:f" sits in the same field as
// the cached "c:v" but is not kept.
bool ChartReader::text(std::string_view text, std::string_view parent) {
  switch (field_) {
    case Field::none: return true;
    case Field::title:
      if (parent == "a:t" || parent == "c:v") appendCut(data_.title, text);
      return true;
    case Field::name:
      if (parent == "c:v" && inSeries_) appendCut(data_.series.back().name, text);
      return true;
    case Field::category:
    case Field::value: {
      if (parent != "c:v" || !inSeries_ || point_ >= kMaxChartPoints) return true;
      auto& values = field_ == Field::category ? data_.series.back().categories : data_.series.back().values;
      // Points may be missing or out of order: if index 3 comes first, the list grows to four
      // entries and 0 to 2 stay empty. The check on point_ above bounds the growth.
      if (values.size() <= point_) values.resize(point_ + 1);
      appendCut(values[point_], text);
      return true;
    }
  }
  return true;
}

// Works in two passes: the first finds the number of rows and the series that names them, the
// second builds the table. Wherever the budget runs out the result is empty, never a title or
// table cut short.
std::vector<Block> chartBlocks(const ChartData& chart, Budget& budget) {
  std::vector<Block> blocks;
  const std::string title = cleanName(chart.title);
  std::size_t points = 0;
  const ChartSeries* named = nullptr;  // the series whose categories name the rows
  for (const auto& series : chart.series) {
    // The longest list of any series sets the row count, so no cached point is lost.
    points = std::max({points, series.values.size(), series.categories.size()});
    if (!named && std::any_of(series.categories.begin(), series.categories.end(),
                              [](const std::string& c) { return !c.empty(); })) {
      named = &series;
    }
  }
  if (title.empty() && points == 0) return {};
  if (!title.empty()) {
    Paragraph heading;
    RunStyle bold;
    bold.bold = true;
    if (!budget.piece() || !appendText(heading, title, bold, budget)) return {};
    blocks.push_back(Block{std::move(heading)});
  }
  if (points == 0) return blocks;
  Table table;
  table.columnWidths.push_back(110);
  TableRow head;
  head.header = true;
  // The empty corner cell stands above the category column.
  if (!addCell(head, "", true, budget)) return {};
  for (const auto& series : chart.series) {
    table.columnWidths.push_back(70);
    if (!addCell(head, shownValue(series.name), true, budget)) return {};
  }
  table.rows.push_back(std::move(head));
  for (std::size_t point = 0; point < points; ++point) {
    TableRow row;
    // Rows past the named categories, or all rows when no series has any, are numbered from 1:
    // point 0 shows "1".
    const std::string category = named && point < named->categories.size() ? shownValue(named->categories[point])
                                                                           : std::to_string(point + 1);
    if (!addCell(row, category, false, budget)) return {};
    for (const auto& series : chart.series) {
      // A shorter series gets empty cells, so each row has as many cells as the head row: one plus
      // the number of series.
      if (!addCell(row, point < series.values.size() ? shownValue(series.values[point]) : "", false, budget)) return {};
    }
    table.rows.push_back(std::move(row));
  }
  if (!budget.piece()) return {};
  blocks.push_back(Block{std::move(table)});
  return blocks;
}

}  // namespace orvik::richtext::docx
