// Depth recordings the family's engine cannot use, written with the library's own recording
// writer: each is refused at open with a line naming the plane, or its frames fail within the
// hand-out bound with a few lines, never a wait without end or a line per frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "VmoExtractor.h"
#include "dump/DumpLayout.h"
#include "engines/RegisterDepthEngines.h"
#include "extractor_fixture.h"
#include "utils/hdf5_if.h"
#include "vmolog.h"

using namespace testing_support;
using vmo::HetMem;
using vmo::Hdf5If;

namespace {

// Every line of error level or above, on any channel.
class DepthRecordingErrorLines {
public:
  DepthRecordingErrorLines() {
    id_ = vmo::logapi::AddRecordSink([this](std::string_view, int level, std::string_view text) {
      if (level < vmo::logapi::error) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  ~DepthRecordingErrorLines() { vmo::logapi::RemoveRecordSink(id_); }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

private:
  int id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

HetMem DepthRecordingPlane(cv::Size size, unsigned format, double value) {
  HetMem m(size.width, size.height, format);
  m.Mat().setTo(cv::Scalar::all(value));
  return m;
}

// A person nearer than the wall behind them, in colour and depth.
vmo::PlaneMap DepthRecordingScene(cv::Size colour, cv::Size depth, int frame) {
  vmo::PlaneMap planes;
  HetMem bgr = DepthRecordingPlane(colour, HetMem::FMT_8UC3, 40);
  const int shift = frame * colour.width / 64;
  cv::rectangle(bgr.Mat(), cv::Rect(colour.width * 3 / 8 + shift, colour.height / 4, colour.width / 4, colour.height),
                cv::Scalar(60, 120, 200), cv::FILLED);
  planes["BGR"] = bgr;
  HetMem z = DepthRecordingPlane(depth, HetMem::FMT_16SC1, 2500);
  cv::rectangle(z.Mat(), cv::Rect(depth.width * 3 / 8 + frame * depth.width / 64, depth.height / 4, depth.width / 4, depth.height),
                cv::Scalar::all(1000), cv::FILLED);
  planes["Z"] = z;
  planes["B"] = DepthRecordingPlane(depth, HetMem::FMT_16SC1, 300);
  planes["UV"] = DepthRecordingPlane(cv::Size(depth.width * 2, depth.height), HetMem::FMT_32FC1, 0.5);
  return planes;
}

int DepthRecordingFamily(const std::string& text) {
  for (int family = 0; family <= 16; ++family)
    if (text == vmo::CameraTypeText(family)) return family;
  return -1;
}

bool WriteDepthRecording(const std::string& path, const std::string& camera,
                    const std::function<void(vmo::PlaneMap&)>& edit) {
  Hdf5If file;
  if (file.Open(path, Hdf5If::MODE_WRITE, 9) != 0) return false;
  vmo::DumpInfo info;
  info.family = DepthRecordingFamily(camera);
  info.colorFocal[0] = info.colorFocal[1] = 600;
  info.depthFocal[0] = info.depthFocal[1] = 300;
  vmo::WriteDumpInfo(file, info);
  for (unsigned i = 0; i < 3; ++i) {
    vmo::PlaneMap planes = DepthRecordingScene({640, 360}, {320, 240}, int(i));
    edit(planes);
    if (!vmo::WriteDumpEntry(file, i, planes)) return false;
  }
  vmo::WriteDumpCount(file, 3);
  return true;
}

class DepthRecordings : public ExtractorFixture {
protected:
  void SetUp() override {
    ExtractorFixture::SetUp();
    RegisterDepthEngines();  // the real engines in place of the probe
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ExtractorFixture::TearDown();
    RegisterDepthEngines();
    std::filesystem::remove_all(dir_);
  }
  const std::string dir_ =
      (std::filesystem::temp_directory_path() / ("vmo_depth_rec_" + std::to_string(::getpid()))).string();
};

struct DepthRecordingCase {
  const char* name;
  std::function<void(vmo::PlaneMap&)> edit;
  const char* refusalPart;        // null: not refused at open
  const char* refusingCameras;    // the camera texts that refuse it; null: every one
  bool plays;                     // not refused: frames come (else they may also fail within the bound)
};

const char* const kDepthRecordingCameras[] = {"IVCAM", "KINECT", "MORA", "AQUIFI", "DSCAM", "DS5", "MANTIS", "PGRS", "PGMS", "DS415"};

}  // namespace

TEST_F(DepthRecordings, UnusablePlanesAreRefusedOrFailWithinTheBound) {
  const DepthRecordingCase cases[] = {
      {"as recorded", [](vmo::PlaneMap&) {}, nullptr, nullptr, true},
      {"no Z plane", [](vmo::PlaneMap& p) { p.erase("Z"); }, "plane Z", nullptr, false},
      {"colour only", [](vmo::PlaneMap& p) { p = {{"BGR", p["BGR"]}}; }, "plane Z", nullptr, false},
      {"Z of another type", [](vmo::PlaneMap& p) { p["Z"] = DepthRecordingPlane({320, 240}, HetMem::FMT_8UC1, 9); },
       "plane Z", nullptr, false},
      // Families that reduce the raw depth to their working size refuse a smaller one; the others
      // scale it.
      {"Z narrower than the engine's depth",
       [](vmo::PlaneMap& p) {
         p["Z"] = DepthRecordingPlane({2, 240}, HetMem::FMT_16SC1, 1000);
         p["B"] = DepthRecordingPlane({2, 240}, HetMem::FMT_16SC1, 300);
         p["UV"] = DepthRecordingPlane({4, 240}, HetMem::FMT_32FC1, 0.5);
       },
       "plane Z",
       "MANTIS DS415 KINECT PGRS PGMS", false},
      {"B of another size", [](vmo::PlaneMap& p) { p["B"] = DepthRecordingPlane({100, 80}, HetMem::FMT_16SC1, 300); },
       "plane B is 100x80", nullptr, false},
      {"UV of another size",
       [](vmo::PlaneMap& p) { p["UV"] = DepthRecordingPlane({320, 240}, HetMem::FMT_32FC1, 0.5); }, "plane UV is 320x240",
       nullptr, false},
      // Square and 9:16 colour take the portrait sizes, whose processing colour is a view into a
      // wider depth canvas: every family plays them, but for DS415, whose portrait depth this Z is
      // too small for.
      {"colour of 2x2", [](vmo::PlaneMap& p) { p["BGR"] = DepthRecordingPlane({2, 2}, HetMem::FMT_8UC3, 40); },
       "plane Z", "DS415", true},
      {"colour of 360x640",
       [](vmo::PlaneMap& p) { p["BGR"] = DepthRecordingPlane({360, 640}, HetMem::FMT_8UC3, 40); }, "plane Z", "DS415",
       true},
  };
  DepthRecordingErrorLines lines;
  int n = 0;
  for (const char* camera : kDepthRecordingCameras) {
    for (const DepthRecordingCase& c : cases) {
      SCOPED_TRACE(std::string(camera) + ": " + c.name);
      const std::string path = dir_ + "/r" + std::to_string(n++) + ".h5";
      ASSERT_TRUE(WriteDepthRecording(path, camera, c.edit));
      lines.Take();
      auto created = std::async(std::launch::async, [&] { return vmo_extractor_create(("-d " + path).c_str()); });
      ASSERT_EQ(created.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      ExtractorHandle e(created.get());
      const bool refused =
          c.refusalPart && (!c.refusingCameras || std::string(c.refusingCameras).find(camera) != std::string::npos);
      if (refused) {
        EXPECT_EQ(e.e, nullptr);
        const auto said = lines.Take();
        bool named = false;
        for (const auto& l : said) named = named || l.find(c.refusalPart) != std::string::npos;
        EXPECT_TRUE(named) << (said.empty() ? "no line" : said.front());
        EXPECT_LE(said.size(), 2u);
        continue;
      }
      ASSERT_NE(e.e, nullptr);
      // Three hand-outs: each gives a frame, or none once the frames have failed for the bound.
      for (int k = 0; k < 3; ++k) {
        auto next = std::async(std::launch::async, [&] { return vmo_extractor_next_frame(e); });
        ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        VmoFrame* frame = next.get();
        char why[256] = "";
        const int32_t failing = vmo_extractor_get_failure(e, why, sizeof why);
        if (c.plays) {
          EXPECT_NE(frame, nullptr) << why;
        }
        if (!frame) {
          EXPECT_EQ(failing, 1);
        }
        vmo_frame_destroy(frame);
      }
      const auto said = lines.Take();
      if (c.plays) {
        EXPECT_TRUE(said.empty()) << said.front();
      }
      EXPECT_LE(said.size(), 3u) << said.front();
    }
  }
}
