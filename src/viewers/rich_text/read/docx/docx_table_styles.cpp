// A DOCX table style's conditional looks (docx_table_styles.h).
#include "viewers/rich_text/read/docx/docx_table_styles.h"

#include <glib.h>

#include <string>

namespace orvik::richtext::docx {

// Reads which conditional looks a DOCX table asks for, merges the looks of stacked styles, and
// works out which conditions one cell meets. The order of TableCondition ties the parts together:
// tableCondition turns a name into that enum, the enum's number is the slot in
// TableStyleLook::conditions, and cellConditions lists its results in the same order so that later
// looks win. The switches from readTableLook feed cellConditions, along with band sizes. In both
// over methods the object is the lower layer and the argument the upper one, and a field the upper
// layer leaves unset keeps the lower one's value.
std::optional<TableCondition> tableCondition(std::string_view type) {
  // The position here becomes the enum value, so this list must keep TableCondition's order:
  // "firstRow" sits at index 6, which is TableCondition::firstRow. A list shorter than
  // kTableConditions would still compile, so change the two together.
  static constexpr std::array<std::string_view, kTableConditions> kNames = {
      "band1Vert", "band2Vert", "band1Horz", "band2Horz", "firstCol", "lastCol",
      "firstRow",  "lastRow",   "neCell",    "nwCell",    "seCell",   "swCell"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == type) return TableCondition(i);
  }
  return std::nullopt;
}

void ConditionalLook::over(const ConditionalLook& top) {
  paragraph.over(top.paragraph);
  run.over(top.run);
  borders.over(top.borders);
  // Only the outer optional is tested. An upper look whose shading is set to "no fill" therefore
  // still replaces the colour below it, while one that says nothing leaves that colour alone.
  if (top.shading) shading = top.shading;
}

void TableStyleLook::over(const TableStyleLook& top) {
  if (top.shading) shading = top.shading;
  // A band size of 0 counts as set, so an upper style can switch off the bands of the one below.
  if (top.rowBand) rowBand = top.rowBand;
  if (top.columnBand) columnBand = top.columnBand;
  for (std::size_t i = 0; i < kTableConditions; ++i) {
    if (!top.conditions[i]) continue;
    // An empty look is made first so that one merge path serves both cases. A slot set in both
    // layers is merged piece by piece: a fill from below and borders from above both survive.
    if (!conditions[i]) conditions[i].emplace();
    conditions[i]->over(*top.conditions[i]);
  }
}

TableLook readTableLook(const Attributes& attributes) {
  TableLook look;
  static constexpr std::string_view kNamed[] = {"w:firstRow",   "w:lastRow", "w:firstColumn",
                                                "w:lastColumn", "w:noHBand", "w:noVBand"};
  bool named = false;
  // One named switch is enough to make the bits in "w:val" count for nothing.
  for (const auto name : kNamed) named = named || attribute(attributes, name).has_value();
  if (named) {
    // A missing switch reads as on. With only w:firstRow="1" given, the first column is on too,
    // and so are w:noHBand and w:noVBand, which leaves the table without bands.
    const auto on = [&](std::string_view name) {
      const auto value = attribute(attributes, name);
      return !value || (*value != "0" && *value != "false" && *value != "off");
    };
    look.firstRow = on("w:firstRow");
    look.lastRow = on("w:lastRow");
    look.firstColumn = on("w:firstColumn");
    look.lastColumn = on("w:lastColumn");
    look.rowBands = !on("w:noHBand");
    look.columnBands = !on("w:noVBand");
    return look;
  }
  const auto value = attribute(attributes, "w:val");
  // More than eight hexadecimal digits is no value this reader takes; the defaults of TableLook
  // stand then, as they do for a missing or empty value.
  if (!value || value->empty() || value->size() > 8) return look;
  const std::string text(*value);
  gchar* end = nullptr;
  const guint64 bits = g_ascii_strtoull(text.c_str(), &end, 16);
  // No digit was read. Without this test such text would count as 0, which turns the first row and
  // column off and both kinds of band on.
  if (end == text.c_str()) return look;
  // "04A0" is 0x0400 + 0x0080 + 0x0020: first row, first column and row bands on, column bands
  // off. The two band bits mean "no bands", hence the negation below.
  look.firstRow = bits & 0x0020;
  look.lastRow = bits & 0x0040;
  look.firstColumn = bits & 0x0080;
  look.lastColumn = bits & 0x0100;
  look.rowBands = !(bits & 0x0200);
  look.columnBands = !(bits & 0x0400);
  return look;
}

std::vector<TableCondition> cellConditions(const CellPlace& place, const TableLook& look, int rowBand, int columnBand) {
  const bool firstRow = look.firstRow && place.row == 0;
  // While the number of rows is still 0, no row is the last one; the same holds for columns below.
  const bool lastRow = look.lastRow && place.rows > 0 && place.row + 1 == place.rows;
  const bool firstColumn = look.firstColumn && place.column == 0;
  // A spanning cell is last when its far edge reaches the grid's end: column 2 with a span of 2 in
  // a grid of 4 gives 2 + 2 >= 4.
  const bool lastColumn = look.lastColumn && place.columns > 0 && place.column + place.columnSpan >= place.columns;
  std::vector<TableCondition> conditions;
  if (look.columnBands && columnBand > 0 && !firstColumn && !lastColumn) {
    // The subtraction can't wrap below zero: when the look has a first column, column 0 was kept
    // out by the condition above.
    const std::size_t index = place.column - (look.firstColumn ? 1 : 0);
    conditions.push_back((index / std::size_t(columnBand)) % 2 == 0 ? TableCondition::band1Vert
                                                                    : TableCondition::band2Vert);
  }
  if (look.rowBands && rowBand > 0 && !firstRow && !lastRow) {
    const std::size_t index = place.row - (look.firstRow ? 1 : 0);
    // With a header row and bands of 2, rows 1 and 2 have index 0 and 1 and fall in band1Horz,
    // rows 3 and 4 in band2Horz. The test for a positive band above also keeps this division from
    // dividing by zero.
    conditions.push_back((index / std::size_t(rowBand)) % 2 == 0 ? TableCondition::band1Horz
                                                                 : TableCondition::band2Horz);
  }
  // From here on the pushes must follow the enum's order, since later looks cover earlier ones. In
  // a table of one row that is both first and last, lastRow comes after firstRow and wins where
  // both set something.
  if (firstColumn) conditions.push_back(TableCondition::firstCol);
  if (lastColumn) conditions.push_back(TableCondition::lastCol);
  if (firstRow) conditions.push_back(TableCondition::firstRow);
  if (lastRow) conditions.push_back(TableCondition::lastRow);
  if (firstRow && lastColumn) conditions.push_back(TableCondition::neCell);
  if (firstRow && firstColumn) conditions.push_back(TableCondition::nwCell);
  if (lastRow && lastColumn) conditions.push_back(TableCondition::seCell);
  if (lastRow && firstColumn) conditions.push_back(TableCondition::swCell);
  return conditions;
}

bool coversRows(TableCondition condition) {
  return condition == TableCondition::band1Horz || condition == TableCondition::band2Horz ||
         condition == TableCondition::firstRow || condition == TableCondition::lastRow;
}

bool coversColumns(TableCondition condition) {
  return condition == TableCondition::band1Vert || condition == TableCondition::band2Vert ||
         condition == TableCondition::firstCol || condition == TableCondition::lastCol;
}

}  // namespace orvik::richtext::docx
