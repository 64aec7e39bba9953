// The bounds of one read, whatever its format: everything read comes from
// whoever sent the file, so every reader counts what it takes against these
// (read_budget.h) and refuses a file past any of them.
// May include: the standard library only.
// THREAD-SAFETY: plain values.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace orvik::richtext
