// Colour face detection: the built-in cascade, its loading warnings, a real face, and the size,
// coverage and edge gates through a scripted classifier.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "StageSetup.h"
#include "head/FeatureDetectionColor.h"
#include "modules/FaceCascadeXml.h"
#include "users/UserInformation.h"
#include "vmolog.h"

namespace {

using depth_test::StageParams;
using depth_test::StageSetup;

// Builds a user blob for the detector. The pixel count is a fixed 1000 whatever the size of the
// box, so these tests depend on the sides and the mean depth alone. The sides are picture
// coordinates with right and bottom one past the last pixel, as a box ending at 640 fits a picture
// 640 wide.
blob Box(int left, int top, int right, int bottom, int meanDepth) {
  blob b;
  b.pixelCount = 1000;
  b.left = left, b.top = top, b.right = right, b.bottom = bottom, b.meanDepth = meanDepth;
  return b;
}

// Warnings written on the detector's channel.
struct Warnings {
  // The sink holds a pointer to this object, so it is registered in the constructor body, when the
  // mutex and the list already exist. Records of other channels or of a level other than 3 are
  // dropped before the lock is taken.
  Warnings() {
    id = vmo::logapi::AddRecordSink([this](std::string_view channel, int level, std::string_view text) {
      if (channel != "FeatureDetectionColor" || level != 3) return;
      std::lock_guard<std::mutex> l(m);
      lines.emplace_back(text);
    });
  }
  // Unregisters before the members are destroyed; a record arriving later would otherwise be
  // written into a dead list.
  ~Warnings() { vmo::logapi::RemoveRecordSink(id); }
  // Returns a copy made under the lock, so a caller can compare it while the sink is still
  // registered.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(m);
    return lines;
  }
  int id;
  std::mutex m;
  std::vector<std::string> lines;
};

// Pins the structure of the embedded cascade: the texts in its header, the window of 20 x 20, the
// number of stages and the stumps in each stage. A cut or altered text would show up here before
// it shows up as faces that are not found.
TEST(FaceCascade, TheStockCascadeParses) {
  const std::string xml = GetFaceCascadeXml();
  EXPECT_NE(xml.find("Stump-based 20x20 gentle adaboost frontal face detector"), std::string::npos);
  EXPECT_NE(xml.find("Intel License Agreement"), std::string::npos);

  // MEMORY makes OpenCV parse the string itself as the storage; without the flag it would be taken
  // for a file name.
  cv::FileStorage storage(xml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  ASSERT_TRUE(storage.isOpened());
  const cv::FileNode cascade = storage.getFirstTopLevelNode();
  EXPECT_EQ(cascade.name(), "cascade");
  EXPECT_EQ(static_cast<std::string>(cascade["stageType"]), "BOOST");
  EXPECT_EQ(static_cast<std::string>(cascade["featureType"]), "HAAR");
  EXPECT_EQ(static_cast<int>(cascade["width"]), 20);
  EXPECT_EQ(static_cast<int>(cascade["height"]), 20);
  EXPECT_EQ(static_cast<int>(cascade["stageNum"]), 22);
  const std::vector<int> expected = {3,   16,  21,  39,  33,  44,  50,  51,  56,  71,  80,
                                     103, 111, 102, 135, 137, 140, 160, 177, 182, 211, 213};
  std::vector<int> stumps;
  // The size of a stage's weakClassifiers sequence is its number of stumps, giving 3 for the first
  // stage and 213 for the last of 22.
  for (const cv::FileNode& stage : cascade["stages"])
    stumps.push_back(static_cast<int>(stage["weakClassifiers"].size()));
  EXPECT_EQ(stumps, expected);
  // The stage sizes add up to 2135, the same as the length of the feature list below, which makes
  // one feature per stump.
  EXPECT_EQ(std::accumulate(stumps.begin(), stumps.end(), 0), 2135);
  EXPECT_EQ(cascade["features"].size(), 2135u);

  // Embedded byte for byte; each call builds the text anew.
  std::ifstream file("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml", std::ios::binary);
  // The comparison runs where OpenCV's data files are installed at this path and is skipped
  // elsewhere without failing. EXPECT_TRUE on the comparison keeps a mismatch from printing both
  // XML texts in full.
  if (file) {
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(text.str() == xml);
  }
  EXPECT_TRUE(GetFaceCascadeXml() == xml);
}

// Text that cannot be parsed gives two warnings, a valid storage without a cascade gives just the
// second, and the built-in text gives none. A failed load still returns a classifier object, one
// whose Empty() is true, and a detector built on it must answer false instead of throwing.
TEST(FaceCascade, UnreadableCascadesWarnAndFindNothing) {
  const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(128)), labels(480, 640, CV_32SC1, cv::Scalar(5));
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"not a storage", "this is no storage at all {", {"Error loading face classifier!", "Error reading face data!"}},
      {"a storage without a cascade",
       "<?xml version=\"1.0\"?>\n<opencv_storage>\n<answer>42</answer>\n</opencv_storage>\n",
       {"Error reading face data!"}},
      {"the built-in cascade", GetFaceCascadeXml(), {}},
  };
  for (const Case& c : cases) {
    // Declared inside the loop and before the load, so that it catches the warnings of this case
    // and none of the case before.
    Warnings w;
    std::unique_ptr<FaceClassifier> classifier = FeatureDetectionColor::LoadCascade(c.xml);
    EXPECT_EQ(w.Lines(), c.warnings) << c.name;
    EXPECT_EQ(classifier->Empty(), !c.warnings.empty()) << c.name;
    FeatureDetectionColor d(StageSetup(640, 480, 600), StageParams(), std::move(classifier));
    FeatureRecord face;
    if (!c.warnings.empty()) {
      EXPECT_FALSE(d.DetectFace(grey, labels, 5, Box(100, 0, 500, 479, 1200), face)) << c.name;
    }
  }
}

