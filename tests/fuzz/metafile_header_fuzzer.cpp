// Windows metafiles and enhanced ones from documents, before the drawing
// libraries see them: the walk of their records (metafile_header.h) either
// refuses a metafile or
// gives a frame the renderer can place a drawing in, of a size within the
// bound, after no more records than the bytes hold and the bound allows;
// and the picture header the program charges it by is that frame's.
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/pictures/metafile_header.h"
#include "platform/pictures/picture_decoding.h"

using namespace orvik;

namespace {

void checkFrame(PictureType type, std::string_view bytes) {
  const bool enhanced = type == PictureType::emf;
  const auto frame = enhanced ? readEmfFrame(bytes) : readWmfFrame(bytes);
  const auto header = readPictureHeader(type, bytes);
  fuzz::check(frame.has_value() == header.has_value(), "the picture header is read exactly when the frame is");
  if (!frame) return;
  fuzz::check(enhanced ? looksLikeEmf(bytes) : looksLikeWmf(bytes), "a frame only of what begins as a metafile");
  fuzz::check(frame->records >= 1 && frame->records <= kMaxWmfRecords &&
                  frame->records * (enhanced ? 8 : 6) <= bytes.size(),
              "no more records than the bound and the bytes hold");
  fuzz::check(std::isfinite(frame->left) && std::isfinite(frame->right) && frame->right - frame->left >= 1 &&
                  frame->bottom - frame->top >= 1,
              "a frame of at least one unit each way");
  fuzz::check(frame->width >= 1 && frame->height >= 1 && frame->width <= kMaxWmfSide && frame->height <= kMaxWmfSide,
              "a size within the bound");
  fuzz::check(frame->unitsPerInch >= 0, "units an inch are none or some");
  fuzz::check(header->width == frame->width && header->height == frame->height, "the header's size is the frame's");
  const auto wanted = fitInside(640, 480)(header->width, header->height);
  const auto [held, work] = pictureCost(type, *header, wanted);
  fuzz::check(held == double(wanted.first) * wanted.second && work >= held, "drawn at the size wanted, and no less work");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text(data, size);
  checkFrame(PictureType::wmf, bytes);
  checkFrame(PictureType::emf, bytes);
  return 0;
}
