// Replay cameras: the forward-backward loop, planes by camera text, old and photo recordings, the
// multi-camera UV map and labels, the plane cache, and hostile recordings refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cameras/CameraDevice.h"
#include "cameras/DumpCamera.h"
#include "cameras/MultiDumpCam.h"
#include "frames/LegacyFrame.h"
#include "frames/VmoFrame2D.h"
#include "frames/VmoFrame3D.h"
#include "utils/hdf5_if.h"

using vmo::HetMem;
using vmo::Hdf5Group;
using vmo::Hdf5If;
using vmo::ICameraFrame;

namespace {

// Writes small HDF5 recordings with known pixels, replays them through DumpCamera,
// vmo::MultiDumpCam and vmo::CameraDevice, and checks what reaches the frame. Write, WriteColour
// and WriteMulti build the files, Owned releases the cameras, and Record turns a pixel back into
// its record number. TempPath derives its name from process, suite and test, and removes the file
// when constructed and when destroyed. Two paths alive in one test therefore share a name, and the
// recording behind the first must be opened before the second is constructed.
class TempPath {
public:
  TempPath() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (std::filesystem::temp_directory_path() /
             ("replay_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name() + ".h5"))
                .string();
    // Only the part after the temporary directory is changed. Parameterised tests have a slash in
    // their names, which would otherwise point into a directory that does not exist.
    for (size_t i = std::filesystem::temp_directory_path().string().size() + 1; i < path_.size(); ++i)
      if (path_[i] == '/') path_[i] = '_';
    std::filesystem::remove(path_);
  }
  ~TempPath() { std::filesystem::remove(path_); }
  const char* c_str() const { return path_.c_str(); }
  const std::string& str() const { return path_; }

private:
  std::string path_;
};

// The value goes into every channel and is saturated to the element type, so 8-bit planes can tell
// apart only 0 to 255.
HetMem Filled(int w, int h, unsigned format, double value) {
  HetMem m(w, h, format);
  m.Mat().setTo(cv::Scalar::all(value));
  return m;
}

// Writes a recording; `frame(i, raw)` fills the "RAW" group of frame i.
void Write(const std::string& path, const std::function<void(Hdf5Group& info)>& info, int frames,
           const std::function<void(int, Hdf5Group& raw)>& frame) {
  // A failed ASSERT here leaves this helper, not the calling test, which carries on with an
  // incomplete file and fails at its own checks.
  Hdf5If file;
  ASSERT_EQ(file.Open(path, Hdf5If::MODE_WRITE, 1), 0);
  info(*file.Info());
  for (int i = 0; i < frames; ++i) {
    // OpenFrame makes frame i current, and Frame() then refers to it, so the group has to be
    // fetched anew for each frame.
    ASSERT_EQ(file.OpenFrame(i), 0);
    auto raw = file.Frame()->Group("RAW");
    ASSERT_TRUE(raw);
    frame(i, *raw);
  }
}

// The captures are copies, so the returned function stays usable after the arguments are gone.
// COUNT may remain 0 although frames follow: the recording with mismatched sizes below is written
// that way and must still open.
std::function<void(Hdf5Group&)> Info(const std::string& camera, float version = 4.0f, uint32_t count = 0) {
  return [=](Hdf5Group& info) {
    info.WriteString("CAMERA", camera);
    info.WriteData("VERSION", std::vector<float>{version});
    info.WriteData("COUNT", std::vector<uint32_t>{count});
  };
}

// Colour frames whose pixels carry the record number.
void WriteColour(const std::string& path, int frames, const std::string& camera = "CAMSOURCE", int w = 32, int h = 24) {
  // Record i is painted 10 * i + 1, which fits 8 bits up to record 25 (251). MODE is written as 7
  // so that a replayed mode of 0 proves that the plane was ignored.
  Write(path, Info(camera, 4.0f, frames), frames, [&](int i, Hdf5Group& raw) {
    raw.WriteImage("BGR", Filled(w, h, HetMem::FMT_8UC3, 10 * i + 1));
    raw.WriteImage("MODE", Filled(1, 1, HetMem::FMT_8UC1, 7));
  });
}

// The depth sizes keep their defaults, since these frames carry colour alone.
vmo::frame_sizes_t ColourSizes(int w = 32, int h = 24) {
  vmo::frame_sizes_t s;
  s.colorSize = s.colorProcSize = s.workSize = s.outputSize = {w, h};
  return s;
}

// The processing sizes are half the depth size, so 8x6 depth gives 4x3.
vmo::frame_sizes_t DepthSizes(cv::Size colour, cv::Size depth) {
  vmo::frame_sizes_t s;
  s.colorSize = s.outputSize = colour;
  s.depthSize = s.depthProcSize = depth;
  s.colorProcSize = s.workSize = {depth.width / 2, depth.height / 2};
  return s;
}

// Releases the camera through Destroy even when a failed ASSERT returns early. Declare it after
// the TempPath, so that the camera goes before its file is removed. It must not be copied, as each
// copy would call Destroy on the same pointer.
template <typename Cam>
struct Owned {
  Cam* cam = new Cam();
  ~Owned() { cam->Destroy(); }
  Cam* operator->() { return cam; }
};

// Undoes the painting of WriteColour: a first byte of 21 gives (21 - 1) / 10 = 2.
int Record(const vmo::Frame& f) { return (f.color.Mat().at<cv::Vec3b>(0, 0)[0] - 1) / 10; }

}  // namespace

// The loop turns at both ends without showing the end record twice: three records give 0 1 2 1 0
// 1, two alternate, and a single one repeats.
TEST(DumpCamera, LoopsForwardAndBackward) {
  struct Case {
    int frames;
    std::vector<int> records;
  } cases[] = {{3, {0, 1, 2, 1, 0, 1, 2, 1}}, {1, {0, 0, 0, 0}}, {2, {0, 1, 0, 1, 0}}};
  for (const Case& c : cases) {
    TempPath path;
    WriteColour(path.str(), c.frames);
    Owned<DumpCamera> cam;
    ASSERT_EQ(cam->Open(path.c_str(), 0, 0, false, nullptr), 0);
    EXPECT_TRUE(cam->isEnabled());
    EXPECT_EQ(cam->frameCount(), uint32_t(c.frames));
    EXPECT_EQ(cam->getType(), 13);
    EXPECT_EQ(cam->getFamily(), 7);
    EXPECT_EQ(cam->getColorWidth(), 32);
    EXPECT_EQ(cam->getDepthWidth(), -1);
    vmo::Frame2D frame(ColourSizes());
    for (size_t k = 0; k < c.records.size(); ++k) {
      ASSERT_EQ(cam->update(&frame), 0);
      EXPECT_EQ(Record(frame), c.records[k]) << c.frames << " frames, call " << k;
      // frameIndex counts the updates from 1 and is not the record number: with three records, the
      // fourth update shows record 1 and has index 4.
      EXPECT_EQ(frame.frameIndex, int64_t(k + 1));
      EXPECT_EQ(frame.mode, 0u);  // colour recordings always replay mode 0
    }
  }
}

TEST(DumpCamera, ResetRestartsForward) {
  TempPath path;
  WriteColour(path.str(), 3);
  Owned<DumpCamera> cam;
  ASSERT_EQ(cam->Open(path.c_str(), 0, 0, false, nullptr), 0);
  vmo::Frame2D frame(ColourSizes());
  for (int i = 0; i < 4; ++i) cam->update(&frame);  // 0 1 2 1, now going backward
  cam->ResetFrameIndex();
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    cam->update(&frame);
    seen.push_back(Record(frame));
    if (i == 0) {
      // This check is the one that proves the reset. Going on without it would also show records
      // 0, 1, 2, but with the index at 5 instead of 1.
      EXPECT_EQ(frame.frameIndex, 1);
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(DumpCamera, OldRgbRecordingReplaysInBgrOrder) {
  TempPath path;
  // Version 1.0 recordings keep colour in a plane called RGB. The replay has to swap the first and
  // third channel, so the stored 10, 20, 30 must arrive as 30, 20, 10.
  Write(path.str(), Info("DSCAM", 1.0f, 1), 1, [](int, Hdf5Group& raw) {
    HetMem rgb(8, 6, HetMem::FMT_8UC3);
    rgb.Mat().setTo(cv::Scalar(10, 20, 30));  // stored R, G, B
    raw.WriteImage("RGB", rgb);
    raw.WriteImage("Z", Filled(8, 6, HetMem::FMT_16SC1, 1000));  // a depth family needs its depth
    raw.WriteImage("MODE", Filled(1, 1, HetMem::FMT_8UC1, 3));
  });
  Owned<DumpCamera> cam;
  ASSERT_EQ(cam->Open(path.c_str(), 0, 0, false, nullptr), 0);
  vmo::Frame2D frame(ColourSizes(8, 6));
  cam->update(&frame);
  EXPECT_EQ(frame.color.Mat().at<cv::Vec3b>(2, 2), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(frame.mode, 3u);
}

// The camera reports the MAX_SIZE of 64x48 as its colour size, while the recorded 400x300 is
// available through the actual size, read here after an update. The file has neither VERSION nor
// COUNT, so both must be optional for a photo.
TEST(DumpCamera, PhotoWithMaxSizeIsShrunk) {
  TempPath path;
  Write(
      path.str(),
      [](Hdf5Group& info) {
        info.WriteString("CAMERA", "PHOTOCAM");
        info.WriteData("MAX_SIZE", std::vector<float>{64, 48});
      },
      1, [](int, Hdf5Group& raw) { raw.WriteImage("BGR", Filled(400, 300, HetMem::FMT_8UC3, 99)); });
  Owned<DumpCamera> cam;
  ASSERT_EQ(cam->Open(path.c_str(), 0, 0, false, nullptr), 0);
  EXPECT_EQ(cam->getFamily(), 8);
  EXPECT_EQ(cam->getColorWidth(), 64);
  EXPECT_EQ(cam->getColorHeight(), 48);
  vmo::Frame2D frame(ColourSizes(64, 48));
  cam->update(&frame);
  EXPECT_EQ(cam->getActualColorWidth(), 400);
  EXPECT_EQ(cam->getActualColorHeight(), 300);
  // Row 47, column 63 is the last pixel, which shows that the shrunk picture fills the whole
  // frame.
  EXPECT_EQ(frame.color.Mat().at<cv::Vec3b>(47, 63), cv::Vec3b(99, 99, 99));
}

TEST(DumpCamera, CameraTextsFixValues) {
  TempPath kinect;
  Write(kinect.str(), Info("KINECT", 4.0f, 1), 1, [](int, Hdf5Group& raw) {
    raw.WriteImage("BGR", Filled(16, 12, HetMem::FMT_8UC3, 1));
    raw.WriteImage("Z", Filled(8, 6, HetMem::FMT_16SC1, 1500));
    // A negative value shows that the tables are read as signed numbers.
    raw.WriteImage("X", Filled(8, 6, HetMem::FMT_16SC1, -5));
    raw.WriteImage("Y", Filled(8, 6, HetMem::FMT_16SC1, 6));
  });
  Owned<DumpCamera> cam;
  ASSERT_EQ(cam->Open(kinect.c_str(), 0, 0, false, nullptr), 0);
  float fx = 0, fy = 0;
  // The recording stores no focal length, so the 600 can come only from the camera text.
  ASSERT_EQ(cam->getFocalLength_Color(&fx, &fy), 0);
  EXPECT_EQ(fx, 600);
  EXPECT_EQ(cam->getDepthWidth(), 8);
  vmo::LegacyFrame frame(DepthSizes({16, 12}, {8, 6}));
  cam->update(&frame);
  EXPECT_EQ(frame.xTable.Mat().at<int16_t>(5, 7), -5);
  EXPECT_EQ(frame.yTable.Mat().at<int16_t>(0, 0), 6);
  EXPECT_EQ(frame.depth.Mat().at<int16_t>(3, 3), 1500);

  TempPath ivcam;
  Write(
      ivcam.str(),
      [](Hdf5Group& info) {
        Info("IVCAM", 2.0f, 1)(info);
        // The stored version and focal lengths are decoys: for this camera text the replay must
        // answer with its own fixed values, checked below.
        info.WriteString("HARDWARE_VERSION", "9.9");
        info.WriteData("FOCAL_LENGTH_COLOR", std::vector<float>{1, 2});
      },
      1, [](int, Hdf5Group& raw) {
        raw.WriteImage("BGR", Filled(16, 12, HetMem::FMT_8UC3, 1));
        raw.WriteImage("Z", Filled(8, 6, HetMem::FMT_16SC1, 1000));
      });
  Owned<DumpCamera> iv;
  ASSERT_EQ(iv->Open(ivcam.c_str(), 0, 0, false, nullptr), 0);
  EXPECT_STREQ(iv->getHardwareVersion(), "1.0");
  ASSERT_EQ(iv->getFocalLength_Color(&fx, &fy), 0);
  EXPECT_EQ(fx, 880);
  EXPECT_EQ(fy, 989);
  ASSERT_EQ(iv->getFocalLength_Depth(&fx, &fy), 0);
  EXPECT_EQ(fx, 440);
  EXPECT_EQ(fy, 461);
  int u = 0, v = 0;
  // This recording has no UV plane, and getUV hands the depth coordinates back unchanged: (3, 4)
  // gives u = 3 and v = 4.
  EXPECT_EQ(iv->getUV(3, 4, 1000, u, v), 0);
  EXPECT_EQ(u, 3);
  EXPECT_EQ(v, 4);
}

TEST(DumpCamera, DepthRecordingFillsEveryPlane) {
  TempPath path;
  Write(path.str(), Info("DS415", 4.0f, 2), 2, [](int i, Hdf5Group& raw) {
    raw.WriteImage("BGR", Filled(16, 12, HetMem::FMT_8UC3, 5));
    // The depth differs between the records, so reading 1000 after one update shows that record 0
    // was used.
    raw.WriteImage("Z", Filled(8, 6, HetMem::FMT_16SC1, 1000 + i));
    // The map is twice as wide as the depth because u and v lie side by side: 8 samples make 16
    // floats a row, and column 15 holds the last v.
    raw.WriteImage("UV", Filled(16, 6, HetMem::FMT_32FC1, 0.5));
    // The plane named B is the one that ends up in frame.infrared and sets hasInfrared.
    raw.WriteImage("B", Filled(8, 6, HetMem::FMT_16SC1, 77));
    raw.WriteImage("MODE", Filled(1, 1, HetMem::FMT_8UC1, 2));
  });
  Owned<DumpCamera> cam;
  ASSERT_EQ(cam->Open(path.c_str(), 0, 0, false, nullptr), 0);
  EXPECT_EQ(cam->getFamily(), 14);
  vmo::Frame3D frame(DepthSizes({16, 12}, {8, 6}));
  cam->update(&frame);
  EXPECT_EQ(frame.depth.Mat().at<int16_t>(5, 7), 1000);
  EXPECT_EQ(frame.uv.Mat().at<float>(5, 15), 0.5f);
  EXPECT_EQ(frame.infrared.Mat().at<int16_t>(0, 0), 77);
  EXPECT_TRUE(frame.hasInfrared);
  EXPECT_EQ(frame.mode, 2u);
}

// Recordings from elsewhere: every one of these is refused at Open or replayed without reading past
// a buffer (run under AddressSanitizer by ./test.sh).
TEST(DumpCamera, HostileRecordings) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> write;
    bool opens;
  } cases[] = {
      {"huge MAX_SIZE",
       [](const std::string& p) {
         // Sizes of this magnitude must be refused before a buffer is allocated for them; their
         // product, 1e18, is also far beyond 32 bits.
         Write(p, [](Hdf5Group& i) { Info("PHOTOCAM")(i), i.WriteData("MAX_SIZE", std::vector<float>{1e9f, 1e9f}); },
               1, [](int, Hdf5Group& raw) { raw.WriteImage("BGR", Filled(8, 6, HetMem::FMT_8UC3, 1)); });
       },
       false},
      {"NaN MAX_SIZE",
       [](const std::string& p) {
         // A NaN compares false with everything, so a test for "too large" or "too small" alone
         // would let it through.
         const float nan = std::numeric_limits<float>::quiet_NaN();
         Write(p, [=](Hdf5Group& i) { Info("PHOTOCAM")(i), i.WriteData("MAX_SIZE", std::vector<float>{nan, -4}); },
               1, [](int, Hdf5Group& raw) { raw.WriteImage("BGR", Filled(8, 6, HetMem::FMT_8UC3, 1)); });
       },
       false},
      {"short MAX_SIZE",
       [](const std::string& p) {
         // One number where width and height are both needed: the length must be checked before
         // the second is read.
         Write(p, [](Hdf5Group& i) { Info("PHOTOCAM")(i), i.WriteData("MAX_SIZE", std::vector<float>{64}); }, 1,
               [](int, Hdf5Group& raw) { raw.WriteImage("BGR", Filled(8, 6, HetMem::FMT_8UC3, 1)); });
       },
       false},
      {"missing FRAME0000",
       [](const std::string& p) {
         // Written by hand because Write starts at frame 0. COUNT promises 5 frames, but only
         // frame 1 exists, so Open must look for the first frame itself.
         Hdf5If f;
         f.Open(p, Hdf5If::MODE_WRITE, 1);
         Info("CAMSOURCE", 4.0f, 5)(*f.Info());
         f.OpenFrame(1);
         f.Frame()->Group("RAW")->WriteImage("BGR", Filled(8, 6, HetMem::FMT_8UC3, 1));
       },
       false},
      {"no colour plane", [](const std::string& p) { Write(p, Info("DS5"), 1, [](int, Hdf5Group& raw) {
         raw.WriteImage("Z", Filled(8, 6, HetMem::FMT_16SC1, 1));
       }); }, false},
      {"colour of the wrong type", [](const std::string& p) { Write(p, Info("CAMSOURCE"), 1, [](int, Hdf5Group& raw) {
         raw.WriteImage("BGR", Filled(8, 6, HetMem::FMT_16SC1, 1));
       }); }, false},
      {"unknown camera", [](const std::string& p) { WriteColour(p, 1, "UNKNOWN"); }, false},
      {"not HDF5",
       [](const std::string& p) {
         FILE* f = std::fopen(p.c_str(), "wb");
         // The text begins with the HDF5 signature, so the file is refused only if the structure
         // behind it is examined too.
         std::fputs("\x89HDF\r\n\x1a\n garbage", f);
         std::fclose(f);
       },
       false},
      {"mismatched sizes in later frames",
       [](const std::string& p) {
         Write(p, Info("DS415"), 3, [](int i, Hdf5Group& raw) {
           const int s = i == 1 ? 3 : 1;  // frame 1 is three times larger in every plane
           raw.WriteImage("BGR", Filled(16 * s, 12 * s, HetMem::FMT_8UC3, 9));
           raw.WriteImage("Z", Filled(8 * s, 6 * s, HetMem::FMT_16SC1, 1000));
           raw.WriteImage("UV", Filled(16 * s, 6 * s, HetMem::FMT_32FC1, 1));
           raw.WriteImage("MODE", Filled(2 * s, 2, HetMem::FMT_8UC1, 1));
         });
       },
       true},
  };
  for (const Case& c : cases) {
    TempPath path;
    c.write(path.str());
    Owned<DumpCamera> cam;
    // A refused recording must return -1 and also leave the camera disabled; the loop replays only
    // the recordings that open.
    EXPECT_EQ(cam->Open(path.c_str(), 0, 0, false, nullptr), c.opens ? 0 : -1) << c.what;
    EXPECT_EQ(cam->isEnabled(), c.opens) << c.what;
    if (!c.opens) continue;
    vmo::Frame3D frame(DepthSizes({16, 12}, {8, 6}));
    // Three records in four updates run 0 1 2 1, so the larger record comes up twice, and a
    // fitting one is replayed in between.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(cam->update(&frame), 0);
      if (i == 1) {
        // The larger depth planes are not copied (the buffers stay 0); the colour is scaled.
        EXPECT_EQ(frame.depth.Mat().at<int16_t>(0, 0), 0);
        // The colour takes another path than the depth: 48x36 is scaled down to the 16x12 frame,
        // and its last pixel must carry the recorded 9.
        EXPECT_EQ(frame.color.Mat().at<cv::Vec3b>(11, 15), cv::Vec3b(9, 9, 9));
      }
    }
  }
}

TEST(DumpCamera, LoaderOpensRecordingsAsType13) {
  TempPath path;
  WriteColour(path.str(), 4);
  vmo::CameraDevice device;
  vmo::ReplayRecord record;
  // OpenCameraDll takes the type by reference and overwrites it: 18 goes in and 13 comes back for
  // a recording.
  int type = 18;
  ASSERT_EQ(device.OpenCameraDll(type, path.str(), "", 0, L"", "", 0, 0, false, false, &record, 0), 0);
  EXPECT_EQ(type, 13);
  EXPECT_EQ(device.cameraType(), 13);
  EXPECT_EQ(device.cameraFamily(), 7);
  EXPECT_EQ(record.frameCount, 4);
  EXPECT_EQ(device.colorSize().width, 32);
  vmo::Frame2D frame(ColourSizes());
  EXPECT_EQ(device.update(&frame), 0);

  // A recording that cannot be replayed fails the open.
  TempPath bad;
  WriteColour(bad.str(), 1, "UNKNOWN");
  // The first call changed type to 13, so it is set again to repeat the same request. The device
  // was connected until now, and the failed open must leave it unconnected.
  type = 18;
  EXPECT_EQ(device.OpenCameraDll(type, bad.str(), "", 0, L"", "", 0, 0, false, false, &record, 0), -1);
  EXPECT_FALSE(device.connected());
}

namespace {

// A synthetic multi-camera recording: colour 16x12, depth 8x6, equal intrinsics, identity pose
// (written unless withPose is false).
void WriteMulti(const std::string& path, const std::string& camera, int frames,
                const std::function<void(int, Hdf5Group&)>& extra = nullptr, bool withPose = true) {
  // Calibration goes into the CAM0 group of the file information and the planes into RAW/CAM0 of
  // each frame. NUM_CAMERAS says 2 although only CAM0 is written, which is enough as long as CAM0
  // is the camera opened.
  Write(
      path,
      [&](Hdf5Group& info) {
        info.WriteData("NUM_CAMERAS", std::vector<uint32_t>{2});
        Info(camera, 4.0f, frames)(info);
        info.WriteData("BASE_LINE", std::vector<float>{55});
        auto cam = info.Group("CAM0");
        cam->WriteData("INTRINSICS_COLOR", std::vector<float>{10, 10, 0, 0});
        cam->WriteData("INTRINSICS_DEPTH", std::vector<float>{10, 10, 0, 0});
        if (withPose) {
          cam->WriteData("COLOR_ROTATION", std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1});
          cam->WriteData("COLOR_TRANSLATION", std::vector<double>{0, 0, 0});
        }
        cam->WriteString("SERIAL_NUMBER", "SN-42");
      },
      frames,
      [&](int i, Hdf5Group& raw) {
        auto cam = raw.Group("CAM0");
        cam->WriteImage("BGR", Filled(16, 12, HetMem::FMT_8UC3, 10 * i + 1));
        HetMem z = Filled(8, 6, HetMem::FMT_16SC1, 1000);
        // One sample, row 2 and column 3, gets depth 0, so that the tests can check how a point
        // without depth is mapped.
        z.Mat().at<int16_t>(2, 3) = 0;
        cam->WriteImage("Z", z);
        // Runs last, so a test can add planes to the camera group next to the colour and depth
        // already written.
        if (extra) extra(i, *cam);
      });
}

}  // namespace

