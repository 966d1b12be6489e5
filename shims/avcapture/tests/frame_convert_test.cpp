// Frame conversion: colours survive YUYV and MJPEG, broken frames are refused without writing.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "avcapture/frame_convert.h"
#include "avcapture/pixel_format.h"

namespace {

// Takes width before height, while the cv::Mat constructor wants rows first, hence the swapped
// arguments.
cv::Mat solid(int w, int h, cv::Scalar bgr) { return cv::Mat(h, w, CV_8UC3, bgr); }

// The frame only borrows the bytes, so the vector must outlive it and must not be resized
// meanwhile. YUYV has 2 bytes per pixel, which makes a 64 pixel row 128 bytes; the other formats
// get a row length of 0.
avc::RawFrame frameOf(uint32_t fourcc, int w, int h, const std::vector<uint8_t>& bytes) {
  avc::RawFrame f;
  f.fourcc = fourcc;
  f.width = w;
  f.height = h;
  f.bytesPerLine = fourcc == avc::kFourccYuyv ? w * 2 : 0;
  f.data = bytes.data();
  f.size = bytes.size();
  return f;
}

// Strips the Huffman tables, as many UVC cameras send their MJPEG frames.
std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
  // Keeps the two-byte start-of-image marker, which has no length field and so cannot go through
  // the loop.
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t i = 2;
  // A marker and its length take 4 bytes, so this bound keeps the reads below inside the data.
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    uint8_t marker = jpeg[i + 1];
    // Compressed picture data follows the start of scan and is not made of length-prefixed
    // segments, so the walk has to end here.
    if (marker == 0xDA) break;
    // The length is big-endian and counts its own two bytes but not the marker. With 00 1F it is
    // 31, and the whole segment takes 33 bytes.
    size_t len = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + len);
    i += 2 + len;
  }
  // Copies the rest unchanged, from the start of scan or from wherever the walk ended.
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

}  // namespace

TEST(FrameConvert, ColoursSurviveYuyvAndMjpeg) {
  const cv::Scalar colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 120, 200}, {255, 255, 255}, {0, 0, 0}};
  for (const auto& c : colours) {
    cv::Mat pic = solid(64, 48, c);
    for (uint32_t fourcc : {avc::kFourccYuyv, avc::kFourccMjpeg}) {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(fourcc == avc::kFourccYuyv ? avc::EncodeYuyv(pic, bytes) : avc::EncodeMjpeg(pic, bytes));
      cv::Mat bgr, bgra;
      ASSERT_TRUE(avc::ConvertToBgr(frameOf(fourcc, 64, 48, bytes), bgr));
      ASSERT_TRUE(avc::ConvertToBgra(frameOf(fourcc, 64, 48, bytes), bgra));
      ASSERT_EQ(bgr.size(), cv::Size(64, 48));
      ASSERT_EQ(bgra.type(), CV_8UC4);
      cv::Vec3b p = bgr.at<cv::Vec3b>(20, 30);
      cv::Vec4b q = bgra.at<cv::Vec4b>(20, 30);
      for (int k = 0; k < 3; ++k) {
        // The tolerance of 6 leaves room for rounding to 8-bit YUV and back and for JPEG's
        // quantisation, yet swapped channels would still fail on the pure colours.
        EXPECT_NEAR(p[k], c[k], 6) << "fourcc " << fourcc << " channel " << k;
        EXPECT_NEAR(q[k], c[k], 6);
      }
      EXPECT_EQ(q[3], 255);
    }
  }
}

TEST(FrameConvert, MjpegWithoutHuffmanTablesDecodes) {
  cv::Mat pic(48, 64, CV_8UC3);
  cv::randu(pic, 0, 255);
  // Blurred noise has varied detail, so decoding it leans on the Huffman tables far more than a
  // flat picture would.
  cv::GaussianBlur(pic, pic, cv::Size(5, 5), 0);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(avc::EncodeMjpeg(pic, jpeg));
  std::vector<uint8_t> bare = withoutHuffmanTables(jpeg);
  // Makes sure the helper really removed something; otherwise both decodes would read the same
  // bytes and prove nothing.
  ASSERT_LT(bare.size(), jpeg.size());
  cv::Mat a, b;
  ASSERT_TRUE(avc::ConvertToBgr(frameOf(avc::kFourccMjpeg, 64, 48, jpeg), a));
  ASSERT_TRUE(avc::ConvertToBgr(frameOf(avc::kFourccMjpeg, 64, 48, bare), b));
  // The largest difference in any channel may be at most 1.
  EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 2);
}

// One encoder over a stream of pictures gives each the bytes a fresh encoder gives: nothing of one
// picture (sizes, tables, working memory, output room) leaks into the next, also across a picture
// whose JPEG outgrows the output's first room, a view into a larger picture, and refused input.
TEST(FrameConvert, AnEncoderKeptAcrossPicturesGivesFreshEncodersBytes) {
  cv::Mat noise(720, 1280, CV_8UC3);
  cv::randu(noise, 0, 256);
  cv::Mat smooth(48, 64, CV_8UC3);
  cv::randu(smooth, 0, 256);
  cv::GaussianBlur(smooth, smooth, cv::Size(5, 5), 0);
  // The order matters: a small picture follows a large one, and a good one follows refused input,
  // so anything left over from the previous call would show in the bytes.
  struct Case {
    const char* what;
    cv::Mat picture;
    int quality;
  } cases[] = {
      {"small", smooth, 90},
      {"noise, larger than the first room", noise, 90},
      {"small again", smooth, 90},
      {"odd size view into a larger picture", noise(cv::Rect(3, 5, 333, 77)), 75},
      {"not BGR", cv::Mat(48, 64, CV_8UC1, cv::Scalar(7)), 90},
      {"small at another quality", smooth, 50},
      {"noise again", noise, 90},
  };
  avc::MjpegEncoder kept;
  // Reused across all cases like the encoder, so a longer earlier result must not leave a tail
  // behind a shorter one.
  std::vector<uint8_t> ours;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> fresh;
    const bool encoded = avc::EncodeMjpeg(c.picture, fresh, c.quality);
    // The kept encoder must also agree on refusal. After one, the output is not looked at; the
    // next case shows that the encoder still works.
    ASSERT_EQ(kept.encode(c.picture, ours, c.quality), encoded);
    if (!encoded) continue;
    EXPECT_TRUE(ours == fresh);
    // Equal bytes alone could be equally wrong, so an independent decoder confirms that they form
    // a JPEG of the right size.
    const cv::Mat back = cv::imdecode(ours, cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), c.picture.size());
  }
}