TEST(FeatureDetectionColor, FindsARealFace) {
  const cv::Mat grey =
      cv::imread(std::string(TESSIVO_SOURCE_DIR) + "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(grey.empty());
  // The person fills the picture; at 1200 mm and fx 600 faces of 90 to 125 px are searched.
  cv::Mat labels(grey.size(), CV_32SC1, cv::Scalar(0));
  // User 7 covers columns 40 to 511 over the full height, so a face in the portrait lies on user
  // pixels and passes the coverage gate.
  labels(cv::Rect(40, 0, 472, 512)).setTo(7);
  FeatureDetectionColor d(StageSetup(grey.cols, grey.rows, 600), StageParams());
  FeatureRecord face;
  // A marker: DetectFace must fill the first box and leave the second one as it was.
  face.secondBox.count = 11;
  ASSERT_TRUE(d.DetectFace(grey, labels, 7, Box(0, 0, 512, 511, 1200), face));
  EXPECT_TRUE(face.IsValid());
  EXPECT_EQ(face.secondBox.count, 11);
  // The face of the portrait lies about (174, 64) to (275, 165).
  EXPECT_GE(face.box.left, 150);
  EXPECT_LE(face.box.right, 300);
  EXPECT_GE(face.box.top, 40);
  EXPECT_LE(face.box.bottom, 190);
  // The width must also stay within the 90 to 125 px that were asked for: 180 mm and 250 mm at fx
  // 600 and 1200 mm.
  EXPECT_GE(face.box.right - face.box.left, 90);
  EXPECT_LE(face.box.right - face.box.left, 125);

  // A user box far past the picture's edges is clipped before the picture is cropped.
  FeatureRecord wide;
  // The result is not checked. The call itself is the test, since OpenCV throws when a crop
  // reaches outside the picture, and an exception would fail it.
  d.DetectFace(grey, labels, 7, Box(-300, -200, 4000, 3000, 1200), wide);
  // No user pixels under the face: nothing is accepted.
  FeatureRecord none;
  EXPECT_FALSE(d.DetectFace(grey, cv::Mat(grey.size(), CV_32SC1, cv::Scalar(0)), 7, Box(0, 0, 512, 511, 1200), none));
  EXPECT_FALSE(none.found);
}

// Returns the faces it is given and records how it was asked.
struct ScriptedClassifier : FaceClassifier {
  // Faces are given relative to the cropped picture that the classifier receives, not to the whole
  // picture; the detector adds the corner of the user's box.
  std::vector<cv::Rect> faces;
  int calls = 0;
  cv::Size image, minSize, maxSize;
  double scale = 0;
  int neighbours = 0, flags = 0;

  // Reports a loaded cascade, so that the detector goes on to its own gates instead of stopping at
  // an empty classifier.
  bool Empty() const override { return false; }
  void DetectMultiScale(const cv::Mat& in, std::vector<cv::Rect>& out, double scaleFactor, int minNeighbors,
                        int flagsIn, cv::Size minIn, cv::Size maxIn) override {
    ++calls;
    image = in.size(), minSize = minIn, maxSize = maxIn;
    scale = scaleFactor, neighbours = minNeighbors, flags = flagsIn;
    out = faces;
  }
};

// Builds a detector around a scripted classifier and keeps a plain pointer to it. The pointer is
// taken before ownership moves into the detector, and it is valid as long as the detector lives,
// so a test can set the faces after construction and read the recorded arguments after the call.
struct ScriptedDetector {
  explicit ScriptedDetector(const ParamMap& overrides = {}) {
    auto c = std::make_unique<ScriptedClassifier>();
    classifier = c.get();
    detector = std::make_unique<FeatureDetectionColor>(StageSetup(640, 480, 600), StageParams(overrides), std::move(c));
  }
  ScriptedClassifier* classifier;
  std::unique_ptr<FeatureDetectionColor> detector;
};

// The size limits shrink with distance: 90 and 125 px at 1200 mm become 54 and 75 at 2000 mm. At
// 7500 mm the upper limit is 250 * 600 / 7500 = 20 px, just the cascade's window; at 7600 mm it
// falls below 20 and the classifier is not asked. Zero and negative depths give no usable size and
// are refused too.
TEST(FeatureDetectionColor, SizeGates) {
  const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(0)), labels(480, 640, CV_32SC1, cv::Scalar(5));
  struct Case {
    int depth;
    bool runs;
    cv::Size minSize, maxSize;
  };
  for (const Case& c : {Case{1200, true, {90, 90}, {125, 125}}, Case{2000, true, {54, 54}, {75, 75}},
                        Case{7500, true, {14, 14}, {20, 20}}, Case{7600, false, {}, {}}, Case{8000, false, {}, {}},
                        Case{0, false, {}, {}}, Case{-300, false, {}, {}}}) {
    ScriptedDetector s;
    // The same 100 px face is returned at each depth. It is accepted at 2000 mm as well, where the
    // upper limit is 75, so the limits are handed to the classifier and not applied again to its
    // answer.
    s.classifier->faces = {cv::Rect(0, 0, 100, 100)};
    FeatureRecord face;
    EXPECT_EQ(s.detector->DetectFace(grey, labels, 5, Box(200, 40, 440, 440, c.depth), face), c.runs) << c.depth;
    EXPECT_EQ(s.classifier->calls, c.runs ? 1 : 0) << c.depth;
    if (!c.runs) continue;
    EXPECT_EQ(s.classifier->minSize, c.minSize) << c.depth;
    EXPECT_EQ(s.classifier->maxSize, c.maxSize) << c.depth;
    // The upper half of the user's box, scaled image, the table's scale and neighbours.
    EXPECT_EQ(s.classifier->image, cv::Size(240, 200));
    EXPECT_EQ(s.classifier->flags, 2);
    // Compared as float, because 1.2 held as a float and widened to double differs from the double
    // 1.2.
    EXPECT_FLOAT_EQ(static_cast<float>(s.classifier->scale), 1.2f);
    EXPECT_EQ(s.classifier->neighbours, 3);
    EXPECT_EQ(face.box.left, 200);
    EXPECT_EQ(face.box.top, 40);
    EXPECT_EQ(face.box.right, 300);
    EXPECT_EQ(face.box.bottom, 140);
  }
}

