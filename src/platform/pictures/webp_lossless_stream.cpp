#include "platform/pictures/webp_lossless_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orvik {
namespace {

// The stream's constants, as the format has them.
constexpr int kCodesPerGroup = 5;  // green (with lengths and cache), red, blue, alpha, distance
constexpr int kLiteralCodes = 256;
constexpr int kLengthCodes = 24;
constexpr int kDistanceCodes = 40;
constexpr int kAlphabetSizes[kCodesPerGroup] = {kLiteralCodes + kLengthCodes, kLiteralCodes, kLiteralCodes,
                                                kLiteralCodes, kDistanceCodes};
constexpr int kCodeLengthCodes = 19;
constexpr int kCodeLengthCodeOrder[kCodeLengthCodes] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6,
                                                        7,  8,  9, 10, 11, 12, 13, 14, 15};
constexpr int kMaxCodeLength = 15;
constexpr int kMaxCacheBits = 11;
constexpr int kPlaneCodes = 120;
constexpr std::uint8_t kCodeToPlane[kPlaneCodes] = {
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b,
    0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45,
    0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d,
    0x68, 0x02, 0x67, 0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e,
    0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
    0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d,
    0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};

// What libwebp allocates for one group: lookup tables of the largest size
// its five codes can need (by the colour cache's size, entries of four
// bytes), and the group's own record with its packed table.
constexpr int kFixedTableEntries = 630 * 3 + 410;
constexpr int kGreenTableEntries[kMaxCacheBits + 1] = {654, 656, 658, 662, 670, 686, 718, 782, 912, 1168, 1680, 2704};
constexpr double kTableEntryBytes = 4;
constexpr double kGroupRecordBytes = 5 * 8 + 4 * 4 + 64 * 8;
// libwebp keeps a map from the numbers the entropy image names to the
// groups it makes where it names many, or numbers past its pixel count.
constexpr int kMostUnmappedGroups = 1000;

class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}

  // `count` (at most 32) bits, least significant first; zeros past the end,
  // which then stays noted.
  std::uint32_t read(int count) {
    std::uint32_t value = 0;
    for (int got = 0; got < count;) {
      const std::size_t byte = position_ >> 3;
      if (byte >= bytes_.size()) {
        ended_ = true;
        position_ += std::size_t(count - got);
        return value;
      }
      const int offset = int(position_ & 7);
      const int take = std::min(8 - offset, count - got);
      const std::uint32_t whole = static_cast<std::uint8_t>(bytes_[byte]);
      const std::uint32_t bits = (whole >> offset) & ((1u << take) - 1);
      value |= bits << got;
      got += take;
      position_ += std::size_t(take);
    }
    return value;
  }
  // The next `count` bits without taking them.
  std::uint32_t peek(int count) {
    const std::size_t at = position_;
    const bool ended = ended_;
    const std::uint32_t value = read(count);
    position_ = at;
    ended_ = ended;
    return value;
  }
  void skip(int count) {
    position_ += std::size_t(count);
    if ((position_ + 7) / 8 > bytes_.size()) ended_ = true;
  }
  bool ended() const { return ended_; }
  // Bits left: what a bound on the work of a corrupt stream is made of.
  std::size_t bitsLeft() const { return position_ >= bytes_.size() * 8 ? 0 : bytes_.size() * 8 - position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  bool ended_ = false;
};

