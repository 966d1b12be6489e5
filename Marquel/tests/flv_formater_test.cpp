/*
 * Checks, byte by byte, the FLV tags a formatter makes from encoded audio, video and metadata. The
 * fixture connects the formatter to a collector that keeps the packets, and the tests compare
 * headers, payloads and time stamps with literal bytes. Streams must be configured before frames
 * are written, since a write without its stream is refused. In the streaming layout a packet
 * starts at the tag type; with streaming off, four bytes holding the previous tag's size come
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EMF1.h"
#include "FLVFormater.h"
#include "vmolog.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Collector : public MediaFormatterReceiver {
public:
  // The receiver owns each packet it is given, so the raw pointer goes straight into a unique_ptr
  // and is deleted with the collector or by packets.clear().
  void ReceiveMediaPacket(simpleBuff* p) override { packets.emplace_back(p); }
  Bytes bytes(size_t i) const { return Bytes(packets[i]->data, packets[i]->data + packets[i]->len); }
  std::vector<std::unique_ptr<simpleBuff>> packets;
};

std::shared_ptr<simpleBuff> buf(const Bytes& b) { return std::make_shared<simpleBuff>(b.data(), uint32_t(b.size())); }

uint32_t be24(const Bytes& b, size_t at) { return uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | b[at + 2]; }
uint32_t be32(const Bytes& b, size_t at) { return uint32_t(b[at]) << 24 | be24(b, at + 1); }

// Streaming packets start at TagType; the data starts 11 bytes in.
Bytes dataOf(const Bytes& packet) { return Bytes(packet.begin() + 11, packet.end()); }
Bytes head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

class FLVFormaterTest : public testing::Test {
protected:
  void SetUp() override { flv.setReceiver(&out); }

  // The four arguments are references that the call may rewrite, hence the local variables: for
  // AAC the rate goes in as 0 and comes back as 3. An ASSERT_ that fails here ends only this
  // helper, not the test that called it.
  void addAac() {
    uint8_t config[2] = {0x12, 0x10};
    ASSERT_TRUE(flv.setAudioSpecificParams(config, 2));
    int f = 10, r = 0, s = 0, t = 0;
    ASSERT_TRUE(flv.addAudioStream(f, r, s, t));
    EXPECT_EQ(r, 3);
    EXPECT_TRUE(flv.hasAudio());
  }
  void addSpeex() {
    int f = 11, r = 3, s = 0, t = 1;
    flv.addAudioStream(f, r, s, t);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(t, 0);
  }
  // Bytes 1 to 3 of the SPS reappear in the configuration record, so a test can pass another SPS
  // to change them.
  void addAvc(const Bytes& sps = {0x67, 0x42, 0xC0, 0x1F, 0xAA}) {
    ASSERT_TRUE(flv.setVideoParams(1280, 720, buf(sps), buf({0x68, 0xCE, 0x3C})));
    flv.addVideoStream(7);
    ASSERT_TRUE(flv.hasVideo());
  }

  FLVFormater flv;
  Collector out;
};

// The first write fixes the base time at 1000, so 1000 becomes 0 and 1023 becomes 23. 0xAF is
// format 10 << 4, rate 3 << 2, the 16-bit flag 2 and the stereo flag 1; the byte after it is 0 for
// the sequence header and 1 for a frame.
TEST_F(FLVFormaterTest, AacSequenceHeaderOnceBeforeTheFirstFrame) {
  addAac();
  const uint8_t frame[3] = {0x21, 0x22, 0x23};
  ASSERT_TRUE(flv.writeAudio(frame, 3, 1000));
  ASSERT_TRUE(flv.writeAudio(frame, 3, 1023));
  ASSERT_EQ(out.packets.size(), 3u);
  EXPECT_EQ(dataOf(out.bytes(0)), (Bytes{0xAF, 0x00, 0x12, 0x10}));
  EXPECT_EQ(dataOf(out.bytes(1)), (Bytes{0xAF, 0x01, 0x21, 0x22, 0x23}));
  EXPECT_EQ(out.packets[0]->ts, 0);
  EXPECT_EQ(out.packets[1]->ts, 0);
  EXPECT_EQ(out.packets[2]->ts, 23);
  EXPECT_EQ(out.packets[1]->type, 1);
  EXPECT_EQ(out.packets[1]->basets, 1000);
  // Tag header: type 8, DataSize 5, time stamp 0.
  EXPECT_EQ(head(out.bytes(1), 11), (Bytes{8, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FLVFormaterTest, SpeexFrame) {
  addSpeex();
  const uint8_t frame[2] = {1, 2};
  ASSERT_TRUE(flv.writeAudio(frame, 2, 0));
  ASSERT_EQ(out.packets.size(), 1u);
  EXPECT_EQ(dataOf(out.bytes(0)), (Bytes{0xB2, 1, 2}));
}

// A key frame yields two packets and the other types one, so key, inter, 5, key give 2 + 1 + 1 + 2
// = 6. The unlisted type 5 is written as an inter frame, 0x27.
TEST_F(FLVFormaterTest, KeyFramesCarryTheirSequenceHeader) {
  addAvc();
  uint8_t nal[4] = {0, 0, 0, 1};
  ASSERT_TRUE(flv.writeVideo(nal, 4, kEncodedKeyFrame, 0));
  ASSERT_TRUE(flv.writeVideo(nal, 4, kEncodedInterFrame, 33));
  ASSERT_TRUE(flv.writeVideo(nal, 4, EncodedFrameType(5), 66));
  ASSERT_TRUE(flv.writeVideo(nal, 4, kEncodedKeyFrame, 99));
  ASSERT_EQ(out.packets.size(), 6u);
  EXPECT_EQ(dataOf(out.bytes(0)), (Bytes{0x17, 0, 0, 0, 0, 0x01, 0x42, 0xC0, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x42, 0xC0,
                                         0x1F, 0xAA, 0x01, 0, 3, 0x68, 0xCE, 0x3C}));
  // The 24 data bytes are 5 bytes of video tag header, 11 fixed bytes of the configuration record,
  // the 5-byte SPS and the 3-byte PPS.
  EXPECT_EQ(be24(out.bytes(0), 1), 5u + 3u + 16u);
  EXPECT_EQ(dataOf(out.bytes(1)), (Bytes{0x17, 1, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(head(dataOf(out.bytes(2)), 5), (Bytes{0x27, 1, 0, 0, 0}));
  EXPECT_EQ(head(dataOf(out.bytes(3)), 5), (Bytes{0x27, 1, 0, 0, 0}));
  EXPECT_EQ(head(dataOf(out.bytes(4)), 2), (Bytes{0x17, 0}));
  EXPECT_EQ(out.packets[5]->ts, 99);
}

TEST_F(FLVFormaterTest, ConfigurationRecordFollowsTheSps) {
  addAvc({0x67, 0x64, 0x00, 0x28, 0xAC});
  uint8_t nal[1] = {9};
  ASSERT_TRUE(flv.writeVideo(nal, 1, kEncodedKeyFrame, 0));
  EXPECT_EQ(head(dataOf(out.bytes(0)), 9), (Bytes{0x17, 0, 0, 0, 0, 0x01, 0x64, 0x00, 0x28}));
}

// With streaming off, the tag type is at offset 4, DataSize at 5 and the data at 15 (4 + 11). The
// data opens with string marker 2, a 2-byte length and the name, 13 bytes in all; marker 8 and a
// 32-bit property count follow, so the first property starts at 18.
TEST_F(FLVFormaterTest, OnMetaData) {
  addAac();
  addAvc();
  flv.setStreamingMode(false);
  ASSERT_TRUE(flv.writeScript());
  const Bytes meta = out.bytes(0);
  EXPECT_EQ(head(meta, 5), (Bytes{0, 0, 0, 0, 18}));  // first PreviousTagSize is 0
  EXPECT_EQ(be24(meta, 5), 178u);
  const Bytes data(meta.begin() + 15, meta.end());
  ASSERT_EQ(data.size(), 178u);
  EXPECT_EQ(head(data, 13), (Bytes{0x02, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'}));
  EXPECT_EQ(data[13], 0x08);
  EXPECT_EQ(be32(data, 14), 8u);
  // "videocodecid" Number 7.
  EXPECT_EQ(Bytes(data.begin() + 18, data.begin() + 41),
            (Bytes{0, 12, 'v', 'i', 'd', 'e', 'o', 'c', 'o', 'd', 'e', 'c', 'i', 'd', 0, 0x40, 0x1C, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(data.end() - 3, data.end()), (Bytes{0, 0, 9}));
  const std::string text(data.begin(), data.end());
  EXPECT_LT(text.find("width"), text.find("height"));
  EXPECT_LT(text.find("stereo"), text.find("audiosamplerate"));

  uint8_t nal[1] = {9};
  ASSERT_TRUE(flv.writeVideo(nal, 1, kEncodedInterFrame, 0));
  EXPECT_EQ(be32(out.bytes(1), 0), 189u);
}

// DataSize is 2 less than with AAC because "mono" is two letters shorter than "stereo". The last
// tag's size is tracked in streaming mode too: the footer there is an empty packet, but after the
// switch it holds 176 + 11 = 187.
TEST_F(FLVFormaterTest, SpeexMetaDataAndFooter) {
  addSpeex();
  addAvc();
  ASSERT_TRUE(flv.writeScript());
  EXPECT_EQ(be24(out.bytes(0), 1), 176u);
  const Bytes meta = out.bytes(0);
  EXPECT_NE(std::string(meta.begin(), meta.end()).find("mono"), std::string::npos);
  flv.writeFooter();
  ASSERT_EQ(out.packets.size(), 2u);
  EXPECT_EQ(out.packets[1]->len, 0u);
  flv.setStreamingMode(false);
  flv.writeFooter();
  EXPECT_EQ(out.bytes(2), (Bytes{0, 0, 0, 187}));
}

// The second time stamp lies 2^24 + 2 after the base, so the low 24 bits hold 2 and the extension
// byte holds 1. 4999 is below the base and is refused without a packet.
TEST_F(FLVFormaterTest, TimeStamps) {
  addSpeex();
  uint8_t b[1] = {0};
  ASSERT_TRUE(flv.writeAudio(b, 1, 5000));
  ASSERT_TRUE(flv.writeAudio(b, 1, 5000 + 16777216 + 2));
  const Bytes late = out.bytes(1);
  EXPECT_EQ(be24(late, 4), 2u);
  EXPECT_EQ(late[7], 1);  // TimestampExtended
  EXPECT_FALSE(flv.writeAudio(b, 1, 4999));
  EXPECT_EQ(out.packets.size(), 2u);

  flv.resetTimestamps();
  addAac();
  ASSERT_TRUE(flv.writeAudio(b, 1, 100));
  ASSERT_TRUE(flv.writeAudio(b, 1, 150));
  std::vector<std::string> logged;
  const int sink = vmo::logapi::AddRecordSink([&](std::string_view channel, int, std::string_view text) {
    if (channel == "FLVFormater") logged.emplace_back(text);
  });
  vmo::logapi::SetSeverityComponent("FLVFormater", vmo::logapi::trace);
  // This call takes a time already relative to the base: 10 is compared with the last stream time,
  // 150 - 100 = 50, and refused.
  EXPECT_FALSE(flv.writeAudioSequenceHeader(10));
  vmo::logapi::RemoveRecordSink(sink);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "\tTimeStamps are decreasing ts:10 tsStream_:50");
}

// Each case must fail before a packet is emitted, and for the over-cap key frame that includes its
// sequence header. The good write that follows shows that nothing of the refused tag remains:
// DataSize is 3, the audio byte plus two.
TEST_F(FLVFormaterTest, BadInputIsRefusedWholeAndTheNextTagIsIntact) {
  addSpeex();
  addAvc();
  std::vector<uint8_t> huge(FLVFormater::kMaxInternalMem);
  uint8_t b[2] = {7, 8};
  struct Case {
    const char* what;
    bool (*write)(FLVFormater&, uint8_t*, std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"negative length", [](FLVFormater& f, uint8_t* d, std::vector<uint8_t>&) { return f.writeAudio(d, -1, 0); }},
      {"null data", [](FLVFormater& f, uint8_t*, std::vector<uint8_t>&) { return f.writeAudio(nullptr, 4, 0); }},
      {"null video",
       [](FLVFormater& f, uint8_t*, std::vector<uint8_t>&) { return f.writeVideo(nullptr, 4, kEncodedKeyFrame, 0); }},
      {"over-cap frame",
       [](FLVFormater& f, uint8_t*, std::vector<uint8_t>& h) {
         return f.writeVideo(h.data(), int(h.size()), kEncodedKeyFrame, 0);
       }},
      {"frame just past the data size",
       [](FLVFormater& f, uint8_t*, std::vector<uint8_t>& h) { return f.writeAudio(h.data(), 0xFFFFFF, 0); }},
      {"3-byte SPS",
       [](FLVFormater& f, uint8_t*, std::vector<uint8_t>&) {
         // The configuration record copies SPS bytes 1 to 3, so an SPS needs at least four bytes.
         return f.setVideoParams(1, 1, buf({0x67, 0x42, 0xC0}), buf({0x68}));
       }},
      {"SPS over 65535 bytes",
       [](FLVFormater& f, uint8_t*, std::vector<uint8_t>& h) {
         // The record stores this length in 16 bits, so 65536 would not fit.
         return f.setVideoParams(1, 1, std::make_shared<simpleBuff>(h.data(), 65536), buf({0x68}));
       }},
      {"PPS over 65535 bytes",
       [](FLVFormater& f, uint8_t*, std::vector<uint8_t>& h) {
         return f.setVideoParams(1, 1, buf({0x67, 0x42, 0xC0, 0x1F}), std::make_shared<simpleBuff>(h.data(), 65536));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out.packets.clear();
    EXPECT_FALSE(c.write(flv, b, huge));
    EXPECT_TRUE(out.packets.empty());
    ASSERT_TRUE(flv.writeAudio(b, 2, 0));
    ASSERT_EQ(out.packets.size(), 1u);
    EXPECT_EQ(out.bytes(0), (Bytes{8, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0xB2, 7, 8}));
  }
  // A large frame under the cap still goes through.
  out.packets.clear();
  ASSERT_TRUE(flv.writeVideo(huge.data(), 1 << 20, kEncodedInterFrame, 0));
  EXPECT_EQ(out.packets[0]->len, 11u + 5u + (1u << 20));
}

TEST_F(FLVFormaterTest, NoStreamNoTag) {
  uint8_t b[1] = {0};
  EXPECT_FALSE(flv.writeAudio(b, 1, 0));
  EXPECT_FALSE(flv.writeVideo(b, 1, kEncodedKeyFrame, 0));
  int f = 1, r = 2, s = 1, t = 1;  // a format the writer cannot carry
  flv.addAudioStream(f, r, s, t);
  EXPECT_EQ(r, 2);
  EXPECT_FALSE(flv.writeAudio(b, 1, 0));
  EXPECT_FALSE(flv.setAudioSpecificParams(nullptr, 2));
  EXPECT_TRUE(out.packets.empty());
}

TEST(EMF1, Writers) {
  EXPECT_EQ(EMF1::swap(uint16_t(0x1234)), 0x3412);
  EXPECT_EQ(EMF1::swap(uint32_t(0x12345678)), 0x78563412u);
  const double be = EMF1::swap(7.0);
  int64_t raw;
  std::memcpy(&raw, &be, 8);
  EXPECT_EQ(EMF1::unswap(raw), 7.0);
  EMF1::flvECMAArray empty;
  // The lengths leave out the type byte: an empty array is a 4-byte count plus the 3-byte end
  // marker, and a string is 2 length bytes plus its characters, as in 2 + 10 = 12 below.
  EXPECT_EQ(empty.len(), 7u);
  EMF1::flvDataObjectProp text("k", "abc");
  EXPECT_EQ(text.type(), 2);
  EXPECT_EQ(text.len(), 5u);
  EXPECT_EQ(text.nameLen(), 3);
  EXPECT_EQ(EMF1::flvDataObjectProp().type(), 255);
  EXPECT_EQ(EMF1::flvString("onMetaData").len(), 12u);
}

}  // namespace
