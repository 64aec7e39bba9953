// The code pages RTF text is written in, decoded into UTF-8: a font's
// character set's code page, and decoders opened once a read however often
// the text changes code page.
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <glib.h>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "viewers/rich_text/model/plain_text.h"

namespace orvik::richtext::rtf {


inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void appendCodePoint(std::string& out, gunichar c);

bool isAscii(std::string_view bytes);

// The Windows code page of a font's character set; 0: the document's own.
int codepageForCharset(long charset);

// Decoders of code pages into UTF-8, each opened once for the whole read
// however often the text changes code page. A code page of one byte a
// character is read through a table of its upper half, made once; others
// (Asian code pages) through iconv, which pairs lead and trail bytes. UTF-8
// (65001) is checked rather than converted: only valid UTF-8 comes out.
class Converters {
 public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (auto& [charset, codec] : byCharset_) {
      if (codec->converter != kNone) g_iconv_close(codec->converter);
    }
  }

  // Decodes `bytes` of `codepage` and leaves in it what is the start of a
  // character cut at its end, unless `final`. A byte the code page has no
  // character for becomes U+FFFD rather than failing the document.
  std::string decode(std::string& bytes, int codepage, bool final) {
    if (isAscii(bytes)) return std::exchange(bytes, {});
    if (codepage == 65001) return decodeUtf8(bytes, final);
    Codec& codec = get(codepage);
    if (codec.converter == kNone) return makeValidUtf8(std::exchange(bytes, {}));
    std::string out;
    if (codec.singleByte) {
      out.reserve(bytes.size() * 2);
      for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
          out.push_back(c);
        } else {
          out.append(codec.upper[byte - 0x80]);
        }
      }
      bytes.clear();
      return out;
    }
    out.reserve(bytes.size() * 2);
    char buffer[16384];
    gchar* in = bytes.data();
    gsize inLeft = bytes.size();
    while (inLeft > 0) {
      gchar* outPointer = buffer;
      gsize outLeft = sizeof buffer;
      const gsize result = g_iconv(codec.converter, &in, &inLeft, &outPointer, &outLeft);
      const int error = errno;
      out.append(buffer, sizeof buffer - outLeft);
      if (result != gsize(-1)) break;
      if (error == E2BIG) continue;
      if (error == EINVAL && !final) break;
      out.append(kReplacement);
      ++in;
      --inLeft;
      g_iconv(codec.converter, nullptr, nullptr, nullptr, nullptr);
    }
    if (final) flushState(codec.converter, out);
    bytes.erase(0, bytes.size() - inLeft);
    // What iconv passes is still checked: the model holds valid UTF-8 only.
    return makeValidUtf8(out);
  }

  // Decoders opened so far (each one once).
  std::size_t opens() const { return opens_; }

 private:
  static inline const GIConv kNone = reinterpret_cast<GIConv>(-1);

  struct Codec {
    GIConv converter = kNone;
    bool singleByte = false;
    std::array<std::string, 128> upper;  // bytes 0x80 to 0xFF as UTF-8
  };

  // UTF-8 as it is where valid, U+FFFD for each bad byte (sequences past
  // U+10FFFF, surrogates, overlong forms); a character cut at the end waits
  // for the rest unless `final`.
  static std::string decodeUtf8(std::string& bytes, bool final) {
    std::size_t keep = bytes.size();
    if (!final) {
      for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) keep = bytes.size() - back;
        break;
      }
    }
    std::string out = makeValidUtf8(std::string_view(bytes).substr(0, keep));
    bytes.erase(0, keep);
    return out;
  }

  // Code pages with combining marks hold the last character back until they
  // know nothing combines with it.
  static void flushState(GIConv converter, std::string& out) {
    char buffer[64];
    gchar* outPointer = buffer;
    gsize outLeft = sizeof buffer;
    if (g_iconv(converter, nullptr, nullptr, &outPointer, &outLeft) != gsize(-1)) {
      out.append(buffer, sizeof buffer - outLeft);
    }
  }

  Codec& get(int codepage) {
    if (auto it = byCodepage_.find(codepage); it != byCodepage_.end()) return *it->second;
    Codec* codec = open(codepage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codepage));
    // A code page iconv does not know is read as Windows' Western one.
    if (codec->converter == kNone && codepage != 1252) codec = open("CP1252");
    byCodepage_[codepage] = codec;
    return *codec;
  }

  // The decoder of a charset, opened the first time it is asked for. Every
  // name is "CP" and a number or "MACINTOSH", so the charsets iconv knows
  // bound how many stay open; one a code page that iconv does not know costs
  // a failed open once, in a file that named it.
  Codec* open(const std::string& charset) {
    if (auto it = byCharset_.find(charset); it != byCharset_.end()) return it->second.get();
    ++opens_;
    auto codec = std::make_unique<Codec>();
    codec->converter = g_iconv_open("UTF-8", charset.c_str());
    if (codec->converter != kNone) {
      codec->singleByte = true;
      for (int byte = 0x80; byte <= 0xFF && codec->singleByte; ++byte) {
        char in[1] = {char(byte)};
        char converted[16];
        gchar* inPointer = in;
        gsize inLeft = 1;
        gchar* outPointer = converted;
        gsize outLeft = sizeof converted;
        const gsize result = g_iconv(codec->converter, &inPointer, &inLeft, &outPointer, &outLeft);
        const int error = errno;
        std::string character(converted, sizeof converted - outLeft);
        if (result == gsize(-1) && error == EINVAL) {
          codec->singleByte = false;  // a lead byte: characters of more than one byte
        } else if (result == gsize(-1)) {
          character = kReplacement;
        } else {
          flushState(codec->converter, character);
        }
        g_iconv(codec->converter, nullptr, nullptr, nullptr, nullptr);
        codec->upper[std::size_t(byte - 0x80)] = character.empty() ? std::string(kReplacement) : character;
      }
    }
    return (byCharset_[charset] = std::move(codec)).get();
  }

  std::map<std::string, std::unique_ptr<Codec>> byCharset_;
  std::map<int, Codec*> byCodepage_;
  std::size_t opens_ = 0;
};

}  // namespace orvik::richtext::rtf