// A prefix code as libwebp takes it: one symbol (read in no bits), or a
// code whose lengths leave no code unused (a code over-full, or of no
// symbol, is refused; one not full is taken here too, where libwebp
// refuses it, and reaching an unused code then ends the reading).
class PrefixCode {
 public:
  bool build(const std::vector<int>& lengths, int alphabetSize) {
    std::array<int, kMaxCodeLength + 1> count{};
    for (int symbol = 0; symbol < alphabetSize; ++symbol) {
      if (lengths[std::size_t(symbol)] > kMaxCodeLength) return false;
      ++count[std::size_t(lengths[std::size_t(symbol)])];
    }
    if (count[0] == alphabetSize) return false;
    int shorter = 0;  // symbols of lengths 1 to 14: one alone is a code of one symbol
    for (int length = 1; length < kMaxCodeLength; ++length) shorter += count[std::size_t(length)];
    table_.clear();
    if (shorter == 1) {
      for (int symbol = 0; symbol < alphabetSize; ++symbol) {
        const int length = lengths[std::size_t(symbol)];
        if (length > 0 && length < kMaxCodeLength) single_ = symbol;
      }
      bits_ = 0;
      return true;
    }
    single_ = -1;
    std::int64_t room = std::int64_t(1) << kMaxCodeLength;
    bits_ = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      room -= std::int64_t(count[std::size_t(length)]) << (kMaxCodeLength - length);
      if (room < 0) return false;
      if (count[std::size_t(length)] > 0) bits_ = length;
    }
    // Canonical codes, read least significant bit first: each symbol's
    // reversed code fills every entry that starts with it.
    table_.assign(std::size_t(1) << bits_, Entry{});
    std::array<std::uint32_t, kMaxCodeLength + 1> next{};
    std::uint32_t code = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      next[std::size_t(length)] = code;
      code = (code + std::uint32_t(count[std::size_t(length)])) << 1;
    }
    for (int symbol = 0; symbol < alphabetSize; ++symbol) {
      const int length = lengths[std::size_t(symbol)];
      if (length == 0) continue;
      const std::uint32_t canonical = next[std::size_t(length)]++;
      std::uint32_t reversed = 0;
      for (int i = 0; i < length; ++i) reversed |= ((canonical >> i) & 1u) << (length - 1 - i);
      for (std::uint32_t at = reversed; at < table_.size(); at += 1u << length) {
        table_[at] = Entry{std::uint16_t(symbol), std::uint8_t(length)};
      }
    }
    return true;
  }

  // The next symbol; -1 at a code no symbol has.
  int read(BitReader& bits) const {
    if (single_ >= 0) return single_;
    const Entry entry = table_[bits.peek(bits_)];
    if (entry.length == 0) return -1;
    bits.skip(entry.length);
    return entry.symbol;
  }

 private:
  struct Entry {
    std::uint16_t symbol = 0;
    std::uint8_t length = 0;
  };
  std::vector<Entry> table_;
  int bits_ = 0;
  int single_ = -1;
};

struct Reading {
  BitReader bits;
  LosslessStreamCost cost;
  bool pastBound = false;  // small images past kMostSmallImagePixels
};

bool readCodeLengths(Reading& r, const std::array<int, kCodeLengthCodes>& codeLengthLengths, int alphabetSize,
                     std::vector<int>& lengths) {
  PrefixCode lengthCode;
  const std::vector<int> asVector(codeLengthLengths.begin(), codeLengthLengths.end());
  if (!lengthCode.build(asVector, kCodeLengthCodes)) return false;
  int maxSymbol = alphabetSize;
  if (r.bits.read(1)) {
    const int lengthBits = 2 + 2 * int(r.bits.read(3));
    maxSymbol = 2 + int(r.bits.read(lengthBits));
    if (maxSymbol > alphabetSize) return false;
  }
  int previous = 8;
  for (int symbol = 0; symbol < alphabetSize;) {
    if (maxSymbol-- == 0) break;
    if (r.bits.ended()) return false;
    const int code = lengthCode.read(r.bits);
    if (code < 0) return false;
    if (code < 16) {
      lengths[std::size_t(symbol++)] = code;
      if (code != 0) previous = code;
      continue;
    }
    static constexpr int kExtraBits[3] = {2, 3, 7};
    static constexpr int kRepeatOffsets[3] = {3, 3, 11};
    const int slot = code - 16;
    const int repeat = int(r.bits.read(kExtraBits[slot])) + kRepeatOffsets[slot];
    if (symbol + repeat > alphabetSize) return false;
    const int length = code == 16 ? previous : 0;
    for (int i = 0; i < repeat; ++i) lengths[std::size_t(symbol++)] = length;
  }
  return true;
}

bool readPrefixCode(Reading& r, int alphabetSize, PrefixCode& into) {
  // Room for a simple code's symbol past the alphabet, as libwebp has.
  std::vector<int> lengths(std::size_t(std::max(alphabetSize, kLiteralCodes)), 0);
  if (r.bits.read(1)) {
    const int symbols = int(r.bits.read(1)) + 1;
    const int firstBits = r.bits.read(1) ? 8 : 1;
    lengths[r.bits.read(firstBits)] = 1;
    if (symbols == 2) lengths[r.bits.read(8)] = 1;
  } else {
    std::array<int, kCodeLengthCodes> codeLengthLengths{};
    const int codes = int(r.bits.read(4)) + 4;
    for (int i = 0; i < codes; ++i) codeLengthLengths[std::size_t(kCodeLengthCodeOrder[i])] = int(r.bits.read(3));
    if (!readCodeLengths(r, codeLengthLengths, alphabetSize, lengths)) return false;
  }
  return !r.bits.ended() && into.build(lengths, alphabetSize);
}

