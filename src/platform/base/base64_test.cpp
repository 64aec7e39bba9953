/*
 * Pins known encodings and checks that decoding undoes encoding.
 */
#include "platform/base/base64.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryLengthAndByte) {
  EXPECT_EQ(encodeBase64(""), "");
  EXPECT_EQ(encodeBase64("f"), "Zg==");
  EXPECT_EQ(encodeBase64("fo"), "Zm8=");
  EXPECT_EQ(encodeBase64("foo"), "Zm9v");
  EXPECT_EQ(encodeBase64("\xff\xfe\xfd"), "//79");
  std::string bytes;
  // The string grows by one byte a round, so lengths 1 to 256 meet all three padding cases.
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(decodeBase64Strict(encodeBase64(bytes)), bytes) << i;
  }
}

}  // namespace
}  // namespace orvik::platform
