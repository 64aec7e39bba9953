// Word-processing and text files read into the viewer's document
// (rich_text_document.h): RTF from its control words (rtf_reader.cpp), DOCX
// from its zip's parts: the body, styles, numbering, relationships, notes,
// header and footer, pictures (docx_reader.cpp), plain text line by line.
// Everything read here comes from whoever sent the file, so every reader is
// bounded: the file's size, what a zip inflates and skips in all and each
// part once inflated (also against the file's size, which refuses zip
// bombs), the zip's entry count, the nesting of RTF groups, XML elements and
// tables, the text, the pieces, pictures (bytes, and pixels as their headers
// state them), table cells, notes, style chains and list levels. Work that a
// file could make grow with how often its text names something is done once
// a thing: each style's chain is walked once (a cycle cut where it closes,
// a chain cut at its bound) however many paragraphs, runs and tables name
// it, an RTF style sheet met after the text has named a style changes
// nothing, and a list level's text is read once, its numbers formatted once
// a label however often the text names them. A file past
// a total bound is refused as a whole rather than shown in part; one picture
// past its own bound stands as a placeholder. XML entities are never
// expanded (GMarkup knows only the five predefined ones). What every reader
// shares lies in values of its own beside this entry: the bounds
// (read_limits.h), how a read ended (read_status.h), what it cost
// (read_work.h) and what it gives (read_result.h).
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "viewers/rich_text/read/read_limits.h"
#include "viewers/rich_text/read/read_result.h"

namespace orvik::richtext {

[[nodiscard]] ReadResult readRtf(std::string_view bytes, const Limits& limits = {});
[[nodiscard]] ReadResult readDocx(std::string_view bytes, const Limits& limits = {});
// The body of a DOCX, as its "word/document.xml" holds it.
[[nodiscard]] ReadResult readDocumentXml(std::string_view xml, const Limits& limits = {});
// One paragraph a line; bytes that are no UTF-8 become U+FFFD.
[[nodiscard]] ReadResult readPlainText(std::string_view bytes, const Limits& limits = {});

// Whether the viewer reads files with this lower-cased extension itself.
bool readsExtension(std::string_view extension);
// Reads the file at `path` by its extension ("rtf", "docx", "txt"); any
// other extension is malformed. Never reads more than `limits.fileBytes`.
[[nodiscard]] ReadResult readRichTextFile(const std::string& path, const Limits& limits = {});

}  // namespace orvik::richtext
