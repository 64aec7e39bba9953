// A Windows metafile as documents hold it (no placeable header) that says
// no frame of its own either (no window: RTF writers leave its size to the
// document, in \picw and \picwgoal), given the window it lacks, so that
// metafile_header.h's walk finds a frame and the renderer draws it: the
// window is where its drawing's records draw, set before its first record,
// and its size, as for any metafile of no physical size, kUnsizedWmfSide
// on the longer side.
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// `bytes` with a window round what its records draw; none when it has a
// placeable header, a window origin or extent of its own already, its
// records do not add up, or they draw nothing. What is returned is walked
// and refused by readWmfFrame as any metafile is.
std::optional<std::string> placedMetafile(std::string_view bytes);

}  // namespace orvik
