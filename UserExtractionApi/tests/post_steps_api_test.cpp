// The C interface of gain and exposure, the key-colour encoder and decoder, and the post steps in a running extractor.
#include <gtest/gtest.h>

#include <vector>

#include "cameras/Camera.h"
#include "extractor_fixture.h"

using namespace testing_support;

namespace {

// Planes in 4:2:0 layout: 64 x 48 gives 3072 luma bytes and 768 for each chroma plane. Odd sizes
// round down, so 63 x 48 has 31 x 24 chroma bytes. The default fill is the marker that Untouched
// looks for, so that check has meaning only for planes built with it.
struct StepPlanes {
  int w, h;
  std::vector<uint8_t> y, u, v;
  StepPlanes(int width, int height, uint8_t fill = 0x5A)
      : w(width), h(height), y(size_t(width) * height, fill), u(size_t(width / 2) * (height / 2), fill),
        v(size_t(width / 2) * (height / 2), fill) {}
  bool Untouched() const {
    for (const auto* p : {&y, &u, &v})
      for (uint8_t b : *p)
        if (b != 0x5A) return false;
    return true;
  }
};

// Integer BT.601 luma in video range, with 128 added to round. For blue 10, green 20, red 30 the
// sum is 4938, which shifts down to 19 and gives 35.
uint8_t Luma(int b, int g, int r) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }

class PostStepsApi : public ExtractorFixture {};

}  // namespace

TEST_F(PostStepsApi, NullHandles) {
  EXPECT_FALSE(vmo_extractor_check_user_auto_ge_support(nullptr));
  EXPECT_FALSE(vmo_extractor_set_user_auto_ge(nullptr, 20));
  EXPECT_EQ(vmo_extractor_get_user_auto_ge(nullptr), 0);
  StepPlanes p(64, 48);
  vmo_extractor_zencode_frame(nullptr, nullptr, p.y.data(), p.u.data(), p.v.data(), 64, 48);
  EXPECT_TRUE(p.Untouched());
  EXPECT_EQ(vmo_zdecoder_decode(nullptr, p.y.data(), p.u.data(), p.v.data(), 16, 64, 48), nullptr);
  vmo_zdecoder_destroy(nullptr);
  EXPECT_EQ(log.Count("Extractor is null/processing dump file."), 1);
  EXPECT_EQ(log.Count("Skip user AutoGE. extractor is null/processing dump file."), 1);
}

// The scripted plug-in answers false to both property queries, which makes gain and exposure
// unsupported, yet it accepts and records every property that is set. That is how the last check
// can see what the extractor sent.
TEST_F(PostStepsApi, CameraWithoutPropertiesRefusesGainAndExposure) {
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_FALSE(vmo_extractor_check_user_auto_ge_support(e));
  EXPECT_EQ(log.Count("User autoge is not supported."), 1);
  EXPECT_FALSE(vmo_extractor_set_user_auto_ge(e, 20));
  EXPECT_EQ(log.Count("Setting gain-exposure/maxExposure is not supported."), 1);
  EXPECT_EQ(vmo_extractor_get_user_auto_ge(e), 0);
  // Switching off succeeds even where switching on was refused.
  EXPECT_TRUE(vmo_extractor_set_user_auto_ge(e, 0));
  // The camera was asked to meter by itself again (auto exposure 1).
  std::lock_guard lock(colour->mutex);
  ASSERT_FALSE(colour->setProps.empty());
  EXPECT_EQ(colour->setProps.back(), std::make_pair(int(CAMERA_PROP_AUTO_EXPOSURE), 1));
}

TEST_F(PostStepsApi, EncodeALentFrameAndDecodeIt) {
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  VmoFrame* f = vmo_extractor_next_frame(e);
  ASSERT_NE(f, nullptr);

  // The test engine writes colour (10, 20, 30) and alpha 255 at 64 x 48.
  StepPlanes p(64, 48);
  vmo_extractor_zencode_frame(e, f, p.y.data(), p.u.data(), p.v.data(), 64, 48);
  EXPECT_EQ(p.y[0], 0);
  // Row 20, column 40 carries the converted colour, 35. The first luma byte must be 0 although the
  // source picture is uniform, so the encoder does not simply convert that corner.
  EXPECT_EQ(p.y[20 * 64 + 40], Luma(10, 20, 30));

  // Refused requests leave the planes alone.
  for (auto [w, h] : {std::pair{128, 96}, std::pair{63, 48}, std::pair{8, 8}}) {
    StepPlanes q(w, h);
    testing::internal::CaptureStdout();
    vmo_extractor_zencode_frame(e, f, q.y.data(), q.u.data(), q.v.data(), w, h);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(q.Untouched()) << w << "x" << h;
  }
  StepPlanes q(64, 48);
  vmo_extractor_zencode_frame(e, nullptr, q.y.data(), q.u.data(), q.v.data(), 64, 48);
  EXPECT_TRUE(q.Untouched());
  vmo_frame_destroy(f);

  VmoZDecoder* dec = vmo_zdecoder_create();
  ASSERT_NE(dec, nullptr);
  VmoFrame* d = vmo_zdecoder_decode(dec, p.y.data(), p.u.data(), p.v.data(), 16, 64, 48);
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> bgra(64 * 48 * 4);
  ASSERT_EQ(vmo_frame_get_enhanced_segmented_rgba(d, VmoImage{bgra.data(), 64, 48, 4}), 0);

  // Not freed under its holder: the decoded frame is still lent.
  vmo_zdecoder_destroy(dec);
  EXPECT_EQ(log.Count("Please release all the frames before destroying the z decoder", 5), 1);
  VmoFrame* d2 = vmo_zdecoder_decode(dec, p.y.data(), p.u.data(), p.v.data(), 16, 64, 48);
  // The first frame is still held here, so its storage must not be overwritten by a second decode.
  EXPECT_NE(d2, d);
  vmo_frame_destroy(d);
  // Giving the first frame back makes it available again, even though the second is still out.
  EXPECT_EQ(vmo_zdecoder_decode(dec, p.y.data(), p.u.data(), p.v.data(), 16, 64, 48), d);  // reused
  vmo_frame_destroy(d);
  vmo_frame_destroy(d2);
  vmo_zdecoder_destroy(dec);  // every frame given back: freed (the sanitizers see a leak otherwise)
  EXPECT_EQ(log.Count("Please release all the frames before destroying the z decoder", 5), 1);
}

TEST_F(PostStepsApi, ColourFramesCarryNoGesture) {
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  vmo_extractor_set_feedback(e, 1);
  vmo_extractor_set_drop_shadow(e, 1);
  // Frames processed after the switches: the stage answers -1 for frames without depth blobs.
  ASSERT_TRUE(WaitFor([&] {
    VmoFrame* f = vmo_extractor_next_frame(e);
    if (!f) return false;
    // The gesture is read before the frame is given back. A null frame or another answer makes the
    // wait try again, since frames processed before the switches may still come first.
    const int g = vmo_frame_get_gesture(f);
    vmo_frame_destroy(f);
    return g == -1;
  }));
}