int subSampled(int size, int bits) { return (size + (1 << bits) - 1) >> bits; }

int copyAmount(int symbol, BitReader& bits) {
  if (symbol < 4) return symbol + 1;
  const int extraBits = (symbol - 2) >> 1;
  const int offset = (2 + (symbol & 1)) << extraBits;
  return offset + int(bits.read(extraBits)) + 1;
}

int planeCodeToDistance(int width, int planeCode) {
  if (planeCode > kPlaneCodes) return planeCode - kPlaneCodes;
  const int code = kCodeToPlane[planeCode - 1];
  const int distance = (code >> 4) * width + 8 - (code & 0xf);
  return distance >= 1 ? distance : 1;
}

// A small image (a transform's or the entropy image): its colour cache, one
// group of codes, then its pixels. None where libwebp would stop.
std::optional<std::vector<std::uint32_t>> readSmallImage(Reading& r, int width, int height) {
  const double pixels = double(width) * double(height);
  r.cost.smallImagePixels += pixels;
  if (r.cost.smallImagePixels > kMostSmallImagePixels) {
    r.pastBound = true;
    return std::nullopt;
  }
  int cacheBits = 0;
  if (r.bits.read(1)) {
    cacheBits = int(r.bits.read(4));
    if (cacheBits < 1 || cacheBits > kMaxCacheBits) return std::nullopt;
  }
  std::array<PrefixCode, kCodesPerGroup> codes;
  for (int c = 0; c < kCodesPerGroup; ++c) {
    const int size = kAlphabetSizes[c] + (c == 0 && cacheBits > 0 ? 1 << cacheBits : 0);
    if (!readPrefixCode(r, size, codes[std::size_t(c)])) return std::nullopt;
  }
  std::vector<std::uint32_t> image(std::size_t(width) * std::size_t(height));
  std::vector<std::uint32_t> cache(cacheBits > 0 ? std::size_t(1) << cacheBits : 0);
  const auto remember = [&](std::uint32_t argb) {
    if (cacheBits > 0) cache[(argb * 0x1e35a7bdu) >> (32 - cacheBits)] = argb;
  };
  std::size_t at = 0;
  while (at < image.size()) {
    if (r.bits.ended()) return std::nullopt;
    const int green = codes[0].read(r.bits);
    if (green < 0) return std::nullopt;
    if (green < kLiteralCodes) {
      const int red = codes[1].read(r.bits), blue = codes[2].read(r.bits), alpha = codes[3].read(r.bits);
      if (red < 0 || blue < 0 || alpha < 0) return std::nullopt;
      image[at] = (std::uint32_t(alpha) << 24) | (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) |
                  std::uint32_t(blue);
      remember(image[at++]);
    } else if (green < kLiteralCodes + kLengthCodes) {
      const int length = copyAmount(green - kLiteralCodes, r.bits);
      const int distanceSymbol = codes[4].read(r.bits);
      if (distanceSymbol < 0) return std::nullopt;
      const int distance = planeCodeToDistance(width, copyAmount(distanceSymbol, r.bits));
      if (r.bits.ended()) return std::nullopt;
      if (at < std::size_t(distance) || image.size() - at < std::size_t(length)) return std::nullopt;
      for (int i = 0; i < length; ++i, ++at) {
        image[at] = image[at - std::size_t(distance)];
        remember(image[at]);
      }
    } else {
      const int key = green - kLiteralCodes - kLengthCodes;
      if (key >= int(cache.size())) return std::nullopt;
      image[at] = cache[std::size_t(key)];
      remember(image[at++]);
    }
  }
  if (r.bits.ended()) return std::nullopt;
  r.cost.work += pixels;
  r.cost.bytes += 4 * pixels + 4 * double(cache.size());
  return image;
}

