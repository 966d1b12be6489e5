// The shared synthetic depth scene: geometry, planes and sequences that the depth tests rely on.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"

namespace {

using namespace depth_test;

int CountPart(const ScenePlanes& p, ScenePart part) { return cv::countNonZero(p.parts == part); }

TEST(SyntheticScene, PlanesOfTheStillScene) {
  SyntheticScene scene(320, 240, 285.0f);
  const ScenePlanes p = scene.Render();
  EXPECT_EQ(p.depth.type(), CV_16SC1);
  EXPECT_EQ(p.infrared.type(), CV_16SC1);
  EXPECT_EQ(p.bgr.type(), CV_8UC3);
  EXPECT_EQ(p.uv.size(), cv::Size(640, 240));
  EXPECT_EQ(p.truth.type(), CV_32SC1);

  // Wall, body, head, hand and the shadow band, each with its depth, infrared and colour.
  EXPECT_EQ(p.depth.at<int16_t>(5, 5), 2500);
  EXPECT_EQ(p.infrared.at<int16_t>(5, 5), 50);
  EXPECT_EQ(p.bgr.at<cv::Vec3b>(5, 5), cv::Vec3b(128, 128, 128));
  const int centre = scene.PersonCentre();
  EXPECT_EQ(p.depth.at<int16_t>(239, centre), 1200);  // the torso runs off the bottom edge
  EXPECT_EQ(p.parts.at<uint8_t>(239, centre), kPartTorso);
  EXPECT_EQ(p.infrared.at<int16_t>(239, centre), 400);
  cv::Mat face = p.parts == kPartFace, hair = p.parts == kPartHair;
  EXPECT_GT(cv::countNonZero(face), 100);
  EXPECT_GT(cv::countNonZero(hair), 50);
  EXPECT_EQ(cv::countNonZero((p.depth != 1180) & (face | hair)), 0);
  EXPECT_EQ(cv::countNonZero((p.depth != 900) & ((p.parts == kPartFinger) | (p.parts == kPartPalm))), 0);
  EXPECT_GT(CountPart(p, kPartFinger), 40);
  EXPECT_EQ(p.bgr.at<cv::Vec3b>(cv::Point(centre, 40)), cv::Vec3b(110, 140, 200));
  // The head top is near the top of the picture.
  cv::Rect head = cv::boundingRect(face | hair);
  EXPECT_LE(head.y, 24);
  EXPECT_GE(head.y, 10);
  // Arms keep a gap of wall to the torso along the row through the chest.
  const int chest = 150;
  int transitions = 0;
  for (int x = 1; x < 320; ++x)
    transitions += (p.truth.at<int32_t>(chest, x) == kScenePerson) != (p.truth.at<int32_t>(chest, x - 1) == kScenePerson);
  EXPECT_GE(transitions, 4);
  // No depth left of the person: depth 0, truth -1.
  const cv::Mat shadow = p.truth == kSceneNoDepth;
  EXPECT_GT(cv::countNonZero(shadow), 100);
  EXPECT_EQ(cv::countNonZero(shadow & (p.depth != 0)), 0);
  EXPECT_FLOAT_EQ(p.uv.at<float>(10, 2 * 20), 20.5f / 320);
  EXPECT_FLOAT_EQ(p.uv.at<float>(10, 2 * 20 + 1), 10.5f / 240);
}

TEST(SyntheticScene, Sequences) {
  SyntheticScene moving(160, 120, 140.0f);
  moving.Sequence(SceneSequence::kMoving);
  const ScenePlanes a = moving.Render(0), b = moving.Render(2);
  const cv::Rect ra = cv::boundingRect(a.truth == kScenePerson), rb = cv::boundingRect(b.truth == kScenePerson);
  EXPECT_EQ(rb.x - ra.x, 6);

  SyntheticScene enters(160, 120, 140.0f);
  enters.Sequence(SceneSequence::kSecondPersonEnters);
  EXPECT_EQ(cv::countNonZero(enters.Render(0).truth == kSceneSecondPerson), 0);
  const ScenePlanes in = enters.Render(20);
  EXPECT_GT(cv::countNonZero(in.truth == kSceneSecondPerson), 200);
  EXPECT_EQ(cv::countNonZero((in.truth == kSceneSecondPerson) & (in.depth != 1500) & (in.depth != 1480)), 0);

  SyntheticScene leaves(160, 120, 140.0f);
  leaves.Sequence(SceneSequence::kSecondPersonLeaves);
  EXPECT_GT(cv::countNonZero(leaves.Render(0).truth == kSceneSecondPerson), 200);
  EXPECT_EQ(cv::countNonZero(leaves.Render(40).truth == kSceneSecondPerson), 0);

  // Seeded noise repeats for the same seed and frame, and differs between frames.
  SyntheticScene noisy(64, 48, 60.0f);
  noisy.Noise(5, 42).FloorRamp(true);
  const ScenePlanes n0 = noisy.Render(0), n0again = noisy.Render(0), n1 = noisy.Render(1);
  EXPECT_EQ(cv::norm(n0.depth, n0again.depth, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(n0.depth, n1.depth, cv::NORM_INF), 0);
  EXPECT_LE(cv::norm(n0.depth, SyntheticScene(64, 48, 60.0f).FloorRamp(true).Render(0).depth, cv::NORM_INF), 5);
  EXPECT_LT(n0.depth.at<int16_t>(47, 2), 1600);  // the floor comes towards the camera

  EXPECT_THROW(SyntheticScene(4, 4, 10.0f), std::invalid_argument);
}

}  // namespace
