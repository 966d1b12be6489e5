// Frame classes: camera plane access by class, property routing, plane maps, reset, fading and the cached blur.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "frames/ComputedFrame.h"
#include "frames/LegacyFrame.h"
#include "frames/VmoFrame.h"
#include "frames/VmoFrame2D.h"
#include "frames/VmoFrame3D.h"
#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"

using vmo::HetMem;
using vmo::ICameraFrame;

namespace {

// Colour processing and working sizes are equal, which lets a frame share one plane for both. The
// 20x16 depth processing size is larger than the 16x12 colour one, as the Frame3D canvas requires.
vmo::frame_sizes_t DepthSizes() {
  vmo::frame_sizes_t s;
  s.colorSize = {64, 48};
  s.depthSize = {32, 24};
  s.colorProcSize = {16, 12};
  s.workSize = {16, 12};
  s.depthProcSize = {20, 16};
  s.outputSize = {40, 30};
  return s;
}

// The same colour, working and output sizes, but the two depth sizes stay at their defaults.
vmo::frame_sizes_t ColourSizes() {
  vmo::frame_sizes_t s;
  s.colorSize = {64, 48};
  s.colorProcSize = {16, 12};
  s.workSize = {16, 12};
  s.outputSize = {40, 30};
  return s;
}

// The order matters: Name uses the numeric value as an index into its table, so a new kind needs
// an entry at the same position there and a case in Make.
enum class Kind { Base, TwoD, ThreeD, Legacy };

std::unique_ptr<vmo::Frame> Make(Kind k) {
  switch (k) {
    case Kind::Base:
      return std::make_unique<vmo::Frame>(DepthSizes());
    case Kind::TwoD:
      return std::make_unique<vmo::Frame2D>(ColourSizes());
    case Kind::ThreeD:
      return std::make_unique<vmo::Frame3D>(DepthSizes());
    case Kind::Legacy:
      return std::make_unique<vmo::LegacyFrame>(DepthSizes());
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return nullptr;
}

const char* Name(Kind k) {
  static const char* names[] = {"Frame", "Frame2D", "Frame3D", "LegacyFrame"};
  return names[static_cast<int>(k)];
}

// The plane a class must answer for a buffer type, or null when it answers none.
const HetMem* Expected(Kind k, vmo::Frame& f, int type) {
  // The casts test the dynamic class instead of the Kind, so a class derived from Frame3D is
  // expected to answer for the depth planes as well.
  auto* f3 = dynamic_cast<vmo::Frame3D*>(&f);
  auto* fl = dynamic_cast<vmo::LegacyFrame*>(&f);
  switch (type) {
    case ICameraFrame::BUFFER_X:
      return fl ? &fl->xTable : nullptr;
    case ICameraFrame::BUFFER_Y:
      return fl ? &fl->yTable : nullptr;
    case ICameraFrame::BUFFER_Z:
      return f3 ? &f3->depth : nullptr;
    case ICameraFrame::BUFFER_BGR:
      return &f.color;
    case ICameraFrame::BUFFER_BGR_SLAVE:
      return f3 ? &f3->colorSlave : nullptr;
    case ICameraFrame::BUFFER_UV:
      return f3 ? &f3->uv : nullptr;
    case ICameraFrame::BUFFER_B:
      return f3 ? &f3->infrared : nullptr;
    case ICameraFrame::BUFFER_ALPHA:
      // The colour engine's frames have no camera-size alpha plane.
      return k == Kind::TwoD ? nullptr : &f.alphaColor;
    case ICameraFrame::BUFFER_LABEL:
      return k == Kind::TwoD ? nullptr : &f.labelOut;
    default:
      return nullptr;
  }
}

// The last two numbers are bytes per pixel and bytes per channel. A three-channel 8-bit plane is
// therefore 3 and 1, and a one-channel 16-bit plane is 2 and 2.
struct PlaneShape {
  int width, height, bpp, bpc;
};

PlaneShape ShapeFor(int type) {
  switch (type) {
    case ICameraFrame::BUFFER_X:
    case ICameraFrame::BUFFER_Y:
    case ICameraFrame::BUFFER_Z:
    case ICameraFrame::BUFFER_B:
      return {32, 24, 2, 2};
    case ICameraFrame::BUFFER_BGR:
    case ICameraFrame::BUFFER_BGR_SLAVE:
      return {64, 48, 3, 1};
    case ICameraFrame::BUFFER_UV:
      // The height is that of the depth plane, and a row holds 64 one-channel elements of 4 bytes,
      // which makes 256 bytes.
      return {64, 24, 4, 4};
    case ICameraFrame::BUFFER_ALPHA:
      return {64, 48, 1, 1};
    case ICameraFrame::BUFFER_LABEL:
      // Labels have the output size, not the camera colour size that the alpha plane above uses.
      return {40, 30, 1, 1};
    default:
      return {0, 0, 0, 0};
  }
}

}  // namespace

TEST(FrameBuffers, EveryClassByEveryType) {
  for (Kind k : {Kind::Base, Kind::TwoD, Kind::ThreeD, Kind::Legacy}) {
    auto frame = Make(k);
    // Starting at -1 takes in a value that Expected has no case for. Such types must give the same
    // empty record as a plane the class lacks.
    for (int type = -1; type <= 11; ++type) {
      SCOPED_TRACE(std::string(Name(k)) + " type " + std::to_string(type));
      ICameraFrame& cam = *frame;
      const ICameraFrame::BufferRef ref = cam.GetBufferRef(static_cast<ICameraFrame::BufferType>(type));
      const HetMem* plane = Expected(k, *frame, type);
      if (!plane) {
        EXPECT_EQ(ref.data, nullptr);
        EXPECT_EQ(ref.width, 0);
        EXPECT_EQ(ref.height, 0);
        EXPECT_EQ(ref.bytesPerPixel, 0);
        EXPECT_EQ(ref.bytesPerChannel, 0);
        // ShapeFor knows nothing of the class and would return a real shape even for a plane this
        // frame does not have, so the comparison below must be skipped.
        continue;
      }
      const PlaneShape shape = ShapeFor(type);
      EXPECT_EQ(ref.data, plane->ptr());
      EXPECT_EQ(ref.width, shape.width);
      EXPECT_EQ(ref.height, shape.height);
      EXPECT_EQ(ref.bytesPerPixel, shape.bpp);
      EXPECT_EQ(ref.bytesPerChannel, shape.bpc);
    }
  }
}

TEST(FrameBuffers, WriterFillsThePlaneThroughTheRecord) {
  vmo::LegacyFrame f(DepthSizes());
  ICameraFrame& cam = f;
  const auto ref = cam.GetBufferRef(ICameraFrame::BUFFER_Z);
  std::vector<int16_t> src(size_t(ref.width) * ref.height, 1234);
  // 32 x 24 elements of 2 bytes make 1536 bytes. A single copy reaches every pixel only because
  // the plane's rows follow each other without padding.
  std::memcpy(ref.data, src.data(), src.size() * size_t(ref.bytesPerPixel));
  EXPECT_EQ(cv::countNonZero(f.depth.Mat() != 1234), 0);
}

// A finished picture taken as the colour plane instead of a copy: only at the plane's exact shape,
// held through a reset until the next picture replaces it or a writer asks for the plane (which
// then gets the frame's own, never the shared picture).
TEST(FrameBuffers, SharedColourPictureIsHeldUntilTheFrameIsRefilled) {
  for (Kind k : {Kind::Base, Kind::TwoD, Kind::ThreeD, Kind::Legacy}) {
    {
      SCOPED_TRACE(Name(k));
      auto frame = Make(k);
      ICameraFrame& cam = *frame;
      // Remembered before anything is shared, so that later checks can tell the frame's own memory
      // from a borrowed picture.
      uint8_t* const own = frame->color.ptr();
      auto picture = [](uint8_t fill) {
        // The array form of shared_ptr releases the block with delete[], as memory from new[]
        // requires.
        std::shared_ptr<uint8_t[]> p(new uint8_t[64 * 48 * 3]);
        std::fill_n(p.get(), 64 * 48 * 3, fill);
        return p;
      };
      struct Refused {
        ICameraFrame::BufferType type;
        int width, height, bpp;
      };
      // Each row differs from the accepted call in a single value: the buffer type, the width, the
      // height or the bytes per pixel. A refusal must leave the frame's own plane in place.
      for (Refused r : {Refused{ICameraFrame::BUFFER_ALPHA, 64, 48, 3}, Refused{ICameraFrame::BUFFER_BGR, 63, 48, 3},
                        Refused{ICameraFrame::BUFFER_BGR, 64, 47, 3}, Refused{ICameraFrame::BUFFER_BGR, 64, 48, 4}}) {
        EXPECT_FALSE(cam.SharePlane(r.type, picture(1), r.width, r.height, r.bpp));
        EXPECT_EQ(frame->color.ptr(), own);
      }
      EXPECT_FALSE(cam.SharePlane(ICameraFrame::BUFFER_BGR, nullptr, 64, 48, 3));

      std::shared_ptr<uint8_t[]> first = picture(40);
      // The weak pointer watches the picture without keeping it alive. After the move below the
      // test holds no owner of its own, so expired() tells whether the frame still holds it.
      std::weak_ptr<uint8_t[]> firstHeld = first;
      ASSERT_TRUE(cam.SharePlane(ICameraFrame::BUFFER_BGR, std::move(first), 64, 48, 3));
      EXPECT_EQ(frame->color.width(), 64);
      EXPECT_EQ(frame->color.height(), 48);
      // Row 47, column 63 is the last pixel of the 64x48 picture, so the raw view must span the
      // full shared image.
      EXPECT_EQ(frame->CalcRawRoi().at<cv::Vec3b>(47, 63), cv::Vec3b(40, 40, 40));
      EXPECT_FALSE(firstHeld.expired());

      std::shared_ptr<uint8_t[]> second = picture(50);
      std::weak_ptr<uint8_t[]> secondHeld = second;
      ASSERT_TRUE(cam.SharePlane(ICameraFrame::BUFFER_BGR, std::move(second), 64, 48, 3));
      // Taking the second picture must let go of the first at once, not at the next reset.
      EXPECT_TRUE(firstHeld.expired());
      EXPECT_EQ(frame->color.Mat().at<cv::Vec3b>(0, 0), cv::Vec3b(50, 50, 50));
      frame->Reset();
      EXPECT_EQ(frame->color.Mat().at<cv::Vec3b>(0, 0), cv::Vec3b(50, 50, 50));
      const vmo::PlaneMap raw = frame->RawBuffers();  // a view held past the refill keeps its picture

      const ICameraFrame::BufferRef ref = cam.GetBufferRef(ICameraFrame::BUFFER_BGR);
      EXPECT_EQ(ref.data, own);
      EXPECT_EQ(ref.width, 64);
      EXPECT_EQ(frame->color.ptr(), own);
      // The frame is back on its own memory by now, so what keeps the second picture alive is the
      // map taken above.
      EXPECT_FALSE(secondHeld.expired());
      EXPECT_EQ(raw.at("BGR").Mat().at<cv::Vec3b>(5, 5), cv::Vec3b(50, 50, 50));
    }
  }
}

TEST(FrameProperties, RoutedToTheClassThatKnowsThem) {
  // read fetches the field a property should land in, and baseKnows tells whether a plain Frame
  // stores that property too.
  struct Row {
    ICameraFrame::PropertyType type;
    int64_t value;
    std::function<int64_t(const vmo::Frame3D&)> read;
    bool baseKnows;
  };
  const std::vector<Row> rows = {
      {ICameraFrame::PROP_FRAME_INDEX, 41, [](const vmo::Frame3D& f) { return f.frameIndex; }, true},
      {ICameraFrame::PROP_DEPTH_FRAME_NUMBER, 42, [](const vmo::Frame3D& f) { return f.depthFrameNumber; }, false},
      {ICameraFrame::PROP_COLOR_FRAME_NUMBER, 43, [](const vmo::Frame3D& f) { return f.colorFrameNumber; }, true},
      {ICameraFrame::PROP_TIMESTAMP, 44, [](const vmo::Frame3D& f) { return f.timestamp; }, true},
      {ICameraFrame::PROP_DEPTH_TIMESTAMP, 7, [](const vmo::Frame3D& f) { return f.depthTimestamp; }, false},
      {ICameraFrame::PROP_COLOR_TIMESTAMP, 46, [](const vmo::Frame3D& f) { return f.colorTimestamp; }, true},
      {ICameraFrame::PROP_HAS_B, 5, [](const vmo::Frame3D& f) { return int64_t(f.hasInfrared); }, false},
      {ICameraFrame::PROP_HAS_BGR_SLAVE, 9, [](const vmo::Frame3D& f) { return int64_t(f.hasColorSlave); }, false},
      {ICameraFrame::PROP_MODE, (int64_t(7) << 32) | 3, [](const vmo::Frame3D& f) { return int64_t(f.mode); }, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.type));
    vmo::Frame3D f3(DepthSizes());
    const int64_t before = r.read(f3);
    static_cast<ICameraFrame&>(f3).SetProperty(r.type, r.value);
    int64_t expect = r.value;
    // The flags are stored as booleans, so the 5 and 9 in the table both read back as 1.
    if (r.type == ICameraFrame::PROP_HAS_B || r.type == ICameraFrame::PROP_HAS_BGR_SLAVE) expect = 1;
    if (r.type == ICameraFrame::PROP_MODE) expect = 3;  // low 32 bits
    EXPECT_EQ(r.read(f3), expect);
    // The field must have held something else before the call, otherwise the check above would
    // pass even if SetProperty did nothing.
    EXPECT_NE(before, expect);

    // A plain frame ignores what only Frame3D knows and stores the rest.
    vmo::Frame base(DepthSizes());
    base.SetProperty(r.type, r.value);
    // For the remaining rows all five base fields must still have their initial values, which
    // shows that a property meant for Frame3D does not end up in a base field.
    if (r.baseKnows) continue;
    EXPECT_EQ(base.timestamp, -1);
    EXPECT_EQ(base.frameIndex, -1);
    EXPECT_EQ(base.colorTimestamp, -1);
    EXPECT_EQ(base.colorFrameNumber, -1);
    EXPECT_EQ(base.mode, 0u);
  }
  vmo::Frame3D f3(DepthSizes());
  f3.SetProperty(ICameraFrame::PROP_HAS_B, 0);
  EXPECT_FALSE(f3.hasInfrared);
  f3.SetProperty(static_cast<ICameraFrame::PropertyType>(99), 1);  // unknown: ignored
}