TEST(MultiDumpCam, UvMapFollowsDepthAndCalibration) {
  TempPath path;
  WriteMulti(path.str(), "SYNTHCAM", 3);
  Owned<vmo::MultiDumpCam> cam;
  ASSERT_EQ(cam->Open(path.c_str(), "CAM0"), 0);
  EXPECT_EQ(cam->getFamily(), 16);
  EXPECT_EQ(cam->getType(), 13);
  EXPECT_EQ(cam->getBaseline(), 55);
  EXPECT_EQ(cam->getColorWidth(), 16);
  EXPECT_EQ(cam->getDepthWidth(), 8);
  std::string serial;
  cam->getSerialNumber(serial);
  EXPECT_EQ(serial, "SN-42");
  // The translation starts at 7 so that the expected 0 proves the call wrote to it.
  double rot[9] = {}, trans[3] = {7, 7, 7};
  EXPECT_TRUE(cam->GetColorExtrinsics(rot, trans));
  EXPECT_EQ(rot[4], 1);
  EXPECT_EQ(trans[0], 0);
  float fx, fy, cx, cy;
  EXPECT_TRUE(cam->GetIntrinsics(fx, fy, cx, cy, Camera::CAMERA_TYPE_DEPTH));
  EXPECT_EQ(fx, 10);
  EXPECT_FALSE(cam->GetIntrinsics(fx, fy, cx, cy, static_cast<Camera::CameraType>(0)));
  std::vector<float> ccm;
  EXPECT_TRUE(cam->GetCCM(ccm));
  // The first nine values are the identity matrix, row by row, and the last three are zero
  // offsets.
  EXPECT_EQ(ccm, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));

  vmo::Frame3D frame(DepthSizes({16, 12}, {8, 6}));
  std::vector<int> records, indices;
  for (int k = 0; k < 5; ++k) {
    // GetFrameIdx is read before update and names the record that is about to be replayed.
    // frameIndex counts the updates from 0 here, whereas DumpCamera starts at 1.
    records.push_back(cam->GetFrameIdx());
    ASSERT_EQ(cam->update(&frame), 0);
    indices.push_back(int(frame.frameIndex));
  }
  EXPECT_EQ(records, (std::vector<int>{0, 1, 2, 1, 0}));
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4}));
  const cv::Mat& uv = frame.uv.Mat();
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (i == 2 && j == 3) {
        // Without depth the point cannot be projected, so both coordinates are -1, which lies
        // outside the 0 to 1 range of the map.
        EXPECT_EQ(uv.at<float>(i, 2 * j), -1.f);
        EXPECT_EQ(uv.at<float>(i, 2 * j + 1), -1.f);
      } else {
        // Equal intrinsics and an identity pose send depth column j to colour column j, and
        // dividing by the colour size gives the map. Sample (5, 7) gets u = 7 / 16 = 0.4375 and v
        // = 5 / 12.
        EXPECT_FLOAT_EQ(uv.at<float>(i, 2 * j), j / 16.f) << i << "," << j;
        EXPECT_FLOAT_EQ(uv.at<float>(i, 2 * j + 1), i / 12.f) << i << "," << j;
      }
    }
  }
}

