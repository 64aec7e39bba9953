// What an RTF picture's bytes say of themselves before anything decodes
// them: the pixels a PNG's or a JPEG's header states, so that a picture
// past its bound is refused unread; and what of it the file's crop keeps.
// The bytes and words come from the file.
// May include: the model and the read wing's own headers (read/rtf and
// read/); never the view.
// THREAD-SAFETY: plain functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::rtf {

struct PixelSize {
  std::uint64_t width = 0, height = 0;
};

// Pixels as a picture's header states them; nullopt when it is not the
// format it claims or holds no size.
std::optional<PixelSize> pngPixels(std::string_view bytes);
std::optional<PixelSize> jpegPixels(std::string_view bytes);

// What a picture's bytes are by their own signature, whatever word of the
// file named them (\pngblip, \emfblip, \wmetafile...): PNG, JPEG, an
// enhanced metafile (its header record, " EMF" at byte 40) or a Windows
// metafile (placeable, or its plain header); none for anything else.
std::optional<PictureFormat> blipFormat(std::string_view bytes);

// What \piccropl, \piccropt, \piccropr and \piccropb cut off each side, in
// twips of the picture's own size, unscaled.
struct CropTwips {
  long left = 0, top = 0, right = 0, bottom = 0;
};

// The crop as shares of a picture `width` × `height` twips, as the
// document keeps it. A negative side pads the picture with room that is
// not drawn, so it cuts nothing; a crop that would leave nothing of either
// side, or a picture of no size, is none.
Picture::Crop cropShares(const CropTwips& crop, double width, double height);

}  // namespace orvik::richtext::rtf
