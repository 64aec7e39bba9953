/*
 * Checks the call-screen text table through its public calls alone: a message goes in, then the
 * tests look texts up, count them and read the log line the update left. Each test gets a fresh
 * table whose log function fills a vector, so the last line tells whether the table was replaced
 * or kept. One test runs lookups on a second thread while updates go on.
 */
#include "calls/control/shared/call_strings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvik {
namespace {

class CallStringsTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines;
  // Has to follow `lines`: members are built in order and destroyed in reverse, so the vector
  // outlives the log function that writes to it.
  CallStrings strings{[this](const std::string& line) { lines.push_back(line); }};
};

TEST_F(CallStringsTest, AValidTableReplacesTheWholeTableAndLookupsFallBackToTheCallersDefault) {
  strings.setCallStrings(R"(setCallStrings:{"calling":"Llamando...","lang":"es","connecting":"Conectando..."})");
  // "lang" is an entry like the others: calling, lang and connecting make the 3.
  EXPECT_EQ(lines.back(), "[CallStrings] updated — 3 strings, lang=es");
  EXPECT_EQ(strings.string(CallStrings::kCalling, CallStrings::kCallingDefault), "Llamando...");
  // A second table without "connecting" removes it.
  strings.setCallStrings(R"(setCallStrings:{"calling":"Appel...","lang":"fr"})");
  EXPECT_EQ(strings.string(CallStrings::kConnecting, CallStrings::kConnectingDefault), "Connecting...");
  EXPECT_EQ(strings.string(CallStrings::kCalling, CallStrings::kCallingDefault), "Appel...");
}

TEST_F(CallStringsTest, ValuesAreKeptUntrimmedBlankOnesAndNonStringsAreDropped) {
  strings.setCallStrings("setCallStrings:{\"a\":\"  padded \",\"b\":\" \\t \",\"c\":\"\",\"d\":3,\"e\":true,"
                         "\"f\":null,\"g\":[\"x\"],\"h\":{\"x\":1},\"i\":\"\\n\"}");
  // Only "a" and "i" are left of nine members: blanks and tabs alone count as blank, a lone line
  // break does not.
  EXPECT_EQ(strings.count(), 2u);
  EXPECT_EQ(strings.string("a", "-"), "  padded ");
  EXPECT_EQ(strings.string("i", "-"), "\n");  // a line break is text
  for (const char* dropped : {"b", "c", "d", "e", "f", "g", "h"}) EXPECT_EQ(strings.string(dropped, "-"), "-");
  EXPECT_EQ(lines.back(), "[CallStrings] updated — 2 strings, lang=?");
}

TEST_F(CallStringsTest, OnlyTheLeadingPrefixIsTheMessageNameTheSameTextInAValueStays) {
  strings.setCallStrings(R"(setCallStrings:{"calling":"setCallStrings: is a name","lang":"en"})");
  EXPECT_EQ(strings.string("calling", "-"), "setCallStrings: is a name");
}

TEST_F(CallStringsTest, BadPayloadsKeepTheCurrentTable) {
  strings.setCallStrings(R"(setCallStrings:{"calling":"Llamando..."})");
  // The last payload opens with a valid object, yet the text after it spoils the whole message.
  for (const char* bad : {"setCallStrings:", "setCallStrings:[\"calling\"]", "setCallStrings:{\"calling\":",
                          "setCallStrings:\"text\"", "setCallStrings:not json", "setCallStrings:{} trailing"}) {
    SCOPED_TRACE(bad);
    lines.clear();
    strings.setCallStrings(bad);
    EXPECT_EQ(lines, std::vector<std::string>{"[CallStrings] invalid payload — keeping current strings"});
    EXPECT_EQ(strings.string("calling", "-"), "Llamando...");
  }
  strings.setCallStrings("setCallStrings:{}");
  EXPECT_EQ(lines.back(), "[CallStrings] updated — 0 strings, lang=?");
  EXPECT_EQ(strings.string("calling", "Calling..."), "Calling...");
}

TEST_F(CallStringsTest, LookupsFromOtherThreadsSeeWholeTables) {
  std::thread reader([this] {
    for (int i = 0; i < 2000; ++i) {
      const auto text = strings.string("calling", "default");
      EXPECT_TRUE(text == "default" || text == "one" || text == "two") << text;
    }
  });
  // i = 0 is even, so "two" is the first text set; "default" can only be read before that update.
  for (int i = 0; i < 500; ++i) {
    strings.setCallStrings(i % 2 ? R"(setCallStrings:{"calling":"one"})" : R"(setCallStrings:{"calling":"two"})");
  }
  reader.join();
}

}  // namespace
}  // namespace orvik
