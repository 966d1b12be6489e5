// FaceDetectorNode: the body template of a given face box (values across the centre line, the
// left and bottom borders), the choice among detections, the real cascade on a portrait and a
// node without a cascade.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <boost/lexical_cast.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "modules/FaceDetectorNode.h"
#include "utils/het_mem.h"

namespace {

const ParamMap kDefaults;  // gamma 2, beta_fg 500

// Returns scripted detections in place of the cascade.
class ScriptedFaceNode : public FaceDetectorNode {
public:
  ScriptedFaceNode() : FaceDetectorNode(kDefaults) {}
  std::vector<cv::Rect> scripted;
  cv::Size askedMinSize;

protected:
  void RunCascade(const cv::Mat& grey, std::vector<cv::Rect>& faces) override {
    askedMinSize = MinFaceSize();
    EXPECT_EQ(grey.type(), CV_8UC1);
    faces = scripted;
  }
};

// No cascade, nothing read: the template alone needs none. A relative name is refused unopened.
const char* const kNoCascade = "";

// The template of one face box on a picture of `size`.
cv::Mat TemplateOf(cv::Rect face, cv::Size size) {
  FaceDetectorNode node(kDefaults, kNoCascade);
  node.SetImageSize(size);
  EXPECT_TRUE(node.ChooseFace({face}));
  node.FillTemplate();
  return node.Template().clone();
}

cv::Mat Portrait() {
  const cv::Mat image =
      cv::imread(std::string(TESSIVO_SOURCE_DIR) + "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  if (image.empty()) return image;
  // The face (about 100 pixels wide) must exceed a fifth of the picture.
  return image(cv::Rect(74, 0, 320, 320)).clone();
}
// Between the eyes in Portrait(), marked by hand.
const cv::Point kBetweenEyes(150, 101);

std::unique_ptr<vmo::Frame> PictureFrame(const cv::Mat& picture) {
  auto frame = module_test::MakeModuleScene({.size = picture.size(), .withUsers = false});
  picture.copyTo(frame->colorWork.Mat());
  picture.copyTo(frame->color.Mat());
  return frame;
}

// Face box (255, 50) 390 x 390 on 900 x 700: centre column 450; face band rows 115-439, columns
// 385-514; neck rows 440-504, columns 406-493; shoulders rows 505-666; torso rows 667-699,
// columns 146-753.
TEST(FaceDetectorNode, TemplateFallsOffWithDistanceFromTheCentreLine) {
  const cv::Mat t = TemplateOf(cv::Rect(255, 50, 390, 390), cv::Size(900, 700));
  struct Case {
    cv::Point at;
    float value;
  };
  for (const Case c : {Case{{450, 680}, 500}, Case{{350, 680}, 300}, Case{{550, 680}, 300}, Case{{200, 680}, 0},
                       Case{{150, 680}, 100}, Case{{750, 680}, 100}, Case{{146, 680}, 108}, Case{{145, 680}, 0},
                       Case{{753, 680}, 106}, Case{{754, 680}, 0}, Case{{385, 115}, 370}, Case{{384, 115}, 0},
                       Case{{514, 439}, 372}, Case{{450, 114}, 0}, Case{{406, 440}, 412}, Case{{405, 440}, 0},
                       Case{{493, 504}, 414}, Case{{494, 504}, 0}}) {
    EXPECT_FLOAT_EQ(t.at<float>(c.at), c.value) << c.at;
  }
  // The shoulders widen from the neck's columns towards the torso's.
  const int firstShoulder = cv::countNonZero(t.row(505)), lastShoulder = cv::countNonZero(t.row(666));
  EXPECT_GE(firstShoulder, 493 - 406);
  EXPECT_LE(firstShoulder, 494 - 406 + 2);
  EXPECT_GT(lastShoulder, firstShoulder);
  EXPECT_LE(lastShoulder, 754 - 146);
  EXPECT_EQ(cv::countNonZero(t.rowRange(0, 115)), 0);
}

TEST(FaceDetectorNode, TemplateHeldToTheLeftAndBottomBorders) {
  // Left border: face band columns 20-39 (centre 30), torso rows 115-199 from column 0 to 76.
  const cv::Mat left = TemplateOf(cv::Rect(0, 20, 60, 60), cv::Size(200, 200));
  EXPECT_FLOAT_EQ(left.at<float>(150, 0), 440.0f);
  EXPECT_FLOAT_EQ(left.at<float>(150, 76), 408.0f);
  EXPECT_FLOAT_EQ(left.at<float>(150, 77), 0.0f);
  EXPECT_FLOAT_EQ(left.at<float>(50, 19), 0.0f);
  EXPECT_FLOAT_EQ(left.at<float>(50, 20), 480.0f);
  EXPECT_EQ(cv::countNonZero(left.row(199)), 77);

  // A box reaching past the left edge: the inner columns clamp to 0 and nothing is written off
  // the picture (centre column 5, torso columns 0-28).
  const cv::Mat past = TemplateOf(cv::Rect(-30, 20, 60, 60), cv::Size(200, 200));
  EXPECT_FLOAT_EQ(past.at<float>(199, 0), 490.0f);
  EXPECT_FLOAT_EQ(past.at<float>(199, 28), 454.0f);
  EXPECT_EQ(cv::countNonZero(past.row(199)), 29);

  // Bottom: the neck (rows 190-199, columns 93-106) reaches the last row, so the shoulders and the
  // torso are empty; the face band is rows 140-189, columns 90-109.
  const cv::Mat bottom = TemplateOf(cv::Rect(70, 130, 60, 60), cv::Size(200, 200));
  EXPECT_EQ(cv::countNonZero(bottom), 50 * 20 + 10 * 14);
  EXPECT_EQ(cv::countNonZero(bottom.rowRange(190, 200).colRange(93, 107)), 10 * 14);

  // A box wholly below the picture writes nothing.
  EXPECT_EQ(cv::countNonZero(TemplateOf(cv::Rect(50, 400, 60, 60), cv::Size(200, 200))), 0);
}

TEST(FaceDetectorNode, LargestDetectionWinsAndTheFirstOfEqualAreas) {
  auto frame = module_test::MakeUniformScene({200, 100}, {90, 120, 160}, 0.0f);
  struct Case {
    std::vector<cv::Rect> faces;
    cv::Rect chosen;
  };
  const std::vector<Case> cases = {
      {{{10, 10, 40, 40}, {100, 5, 50, 50}, {60, 20, 45, 45}}, {100, 5, 50, 50}},
      {{{120, 10, 40, 50}, {20, 10, 50, 40}, {70, 0, 45, 44}}, {120, 10, 40, 50}},
      {{{5, 5, 48, 48}}, {5, 5, 48, 48}},
  };
  ScriptedFaceNode node;
  for (const Case& c : cases) {
    node.scripted = c.faces;
    vmo::HetMem weights = module_test::NodeWeights({200, 100}, 1.0f);
    node.AddNodeWeightsSimple(*frame, weights);
    EXPECT_EQ(node.askedMinSize, cv::Size(40, 20));
    const FaceDetectorNode::FaceBox& f = node.Face();
    EXPECT_EQ(cv::Rect(f.left, f.top, f.right - f.left, f.bottom - f.top), c.chosen);
    EXPECT_EQ(f.width, c.chosen.width);
    EXPECT_EQ(f.height, c.chosen.height);
    // The template is added once, on top of what the plane held.
    cv::Mat expected = node.Template() + 1.0f;
    EXPECT_EQ(cv::countNonZero(weights.Mat() != expected), 0);
    EXPECT_GT(cv::countNonZero(node.Template()), 0);
  }

  // No detection: the plane is left as it was.
  node.scripted.clear();
  vmo::HetMem weights = module_test::NodeWeights({200, 100}, 1.0f);
  node.AddNodeWeightsSimple(*frame, weights);
  EXPECT_EQ(cv::countNonZero(weights.Mat() != 1.0f), 0);
}

TEST(FaceDetectorNode, FindsTheFaceOfARealPortrait) {
  const cv::Mat portrait = Portrait();
  ASSERT_FALSE(portrait.empty());
  auto frame = PictureFrame(portrait);
  FaceDetectorNode node(kDefaults);
  ASSERT_TRUE(node.CascadeLoaded());
  vmo::HetMem weights = module_test::NodeWeights(portrait.size());
  node.AddNodeWeightsSimple(*frame, weights);
  EXPECT_EQ(node.MinFaceSize(), cv::Size(64, 64));
  ASSERT_EQ(node.Faces().size(), 1u);
  const FaceDetectorNode::FaceBox& f = node.Face();
  EXPECT_TRUE(cv::Rect(f.left, f.top, f.width, f.height).contains(kBetweenEyes));
  // The centre line runs through the face.
  EXPECT_GT(weights.Mat().at<float>(kBetweenEyes.y + 20, kBetweenEyes.x), 400.0f);

  // The same cascade read from Debian's file by absolute path.
  FaceDetectorNode fromFile(kDefaults, "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml");
  EXPECT_TRUE(fromFile.CascadeLoaded());
  vmo::HetMem fileWeights = module_test::NodeWeights(portrait.size());
  fromFile.AddNodeWeightsSimple(*frame, fileWeights);
  EXPECT_EQ(cv::countNonZero(fileWeights.Mat() != weights.Mat()), 0);
}

TEST(FaceDetectorNode, WithoutACascadeAddsNothing) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("face_detector_node_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string garbage = (dir / "garbage.xml").string();
  std::ofstream(garbage) << "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>not a cascade</cascade>";
  const std::string notXml = (dir / "binary.xml").string();
  std::ofstream(notXml, std::ios::binary) << std::string("\x01\x02\xff\x00 noise", 10);

  const cv::Mat portrait = Portrait();
  ASSERT_FALSE(portrait.empty());
  auto frame = PictureFrame(portrait);
  // A relative name would depend on the working directory: refused like a missing file.
  const std::vector<std::string> paths = {(dir / "missing.xml").string(), garbage, notXml, dir.string(),
                                         "haarcascade_frontalface_alt.xml"};
  for (const std::string& path : paths) {
    FaceDetectorNode node(kDefaults, path);
    EXPECT_FALSE(node.CascadeLoaded()) << path;
    vmo::HetMem weights = module_test::NodeWeights(portrait.size(), 2.0f);
    node.AddNodeWeightsSimple(*frame, weights);
    EXPECT_EQ(cv::countNonZero(weights.Mat() != 2.0f), 0) << path;
  }
  std::filesystem::remove_all(dir);
}

TEST(FaceDetectorNode, ParametersAndName) {
  const FaceDetectorNode defaults(kDefaults, kNoCascade);
  EXPECT_EQ(defaults.name, "FaceDetectorNode");
  EXPECT_EQ(defaults.gamma, 2.0f);
  EXPECT_EQ(defaults.beta_fg, 500.0f);
  EXPECT_EQ(defaults.beta_bg, 0.0f);
  const FaceDetectorNode set({{"gamma", "4"}, {"beta_fg", "300"}, {"beta_bg", "-1"}}, kNoCascade);
  EXPECT_EQ(set.gamma, 4.0f);
  EXPECT_EQ(set.beta_fg, 300.0f);
  EXPECT_EQ(set.beta_bg, -1.0f);
  EXPECT_THROW(FaceDetectorNode(ParamMap{{"beta_fg", "tall"}}), boost::bad_lexical_cast);
}

}  // namespace