TEST(MultiDumpCam, AbsentPoseMeansIdentity) {
  TempPath path;
  WriteMulti(path.str(), "SYNTHCAM", 1, nullptr, false);
  Owned<vmo::MultiDumpCam> cam;
  ASSERT_EQ(cam->Open(path.c_str(), "CAM0"), 0);
  double rot[9] = {}, trans[3] = {};
  // The getter reports that there is no pose, yet the UV map below is the same as with an explicit
  // identity.
  EXPECT_FALSE(cam->GetColorExtrinsics(rot, trans));  // the recording has none

  vmo::Frame3D frame(DepthSizes({16, 12}, {8, 6}));
  ASSERT_EQ(cam->update(&frame), 0);
  const cv::Mat& uv = frame.uv.Mat();
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (i == 2 && j == 3) continue;  // no depth
      EXPECT_FLOAT_EQ(uv.at<float>(i, 2 * j), j / 16.f) << i << "," << j;
      EXPECT_FLOAT_EQ(uv.at<float>(i, 2 * j + 1), i / 12.f) << i << "," << j;
    }
  }
}

TEST(MultiDumpCam, LabelsAreDrawnWithThePalette) {
  TempPath path;
  WriteMulti(path.str(), "DS415", 1, [](int, Hdf5Group& cam) {
    // Labels 1 and 45 have colours, while 0, 46 and 255 must come out black: a label past the end
    // of the palette may not index it. The recorded colour is 1 in every channel, so a black pixel
    // shows that the labels replaced the picture.
    HetMem labels = Filled(16, 12, HetMem::FMT_8UC1, 0);
    labels.Mat().at<uint8_t>(0, 1) = 1;
    labels.Mat().at<uint8_t>(0, 2) = 45;
    labels.Mat().at<uint8_t>(0, 3) = 46;
    labels.Mat().at<uint8_t>(0, 4) = 255;
    cam.WriteImage("LABEL", labels);
  });
  Owned<vmo::MultiDumpCam> cam;
  ASSERT_EQ(cam->Open(path.c_str(), "CAM0"), 0);
  vmo::Frame3D frame(DepthSizes({16, 12}, {8, 6}));
  cam->update(&frame);
  const cv::Mat& bgr = frame.color.Mat();
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 106, 0));
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 2), cv::Vec3b(127, 116, 63));
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 4), cv::Vec3b(0, 0, 0));
}