TEST(FramePlanes, ConstructionState) {
  vmo::Frame f(DepthSizes());
  EXPECT_EQ(f.fadingValue, 1.0);
  EXPECT_EQ(f.userShift, -1);
  EXPECT_EQ(f.gesture, 0);
  EXPECT_TRUE(f.hasPlanes);
  // An ASSERT, because the users and feedback pointers are dereferenced in the lines that follow.
  ASSERT_TRUE(f.users && f.legacyUsers && f.feedback);
  EXPECT_TRUE(f.users->empty());
  const vmo::FeedbackRecord zero;
  EXPECT_EQ(std::memcmp(f.feedback.get(), &zero, sizeof zero), 0);
  EXPECT_TRUE(f.spareImage.empty());
  EXPECT_TRUE(f.background.empty());
  // Equal working and processing sizes share one plane.
  EXPECT_EQ(f.colorWork.ptr(), f.colorProc.ptr());
  EXPECT_EQ(f.floatWorkA.Mat().type(), CV_32FC1);
  EXPECT_EQ(f.gaussImage.width(), 16);

  vmo::frame_sizes_t apart = DepthSizes();
  // With 8x6 against 16x12 the working plane can no longer be the processing plane, so it gets
  // memory of its own.
  apart.workSize = {8, 6};
  vmo::Frame g(apart);
  EXPECT_NE(g.colorWork.ptr(), g.colorProc.ptr());
  EXPECT_EQ(g.colorWork.width(), 8);

  vmo::Frame2D f2(ColourSizes(), cv::Size(320, 240));
  // A Frame2D leaves the processing and float planes empty and says so through hasPlanes, while
  // the working and output planes are still allocated.
  EXPECT_FALSE(f2.hasPlanes);
  EXPECT_EQ(f2.requestedSize, cv::Size(320, 240));
  EXPECT_TRUE(f2.colorProc.empty());
  EXPECT_TRUE(f2.floatWorkA.empty());
  EXPECT_EQ(f2.colorWork.width(), 16);
  EXPECT_EQ(f2.alphaOut.width(), 40);
}