// The stream after its size: transforms, colour cache, entropy image, and
// the groups it names.
std::optional<LosslessStreamCost> readStream(Reading& r, int width, int height) {
  r.cost.width = width;
  r.cost.height = height;
  int packedWidth = width;
  int seen = 0;
  while (r.bits.read(1)) {
    const int type = int(r.bits.read(2));
    if (seen & (1 << type)) return std::nullopt;  // each transform once
    seen |= 1 << type;
    if (type == 0 || type == 1) {  // predictor, cross colour
      const int bits = int(r.bits.read(3)) + 2;
      if (!readSmallImage(r, subSampled(packedWidth, bits), subSampled(height, bits))) return std::nullopt;
    } else if (type == 3) {  // colour indexing
      const int colours = int(r.bits.read(8)) + 1;
      const int bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
      if (!readSmallImage(r, colours, 1)) return std::nullopt;
      r.cost.bytes += 4 * 256;
      packedWidth = subSampled(packedWidth, bits);
    }
  }
  int cacheBits = 0;
  if (r.bits.read(1)) {
    cacheBits = int(r.bits.read(4));
    if (cacheBits < 1 || cacheBits > kMaxCacheBits) return std::nullopt;
  }
  r.cost.colourCacheBits = cacheBits;
  int groups = 1, groupsRead = 1;
  if (r.bits.read(1)) {
    const int bits = int(r.bits.read(3)) + 2;
    const int entropyWidth = subSampled(packedWidth, bits), entropyHeight = subSampled(height, bits);
    const auto entropy = readSmallImage(r, entropyWidth, entropyHeight);
    if (!entropy) return std::nullopt;
    std::vector<bool> named(1 << 16, false);
    int distinct = 0;
    for (const std::uint32_t pixel : *entropy) {
      const int group = int((pixel >> 8) & 0xffff);
      groupsRead = std::max(groupsRead, group + 1);
      if (!named[std::size_t(group)]) {
        named[std::size_t(group)] = true;
        ++distinct;
      }
    }
    // As many as the numbers named go up to, unless libwebp maps them to
    // the ones used; where it maps them depends on its version, and the
    // larger count is taken.
    const bool mapped = groupsRead > kMostUnmappedGroups || double(groupsRead) > double(entropy->size());
    groups = mapped ? distinct : groupsRead;
    r.cost.bytes += 4 * double(groupsRead);  // the map
  }
  if (r.bits.ended()) return std::nullopt;
  r.cost.groups = groups;
  r.cost.groupsRead = groupsRead;
  const double tableEntries = kFixedTableEntries + kGreenTableEntries[cacheBits];
  r.cost.bytes += double(groups) * (tableEntries * kTableEntryBytes + kGroupRecordBytes) +
                  4 * double(cacheBits > 0 ? 1 << cacheBits : 0);
  // Each group's codes are read and checked, and the tables of those kept
  // filled.
  r.cost.work += double(groupsRead) * (kAlphabetSizes[0] + (cacheBits > 0 ? 1 << cacheBits : 0) + 3 * kLiteralCodes +
                                       kDistanceCodes) +
                 double(groups) * tableEntries;
  return r.cost;
}

// The stream, or where its small images pass the bound, what the most
// groups would cost beside them: no road takes a picture that large.
std::optional<LosslessStreamCost> readBounded(Reading& r, int width, int height) {
  auto cost = readStream(r, width, height);
  if (cost || !r.pastBound) return cost;
  LosslessStreamCost most = r.cost;
  most.groups = most.groupsRead = 1 << 16;
  const double tableEntries = kFixedTableEntries + kGreenTableEntries[kMaxCacheBits];
  most.bytes = 4 * most.smallImagePixels + most.groups * (tableEntries * kTableEntryBytes + kGroupRecordBytes);
  most.work = most.smallImagePixels + most.groups * tableEntries;
  return most;
}

}  // namespace

std::optional<LosslessStreamCost> readLosslessImage(std::string_view chunk) {
  Reading r{BitReader(chunk), {}, false};
  if (chunk.size() < 5 || r.bits.read(8) != 0x2f) return std::nullopt;
  const int width = int(r.bits.read(14)) + 1;
  const int height = int(r.bits.read(14)) + 1;
  r.bits.read(1);  // alpha
  if (r.bits.read(3) != 0) return std::nullopt;
  return readBounded(r, width, height);
}

std::optional<LosslessStreamCost> readLosslessAlpha(std::string_view chunk, int width, int height) {
  if (chunk.empty() || (std::uint8_t(chunk[0]) & 3) != 1 || width <= 0 || height <= 0) return std::nullopt;
  Reading r{BitReader(chunk.substr(1)), {}, false};
  return readBounded(r, width, height);
}

}  // namespace orvik
