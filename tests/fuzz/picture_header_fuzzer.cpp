// Picture files from senders, before any decoder sees them: what the first
// bytes say the file is, and what each format's header says of its size,
// scans and frames. A header never claims more scans or frames than the
// bytes hold (each costs a few bytes at least, and the bytes' first half
// never holds more than the whole), nor a size of none or past the bound;
// the cost worked out from it is a number of pixels, and the work is never
// less than what is held. The loaders read the same bytes alike: the size
// gdk-pixbuf's loader says, the images its GIF loader keeps, the scans
// libjpeg reads and the coefficients it keeps for them are the header's,
// for the bytes as they are and for what decodePicture hands the loader in
// their place. A lossless WebP stream's reading (its groups of prefix codes,
// its small images) is fuzzed on its own too. Then the picture goes to its
// decoder under small bounds: whatever it decodes is of the size wanted and
// within them.
#include <cmath>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/pictures/picture_decoding.h"
#include "platform/pictures/webp_lossless_stream.h"
#include "viewers/test_support/picture_loader_probe.h"

using namespace orvik;

namespace {

constexpr PictureType kHeaderTypes[] = {PictureType::png, PictureType::jpeg, PictureType::gif, PictureType::bmp,
                                        PictureType::webp};

// The fewest bytes a JPEG scan (its marker and length) and a GIF image (its
// separator, descriptor and code size) take.
constexpr std::size_t kScanBytes = 4;
constexpr std::size_t kGifScreenBytes = 13;
constexpr std::size_t kGifImageBytes = 11;
constexpr std::size_t kWebpFrameBytes = 8;
// Pictures the loaders are set against: what they would hold stays small.
constexpr double kMostLoaderPixels = 1 << 24;
constexpr double kMostLoaderBytes = 64 << 20;

void checkHeader(PictureType type, std::string_view bytes, const PictureHeader& header) {
  fuzz::check(header.width >= 1 && header.height >= 1 && header.width <= (1 << 30) && header.height <= (1 << 30),
              "a size of at least one pixel, within the bound");
  fuzz::check(header.scans >= 1 && header.frames >= 1, "one scan and one frame at least");
  fuzz::check(type == PictureType::jpeg || (header.scans == 1 && !header.progressive), "scans only in a JPEG");
  fuzz::check(type == PictureType::gif || type == PictureType::webp || header.frames == 1,
              "frames only in a GIF or WebP");
  fuzz::check(header.scans == 1 || std::size_t(header.scans) * kScanBytes <= bytes.size(),
              "no more scans than the bytes hold");
  fuzz::check(header.frames == 1 ||
                  (type == PictureType::gif ? kGifScreenBytes + std::size_t(header.frames) * kGifImageBytes
                                            : 12 + std::size_t(header.frames) * kWebpFrameBytes) <= bytes.size(),
              "no more frames than the bytes hold");
  fuzz::check(std::isfinite(header.decoderBytes) && header.decoderBytes >= 0 && header.decoderWork >= 0,
              "what the decoder holds beside the picture is a number of bytes");
  const auto wanted = fitInside(640, 480)(header.width, header.height);
  fuzz::check(wanted.first >= 1 && wanted.second >= 1 && wanted.first <= std::min(640, header.width) &&
                  wanted.second <= std::min(480, header.height),
              "the size wanted fits and is no larger than the picture");
  for (const auto& size : {wanted, std::pair<int, int>{header.width, header.height}}) {
    const auto [held, work] = pictureCost(type, header, size);
    fuzz::check(std::isfinite(held) && held >= 1, "what is held is a number of pixels");
    fuzz::check(!(work < held), "the work is no less than what is held");
  }
}

// The loader's reading of `bytes` is the header's.
void checkAgainstLoader(PictureType type, std::string_view bytes, const PictureHeader& header) {
  if (double(header.width) * header.height > kMostLoaderPixels || header.decoderBytes > kMostLoaderBytes) return;
  const testing::LoaderReading loader = testing::readWithLoader(type, bytes, kMostLoaderBytes);
  if (loader.size) {
    fuzz::check(*loader.size == std::pair(header.width, header.height), "the loader says the header's size");
  }
  if (type == PictureType::gif && loader.frames > 0) {
    fuzz::check(loader.frames == header.frames, "the GIF loader keeps the images the header counts");
  }
  if (type == PictureType::jpeg && loader.size) {
    // Where libjpeg stops on a scan it cannot start, the header may count
    // on past it; never fewer.
    if (loader.scans > 0) {
      fuzz::check(loader.scansWhole ? loader.scans == header.scans : loader.scans <= header.scans,
                  "libjpeg reads the scans the header counts");
    }
    fuzz::check(loader.coefficientBytes <= header.decoderBytes, "libjpeg keeps no more coefficients than counted");
  }
}

}  // namespace

// A lossless stream read as libwebp reads it: the groups it makes tables
// for are among those it reads, each charged its tables, and past the bound
// on small images it is charged as naming them all.
void checkLosslessStream(const std::optional<LosslessStreamCost>& cost) {
  if (!cost) return;
  fuzz::check(cost->groups >= 1 && cost->groups <= cost->groupsRead && cost->groupsRead <= (1 << 16),
              "the groups are among those named, of sixteen bits");
  fuzz::check(std::isfinite(cost->bytes) && cost->bytes >= cost->groups * 2954.0 * 4 && cost->work >= cost->groups,
              "every group is charged its tables");
  fuzz::check(cost->smallImagePixels <= kMostSmallImagePixels || cost->groups == (1 << 16),
              "past the bound on small images, charged as naming every group");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text(data, size);
  checkLosslessStream(readLosslessImage(bytes));
  checkLosslessStream(readLosslessAlpha(bytes, 97, 61));
  const auto sniffed = sniffPictureType(bytes);
  for (const PictureType type : kHeaderTypes) {
    const auto header = readPictureHeader(type, bytes);
    if (!header) continue;
    checkHeader(type, bytes, *header);
    checkAgainstLoader(type, bytes, *header);
    if (const auto prepared = preparePicture(type, bytes)) {
      checkHeader(type, prepared->bytes(bytes), prepared->header);
      fuzz::check(prepared->header.frames == 1, "one image handed to the loader");
      checkAgainstLoader(type, prepared->bytes(bytes), prepared->header);
    }
    // The first half says no more than the whole does.
    if (const auto half = readPictureHeader(type, bytes.substr(0, size / 2))) {
      checkHeader(type, bytes.substr(0, size / 2), *half);
      fuzz::check(half->scans <= header->scans && half->frames <= header->frames,
                  "a prefix holds no more scans or frames than the whole");
    }
  }
  if (!sniffed || *sniffed == PictureType::svg) return 0;
  PictureLimits limits;
  limits.maxHeldPixels = 1 << 16;
  limits.maxWorkPixels = 1 << 18;
  const DecodedPicture decoded = decodePicture(bytes, *sniffed, fitInside(64, 64), limits);
  fuzz::check(decoded.heldPixels <= limits.maxHeldPixels && decoded.workPixels <= limits.maxWorkPixels,
              "decoding stays within its bounds");
  if (decoded.pixbuf) {
    const int width = gdk_pixbuf_get_width(decoded.pixbuf.get()), height = gdk_pixbuf_get_height(decoded.pixbuf.get());
    fuzz::check(decoded.outcome == DecodedPicture::Outcome::decoded, "a picture only when decoded");
    fuzz::check(std::pair{width, height} == fitInside(64, 64)(decoded.fileWidth, decoded.fileHeight),
                "the picture at the size wanted");
  }
  return 0;
}