TEST(FramePlanes, Frame3DColourLivesInAWhiteCanvas) {
  vmo::Frame3D f(DepthSizes());
  EXPECT_EQ(f.colorProcCanvas.width(), 20);
  EXPECT_EQ(f.colorProcCanvas.height(), 16);
  EXPECT_EQ(f.colorProc.width(), 16);
  // Equal pointers mean the colour view starts at the canvas's top left corner. With 16x12 inside
  // 20x16, four columns on the right and four rows at the bottom remain as margin.
  EXPECT_EQ(f.colorProc.ptr(), f.colorProcCanvas.ptr());
  EXPECT_EQ(f.colorWork.ptr(), f.colorProc.ptr());
  // countNonZero takes single-channel input only, so the three channels are first viewed as one
  // wide channel.
  EXPECT_EQ(cv::countNonZero(f.colorProcCanvas.Mat().reshape(1) != 255), 0);
  // All three are views of the same memory with the same origin, so one write shows up at the same
  // row and column in each.
  f.colorWork.Mat().at<cv::Vec3b>(3, 4) = cv::Vec3b(1, 2, 3);
  EXPECT_EQ(f.colorProc.Mat().at<cv::Vec3b>(3, 4), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(f.colorProcCanvas.Mat().at<cv::Vec3b>(3, 4), cv::Vec3b(1, 2, 3));
  EXPECT_EQ(f.colorSlaveWork.ptr(), f.colorSlaveProcCanvas.ptr());
  EXPECT_EQ(f.uv.width(), 64);

  vmo::frame_sizes_t bad = DepthSizes();
  // A colour width of 40 does not fit the canvas width of 20, and the constructor must refuse it.
  bad.colorProcSize = {40, 12};
  EXPECT_THROW(vmo::Frame3D{bad}, std::invalid_argument);
}

TEST(FramePlanes, RawBufferMaps) {
  // Collects the names in the order the map is walked; the expected lists below are written in
  // that same sorted order.
  auto keys = [](const vmo::PlaneMap& m) {
    std::vector<std::string> k;
    for (const auto& e : m) k.push_back(e.first);
    return k;
  };
  using K = std::vector<std::string>;
  vmo::Frame base(DepthSizes());
  base.mode = 0x1234;
  auto copy = base.CopyRawBuffers(true);
  EXPECT_EQ(keys(copy), (K{"BGR", "MODE"}));
  // The first byte of the copied mode is its lowest one on a little-endian machine: 0x1234 starts
  // with 0x34.
  EXPECT_EQ(*copy["MODE"].ptr(), 0x34);
  EXPECT_NE(copy["BGR"].ptr(), base.color.ptr());
  // RawBuffers lists the live planes, so there is no MODE entry, which exists only in the copies.
  EXPECT_EQ(keys(base.RawBuffers()), (K{"BGR"}));

  vmo::Frame3D f3(DepthSizes());
  EXPECT_EQ(keys(f3.CopyRawBuffers(false)), (K{"BGR", "MODE", "Z"}));
  // For a Frame3D the argument decides whether UV is copied along. Infrared and slave colour
  // depend instead on the frame's own flags, set next.
  EXPECT_EQ(keys(f3.CopyRawBuffers(true)), (K{"BGR", "MODE", "UV", "Z"}));
  f3.hasInfrared = f3.hasColorSlave = true;
  EXPECT_EQ(keys(f3.CopyRawBuffers(false)), (K{"B", "BGR", "BGR_SLAVE", "MODE", "Z"}));
  auto raw = f3.RawBuffers();
  EXPECT_EQ(keys(raw), (K{"B", "BGR", "BGR_SLAVE", "UV", "Z"}));
  // Same pointer as the frame's plane: this map gives views, so writing through it would change
  // the frame.
  EXPECT_EQ(raw["Z"].ptr(), f3.depth.ptr());

  vmo::LegacyFrame lf(DepthSizes());
  // A LegacyFrame copies UV even when the argument is false, unlike the Frame3D above.
  EXPECT_EQ(keys(lf.CopyRawBuffers(false)), (K{"BGR", "MODE", "UV", "X", "Y", "Z"}));
  EXPECT_EQ(keys(lf.RawBuffers()), (K{"BGR", "UV", "X", "Y", "Z"}));
}

TEST(FrameReset, ByClass) {
  vmo::Frame3D f3(DepthSizes());
  f3.fadingValue = 0.5;
  f3.userShift = 12;
  f3.mode = 3;
  f3.timestamp = 99;
  f3.floatWorkA.Mat().setTo(7.0f);
  f3.depth.Mat().setTo(500);
  // Computes the blur once so that the ready flag is set and Reset has something to clear.
  f3.gaussColor();
  f3.Reset();
  EXPECT_EQ(f3.fadingValue, 1.0);
  EXPECT_EQ(f3.userShift, -1);
  EXPECT_EQ(f3.mode, 0u);
  EXPECT_EQ(f3.timestamp, 99);  // the camera overwrites it
  EXPECT_FALSE(f3.gaussReady.load());
  EXPECT_EQ(cv::countNonZero(f3.floatWorkA.Mat()), 0);
  // Depth and infrared planes are refilled with -1 and not with 0, while the float working plane
  // above goes to zero.
  EXPECT_EQ(cv::countNonZero(f3.depth.Mat() != -1), 0);
  EXPECT_EQ(cv::countNonZero(f3.depthProc.Mat() != -1), 0);
  EXPECT_EQ(cv::countNonZero(f3.infraredProc.Mat() != -1), 0);

  vmo::Frame2D f2(ColourSizes());
  f2.fadingValue = 0.25;
  f2.userShift = 5;
  f2.Reset();
  // The reset of a Frame2D leaves these two alone, so a value set for one picture is still there
  // for the next unless it is written again.
  EXPECT_EQ(f2.fadingValue, 0.25);
  EXPECT_EQ(f2.userShift, 5);
}

TEST(FrameFading, SampleDepthsAndLimits) {
  struct Row {
    int nearL, farL, depth;
    double expected;
  };
  // The partial values are whole steps of 1/255: 127/255 is just under one half, and 102/255 is
  // exactly 0.4.
  const Row rows[] = {
      {600, 2000, 620, 127.0 / 255.0},  // fading in behind the near limit
      {600, 2000, 1900, 102.0 / 255.0}, // fading out before the far limit
      {600, 2000, 1200, 1.0},
      {600, 2000, 500, 0.0},            // in front of the near limit
      {600, 2000, 2500, 0.0},           // behind the far limit
      {2000, 600, 1200, 1.0},           // near above far: no fading
      {-1, 2000, 1200, 1.0},
      {0, 0, 0, 0.0},                   // zero far limit: no division, nothing in range
      {0, 0, 1500, 0.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.nearL) + " " + std::to_string(r.farL) + " " + std::to_string(r.depth));
    vmo::Frame f(ColourSizes());
    f.nearLimit = r.nearL;
    f.farLimit = r.farL;
    vmo::userInfo u;
    // The mean body depth is the one user field set here, and it is compared with the two limits.
    u.body.meanDepth = r.depth;
    f.users->push_back(u);
    f.ComputeFadedAlpha();
    EXPECT_DOUBLE_EQ(f.fadingValue, r.expected);
  }
}

