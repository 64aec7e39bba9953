// Decoding a document's pictures on a worker. May include: its header, the
// platform's picture decoding, view_values.h.
#include "viewers/rich_text/view/document_pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_map>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pictures/metafile_placement.h"
#include "platform/pictures/picture_decoding.h"
#include "viewers/rich_text/view/scaled_picture.h"

namespace orvik::richtext {

namespace {

PictureType pictureType(PictureFormat format) {
  switch (format) {
    case PictureFormat::png:
      return PictureType::png;
    case PictureFormat::jpeg:
      return PictureType::jpeg;
    case PictureFormat::gif:
      return PictureType::gif;
    case PictureFormat::bmp:
      return PictureType::bmp;
    case PictureFormat::wmf:
      return PictureType::wmf;
    case PictureFormat::emf:
      return PictureType::emf;
  }
  return PictureType::png;
}

// The size a picture of `width` × `height` pixels shows at, in points at
// scale 1: as the file gives it, or the picture's own at 96 dots an inch;
// either side alone keeps the picture's proportions; never wider than a
// letter page's text.
std::pair<double, double> shownPoints(const Picture& picture, int fileWidth, int fileHeight) {
  double shownWidth = std::max(0.0, sane(picture.widthPoints));
  double shownHeight = std::max(0.0, sane(picture.heightPoints));
  // Of the part the file's crop keeps.
  const Picture::Crop crop = sensibleCrop(picture.crop);
  const double keptWidth = 1 - crop.left - crop.right, keptHeight = 1 - crop.top - crop.bottom;
  const double width = std::max(1.0, fileWidth * keptWidth), height = std::max(1.0, fileHeight * keptHeight);
  if (shownWidth <= 0 && shownHeight <= 0) {
    shownWidth = width / kPixelsPerPoint;
    shownHeight = height / kPixelsPerPoint;
  } else if (shownWidth <= 0) {
    shownWidth = shownHeight * width / height;
  } else if (shownHeight <= 0) {
    shownHeight = shownWidth * height / width;
  }
  if (shownWidth > kMaxPictureWidthPoints) {
    shownHeight *= kMaxPictureWidthPoints / shownWidth;
    shownWidth = kMaxPictureWidthPoints;
  }
  return {shownWidth, shownHeight};
}

// The pixels a picture is decoded at: what it covers on this screen at
// scale 1, never larger than the file's own pixels nor than the bound.
std::pair<int, int> decodedPixels(std::pair<double, double> shown, int width, int height, int deviceScale) {
  double pixelsWide = std::min<double>(width, shown.first * kPixelsPerPoint * deviceScale);
  double pixelsHigh = std::min<double>(height, shown.second * kPixelsPerPoint * deviceScale);
  if (pixelsWide * pixelsHigh > kMaxPicturePixels) {
    const double shrink = std::sqrt(kMaxPicturePixels / (pixelsWide * pixelsHigh));
    pixelsWide *= shrink;
    pixelsHigh *= shrink;
  }
  return {std::max(1, int(pixelsWide)), std::max(1, int(pixelsHigh))};
}

// One document's picture work: what it may still cost, and the pictures
// decoded so far by their bytes, so that a picture drawn many times (the
// same bytes, shared or repeated) is decoded once.
struct PictureJob {
  const PictureWork& work;
  DecodedPictures& decoded;
  struct Known {
    std::shared_ptr<GdkTexture> texture;  // none: it could not be decoded, or was past a bound
    int width = 0;  // the file's pixels
    int height = 0;
  };
  std::unordered_map<std::string_view, Known> known;
};

std::atomic<std::size_t> decodesStarted{0};

void decodeInto(PictureJob& job, const Picture& picture) {
  DecodedPictures& decoded = job.decoded;
  if (decoded.pictures.count(&picture)) return;
  if (job.work.cancelled && job.work.cancelled->load()) {
    decoded.cancelled = true;
    return;
  }
  DecodedPictures::Entry& entry = decoded.pictures[&picture];
  if (!picture.bytes || picture.bytes->empty()) return;
  const std::string_view bytes(*picture.bytes);
  auto found = job.known.find(bytes);
  if (found == job.known.end()) {
    const int deviceScale = std::max(1, job.work.deviceScale);
    PictureLimits limits;
    limits.maxHeldPixels = kMaxHeldPicturePixels;
    limits.maxWorkPixels = std::max(0.0, job.work.workPixels - decoded.workPixels);
    limits.cancelled = job.work.cancelled.get();
    ++decodesStarted;
    // A metafile that says no frame of its own (as RTF holds one, its size
    // left to the document) is drawn in the frame its records draw in.
    const std::optional<std::string> placed =
        picture.format == PictureFormat::wmf ? placedMetafile(bytes) : std::nullopt;
    const DecodedPicture result = decodePicture(
        placed ? std::string_view(*placed) : bytes, pictureType(picture.format),
        [&picture, deviceScale](int width, int height) {
          // The whole picture, of which the crop keeps the part shown.
          auto shown = shownPoints(picture, width, height);
          const Picture::Crop crop = sensibleCrop(picture.crop);
          shown.first /= 1 - crop.left - crop.right;
          shown.second /= 1 - crop.top - crop.bottom;
          return decodedPixels(shown, width, height, deviceScale);
        },
        limits);
    if (result.outcome == DecodedPicture::Outcome::cancelled) {
      decoded.cancelled = true;
      return;
    }
    decoded.workPixels += result.workPixels;
    decoded.largestHeldPixels = std::max(decoded.largestHeldPixels, result.heldPixels);
    if (result.heldPixels > 0) ++decoded.decodes;
    PictureJob::Known known{nullptr, result.fileWidth, result.fileHeight};
    if (result.pixbuf) {
      const std::size_t kept = std::size_t(gdk_pixbuf_get_width(result.pixbuf.get())) *
                               std::size_t(gdk_pixbuf_get_height(result.pixbuf.get())) * 4;
      if (decoded.bytes + kept <= kDecodedPictureBytes) {
        decoded.bytes += kept;
        known.texture.reset(gdk_texture_new_for_pixbuf(result.pixbuf.get()), [](GdkTexture* t) { g_object_unref(t); });
      }
    }
    found = job.known.emplace(bytes, std::move(known)).first;
  }
  const PictureJob::Known& known = found->second;
  if (!known.texture || known.width <= 0 || known.height <= 0) return;
  const auto shown = shownPoints(picture, known.width, known.height);
  entry.texture = known.texture;
  entry.widthPoints = shown.first;
  entry.heightPoints = shown.second;
}

void decodeBlocks(PictureJob& job, const std::vector<Block>& blocks) {
  for (const auto& block : blocks) {
    if (job.decoded.cancelled) return;
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      for (const auto& item : paragraph->content) {
        if (const auto* picture = std::get_if<Picture>(&item)) decodeInto(job, *picture);
      }
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) decodeBlocks(job, cell.blocks);
      }
    }
  }
}

}  // namespace

std::size_t pictureDecodesStarted() { return decodesStarted.load(); }

std::shared_ptr<const DecodedPictures> decodePictures(const Document& document, int deviceScale) {
  PictureWork work;
  work.deviceScale = deviceScale;
  return decodePictures(document, work);
}

std::shared_ptr<const DecodedPictures> decodePictures(const Document& document, const PictureWork& work) {
  auto decoded = std::make_shared<DecodedPictures>();
  PictureJob job{work, *decoded, {}};
  decodeBlocks(job, document.header);
  decodeBlocks(job, document.body);
  for (const auto& note : document.notes) decodeBlocks(job, note);
  for (const auto& note : document.endnotes) decodeBlocks(job, note);
  decodeBlocks(job, document.footer);
  return decoded;
}

}  // namespace orvik::richtext
