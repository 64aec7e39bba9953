// A Windows metafile as documents hold it (no placeable header) that says
// no frame of its own either (no window extent: RTF writers leave its size
// to the document, in \picw and \picwgoal), given the placeable header it
// lacks, so that metafile_header.h's walk finds a frame and the renderer
// draws it: the frame is where its drawing's records draw, the size its
// longer side kUnsizedWmfSide, as for a metafile of no physical size.
//
// THREAD-SAFETY: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// `bytes` with a placeable header round what its records draw; none when
// it has a placeable header or a window extent already, its records do not
// add up, or they draw nothing. What is returned is walked and refused by
// readWmfFrame as any metafile is.
std::optional<std::string> placedMetafile(std::string_view bytes);

}  // namespace orvik