TEST(FrameFading, UserListsInOrder) {
  vmo::Frame f(ColourSizes());
  f.nearLimit = 600;
  f.farLimit = 2000;
  f.ComputeFadedAlpha();
  EXPECT_EQ(f.fadingValue, 0.0);  // nobody there

  ::userInfo legacy;
  legacy.body.meanDepth = 620;
  f.legacyUsers->push_back(legacy);
  // The engine's own list is still empty, so the user in the legacy list decides the fading.
  f.ComputeFadedAlpha();
  EXPECT_DOUBLE_EQ(f.fadingValue, 127.0 / 255.0);

  vmo::userInfo u;
  u.body.meanDepth = 1900;
  f.users->push_back(u);  // the engine's own list comes first
  f.ComputeFadedAlpha();
  // The two users would give different results, 127/255 for depth 620 and 102/255 for depth 1900,
  // so 0.4 shows that the legacy user was passed over.
  EXPECT_DOUBLE_EQ(f.fadingValue, 0.4);
}

TEST(FrameExtraData, DeepCopyByGroup) {
  vmo::Frame a(ColourSizes()), b(ColourSizes());
  a.namedMats["Mod"]["w"] = cv::Mat(2, 2, CV_32F, cv::Scalar(1));
  b.namedMats["Mod"]["old"] = cv::Mat(1, 1, CV_8U);
  b.namedMats["Own"]["k"] = cv::Mat(1, 1, CV_8U);
  b.CopyExtraDataFrom(&a);
  // A group present in the source replaces the whole group of that name, so "old" is gone and only
  // "w" remains. "Own" has no counterpart in the source and survives.
  ASSERT_EQ(b.namedMats["Mod"].size(), 1u);
  // Assigning a cv::Mat only shares its pixels, so different data pointers prove a real copy.
  EXPECT_NE(b.namedMats["Mod"]["w"].data, a.namedMats["Mod"]["w"].data);
  EXPECT_EQ(b.namedMats["Mod"]["w"].at<float>(1, 1), 1.0f);
  EXPECT_EQ(b.namedMats.count("Own"), 1u);
  // A null source must be accepted.
  b.CopyExtraDataFrom(nullptr);
}

