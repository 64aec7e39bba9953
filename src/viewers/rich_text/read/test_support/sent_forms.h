// Documents people send, as word processors write them, for the tests of
// list numbers, a form's check boxes and letters with combining marks, each
// in DOCX and in RTF, with the lines the suite's own page shows for them
// (each paragraph, in the body and in table cells in reading order, as its
// label, a space, and its text).
// Whoever includes it links libarchive.
#pragma once

#include <string>
#include <vector>

#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik::testing {

inline std::string docxListItem(int numId, int level, const std::string& text) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
         std::to_string(numId) + "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

inline std::string docxPlain(const std::string& text, const std::string& runProperties = "") {
  return "<w:p><w:r><w:rPr>" + runProperties + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

inline std::string docxOneCellTable(const std::string& content) {
  return "<w:tbl><w:tblGrid><w:gridCol w:w=\"4000\"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w=\"4000\" "
         "w:type=\"dxa\"/></w:tcPr>" + content + "</w:tc></w:tr></w:tbl>";
}

// Lists as people number them: a list of five, then a list that restarts at
// 1 (its first item of a list made for the restart, the rest of the first
// list's, as the suite writes them), the same in a table cell, a list whose
// level is given anew with its start, a restarted list's own list met again
// later, and a second level that never starts again.
inline std::string restartedListsDocx() {
  auto level = [](int l, const std::string& format, const std::string& text, const std::string& more = "") {
    return "<w:lvl w:ilvl=\"" + std::to_string(l) + "\"><w:start w:val=\"1\"/>" + more + "<w:numFmt w:val=\"" + format +
           "\"/><w:lvlText w:val=\"" + text + "\"/><w:pPr><w:ind w:left=\"" + std::to_string(720 * (l + 1)) +
           "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
  };
  auto restart = [](int numId, const std::string& override) {
    return "<w:num w:numId=\"" + std::to_string(numId) +
           "\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\">" + override + "</w:lvlOverride></w:num>";
  };
  DocxParts parts;
  parts.numbering = "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1.") +
                    level(1, "lowerLetter", "%2)") + "</w:abstractNum>"
                    "<w:abstractNum w:abstractNumId=\"1\">" + level(0, "decimal", "%1.") +
                    level(1, "lowerLetter", "%2)", "<w:lvlRestart w:val=\"0\"/>") + "</w:abstractNum>"
                    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>" +
                    restart(2, "<w:startOverride w:val=\"1\"/>") + restart(3, "<w:startOverride w:val=\"1\"/>") +
                    restart(4, level(0, "decimal", "%1.")) +
                    "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"1\"/></w:num>";
  parts.body = docxListItem(1, 0, "Apples") + docxListItem(1, 0, "Pears") + docxListItem(1, 0, "Plums") +
               docxListItem(1, 0, "Figs") + docxListItem(1, 0, "Dates") + docxPlain("Steps:") +
               docxListItem(2, 0, "Wash") + docxListItem(1, 0, "Peel") + docxListItem(1, 0, "Slice") +
               docxOneCellTable(docxListItem(3, 0, "Bowl") + docxListItem(1, 0, "Spoon") +
                                docxListItem(1, 0, "Cloth")) +
               docxPlain("Again:") + docxListItem(4, 0, "Mix") + docxListItem(4, 0, "Bake") +
               docxListItem(2, 0, "Serve") +
               docxPlain("Parts:") + docxListItem(5, 0, "Frame") + docxListItem(5, 1, "bolts") +
               docxListItem(5, 1, "nuts") + docxListItem(5, 0, "Wheels") + docxListItem(5, 1, "spokes");
  return docxFrom(parts);
}

