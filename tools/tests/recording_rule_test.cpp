// tessivo-run's check of a recording and the extraction library's replay read a recording by the
// same rule: every recording the library plays is accepted before the job starts, and every one
// it cannot play is refused there. The fixtures are written with the library's recording writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Preflight.h"
#include "dump/DumpLayout.h"
#include "utils/hdf5_if.h"
#include "vmo_api.h"

namespace fs = std::filesystem;

namespace {

// Blue, green, red of every recorded pixel, as the replay must hand them out.
const cv::Vec3b kRuleColour(10, 20, 30);
constexpr unsigned kRuleFrames = 3;

void WriteCurrentInfo(vmo::Hdf5If& file) {
  vmo::DumpInfo info;
  info.family = 7;
  vmo::WriteDumpInfo(file, info);
}

// "INFO" as the recorder writes it.
void WriteRecorderInfo(vmo::Hdf5If& file) {
  WriteCurrentInfo(file);
  vmo::WriteDumpCount(file, kRuleFrames);
}

// The first layout, whose colour plane was "RGB".
void WriteVersion1Info(vmo::Hdf5If& file) {
  file.Info()->WriteString("CAMERA", "CAMSOURCE");
  file.Info()->WriteData("VERSION", std::vector<float>{1.0f});
  vmo::WriteDumpCount(file, kRuleFrames);
}

struct RecordingRuleCase {
  const char* name;
  std::function<void(vmo::Hdf5If&)> info;
  const char* colour;  // the colour dataset written ("RGB" in red-green-blue order); null: none
  bool plays;
  uint32_t frames;  // the frame count the check reports, when it plays
};

const RecordingRuleCase kRecordingRuleCases[] = {
    {"as the recorder writes it", WriteRecorderInfo, "BGR", true, kRuleFrames},
    {"COUNT stated as text",
     [](vmo::Hdf5If& f) {
       WriteCurrentInfo(f);
       f.Info()->WriteString("COUNT", "3");
     },
     "BGR", true, 3},
    {"COUNT as text that is no number",
     [](vmo::Hdf5If& f) {
       WriteCurrentInfo(f);
       f.Info()->WriteString("COUNT", "three");
     },
     "BGR", true, kRuleFrames},
    {"no COUNT", [](vmo::Hdf5If& f) { WriteCurrentInfo(f); }, "BGR", true, kRuleFrames},
    {"COUNT of 0 over recorded frames",
     [](vmo::Hdf5If& f) {
       WriteCurrentInfo(f);
       vmo::WriteDumpCount(f, 0);
     },
     "BGR", true, kRuleFrames},
    {"COUNT beyond the frames",
     [](vmo::Hdf5If& f) {
       WriteCurrentInfo(f);
       vmo::WriteDumpCount(f, 1000);
     },
     "BGR", true, 1000},
    {"version 1 with its colour as RGB", WriteVersion1Info, "RGB", true, kRuleFrames},
    {"version 1 with its colour as BGR", WriteVersion1Info, "BGR", true, kRuleFrames},
    {"no VERSION",
     [](vmo::Hdf5If& f) {
       f.Info()->WriteString("CAMERA", "CAMSOURCE");
       vmo::WriteDumpCount(f, kRuleFrames);
     },
     "BGR", true, kRuleFrames},
    {"current version with its colour as RGB", WriteRecorderInfo, "RGB", true, kRuleFrames},
    {"no colour plane", WriteRecorderInfo, nullptr, false, 0},
    {"no CAMERA", [](vmo::Hdf5If& f) { vmo::WriteDumpCount(f, kRuleFrames); }, "BGR", false, 0},
};

bool WriteRuleRecording(const std::string& path, const RecordingRuleCase& c) {
  vmo::Hdf5If file;
  if (file.Open(path, vmo::Hdf5If::MODE_WRITE, 9) != 0) return false;
  c.info(file);
  vmo::HetMem colour(320, 240, vmo::HetMem::FMT_8UC3);
  const bool rgb = c.colour && std::string(c.colour) == "RGB";
  colour.Mat().setTo(rgb ? cv::Scalar(kRuleColour[2], kRuleColour[1], kRuleColour[0])
                         : cv::Scalar(kRuleColour[0], kRuleColour[1], kRuleColour[2]));
  vmo::HetMem mode(1, 1, vmo::HetMem::FMT_8UC1);
  mode.Mat().setTo(0);
  for (unsigned i = 0; i < kRuleFrames; ++i) {
    const vmo::PlaneMap planes = c.colour ? vmo::PlaneMap{{c.colour, colour}} : vmo::PlaneMap{{"MODE", mode}};
    if (!vmo::WriteDumpEntry(file, i, planes)) return false;
  }
  return true;
}

// The centre pixel of the first frame the library hands out; nullopt when it plays none.
std::optional<cv::Vec3b> FirstPlayedPixel(const std::string& path) {
  VmoExtractor* extractor = vmo_extractor_create(("-d \"" + path + "\"").c_str());
  if (!extractor) return std::nullopt;
  std::optional<cv::Vec3b> pixel;
  if (VmoFrame* frame = vmo_extractor_next_frame(extractor)) {
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar::all(0));
    if (vmo_frame_get_unsegmented(frame, VmoImage{picture.data, picture.cols, picture.rows, 3}) == 0)
      pixel = picture.at<cv::Vec3b>(120, 160);
    vmo_frame_destroy(frame);
  }
  vmo_extractor_destroy(extractor);
  return pixel;
}

}  // namespace

TEST(RecordingRule, TheCheckAcceptsWhatTheLibraryPlaysAndNothingElse) {
  const fs::path dir = fs::temp_directory_path() / ("recording_rule_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  int n = 0;
  for (const RecordingRuleCase& c : kRecordingRuleCases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / ("r" + std::to_string(n++) + ".h5")).string();
    ASSERT_TRUE(WriteRuleRecording(path, c));

    std::string why;
    // The check's verdict is its answer: standard output stays the program's own.
    testing::internal::CaptureStdout();
    const auto checked = tessivo::inspectRecording(path, &why);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto played = FirstPlayedPixel(path);
    EXPECT_EQ(checked.has_value(), c.plays) << why;
    EXPECT_EQ(played.has_value(), c.plays);
    if (checked) {
      EXPECT_EQ(checked->frames, c.frames);
      EXPECT_EQ(checked->width, 320);
      EXPECT_EQ(checked->height, 240);
    }
    // Played in blue-green-red order, whichever dataset holds it.
    if (played) {
      EXPECT_LE(cv::norm(*played, kRuleColour, cv::NORM_INF), 2.0) << *played;
    }
  }
  fs::remove_all(dir);
}