TEST(MultiDumpCam, CacheServesTheSecondPass) {
  TempPath path;
  WriteMulti(path.str(), "SYNTHCAM", 3);
  Owned<vmo::MultiDumpCam> cam;
  ASSERT_EQ(cam->Open(path.c_str(), "CAM0"), 0);
  cam->SetCaching(true);
  vmo::Frame3D frame(DepthSizes({16, 12}, {8, 6}));
  for (int k = 0; k < 3; ++k) cam->update(&frame);  // records 0, 1, 2: every plane read once
  const uint64_t read = cam->imagesRead();
  // Three records with two planes each, colour and depth, make 6 reads. The UV map is computed and
  // adds none.
  EXPECT_EQ(read, 6u);
  cam->ResetFrameIndex();
  // Five updates pass over the records forward and back, 0 1 2 1 0, without raising the count of
  // images read.
  for (int k = 0; k < 5; ++k) cam->update(&frame);
  EXPECT_EQ(cam->imagesRead(), read);
  EXPECT_EQ(frame.color.Mat().at<cv::Vec3b>(0, 0)[0], 1);  // record 0 again (0 1 2 1 0)
}

TEST(MultiDumpCam, KinectIntrinsicsAreFixed) {
  TempPath path;
  WriteMulti(path.str(), "KINECT", 1);
  Owned<vmo::MultiDumpCam> cam;
  ASSERT_EQ(cam->Open(path.c_str(), "CAM0"), 0);
  float fx, fy, cx, cy;
  cam->GetIntrinsics(fx, fy, cx, cy, Camera::CAMERA_TYPE_COLOR);
  // The recording stores focal length 10 and centre 0 for CAM0, but the KINECT text overrides
  // them: 600, with the centre at half the 16x12 colour size, (8, 6).
  EXPECT_EQ(fx, 600);
  EXPECT_EQ(cx, 8);
  EXPECT_EQ(cy, 6);
}

