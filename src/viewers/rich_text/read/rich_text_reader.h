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
// expanded (GMarkup knows only the five predefined ones).
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

struct Limits {
  std::size_t fileBytes = std::size_t(64) << 20;
  // "word/document.xml" inflated: at most this, and at most `zipRatio` times
  // the whole file's size.
  std::size_t entryBytes = std::size_t(32) << 20;
  std::size_t zipRatio = 100;
  std::size_t zipEntries = 10000;
  std::size_t textBytes = std::size_t(16) << 20;
  std::size_t pieces = 500000;  // runs, inline objects and paragraphs together
  std::size_t depth = 256;      // RTF groups, XML elements
  // Everything a DOCX's entries inflate to or are skipped over, together:
  // the work a file may cost whatever its directory claims.
  std::size_t zipTotalBytes = std::size_t(256) << 20;
  // Pictures: their encoded bytes together, and each one's pixels as its
  // header states them (checked before anything decodes it).
  std::size_t pictures = 1000;
  std::size_t pictureBytes = std::size_t(64) << 20;
  std::uint64_t picturePixels = std::uint64_t(40) << 20;
  std::size_t tableCells = 50000;   // in all tables together (each costs about a KiB once read)
  std::size_t tableDepth = 8;       // tables within table cells
  std::size_t notes = 10000;        // footnotes and endnotes
  std::size_t styleChain = 32;      // "basedOn" steps; a cycle is cut where it closes
  std::size_t listLevels = 9;
};

enum class ReadStatus {
  ok,
  unreadable,  // the file could not be opened or read
  malformed,   // not of its format, or broken
  tooLarge,    // past a size, ratio or count bound
  tooDeep,     // groups or elements nested past the bound
};

// What a read cost, counted where the work is done, so that tests and
// benchmarks can see reading stay near-linear in the file's size.
struct ReadWork {
  std::size_t decoderOpens = 0;      // code-page decoders opened (RTF)
  std::size_t fieldParses = 0;       // field instructions parsed for their link
  std::size_t styleResolutions = 0;  // style chains walked to a look, each style's once
  std::size_t labelNumbers = 0;      // numbers formatted for list labels, each level's once a label
};

struct ReadResult {
  ReadResult() = default;
  ReadResult(ReadStatus status_, Document document_ = {}, ReadWork work_ = {})
      : status(status_), document(std::move(document_)), work(work_) {}

  ReadStatus status = ReadStatus::malformed;
  Document document;  // empty unless ok
  ReadWork work;
};

// For logs.
std::string_view describe(ReadStatus status);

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