// A face is accepted when at least half of it lies on the user. The face at (10, 10) in the crop
// starts at column 210 of the picture, so user columns 210 to 259 cover 50 of its 100 columns and
// pass, while one column less gives 49 % and fails. A later face replaces an earlier one only if
// its coverage is greater.
TEST(FeatureDetectionColor, CoverageAndEdges) {
  const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(0));
  // The user covers columns [userLeft, userRight) of the whole picture height.
  struct Case {
    const char* name;
    blob box;
    std::vector<cv::Rect> faces;
    int userLeft, userRight;
    bool found;
    cv::Rect expected;  // in picture coordinates
  };
  const blob centre = Box(200, 40, 440, 440, 1200);
  // The edge cases add the box corner to the face: 500 + 40 + 100 = 640 still fits the picture,
  // and a width of 101 reaches 641 and is refused. Downwards 300 + 80 + 100 = 480 fits and 81 does
  // not. In the better coverage case the first face has 10 user columns of 100 and the second has
  // all 100.
  const std::vector<Case> cases = {
      {"half covered", centre, {{10, 10, 100, 100}}, 210, 260, true, {210, 50, 100, 100}},
      {"49 % covered", centre, {{10, 10, 100, 100}}, 210, 259, false, {}},
      {"equal coverage: the first",
       centre,
       {{10, 10, 100, 100}, {120, 10, 100, 100}},
       0,
       640,
       true,
       {210, 50, 100, 100}},
      {"better coverage wins", centre, {{10, 10, 100, 100}, {120, 10, 100, 100}}, 300, 640, true, {320, 50, 100, 100}},
      {"no area", centre, {{10, 10, 0, 100}, {10, 10, 100, -1}}, 0, 640, false, {}},
      {"past the right edge", Box(500, 40, 640, 440, 1200), {{40, 10, 101, 100}}, 0, 640, false, {}},
      {"at the right edge", Box(500, 40, 640, 440, 1200), {{40, 10, 100, 100}}, 0, 640, true, {540, 50, 100, 100}},
      {"past the bottom edge", Box(100, 300, 300, 700, 1200), {{10, 81, 100, 100}}, 0, 640, false, {}},
      {"at the bottom edge", Box(100, 300, 300, 700, 1200), {{10, 80, 100, 100}}, 0, 640, true, {110, 380, 100, 100}},
  };
  for (const Case& c : cases) {
    cv::Mat labels(480, 640, CV_32SC1, cv::Scalar(0));
    labels.colRange(c.userLeft, c.userRight).setTo(9);
    ScriptedDetector s;
    s.classifier->faces = c.faces;
    FeatureRecord face;
    // Eight different values, so that a write to the wrong field shows. A refusal must leave the
    // whole record unchanged.
    face.box = {1, 2, 3, 4, 5, 6, 7, 8};
    const FeatureRecord before = face;
    ASSERT_EQ(s.detector->DetectFace(grey, labels, 9, c.box, face), c.found) << c.name;
    if (!c.found) {
      EXPECT_EQ(face, before) << c.name;
      continue;
    }
    EXPECT_EQ(cv::Rect(face.box.left, face.box.top, face.box.right - face.box.left, face.box.bottom - face.box.top),
              c.expected)
        << c.name;
    EXPECT_EQ(face.box.count, 1) << "only the box sides are written";
    EXPECT_EQ(face.box.furtherValue, 8);
  }
}

