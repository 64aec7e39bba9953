/*
 * Checks tuneOpus by comparing its whole output with an exact string, so line order, line endings
 * and untouched lines count as much as the edited ones. Each table row becomes its own named test;
 * a row that expects its input back covers a description with no usable Opus mapping. The plain
 * test after the table calls opusPayloadType alone and pins the difference between an Opus line
 * without digits and a line that is no Opus mapping.
 */
#include "calls/media/sdp_tuning.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

struct TuneCase {
  // The lambda that closes the table turns this into the test's name, so it must be unique there
  // and hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::string input;
  std::string expected;
};

class TuneOpusTest : public ::testing::TestWithParam<TuneCase> {};

TEST_P(TuneOpusTest, RewritesTheOpusFormatAndPacketTimes) { EXPECT_EQ(tuneOpus(GetParam().input), GetParam().expected); }

// The five settings in the order they are appended when the format line has none of them. A row
// whose input already holds one spells out its result instead: with useinbandfec=1 present, that
// key stays where it is and the other four follow in this same order.
const std::string kTuned = "stereo=0;sprop-stereo=0;useinbandfec=1;usedtx=1;maxaveragebitrate=24000";

// Some rows turn on a small detail. In the format line with "stereo=1; cbr ;", the value is
// replaced in place, the spaces around cbr go, and the empty entry and the keyless "=x" vanish. In
// the upper-case mapping row no m=audio line comes before the feedback line, so its transport-cc
// stays. New packet times directly follow the format line, wherever the old ones stood, and
// A=MaxPTime:120 shows that old ones are matched in any letter case.
INSTANTIATE_TEST_SUITE_P(
    Sdp, TuneOpusTest,
    ::testing::Values(
        TuneCase{"MergesIntoTheExistingFormatLine",
                 "a=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10;useinbandfec=1\na=ptime:20",
                 "a=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10;useinbandfec=1;stereo=0;sprop-stereo=0;usedtx=1;"
                 "maxaveragebitrate=24000\na=ptime:60\na=maxptime:60"},
        TuneCase{"KeepsCrLfIncludingTheFinalSeparator",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10\r\n",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;" + kTuned +
                     "\r\na=ptime:60\r\na=maxptime:60\r\n"},
        TuneCase{"ExistingKeysKeepTheirPlaceAndTakeOurValues",
                 "a=rtpmap:109 opus/48000/2\na=fmtp:109 stereo=1; cbr ;useinbandfec=1;;=x",
                 "a=rtpmap:109 opus/48000/2\na=fmtp:109 stereo=0;cbr;useinbandfec=1;sprop-stereo=0;usedtx=1;"
                 "maxaveragebitrate=24000\na=ptime:60\na=maxptime:60"},
        TuneCase{"InsertsAFormatLineAfterAnUpperCaseMapping",
                 "A=RTPMAP:111 OPUS/48000/2\na=rtcp-fb:111 transport-cc",
                 "A=RTPMAP:111 OPUS/48000/2\na=fmtp:111 " + kTuned + "\na=ptime:60\na=maxptime:60\na=rtcp-fb:111 transport-cc"},
        TuneCase{"AnUpperCaseFormatLineIsNotTheOpusFormatLine",
                 "a=rtpmap:111 opus/48000/2\nA=FMTP:111 minptime=10",
                 "a=rtpmap:111 opus/48000/2\na=fmtp:111 " + kTuned + "\na=ptime:60\na=maxptime:60\nA=FMTP:111 minptime=10"},
        TuneCase{"DropsTransportFeedbackFromAudioSectionsOnly",
                 "m=audio 9 UDP 111\na=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
                 "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\na=rtpmap:111 opus/48000/2\na=rtcp-fb:111 transport-cc\n"
                 "a=rtcp-fb:111 nack\na=fmtp:111 x=1\nm=video 9 UDP 96\n"
                 "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
                 "a=rtcp-fb:96 transport-cc\nm=audio 9 UDP 111\na=rtcp-fb:111 TRANSPORT-CC",
                 "m=audio 9 UDP 111\na=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\na=rtpmap:111 opus/48000/2\n"
                 "a=rtcp-fb:111 nack\na=fmtp:111 x=1;" + kTuned + "\na=ptime:60\na=maxptime:60\nm=video 9 UDP 96\n"
                 "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
                 "a=rtcp-fb:96 transport-cc\nm=audio 9 UDP 111"},
        TuneCase{"DropsPacketTimesInEverySection",
                 "m=audio 9 UDP 111\na=ptime:20\na=rtpmap:111 opus/48000/2\na=fmtp:111 x=1\nm=video 9 UDP 96\nA=MaxPTime:120",
                 "m=audio 9 UDP 111\na=rtpmap:111 opus/48000/2\na=fmtp:111 x=1;" + kTuned +
                     "\na=ptime:60\na=maxptime:60\nm=video 9 UDP 96"},
        // A bare LF inside a CR LF description ends a line like any other:
        // neither neighbour is merged into the format line or dropped with a
        // packet time.
        TuneCase{"KeepsBareLfLinesInACrLfDescription",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10\na=rtcp-fb:111 nack\r\n"
                 "a=ptime:20\na=extmap:1 urn:x\r\na=mid:0\n",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;" + kTuned +
                     "\r\na=ptime:60\r\na=maxptime:60\na=rtcp-fb:111 nack\r\na=extmap:1 urn:x\r\na=mid:0\n"},
        TuneCase{"KeepsABareLfMappingLineInACrLfDescription",
                 "v=0\r\na=rtpmap:111 opus/48000/2\na=rtcp-fb:111 nack\r\n",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 " + kTuned +
                     "\r\na=ptime:60\r\na=maxptime:60\na=rtcp-fb:111 nack\r\n"},
        // A description cut off after the CR of its last line: that CR ends
        // the line, so nothing is put between it and its LF-less end.
        TuneCase{"ALastMappingLineEndingInABareCrTakesNoSeparatorAfterIt",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 " + kTuned + "\r\na=ptime:60\r\na=maxptime:60\r"},
        // Two CRs and no LF at all: the mapping line keeps both CRs at the
        // end of what is added after it, and no CR LF appears.
        TuneCase{"ALastMappingLineEndingInTwoBareCrsKeepsBothAndAddsNoCrLf", "a=rtpmap:1 opus/48000\r\r",
                 "a=rtpmap:1 opus/48000\na=fmtp:1 " + kTuned + "\na=ptime:60\na=maxptime:60\r\r"},
        TuneCase{"ALastFormatLineEndingInABareCrKeepsTheCrOutOfItsValues",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10\r",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;" + kTuned +
                     "\r\na=ptime:60\r\na=maxptime:60\r"},
        TuneCase{"ALastPacketTimeEndingInABareCrIsDroppedWithIt",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 x=1\r\na=ptime:20\r",
                 "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 x=1;" + kTuned + "\r\na=ptime:60\r\na=maxptime:60"},
        TuneCase{"WithoutOpusNothingChanges", "a=rtpmap:0 PCMU/8000\na=ptime:20\n", "a=rtpmap:0 PCMU/8000\na=ptime:20\n"},
        TuneCase{"WithoutPayloadDigitsNothingChanges", "a=rtpmap:x opus/48000/2\na=ptime:20",
                 "a=rtpmap:x opus/48000/2\na=ptime:20"}),
    [](const auto& info) { return std::string(info.param.name); });

// Letter case is ignored in both the attribute and the codec name, and the channel count after the
// clock rate may be absent.
TEST(OpusPayloadType, ReadsTheDigitsOfAnOpusMapping) {
  EXPECT_EQ(opusPayloadType("a=rtpmap:111 opus/48000/2"), "111");
  EXPECT_EQ(opusPayloadType("A=RTPMAP:96 OPUS/48000"), "96");
  // This expects a present but empty string. An empty optional would not compare equal to "", so
  // the check keeps "Opus without digits" apart from the nullopt cases below.
  EXPECT_EQ(opusPayloadType("a=rtpmap:x opus/48000/2"), "");
  // The clock rate is part of the match: name and digits fit here, but 16000 is not 48000.
  EXPECT_EQ(opusPayloadType("a=rtpmap:111 opus/16000"), std::nullopt);
  EXPECT_EQ(opusPayloadType("a=fmtp:111 opus/48000"), std::nullopt);
}

}  // namespace
}  // namespace orvik
