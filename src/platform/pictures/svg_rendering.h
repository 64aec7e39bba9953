// SVG from senders, drawn in a process of its own (orvik-svg-renderer): what
// an SVG costs to draw is not known before drawing it (pictures of any size
// inside it, filters whose work a number in the file sets) and librsvg can
// be neither bounded nor stopped from inside. The renderer process holds at
// most a fixed slack plus what the picture's bound allows, uses at most
// `PictureLimits::maxDrawSeconds` of CPU, reads only PNG, JPEG, GIF and WebP
// pictures inside the SVG (never the other gdk-pixbuf loaders), makes only
// the system calls a drawing needs (renderer_sandbox.h), and is killed once
// `PictureLimits::cancelled` is set or its CPU time is up: a busy machine
// slows a drawing by the clock, never trips its bound. Only a renderer that
// does not run at all is ended by the clock, at ten times its CPU time and
// never before a minute. An SVG past any of these is refused whole: no part
// of it is shown. It starts in `/` with only the environment its libraries
// read (fonts, locale, its loaders), none of the program's own.
//
// THREAD-SAFETY: any thread but the main one; blocks while the SVG is drawn.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/pictures/picture_decoding.h"

namespace orvik::platform {

// The SVG in `bytes` at the size `sizeFor` asks for the size it says, within
// `limits`. The outcome is tooLarge for a size past the bound and for a
// drawing that ran out of memory or time, cancelled once asked to stop.
DecodedPicture renderSvg(std::string_view bytes, const PictureSizeFor& sizeFor, const PictureLimits& limits);

// The same process decoding a picture of `type` in one piece (a lossless
// WebP, whose decoder nothing stops from inside, or a Windows metafile,
// drawn by libwmf in the frame metafile_header.h reads), within `limits` as
// `header` charges it; stopped at once when `limits.cancelled` is set.
DecodedPicture decodeApart(PictureType type, const PictureHeader& header, std::string_view bytes,
                           const PictureSizeFor& sizeFor, const PictureLimits& limits);

// The renderer program: beside the program in its install folder, the one
// built beside it in a build tree; empty when there is none (every SVG is
// then refused).
std::filesystem::path svgRendererProgram();

}  // namespace orvik::platform