// Each input must be turned away before the classifier is asked. The box one row high has no rows
// left once it is halved, and the box left of the picture has nothing left after clipping.
TEST(FeatureDetectionColor, BadInputIsRefused) {
  const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(0)), labels(480, 640, CV_32SC1, cv::Scalar(5));
  const blob centre = Box(200, 40, 440, 440, 1200);
  struct Case {
    const char* name;
    cv::Mat grey, labels;
    blob box;
  };
  const std::vector<Case> cases = {
      {"label map of another size", grey, labels(cv::Rect(0, 0, 320, 240)), centre},
      {"colour picture", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0)), labels, centre},
      {"labels of another type", grey, cv::Mat(480, 640, CV_16SC1, cv::Scalar(5)), centre},
      {"empty box", grey, labels, Box(300, 40, 300, 440, 1200)},
      {"box left of the picture", grey, labels, Box(-400, 40, -10, 440, 1200)},
      {"box one row high", grey, labels, Box(200, 40, 440, 41, 1200)},
  };
  for (const Case& c : cases) {
    ScriptedDetector s;
    // A face is scripted, so that a false answer comes from the refused input and not from a
    // classifier that found nothing.
    s.classifier->faces = {cv::Rect(0, 0, 100, 100)};
    FeatureRecord face;
    EXPECT_FALSE(s.detector->DetectFace(c.grey, c.labels, 5, c.box, face)) << c.name;
    EXPECT_EQ(s.classifier->calls, 0) << c.name;
    EXPECT_FALSE(face.found);
  }
}

// The constructor must throw on a parameter that is absent instead of running on with a default.
// One key is erased at a time from an otherwise full table.
TEST(FeatureDetectionColor, MissingKeyFailsConstruction) {
  for (const char* key : {"features_torso_step", "features_color_cascade_scale", "features_color_face_min_size"}) {
    ParamMap params = StageParams();
    params.erase(key);
    EXPECT_THROW(FeatureDetectionColor(StageSetup(640, 480, 600), params), std::out_of_range) << key;
  }
}

}  // namespace