TEST(MultiDumpCam, SingleCameraRecordingsFallBack) {
  TempPath single;
  WriteColour(single.str(), 2);
  Owned<vmo::MultiDumpCam> cam;
  // A recording without the multi-camera groups is refused here, which lets a caller try the
  // single-camera replay instead.
  EXPECT_EQ(cam->Open(single.c_str(), "CAM0"), -1);

  TempPath multi;
  WriteMulti(multi.str(), "SYNTHCAM", 2);
  vmo::CameraDevice device;
  vmo::ReplayRecord record;
  int type = 2;
  ASSERT_EQ(device.OpenCameraDll(type, multi.str(), "", 0, L"", "", 0, 0, false, false, &record, 0), 0);
  // The type handed back is 14 for a multi-camera recording, while the camera itself still reports
  // 13, so the two must not be treated as the same value.
  EXPECT_EQ(type, 14);
  EXPECT_EQ(device.cameraType(), 13);
  EXPECT_EQ(device.cameraFamily(), 16);

  TempPath unknown;
  WriteMulti(unknown.str(), "MORA", 1);  // a text the multi-camera replay refuses
  Owned<vmo::MultiDumpCam> mora;
  EXPECT_EQ(mora->Open(unknown.c_str(), "CAM0"), -1);
}

TEST(MultiDumpCam, HostileRecordings) {
  // Later records whose planes do not match the frame's: nothing copied, mapped or drawn out of bounds.
  TempPath path;
  Write(
      path.str(),
      [](Hdf5Group& info) {
        info.WriteData("NUM_CAMERAS", std::vector<uint32_t>{1});
        Info("SYNTHCAM", 4.0f, 2)(info);
      },
      2,
      [](int i, Hdf5Group& raw) {
        auto cam = raw.Group("CAM0");
        // Record 1 doubles the colour, depth and label planes, so none of them has the size the
        // frame was set up for.
        const int s = i == 0 ? 1 : 2;
        cam->WriteImage("BGR", Filled(16 * s, 12 * s, HetMem::FMT_8UC3, 3));
        cam->WriteImage("Z", Filled(8 * s, 6 * s, HetMem::FMT_16SC1, 1000));
        cam->WriteImage("LABEL", Filled(16 * s, 12 * s, HetMem::FMT_8UC1, 2));
        // The width is 17 or 33, one more than the colour plane beside it, so ALPHA fits in
        // neither record.
        cam->WriteImage("ALPHA", Filled(16 * s + 1, 12, HetMem::FMT_8UC1, 2));
      });
  Owned<vmo::MultiDumpCam> cam;
  ASSERT_EQ(cam->Open(path.c_str(), "CAM0"), 0);
  vmo::Frame3D frame(DepthSizes({16, 12}, {8, 6}));
  // Two records alternate 0 1 0 1, so the larger one is replayed twice into the same frame. Each
  // update must still return 0; a write past a buffer is left for a memory checker to report.
  for (int k = 0; k < 4; ++k) ASSERT_EQ(cam->update(&frame), 0);

  // No planes for the camera that is replayed: refused.
  TempPath empty;
  Write(
      empty.str(),
      [](Hdf5Group& info) {
        info.WriteData("NUM_CAMERAS", std::vector<uint32_t>{1});
        // The file information is valid and there is one frame, but its planes belong to CAM1, so
        // opening CAM0 must fail at once instead of at the first update.
        Info("SYNTHCAM")(info);
      },
      1, [](int, Hdf5Group& raw) { raw.Group("CAM1")->WriteImage("BGR", Filled(4, 4, HetMem::FMT_8UC3, 1)); });
  Owned<vmo::MultiDumpCam> none;
  EXPECT_EQ(none->Open(empty.c_str(), "CAM0"), -1);
}
