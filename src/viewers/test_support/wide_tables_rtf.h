// An RTF of wide tables, for the tests and benchmarks of copying and
// magnifying them: `tables` tables, each a row of `columns` thin cells (a
// point wide, each holding "c") and then `rows` rows of one cell that spans
// all of them ("Row r of table t"), or with `spanning` false, one as thin
// as the others in the first column. 12 × (1 000 + 2 990) cells is about
// 2 MB, each table just under the cells a table shows as a grid.
#pragma once

#include <string>

namespace orvik::testing {

inline std::string wideTablesRtf(int tables = 12, int columns = 1000, int rows = 2990, bool spanning = true) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n";
  for (int t = 0; t < tables; ++t) {
    rtf += "\\pard Table " + std::to_string(t) + "\\par\n\\trowd\\trgaph10";
    for (int c = 1; c <= columns; ++c) rtf += "\\cellx" + std::to_string(c * 20);
    rtf += "\\pard\\intbl";
    for (int c = 0; c < columns; ++c) rtf += " c\\cell";
    rtf += "\\row\n";
    const std::string definition = "\\trowd\\trgaph10\\cellx" + std::to_string(spanning ? columns * 20 : 20);
    for (int r = 0; r < rows; ++r) {
      rtf += definition + "\\pard\\intbl Row " + std::to_string(r) + " of table " + std::to_string(t) + "\\cell\\row\n";
    }
  }
  rtf += "\\pard After the tables.\\par\n}";
  return rtf;
}

}  // namespace orvik::testing
