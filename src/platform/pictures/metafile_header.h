// Windows metafiles (WMF, and enhanced ones, EMF) from senders, read before
// anything draws them: a
// metafile is a list of drawing records, each saying its own length, and a
// hostile one may say a length of nothing (a reader that trusts it never
// moves on), a length past its end, millions of records, or a frame of any
// size. readWmfFrame walks every record without drawing one and gives the
// frame the drawing is placed in and its size, or nothing when the records
// do not add up. Both the program (to charge the picture before it is
// drawn) and the renderer process (to place the drawing in its frame) read
// a metafile through it, so that both see the same frame.
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvik {

// No metafile of more records than this is drawn: each may ask the drawing
// library for a whole picture's work.
inline constexpr std::size_t kMaxWmfRecords = 100000;
// Nor one whose frame, at 96 dots an inch, is past this a side (the
// longest a page of any size would show).
inline constexpr int kMaxWmfSide = 16384;
// The size a metafile without a physical size (no placeable header) says
// it has: its frame's shape with this longer side, so that it is drawn at
// the size it is shown at, never stretched up from a few pixels.
inline constexpr int kUnsizedWmfSide = 2048;

struct MetafileFrame {
  // Where the drawing lies, in the metafile's own units relative to its
  // window's origin (how the drawing library places it), left < right,
  // top < bottom.
  double left = 0, top = 0, right = 0, bottom = 0;
  // The metafile's units an inch, from its placeable header (an EMF's
  // frame: 2540, in hundredths of a millimetre); 0: none said.
  int unitsPerInch = 0;
  // The size it says, in pixels at 96 dots an inch (or kUnsizedWmfSide
  // on its longer side when it says none).
  int width = 0, height = 0;
  std::size_t records = 0;
};

// Whether `bytes` begin as a metafile does (a placeable header, or a
// metafile header in memory or on disk).
bool looksLikeWmf(std::string_view bytes);

// The frame of the metafile in `bytes`, or none when a record is shorter
// than a record's head, runs past the end, the records end without their
// end record, there are more than kMaxWmfRecords, a polygon says more points
// than its record holds, it says no frame (neither a window's extent nor a
// placeable header's bounds), or the frame is empty or past kMaxWmfSide.
std::optional<MetafileFrame> readWmfFrame(std::string_view bytes);

// An enhanced metafile: records of a type and a length each (a multiple of
// four, at least the eight bytes of its head), after a header record of
// at least 88 bytes with the signature " EMF" and its frame in hundredths
// of a millimetre, ending with its end record.
bool looksLikeEmf(std::string_view bytes);

// Its frame (`left` … `bottom` in hundredths of a millimetre, as its header
// says) and size at 96 dots an inch, or none under the same rules as
// readWmfFrame: a record shorter than its head or of a length no multiple
// of four, past the end, no end record, more than kMaxWmfRecords, a frame
// empty or past kMaxWmfSide.
std::optional<MetafileFrame> readEmfFrame(std::string_view bytes);

}  // namespace orvik
