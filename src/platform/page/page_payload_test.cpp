/*
 * Checks the payload readers against literal JSON objects that hold one key per kind of value.
 * Each key is read with a matching reader or a wrong one, and a wrong one must give `nullopt`
 * rather than a converted value.
 */
#include "platform/page/page_payload.h"

#include <gtest/gtest.h>

namespace orvik::platform {
namespace {

using nlohmann::json;

TEST(PagePayload, FlagsAreBooleansOrExactlyZeroAndOne) {
  const json payload = {{"t", true}, {"f", false}, {"one", 1}, {"zero", 0}, {"oneFloat", 1.0}, {"two", 2},
                        {"half", 0.5}, {"text", "true"}, {"null", nullptr}};
  EXPECT_EQ(payloadFlag(payload, "t"), true);
  EXPECT_EQ(payloadFlag(payload, "f"), false);
  EXPECT_EQ(payloadFlag(payload, "one"), true);
  EXPECT_EQ(payloadFlag(payload, "zero"), false);
  EXPECT_EQ(payloadFlag(payload, "oneFloat"), true);
  // Only "missing" has no entry; the other four are present but fail on value or type. The
  // streamed key names the one that failed.
  for (const char* absent : {"two", "half", "text", "null", "missing"}) {
    EXPECT_EQ(payloadFlag(payload, absent), std::nullopt) << absent;
  }
}

TEST(PagePayload, MistypedOrMissingValuesReadAsAbsent) {
  const json payload = {{"s", "x"}, {"n", 2.5}, {"i", 3}, {"b", true}, {"o", {{"k", 1}}}, {"a", {1, 2}}};
  EXPECT_EQ(payloadString(payload, "s"), "x");
  EXPECT_EQ(payloadString(payload, "n"), std::nullopt);
  EXPECT_EQ(payloadNumber(payload, "n"), 2.5);
  EXPECT_EQ(payloadNumber(payload, "i"), 3.0);
  EXPECT_EQ(payloadNumber(payload, "b"), std::nullopt);  // a boolean is never a number
  EXPECT_EQ(payloadInteger(payload, "i"), 3);
  EXPECT_EQ(payloadInteger(payload, "n"), std::nullopt);
  // The first is 2^64 - 1, which fits unsigned 64 bits but exceeds the signed maximum, 2^63 - 1;
  // 1e19 parses as a float and exceeds it too.
  const json huge = json::parse(R"({"u": 18446744073709551615, "past": 1e19})");
  EXPECT_EQ(payloadInteger(huge, "u"), std::nullopt);
  EXPECT_EQ(payloadInteger(huge, "past"), std::nullopt);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(payloadObject(payload, "o"), (json{{"k", 1}}));
  EXPECT_EQ(payloadObject(payload, "a"), std::nullopt);
  EXPECT_EQ(payloadArray(payload, "a"), (json{1, 2}));
  EXPECT_EQ(payloadArray(payload, "o"), std::nullopt);
  // A payload that is not an object holds no keys at all.
  EXPECT_EQ(payloadString(json("s"), "s"), std::nullopt);
  // Key "0" must not act as an index, though element 0 is true.
  EXPECT_EQ(payloadFlag(json::array({true}), "0"), std::nullopt);
}

}  // namespace
}  // namespace orvik::platform
