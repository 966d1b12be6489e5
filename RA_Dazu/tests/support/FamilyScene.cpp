// Test support: the synthetic scene as a family's camera delivers it.
#include "FamilyScene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "frames/VmoFrame3D.h"

namespace engine_test {
namespace {

// Renders one moving-person scene twice, as a colour view and as a depth plane, with focal lengths
// scaled so both cover the same field of view. The constructor fixes both renderers and the
// depth-to-colour map; Fill then copies one index into a frame, and Truth cuts the person mask
// from the same colour view for MaskIoU to compare with an engine's result. Engine creation and
// the matching set-up record are separate helpers.
constexpr float kFamilySceneMoveShare = 1.0f / 200.0f;

depth_test::SyntheticScene FamilySceneRender(cv::Size size, float fx, int personMm, const FamilyRoom& room) {
  depth_test::SyntheticScene scene(size.width, size.height, fx);
  scene.Wall(room.wallMm, room.texturedWall)
      .Body(room.body)
      .PersonDepth(personMm)
      .Sequence(depth_test::SceneSequence::kMoving)
      .MoveShare(kFamilySceneMoveShare);
  return scene;
}

// Scales the depth canvas from processing pixels to colour pixels. A 640x480 canvas with 640x360
// processing and 1280x720 colour gives a 1280x960 view, whose top 720 rows are the colour picture.
cv::Size FamilySceneView(cv::Size colour, cv::Size processing, cv::Size depthCanvas) {
  return {static_cast<int>(std::lround(double(depthCanvas.width) * colour.width / processing.width)),
          static_cast<int>(std::lround(double(depthCanvas.height) * colour.height / processing.height))};
}

// 500 per 640 pixels of the longer side.
float FamilySceneFx(cv::Size view) { return 500.0f * float(std::max(view.width, view.height)) / 640.0f; }

}  // namespace

FamilyRoom OrdinaryRoom() {
  FamilyRoom room;
  room.body.headWidth = 150;
  room.body.headHeight = 210;
  room.body.torsoWidth = 440;
  room.body.torsoHeight = 600;
  room.body.standingHeight = 1750;
  room.body.arms = false;
  room.body.hand = false;
  room.wallMm = 3000;
  room.texturedWall = true;
  return room;
}

// The view must be at least as large as the colour size, since Fill and Truth crop from its top
// left corner. Depth focal length follows the width ratio: a 1280 wide view at 1000 gives a 640
// wide depth plane 500.
FamilyScene::FamilyScene(cv::Size colour, cv::Size processing, cv::Size depthCanvas, cv::Size depth, int personMm,
                         const FamilyRoom& room)
    : colour_(colour),
      depth_(depth),
      view_(FamilySceneRender(FamilySceneView(colour, processing, depthCanvas),
                              FamilySceneFx(FamilySceneView(colour, processing, depthCanvas)), personMm, room)),
      depthScene_(FamilySceneRender(depth,
                                    FamilySceneFx(FamilySceneView(colour, processing, depthCanvas)) * float(depth.width) /
                                        float(FamilySceneView(colour, processing, depthCanvas).width),
                                    personMm, room)) {
  const cv::Size view = FamilySceneView(colour, processing, depthCanvas);
  uv_.create(depth.height, depth.width * 2, CV_32FC1);
  // The map holds colour coordinates as fractions of the colour size, taken at depth pixel
  // centres. With a 1280x960 view, 1280x720 colour and 640x480 depth, column 0 maps to 0.5 * 2 /
  // 1280, and v exceeds 1 from row 360 on, where depth reaches below the colour picture.
  const float su = float(view.width) / float(depth.width) / float(colour.width);
  const float sv = float(view.height) / float(depth.height) / float(colour.height);
  for (int r = 0; r < depth.height; ++r) {
    float* uv = uv_.ptr<float>(r);
    for (int c = 0; c < depth.width; ++c) {
      uv[2 * c] = (float(c) + 0.5f) * su;
      uv[2 * c + 1] = (float(r) + 0.5f) * sv;
    }
  }
}

const depth_test::ScenePlanes& FamilyScene::View(int index) const {
  // Only the last index is kept, so Fill and Truth for one index share a render. A call with
  // another index overwrites the planes behind the returned reference.
  if (viewIndex_ != index) {
    view_.Render(index, view0_);
    viewIndex_ = index;
  }
  return view0_;
}

void FamilyScene::Fill(vmo::Frame& frame, int index) const {
  const depth_test::ScenePlanes& view = View(index);
  view.bgr(cv::Rect(cv::Point(0, 0), colour_)).copyTo(frame.color.Mat());
  auto* f = dynamic_cast<vmo::Frame3D*>(&frame);
  // A frame without 3D planes gets colour only.
  if (!f) return;
  depthScene_.Render(index, depth0_);
  const depth_test::ScenePlanes& depth = depth0_;
  depth.depth.copyTo(f->depth.Mat());
  // Infrared and uv are optional: a plane the frame left empty stays empty, and hasInfrared
  // records the outcome.
  if (!f->infrared.empty()) depth.infrared.copyTo(f->infrared.Mat());
  if (!f->uv.empty()) uv_.copyTo(f->uv.Mat());
  f->hasInfrared = !f->infrared.empty();
}

float FamilyScene::ColourFx() const { return view_.Fx(); }

cv::Mat FamilyScene::Truth(int index, cv::Size size) const {
  const depth_test::ScenePlanes& view = View(index);
  const cv::Mat person = view.truth(cv::Rect(cv::Point(0, 0), colour_)) == depth_test::kScenePerson;
  cv::Mat out;
  // Nearest-neighbour sampling keeps the mask at 0 and 255, with no in-between values along the
  // edge.
  cv::resize(person, out, size, 0, 0, cv::INTER_NEAREST);
  return out;
}

double MaskIoU(const cv::Mat& a, const cv::Mat& b) {
  const cv::Mat ma = a >= 128, mb = b >= 128;
  const double inter = cv::countNonZero(ma & mb);
  const double uni = cv::countNonZero(ma | mb);
  // Two empty masks count as full agreement. Otherwise, two 100-pixel masks sharing 80 pixels
  // score 80 / 120, about 0.67.
  return uni > 0 ? inter / uni : 1.0;
}

vmo::EngineInstance MakeRegisteredEngine(int family, const char* engineClass, AspectRatioType aspect,
                                         const ParamMap& params) {
  vmo::EngineRequest request;
  request.family = family;
  request.engineClass = engineClass;
  request.aspect = aspect;
  // The request only points at the caller's map, which must outlive the Create call.
  request.params = &params;
  return vmo::EngineRegistry::Create(request);
}

vmo::SetupInfo FamilyCameraSetup(cv::Size colour, cv::Size depth) {
  // Same rule as the scene's focal length, but from the colour size; the two agree while the
  // view's longer side equals the colour's.
  const float fx = 500.0f * float(std::max(colour.width, colour.height)) / 640.0f;
  vmo::SetupInfo setup;
  setup.colorWidth = colour.width;
  setup.colorHeight = colour.height;
  setup.colorFx = setup.colorFy = fx;
  setup.colorCx = colour.width / 2.0f;
  setup.colorCy = colour.height / 2.0f;
  setup.depthWidth = depth.width;
  setup.depthHeight = depth.height;
  setup.depthFx = setup.depthFy = fx * float(depth.width) / float(colour.width);
  setup.depthCx = depth.width / 2.0f;
  setup.depthCy = depth.height / 2.0f;
  return setup;
}

}  // namespace engine_test