TEST(FrameGaussConcurrent, OneBlurSeenByEveryThread) {
  vmo::Frame3D f(DepthSizes());
  cv::randu(f.colorWork.Mat(), cv::Scalar::all(0), cv::Scalar::all(255));
  cv::Mat expected;
  // The kernel, sigma and border must match those gaussColor uses, because the comparison at the
  // end allows no difference at all.
  cv::GaussianBlur(f.colorWork.Mat(), expected, cv::Size(5, 5), 2.0, 0.0, cv::BORDER_ISOLATED);
  std::vector<const uint8_t*> seen(8);
  std::vector<std::thread> threads;
  // No blur has been computed yet, so the threads compete for the first computation. All of them
  // must get the one cached plane.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = f.gaussColor().ptr(); });
  for (auto& t : threads) t.join();
  for (const uint8_t* p : seen) EXPECT_EQ(p, f.gaussImage.ptr());
  EXPECT_EQ(cv::norm(f.gaussColor().Mat(), expected, cv::NORM_INF), 0.0);

  // A colour-engine frame gets its blur plane on first use.
  vmo::Frame2D f2(ColourSizes());
  f2.colorWork.Mat().setTo(cv::Scalar(10, 20, 30));
  // The 5x5 window around this pixel covers rows and columns 3 to 7, well inside the 16x12 plane,
  // so a flat colour comes out unchanged whatever happens at the border.
  EXPECT_EQ(f2.gaussColor().Mat().at<cv::Vec3b>(5, 5), cv::Vec3b(10, 20, 30));
}

