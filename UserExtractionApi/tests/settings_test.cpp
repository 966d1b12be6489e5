// Extractor settings and camera controls: stored values, refusals by family and engine mode, rates.
#include <gtest/gtest.h>

#include <vector>

#include "VmoExtractor.h"
#include "extractor_fixture.h"

using namespace testing_support;

namespace {

using ExtractorSettings = ExtractorFixture;

TEST_F(ExtractorSettings, PlainValues) {
  ExtractorHandle e(vmo_extractor_create("-c camsource --fps 0"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(vmo_extractor_get_cap_fps(e), 30);
  EXPECT_EQ(vmo_extractor_get_fps(e), 0.0f);  // cap off: never measured
  EXPECT_EQ(vmo_extractor_get_camera_capture_fps(e), 0.0f);
  vmo_extractor_set_cap_fps(e, 15);
  EXPECT_TRUE(e.e->capFpsOn.load());
  EXPECT_EQ(vmo_extractor_get_cap_fps(e), 15);
  // Zero turns the cap off but keeps the last rate, so 15 is still read back.
  vmo_extractor_set_cap_fps(e, 0);
  EXPECT_FALSE(e.e->capFpsOn.load());
  EXPECT_EQ(vmo_extractor_get_cap_fps(e), 15);

  // Any non-zero value shown here counts as paused and comes back as 1; feedback differs, as 2
  // reads back as 0.
  EXPECT_EQ(vmo_extractor_set_pause(e, 5), 1);
  EXPECT_EQ(vmo_extractor_get_pause(e), 1);
  EXPECT_EQ(vmo_extractor_set_pause(e, 0), 0);
  vmo_extractor_set_feedback(e, 2);
  EXPECT_EQ(vmo_extractor_get_feedback(e), 0);
  vmo_extractor_set_feedback(e, 1);
  EXPECT_EQ(vmo_extractor_get_feedback(e), 1);
  // The answer is 0 whether or not the shadow goes on, so the flag itself has to be checked.
  EXPECT_EQ(vmo_extractor_set_drop_shadow(e, 2), 0);
  EXPECT_FALSE(e.e->dropShadow.load());
  EXPECT_EQ(vmo_extractor_set_drop_shadow(e, 1), 0);
  EXPECT_TRUE(e.e->dropShadow.load());
  vmo_extractor_set_duty_cycle(e, 250);
  EXPECT_EQ(vmo_extractor_get_duty_cycle(e), 250);

  // These values come from the scripted plug-in. Its two focal lengths differ, so swapping fx and
  // fy would show.
  EXPECT_EQ(vmo_extractor_get_width(e), 64);
  EXPECT_EQ(vmo_extractor_get_height(e), 48);
  EXPECT_STREQ(vmo_extractor_get_name(e), "Scripted Camera");
  EXPECT_FLOAT_EQ(vmo_extractor_get_color_fx(e), 500.0f);
  EXPECT_FLOAT_EQ(vmo_extractor_get_color_fy(e), 510.0f);
  EXPECT_EQ(vmo_extractor_get_camera_error_code(e), 0);
  EXPECT_EQ(vmo_extractor_get_camera_error_code(nullptr), 0);
  EXPECT_EQ(vmo_extractor_get_camera_angle(e), -1);
  EXPECT_EQ(vmo_extractor_set_camera_angle(e, 10), -1);
  EXPECT_TRUE(vmo_extractor_connected(e));
  // The plug-in reads this flag on each call, so the open camera reports the loss without being
  // reopened.
  colour->connected = false;
  EXPECT_FALSE(vmo_extractor_connected(e));

  EXPECT_EQ(vmo_extractor_set_internal_flag(e, "Mod", "Flag", 7), 0);
  EXPECT_EQ(vmo_extractor_get_internal_flag(e, "Mod", "Flag"), 7);
  EXPECT_TRUE(vmo_extractor_get_mode(e));
  vmo_extractor_set_mode(e, false);
  EXPECT_FALSE(vmo_extractor_get_mode(e));
  vmo_extractor_click_user(e, 10, 20);
  std::lock_guard lock(probe->mutex);
  ASSERT_EQ(probe->clicks.size(), 1u);
  EXPECT_EQ(probe->clicks[0], std::make_pair(10, 20));
}

// On a colour camera fading is refused in both directions, while shift is refused only when
// switched on; asking for it to be off already holds and gives 0.
TEST_F(ExtractorSettings, ColourCameraRefusesFadingAndShiftOn) {
  probe->singleUser = false;  // the colour engine reports multi-user
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(vmo_extractor_set_fading_mode(e, 1), -1);
  EXPECT_EQ(vmo_extractor_set_fading_mode(e, 0), -1);
  EXPECT_EQ(log.Count("Cannot toggle fading in 2D UE", 3), 2);
  EXPECT_EQ(vmo_extractor_set_shift(e, 1), -1);
  EXPECT_EQ(vmo_extractor_set_shift(e, 0), 0);
  vmo_extractor_set_single_user(e, 0);
  // Leaving single-user mode also tries to clear fading, which adds a third refusal to the two
  // above.
  EXPECT_EQ(log.Count("Cannot toggle fading in 2D UE", 3), 3);
  EXPECT_EQ(vmo_extractor_get_shift(e), 0);
  EXPECT_EQ(vmo_extractor_get_single_user(e), 0);
  EXPECT_TRUE(vmo_extractor_get_mode(e));
  EXPECT_EQ(vmo_extractor_set_mirror(e, 1), 0);
  vmo_extractor_set_emitter(e, true);
  vmo_extractor_set_ir_auto_exposure(e, true);
  // Taken only after the last extractor call, because the plug-in locks the same non-recursive
  // mutex in setMirror and SetCameraProp. Being declared after the handle, the lock is also
  // released before the handle closes the camera, which needs the mutex in Destroy.
  std::lock_guard lock(colour->mutex);
  EXPECT_TRUE(colour->lastMirror);
  // The emitter and infrared requests are dropped before they reach this camera, since the plug-in
  // would have recorded them.
  EXPECT_TRUE(colour->setProps.empty());
}

TEST_F(ExtractorSettings, DepthEngineInSingleUserModeAllowsFading) {
  depth->mirrorAnswer = false;
  ExtractorHandle e(vmo_extractor_create("-c openni2"));
  ASSERT_NE(e.e, nullptr);
  EXPECT_EQ(vmo_extractor_set_fading_mode(e, 1), 0);
  EXPECT_EQ(vmo_extractor_get_fading_mode(e), 1);
  EXPECT_EQ(vmo_extractor_set_shift(e, 1), 0);
  EXPECT_EQ(vmo_extractor_get_shift(e), 1);
  EXPECT_EQ(vmo_extractor_get_single_user(e), 1);
  // Leaving single-user mode clears both fading and shift, from 1 to 0, and the later attempts to
  // switch them on are refused.
  vmo_extractor_set_single_user(e, 0);
  EXPECT_EQ(vmo_extractor_get_fading_mode(e), 0);
  EXPECT_EQ(vmo_extractor_get_shift(e), 0);
  EXPECT_EQ(vmo_extractor_set_fading_mode(e, 1), -1);
  EXPECT_EQ(log.Count("Cannot toggle fading in multi-user mode", 3), 1);
  EXPECT_EQ(vmo_extractor_set_shift(e, 1), -1);
  // The scripted camera answers false to setMirror here, and the extractor passes that on as -1.
  EXPECT_EQ(vmo_extractor_set_mirror(e, 1), -1);
  // Family 4 is the only one with emitter and infrared exposure controls.
  vmo_extractor_set_emitter(e, true);
  std::lock_guard lock(depth->mutex);
  EXPECT_TRUE(depth->setProps.empty());
}

TEST_F(ExtractorSettings, EmitterAndInfraredExposureForFamilyFour) {
  // Must be set before the extractor is created, because the plug-in copies the family when the
  // camera opens.
  depth->family = 4;
  ExtractorHandle e(vmo_extractor_create("-c openni2"));
  ASSERT_NE(e.e, nullptr);
  vmo_extractor_set_emitter(e, true);
  vmo_extractor_set_ir_auto_exposure(e, false);
  std::lock_guard lock(depth->mutex);
  // Exactly two entries also shows that opening the camera sets no property of its own.
  ASSERT_EQ(depth->setProps.size(), 2u);
  // The entries are in call order: property 13 takes the emitter's true as 1, and property 14
  // takes the exposure's false as 0.
  EXPECT_EQ(depth->setProps[0], std::make_pair(13, 1));
  EXPECT_EQ(depth->setProps[1], std::make_pair(14, 0));
}

TEST_F(ExtractorSettings, WithoutAnEngine) {
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  // Stopping leaves the handle valid but without engine or camera. Getters then fall back to fixed
  // answers, and the setters that return nothing must simply come back.
  ASSERT_EQ(e.e->StopExtractor(), 0);
  EXPECT_EQ(vmo_extractor_get_width(e), -1);
  EXPECT_EQ(vmo_extractor_get_height(e), -1);
  EXPECT_EQ(vmo_extractor_set_internal_flag(e, "UE", "UeMode", 1), -1);
  EXPECT_EQ(vmo_extractor_get_internal_flag(e, "UE", "UeMode"), -1);
  EXPECT_EQ(vmo_extractor_get_single_user(e), 0);
  EXPECT_TRUE(vmo_extractor_get_mode(e));
  vmo_extractor_set_single_user(e, 1);
  vmo_extractor_click_user(e, 1, 1);
  EXPECT_EQ(vmo_extractor_set_shift(e, 1), -1);
  // Switching shift off succeeds even without an engine; only switching it on needs one.
  EXPECT_EQ(vmo_extractor_set_shift(e, 0), 0);
  EXPECT_EQ(vmo_extractor_set_mirror(e, 1), -1);  // camera closed
  EXPECT_FALSE(vmo_extractor_connected(e));
}

TEST_F(ExtractorSettings, BackgroundReplacedOnlyByThreeChannels) {
  probe->writeOutputs = false;  // alpha stays 0: the composite shows the background alone
  ExtractorHandle e(vmo_extractor_create("-c camsource"));
  ASSERT_NE(e.e, nullptr);
  std::vector<uint8_t> bg(4 * 4 * 3, 200);
  ASSERT_EQ(vmo_extractor_set_background(e, VmoImage{bg.data(), 4, 4, 3}), 0);
  std::vector<uint8_t> four(4 * 4 * 4, 9);
  // Each of the three refusals, for four channels, null data with a real size and a negative
  // width, must keep the earlier picture. Had one replaced it, the wait below would not find 200.
  EXPECT_EQ(vmo_extractor_set_background(e, VmoImage{four.data(), 4, 4, 4}), -1);
  EXPECT_EQ(vmo_extractor_set_background(e, VmoImage{nullptr, 4, 4, 3}), -1);
  EXPECT_EQ(vmo_extractor_set_background(e, VmoImage{bg.data(), -4, 4, 3}), -1);
  // Frames acquired from now on carry the 3-channel picture.
  ASSERT_TRUE(WaitFor([&] {
    VmoFrame* f = vmo_extractor_next_frame(e);
    if (!f) return false;
    std::vector<uint8_t> out(64 * 48 * 3);
    vmo_frame_get_enhanced_composited(f, VmoImage{out.data(), 64, 48, 3});
    vmo_frame_destroy(f);
    // The pixel at row 24, column 32, byte 4704, is the middle of the output, so the 4 x 4
    // background must have been stretched over the frame.
    return out[(24 * 64 + 32) * 3] == 200;
  }));
  // Null data is accepted only together with a zero size; the 4 x 4 request with null data was
  // refused above.
  EXPECT_EQ(vmo_extractor_set_background(e, VmoImage{nullptr, 0, 0, 3}), 0);  // empty: black again
}

// Every exported function that takes a handle, with a null one, gives its listed value.
TEST(ExtractorNullHandleTable, SettingsAndOutputs) {
  LogCapture log;
  // A live extractor accepts this same empty image as a background and returns 0, so the -1 from
  // set_background below comes from the null handle.
  VmoImage img{nullptr, 0, 0, 3};
  EXPECT_EQ(vmo_frame_get_segmented(nullptr, img), -1);
  EXPECT_EQ(vmo_frame_get_unsegmented(nullptr, img), -1);
  EXPECT_EQ(vmo_frame_get_unsegmented_ir(nullptr, img), -1);
  EXPECT_EQ(vmo_frame_get_enhanced_composited(nullptr, img), -1);
  EXPECT_EQ(vmo_frame_get_enhanced_segmented(nullptr, img), -1);
  EXPECT_EQ(vmo_frame_get_enhanced_segmented_rgba(nullptr, img), -1);
  EXPECT_EQ(vmo_frame_get_enhanced_unsegmented(nullptr, img), -1);
  EXPECT_EQ(vmo_frame_get_user_shift(nullptr), -1);
  EXPECT_EQ(vmo_frame_get_timestamp(nullptr), -1);
  EXPECT_EQ(vmo_frame_get_index(nullptr), -1);
  EXPECT_EQ(vmo_frame_get_feedback_flags(nullptr), 0);
  EXPECT_EQ(vmo_frame_get_feedback_value(nullptr, 1), -1.0f);
  EXPECT_EQ(vmo_frame_get_gesture(nullptr), -1);
  EXPECT_EQ(vmo_frame_get_num_users(nullptr), -1);
  EXPECT_EQ(vmo_frame_get_fading_value(nullptr), -1.0);
  vmo_frame_set_fading_value(nullptr, 0.5);
  EXPECT_EQ(vmo_frame_get_bgr_gl(nullptr, 0), -1);
  EXPECT_EQ(vmo_frame_get_alpha_gl(nullptr, 0), -1);
  EXPECT_EQ(vmo_frame_get_bgra_gl(nullptr, 0), -1);
  EXPECT_EQ(vmo_extractor_create_frame(nullptr), nullptr);

  EXPECT_EQ(vmo_extractor_set_background(nullptr, img), -1);
  EXPECT_EQ(vmo_extractor_set_internal_flag(nullptr, "UE", "UeMode", 1), -1);
  EXPECT_EQ(vmo_extractor_get_internal_flag(nullptr, "UE", "UeMode"), -1);
  // Unlike an extractor without an engine, which answers true, a null handle gives false.
  EXPECT_FALSE(vmo_extractor_get_mode(nullptr));
  vmo_extractor_set_mode(nullptr, true);
  EXPECT_EQ(vmo_extractor_get_width(nullptr), -1);
  EXPECT_EQ(vmo_extractor_get_height(nullptr), -1);
  EXPECT_EQ(vmo_extractor_set_drop_shadow(nullptr, 1), -1);
  vmo_extractor_set_single_user(nullptr, 1);
  EXPECT_EQ(vmo_extractor_get_single_user(nullptr), 0);
  // The value -2 tells a null handle apart from the -1 that a live extractor gives when it refuses
  // fading; shift follows the same rule.
  EXPECT_EQ(vmo_extractor_set_fading_mode(nullptr, 1), -2);
  EXPECT_EQ(log.Count("Cannot toggle fading", 4), 1);
  EXPECT_EQ(vmo_extractor_get_fading_mode(nullptr), -1);
  EXPECT_EQ(vmo_extractor_set_shift(nullptr, 1), -2);
  EXPECT_EQ(vmo_extractor_get_shift(nullptr), 0);
  EXPECT_EQ(vmo_extractor_get_name(nullptr), nullptr);
  EXPECT_EQ(vmo_extractor_get_camera_angle(nullptr), -1);
  EXPECT_EQ(vmo_extractor_set_camera_angle(nullptr, 1), -1);
  EXPECT_EQ(vmo_extractor_set_mirror(nullptr, 1), -1);
  EXPECT_EQ(vmo_extractor_set_pause(nullptr, 1), 0);
  // A null handle reads as paused, although the attempt to pause it has just returned 0.
  EXPECT_EQ(vmo_extractor_get_pause(nullptr), 1);
  vmo_extractor_set_duty_cycle(nullptr, 50);
  EXPECT_EQ(vmo_extractor_get_duty_cycle(nullptr), 0);
  vmo_extractor_set_cap_fps(nullptr, 10);
  EXPECT_EQ(vmo_extractor_get_cap_fps(nullptr), 0);
  EXPECT_EQ(vmo_extractor_get_fps(nullptr), 0.0f);
  EXPECT_EQ(vmo_extractor_get_camera_capture_fps(nullptr), 0.0f);
  vmo_extractor_set_feedback(nullptr, 1);
  EXPECT_EQ(vmo_extractor_get_feedback(nullptr), 0);
  vmo_extractor_click_user(nullptr, 1, 1);
  EXPECT_EQ(vmo_extractor_get_color_fx(nullptr), 0.0f);
  EXPECT_EQ(vmo_extractor_get_color_fy(nullptr), 0.0f);
  // With no return value to compare, these two calls pass by returning without a crash.
  vmo_extractor_set_emitter(nullptr, true);
  vmo_extractor_set_ir_auto_exposure(nullptr, true);
  EXPECT_EQ(vmo_extractor_get_camera_error_code(nullptr), 0);
  // Checked last so that it covers every call above: none of them may have logged an unexpected
  // error.
  EXPECT_EQ(log.Count("Unexpected"), 0);
}

}  // namespace
