// A DOCX's theme colours as its text shows them: the colour a run or style
// names from the theme, darkened or lightened as the file says, over the
// value written beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/color_text.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik::richtext {
namespace {

// An older scheme (its second dark colour navy), as a sent file may keep.
const std::string kTheme =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office\"><a:themeElements>"
    "<a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2>"
    "<a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
    "<a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2></a:clrScheme>"
    "<a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont>"
    "<a:minorFont><a:latin typeface=\"Calibri\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>";

// "words #colour" for each run.
std::string colors(const Document& document) {
  std::string out;
  for (const auto& block : document.body) {
    for (const auto& item : std::get<Paragraph>(block.content).content) {
      const auto& run = std::get<richtext::Run>(item);
      out += (out.empty() ? "" : " | ") + run.text + " #" + testing::hexOf(run.style.color);
    }
  }
  return out;
}

std::string coloredRun(const std::string& color, const std::string& text) {
  return "<w:r><w:rPr><w:color " + color + "/></w:rPr><w:t>" + text + "</w:t></w:r>";
}

TEST(DocxThemeColors, ARunsAndAStylesThemeColourWinOverTheValueBesideIt) {
  orvik::testing::DocxParts parts;
  parts.styles =
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:rPr><w:color w:val=\"44546A\" w:themeColor=\"text2\"/></w:rPr></w:style>";
  parts.body =
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>INVOICE</w:t></w:r></w:p>"
      "<w:p>" + coloredRun("w:val=\"808080\" w:themeColor=\"text2\"", "navy") +
      coloredRun("w:val=\"2F5496\" w:themeColor=\"accent1\" w:themeShade=\"BF\"", "darker") +
      coloredRun("w:val=\"B4C6E7\" w:themeColor=\"accent1\" w:themeTint=\"66\"", "lighter") +
      coloredRun("w:val=\"000000\" w:themeColor=\"text1\"", "ink") +
      coloredRun("w:val=\"70AD47\" w:themeColor=\"accent6\"", "not in the scheme") +
      coloredRun("w:val=\"123456\" w:themeColor=\"nothing\" w:themeShade=\"zz\"", "unknown name") + "</w:p>";
  parts.theme = kTheme;
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_EQ(colors(read.document),
            "INVOICE #1f497d | navy #1f497d | darker #2f5496 | lighter #b4c6e7 | ink #000000 | "
            "not in the scheme #70ad47 | unknown name #123456");

  // Without a theme the values stand.
  parts.theme.clear();
  const ReadResult plain = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(plain.status, ReadStatus::ok);
  EXPECT_EQ(colors(plain.document),
            "INVOICE #44546a | navy #808080 | darker #2f5496 | lighter #b4c6e7 | ink #000000 | "
            "not in the scheme #70ad47 | unknown name #123456");
}

// Darker and lighter keep the hue; the ends of the scale are black and
// white, a grey stays grey.
TEST(DocxThemeColors, ShadesAndTintsWorkOnLightness) {
  struct Case {
    Color color;
    std::optional<int> shade, tint;
    const char* shown;
  };
  const Case cases[] = {
      {{0x44, 0x72, 0xC4}, 0xBF, std::nullopt, "2f5496"}, {{0x44, 0x72, 0xC4}, std::nullopt, 0x66, "b4c6e7"},
      {{0x44, 0x72, 0xC4}, 0, std::nullopt, "000000"},    {{0x44, 0x72, 0xC4}, std::nullopt, 0, "ffffff"},
      {{0x80, 0x80, 0x80}, 0x80, std::nullopt, "404040"}, {{0xED, 0x7D, 0x31}, 0xFF, 0xFF, "ed7d31"},
  };
  for (const auto& c : cases) EXPECT_EQ(testing::hexOf(docx::shadedColor(c.color, c.shade, c.tint)), c.shown) << c.shown;
}

}  // namespace
}  // namespace orvik::richtext