TEST(ComputedFrame, WrapsOnlyLegacyFrames) {
  vmo::LegacyFrame lf(DepthSizes());
  lf.auxStamp0 = 5;
  ComputedFrame wrapped(&lf);
  // The wrapper borrows the frame's planes, as the equal pointers below show, so the frame has to
  // outlive it.
  EXPECT_FALSE(wrapped.ownsPlanes);
  EXPECT_EQ(wrapped.width, 40);
  EXPECT_EQ(wrapped.color, lf.colorOut.ptr());
  EXPECT_EQ(wrapped.alpha, lf.alphaOut.ptr());
  // computedDepth has the processing size, not the output size: not handed out as width x height.
  EXPECT_EQ(wrapped.depthPlane, nullptr);
  EXPECT_EQ(wrapped.stamp0, 5);
  // The user list is the same shared object, not a copy.
  EXPECT_EQ(wrapped.users, lf.legacyUsers);

  vmo::Frame3D f3(DepthSizes());
  // A frame of another class gives an empty wrapper with zero width, null planes and a stamp of
  // -1, and no exception.
  ComputedFrame none(&f3);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.alpha, nullptr);
  EXPECT_EQ(none.stamp0, -1);
  EXPECT_FALSE(none.ownsPlanes);
  ComputedFrame nullFrame(static_cast<vmo::Frame*>(nullptr));
  EXPECT_EQ(nullFrame.color, nullptr);
}

