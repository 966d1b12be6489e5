// Test support: the synthetic scene as a family's camera delivers it to the family's engine.
//
// The colour picture is the top-left part of the depth camera's view, as the engines place the
// processing colour in the top-left of the depth canvas: the scene is rendered once over that view
// at the colour resolution (colour and truth cropped from it) and once at the camera's depth size
// (depth, infrared). The UV map sends each depth pixel to its colour position. The person (arms
// joined to the torso) stands at the given depth and moves a little to the right each frame.
#pragma once

#include <opencv2/core/mat.hpp>

#include "SyntheticScene.h"
#include "engines/EngineRegistry.h"
#include "frames/VmoFrame.h"
#include "ue/SetupInfo.h"

namespace engine_test {

// The person and the room: by default the person has arms joined to a 360 mm torso, before a plain
// wall at 2500 mm.
struct FamilyRoom {
  depth_test::BodySizes body = {.armGap = 0};
  int wallMm = 2500;
  bool texturedWall = false;
};

// A person of ordinary build standing (head 150 x 210 mm, torso 440 x 600 mm with the arms at
// its sides, legs below it down to 1750 mm below the head top, no hand held out) before a textured
// wall at 3000 mm, beyond every family's user range.
FamilyRoom OrdinaryRoom();

class FamilyScene {
public:
  // colour: the camera colour size; processing: the engine's processing size; depthCanvas: the
  // frame's processing depth size (the processing colour sits in its top-left); depth: the
  // camera's depth plane size. personMm: the person's body depth.
  FamilyScene(cv::Size colour, cv::Size processing, cv::Size depthCanvas, cv::Size depth, int personMm,
              const FamilyRoom& room = {});

  // Colour, and on a depth frame depth, infrared and UV map, of frame `index`; the infrared flag
  // is set.
  void Fill(vmo::Frame& frame, int index) const;
  // 255 on the person, 0 elsewhere, at `size` (the engine's output size, the colour's aspect).
  cv::Mat Truth(int index, cv::Size size) const;

  cv::Size ColourSize() const { return colour_; }
  // The colour camera's focal length in pixels (fx = fy).
  float ColourFx() const;

private:
  cv::Size colour_;
  cv::Size depth_;
  depth_test::SyntheticScene view_;   // the depth camera's view at the colour resolution
  depth_test::SyntheticScene depthScene_;
  cv::Mat uv_;
  // The view of the frame last filled, which the truth of that frame reuses.
  mutable int viewIndex_ = -1;
  mutable depth_test::ScenePlanes view0_;
  mutable depth_test::ScenePlanes depth0_;  // the depth camera's planes, kept between frames
  const depth_test::ScenePlanes& View(int index) const;
};

// The registered engine of a family, made as the extractor makes it.
vmo::EngineInstance MakeRegisteredEngine(int family, const char* engineClass, AspectRatioType aspect,
                                         const ParamMap& params);

// A camera delivering colour of `colour` and a depth plane of `depth` from one optical centre,
// with the focal lengths the scene renders at (500 per 640 pixels of the longer side).
vmo::SetupInfo FamilyCameraSetup(cv::Size colour, cv::Size depth);

// Intersection over union of two 8-bit masks, thresholded at 128.
double MaskIoU(const cv::Mat& a, const cv::Mat& b);

}  // namespace engine_test