// The same lists in RTF, with no label written by the file: \ls1 is the
// list, \ls2 and \ls3 restart it at 1 (\listoverridestartat), \ls4 is a list
// whose second level never starts again (\levelnorestart).
inline std::string restartedListsRtf() {
  auto item = [](int ls, int level, const std::string& text, bool inTable = false) {
    return std::string("\\pard") + (inTable ? "\\intbl" : "") + "\\ls" + std::to_string(ls) + "\\ilvl" +
           std::to_string(level) + " " + text + (inTable ? "" : "\\par\n");
  };
  const std::string levels = "{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}";
  const std::string letters =
      "{\\listlevel\\levelnfc4\\levelstartat1%s{\\leveltext\\'02\\'01);}{\\levelnumbers\\'01;}}";
  auto second = [&](const std::string& more) {
    std::string out = letters;
    out.replace(out.find("%s"), 2, more);
    return out;
  };
  const std::string restart = "\\listoverridecount1{\\lfolevel\\listoverridestartat\\levelstartat1}";
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\n"
         "{\\*\\listtable{\\list\\listtemplateid1" + levels + second("") + "\\listid10}"
         "{\\list\\listtemplateid2" + levels + second("\\levelnorestart1") + "\\listid20}}\n"
         "{\\*\\listoverridetable{\\listoverride\\listid10\\listoverridecount0\\ls1}"
         "{\\listoverride\\listid10" + restart + "\\ls2}{\\listoverride\\listid10" + restart + "\\ls3}"
         "{\\listoverride\\listid20\\listoverridecount0\\ls4}}\n" +
         item(1, 0, "Apples") + item(1, 0, "Pears") + item(1, 0, "Plums") + item(1, 0, "Figs") + item(1, 0, "Dates") +
         "\\pard Steps:\\par\n" + item(2, 0, "Wash") + item(1, 0, "Peel") + item(1, 0, "Slice") +
         "\\trowd\\cellx4000" + item(3, 0, "Bowl", true) + "\\par" + item(1, 0, "Spoon", true) + "\\par" +
         item(1, 0, "Cloth", true) + "\\cell\\row\n" + "\\pard Again:\\par\n" + item(2, 0, "Serve") +
         "\\pard Parts:\\par\n" + item(4, 0, "Frame") + item(4, 1, "bolts") + item(4, 1, "nuts") +
         item(4, 0, "Wheels") + item(4, 1, "spokes") + "}";
}

inline const std::vector<std::string> kRestartedListsDocxLines = {
    "1. Apples", "2. Pears", "3. Plums", "4. Figs", "5. Dates", "Steps:", "1. Wash", "2. Peel", "3. Slice",
    "1. Bowl",   "2. Spoon", "3. Cloth", "Again:",  "1. Mix",   "2. Bake", "3. Serve", "Parts:", "1. Frame",
    "a) bolts",  "b) nuts",  "2. Wheels", "c) spokes"};
inline const std::vector<std::string> kRestartedListsRtfLines = {
    "1. Apples", "2. Pears", "3. Plums", "4. Figs", "5. Dates", "Steps:", "1. Wash", "2. Peel", "3. Slice",
    "1. Bowl",   "2. Spoon", "3. Cloth", "Again:",  "4. Serve", "Parts:", "1. Frame", "a) bolts", "b) nuts",
    "2. Wheels", "c) spokes"};

// A returned school form: legacy check-box fields, ticked by their value or
// by their default where they have none, one after its text, one in a table
// cell whose writer gave it a result of its own.
inline std::string docxCheckBox(const std::string& value, bool withResult = false) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name w:val=\"Check1\"/><w:enabled/>"
         "<w:calcOnExit w:val=\"0\"/><w:checkBox><w:sizeAuto/>" + value + "</w:checkBox></w:ffData></w:fldChar></w:r>"
         "<w:r><w:instrText xml:space=\"preserve\"> FORMCHECKBOX </w:instrText></w:r>" +
         (withResult ? "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>X</w:t></w:r>" : "") +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

inline std::string checkBoxFormDocx() {
  auto line = [](const std::string& box, const std::string& text) {
    return "<w:p>" + box + "<w:r><w:t xml:space=\"preserve\"> " + text + "</w:t></w:r></w:p>";
  };
  DocxParts parts;
  parts.body = line(docxCheckBox("<w:default w:val=\"0\"/><w:checked/>"), "Can swim 25 m") +
               line(docxCheckBox("<w:default w:val=\"1\"/>"), "Has a bike") +
               line(docxCheckBox("<w:default w:val=\"1\"/><w:checked w:val=\"0\"/>"), "Needs a helmet") +
               "<w:p><w:r><w:t xml:space=\"preserve\">Office use: </w:t></w:r>" +
               docxCheckBox("<w:default w:val=\"0\"/>") + "</w:p>" +
               docxOneCellTable(line(docxCheckBox("<w:checked/>", true), "Paid"));
  return docxFrom(parts);
}