TEST(FrameConvert, BrokenFramesAreRefusedAndLeaveTheOutputAlone) {
  std::vector<uint8_t> yuyv;
  ASSERT_TRUE(avc::EncodeYuyv(solid(64, 48, {1, 2, 3}), yuyv));
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(avc::EncodeMjpeg(solid(64, 48, {1, 2, 3}), jpeg));
  std::vector<uint8_t> garbage(5000, 0x5A);
  // A full 64x48 frame is 64 * 2 * 48 = 6144 bytes, so this one has 6143. The case claiming 49
  // rows would need 6272.
  std::vector<uint8_t> shortYuyv(yuyv.begin(), yuyv.end() - 1);
  // The first half still begins like a real JPEG, so the start marker alone cannot be what rejects
  // it.
  std::vector<uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);

  struct Case {
    const char* what;
    avc::RawFrame frame;
  } cases[] = {
      {"YUYV one byte short", frameOf(avc::kFourccYuyv, 64, 48, shortYuyv)},
      {"YUYV claims more rows", frameOf(avc::kFourccYuyv, 64, 49, yuyv)},
      {"YUYV odd width", frameOf(avc::kFourccYuyv, 63, 48, yuyv)},
      {"JPEG of another size", frameOf(avc::kFourccMjpeg, 32, 48, jpeg)},
      {"not a JPEG", frameOf(avc::kFourccMjpeg, 64, 48, garbage)},
      {"JPEG cut short", frameOf(avc::kFourccMjpeg, 64, 48, cutJpeg)},
      {"unknown format", frameOf(avc::Fourcc('N', 'V', '1', '2'), 64, 48, yuyv)},
      {"huge size", frameOf(avc::kFourccYuyv, 100000, 100000, yuyv)},
  };
  auto stride = frameOf(avc::kFourccYuyv, 64, 48, yuyv);
  // A 64 pixel row needs 128 bytes. At 100 bytes per row, 48 rows take only 4800 of the 6144
  // bytes, so a check of the total size alone would let this through.
  stride.bytesPerLine = 100;  // rows narrower than the picture

  for (auto& c : cases) {
    cv::Mat keep(2, 2, CV_8UC3, cv::Scalar(7, 7, 7));
    // Shares keep's pixels and holds on to them, so if a conversion gave keep a new buffer, its
    // address would have to differ.
    cv::Mat before = keep;
    EXPECT_FALSE(avc::ConvertToBgr(c.frame, keep)) << c.what;
    EXPECT_EQ(keep.data, before.data) << c.what;
    EXPECT_FALSE(avc::ConvertToBgra(c.frame, keep)) << c.what;
  }
  cv::Mat out;
  EXPECT_FALSE(avc::ConvertToBgr(stride, out));
}

TEST(PixelFormat, ChoiceAmongOfferedFormats) {
  using avc::FormatDesc;
  // Each entry is fourcc, width, height and frames per second. The mix sets equal speeds, unequal
  // speeds and an unsupported format against each other.
  const std::vector<FormatDesc> f = {
      {avc::kFourccYuyv, 640, 480, 30}, {avc::kFourccMjpeg, 640, 480, 30}, {avc::kFourccYuyv, 1280, 720, 10},
      {avc::kFourccMjpeg, 1280, 720, 30}, {avc::kFourccMjpeg, 1920, 1080, 30},
      {avc::Fourcc('H', '2', '6', '4'), 800, 600, 30}};
  auto c = avc::ChooseFormat(f, 640, 480);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fourcc, avc::kFourccYuyv);  // same speed: the cheaper conversion
  c = avc::ChooseFormat(f, 1280, 720);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fourcc, avc::kFourccMjpeg);  // faster
  EXPECT_FALSE(avc::ChooseFormat(f, 800, 600));  // offered only in a format we cannot convert
  // 1920x1080 would cover this size, but the choice takes exact sizes only and leaves a larger one
  // to the caller.
  EXPECT_FALSE(avc::ChooseFormat(f, 1024, 768));

  auto d = avc::DefaultFormat(f);
  ASSERT_TRUE(d);
  // 1920x1080 is offered at the same 30 frames per second, so the default is not simply the
  // largest picture.
  EXPECT_EQ(d->width, 1280);
  auto d2 = avc::DefaultFormat({{avc::kFourccYuyv, 640, 480, 30}, {avc::kFourccYuyv, 1920, 1080, 5}});
  ASSERT_TRUE(d2);
  // The larger size runs at only 5 frames per second and loses to 640x480 at 30.
  EXPECT_EQ(d2->width, 640);
  EXPECT_FALSE(avc::DefaultFormat({}));
}