TEST(ComputedFrame, CopyFromLeavesTheAuxPlane) {
  ComputedFrame a(4, 3), b(4, 3);
  std::fill(a.alpha, a.alpha + 12, 9);
  // 4 x 3 pixels with three colour bytes each make 36, against 12 elements in the other planes.
  std::fill(a.color, a.color + 36, 8);
  std::fill(a.depthPlane, a.depthPlane + 12, 700);
  std::fill(a.auxPlane, a.auxPlane + 12, 1);
  std::fill(b.auxPlane, b.auxPlane + 12, 2);
  a.stamp1 = 77;
  a.users = std::make_shared<std::vector<::userInfo>>(2);
  b.CopyFrom(a);
  EXPECT_EQ(b.alpha[11], 9);
  EXPECT_EQ(b.color[35], 8);
  EXPECT_EQ(b.depthPlane[0], 700);
  EXPECT_EQ(b.auxPlane[0], 2);
  EXPECT_EQ(b.stamp1, 77);
  // Unlike the planes, the user list is shared, so a later change to it is seen by both frames.
  EXPECT_EQ(b.users, a.users);

  ComputedFrame small(2, 2);
  // CopyFrom does not resize its target: 2x2 cannot take 4x3, and the mismatch throws.
  EXPECT_THROW(small.CopyFrom(a), std::invalid_argument);
  EXPECT_THROW(ComputedFrame(-1, 4), std::invalid_argument);
}