inline std::string rtfCheckBox(const std::string& values, bool withResult = true) {
  return "{\\field{\\*\\fldinst{ FORMCHECKBOX }{{\\*\\datafield 650000001400000006436865636b3100}"
         "{\\*\\formfield{\\fftype1\\fftypetxt0\\ffhps20" + values + "{\\*\\ffname Check1}}}}}" +
         (withResult ? "{\\fldrslt }" : "") + "}";
}

inline std::string checkBoxFormRtf() {
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\n"
         "\\pard " + rtfCheckBox("\\ffres1\\ffdefres0") + " Can swim 25 m\\par\n"
         "\\pard " + rtfCheckBox("\\ffres25\\ffdefres1") + " Has a bike\\par\n"
         "\\pard " + rtfCheckBox("\\ffres0\\ffdefres1") + " Needs a helmet\\par\n"
         "\\pard Office use: " + rtfCheckBox("\\ffres25\\ffdefres0", false) + "\\par\n"
         "\\trowd\\cellx4000\\pard\\intbl " + rtfCheckBox("\\ffres1") + " Paid\\cell\\row\n}";
}

inline const std::vector<std::string> kCheckBoxFormLines = {
    "\u2612 Can swim 25 m", "\u2612 Has a bike", "\u2610 Needs a helmet", "Office use: \u2610", "\u2612 Paid"};

// A bilingual page's names, each letter and its marks written apart (base
// letter, then U+0308, U+0300, U+030A, U+0303, U+0323 + U+0302): in one run,
// with the mark in a run of its own in another font, and, in RTF, as \uN
// characters, one in a group of its own.
inline std::string decomposedNamesDocx() {
  const std::string arial = "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:sz w:val=\"28\"/>";
  auto run = [](const std::string& text, const std::string& properties) {
    return "<w:r><w:rPr>" + properties + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
  };
  DocxParts parts;
  parts.body = "<w:p>" + run("Zoe\u0308 from Ha\u0300 No\u0323\u0302i", arial) + "</w:p>" +
               "<w:p>" + run("A", arial) +
               run("\u030A", "<w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\"/><w:sz w:val=\"28\"/>") +
               run("rhus", arial) + "</w:p>" + "<w:p>" + run("man\u0303ana", arial) + "</w:p>" +
               "<w:p>" + run("Zo\u00eb from H\u00e0 N\u1ed9i", arial) + "</w:p>" + "<w:p>" + run("\u00c5rhus", arial) +
               "</w:p><w:p>" + run("ma\u00f1ana", arial) + "</w:p>";
  return docxFrom(parts);
}

inline std::string decomposedNamesRtf() {
  return "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl{\\f0 Arial;}{\\f1 Cambria Math;}}\\fs28\n"
         "\\pard Zoe\\u776? from Ha\\u768? No\\u803?\\u770?i\\par\n"
         "\\pard A{\\f1\\u778?}rhus\\par\n"
         "\\pard man\\u771?ana\\par\n"
         "\\pard Zo\\'eb from H\\'e0 N\\u7897?i\\par\n"
         "\\pard \\'c5rhus\\par\n"
         "\\pard ma\\'f1ana\\par\n}";
}

// Each name twice: as written apart in the file, then as written composed;
// both read as the composed letters.
inline const std::vector<std::string> kDecomposedNamesLines = {"Zo\u00eb from H\u00e0 N\u1ed9i", "\u00c5rhus",
                                                               "ma\u00f1ana", "Zo\u00eb from H\u00e0 N\u1ed9i",
                                                               "\u00c5rhus", "ma\u00f1ana"};

}  // namespace orvik::testing
