// Alpha computation: every input layout, size refusals, the alpha dump and the frame rate.
#include <gtest/gtest.h>

#include "seg/seg_handle.h"
#include "seg_test_support.h"
#include "utils/hdf5_if.h"

using segtest::Buf;
using segtest::LogCapture;

namespace {

// Runs the segmenter through its C interface on one portrait and checks both the alpha and what
// the handle keeps afterwards. InLayout re-encodes the same BGR picture, so the results of
// different layouts can be compared pixel by pixel with MeanAbsDiff. Output buffers start with a
// known fill byte, which shows whether a refused call wrote into them. Each test owns its handle
// through Handle; the dump test resets it early because the file must be closed before it is
// opened for reading.
struct HandleDeleter {
  void operator()(VmoSeg* h) const { vmo_seg_destroy(h); }
};
using Handle = std::unique_ptr<VmoSeg, HandleDeleter>;

// Returns an empty Handle when the set-up is refused, so a test asserts it is not null before use;
// unique_ptr skips the deleter for null.
Handle Create(int w, int h) {
  VmoSegSetupInfo info{w, h};
  return Handle(vmo_seg_create(&info));
}

// The picture in `layout`, planes one after another as the interface lays them out.
Buf InLayout(const cv::Mat& bgr, int layout) {
  const int w = bgr.cols, h = bgr.rows;
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);  // h x 1.5 rows: Y, then U and V planes
  // Plane starts inside i420, which must outlive them. For 320x240 the Y plane takes 76800 bytes,
  // U starts at 76800 and V at 96000, with 19200 bytes each.
  const uint8_t* y = i420.data;
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + size_t(w) * h / 4;
  switch (layout) {
    case COLOR_SPACE_RGB: {
      cv::Mat rgb;
      cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
      return Buf(rgb);
    }
    case COLOR_SPACE_I420: {
      Buf b(i420);
      b.rec.height = h;  // the record gives the picture's rows, not the buffer's
      return b;
    }
    case COLOR_SPACE_NV12:
    case COLOR_SPACE_NV21: {
      // The loop reads u and v from i420 while writing b.bytes, so the two must be separate
      // storage: at k = 0 it already writes uv[1], the place of u[1] in the planar layout.
      Buf b(i420);
      uint8_t* uv = b.bytes.data() + size_t(w) * h;
      const bool vFirst = layout == COLOR_SPACE_NV21;
      for (size_t k = 0; k < size_t(w) * h / 4; ++k) {
        uv[2 * k] = vFirst ? v[k] : u[k];
        uv[2 * k + 1] = vFirst ? u[k] : v[k];
      }
      b.rec.height = h;
      return b;
    }
    case COLOR_SPACE_YUY2: {
      Buf b(w, h, 2);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; c += 2) {
          uint8_t* p = b.bytes.data() + (size_t(r) * w + c) * 2;
          // Picture rows 2n and 2n + 1 share a chroma row. With w = 320, r = 3, c = 6 this gives k
          // = 1 * 160 + 3 = 163.
          const size_t k = size_t(r / 2) * (w / 2) + c / 2;
          p[0] = y[size_t(r) * w + c];
          p[1] = u[k];
          p[2] = y[size_t(r) * w + c + 1];
          p[3] = v[k];
        }
      return b;
    }
    // BGR, and a value that matches no case above, passes the picture on unchanged.
    default: return Buf(bgr);
  }
}

// The L1 sum is divided by pixels, not by channel values, so it is a true mean only for
// one-channel pictures: a sum of 153600 over 76800 pixels gives 2.
double MeanAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_L1) / double(a.total()); }

}  // namespace

TEST(SegAlpha, EveryLayoutGivesAnAlphaCloseToTheBgrOne) {
  const cv::Mat portrait = segtest::Portrait(320, 240);
  ASSERT_FALSE(portrait.empty());
  Handle h = Create(320, 240);
  ASSERT_NE(h, nullptr);
  Buf bgr(portrait), reference(320, 240, 1);
  ASSERT_EQ(vmo_seg_get_alpha(h.get(), &bgr.rec, COLOR_SPACE_BGR, &reference.rec), 0);
  const cv::Mat ref = reference.mat();
  // Over a tenth of the picture must be clearly person and as much clearly background; otherwise a
  // uniform alpha could satisfy the comparisons below.
  ASSERT_GT(cv::countNonZero(ref > 128), 320 * 240 / 10);
  ASSERT_GT(cv::countNonZero(ref < 128), 320 * 240 / 10);

  struct Case {
    int layout;
    // A bound of 0 demands an identical alpha. That holds for RGB because swapping channels loses
    // nothing.
    double maxMeanDiff;  // YUV rounds the colours, so its alpha may move a little at the edges
  } cases[] = {{COLOR_SPACE_RGB, 0},  {COLOR_SPACE_NV21, 4}, {COLOR_SPACE_NV12, 4}, {COLOR_SPACE_I420, 4},
               {COLOR_SPACE_YUY2, 4}, {6, 0},                {-1, 0}};
  for (const Case& c : cases) {
    // The values 6 and -1 come with plain BGR bytes and a bound of 0, so the test requires such
    // layouts to be read as BGR.
    Buf in = c.layout == 6 || c.layout == -1 ? Buf(portrait) : InLayout(portrait, c.layout);
    in.rec.channels = 99;  // not consulted
    Buf alpha(320, 240, 1, 3);
    alpha.rec.channels = 0;
    ASSERT_EQ(vmo_seg_get_alpha(h.get(), &in.rec, static_cast<ColorSpaceType>(c.layout), &alpha.rec), 0) << c.layout;
    // Shape and type are given explicitly, since rec.channels was set to 0 and no longer describes
    // the one-channel buffer.
    const cv::Mat got = alpha.mat(240, 320, CV_8UC1);
    EXPECT_LE(MeanAbsDiff(got, ref), c.maxMeanDiff) << "layout " << c.layout;
    // Comparisons yield 0 or 255, so dividing the L1 norm by 255 counts the pixels that changed
    // sides of 128. At most 1536 of 76800 may do so.
    EXPECT_LE(cv::norm(got > 128, ref > 128, cv::NORM_L1) / 255, 320 * 240 / 50) << "layout " << c.layout;
  }
}

TEST(SegAlpha, BgrPictureReachesTheEngineWithoutTouchingHandleImages) {
  Handle h = Create(320, 240);
  ASSERT_NE(h, nullptr);
  // Zeroed first so that any pixel written by the call would show. The reshape below is needed
  // because countNonZero takes one channel only.
  h->converted.setTo(cv::Scalar::all(0));
  Buf bgr(segtest::Portrait(320, 240)), alpha(320, 240, 1);
  ASSERT_EQ(vmo_seg_get_alpha(h.get(), &bgr.rec, COLOR_SPACE_BGR, &alpha.rec), 0);
  EXPECT_EQ(cv::countNonZero(h->converted.reshape(1)), 0);  // no copy of the picture was made
  EXPECT_EQ(h->input.data, h->converted.data);               // and no view of it was kept
}

TEST(SegAlpha, RefusedBuffersLeaveCallerMemoryAlone) {
  Handle h = Create(320, 240);
  ASSERT_NE(h, nullptr);
  Buf pic(segtest::Portrait(320, 240));
  struct Case {
    const char* what;
    VmoSegBuf in, alpha;
    int layout;
  };
  // The fill value 9 is the marker: after each refusal every alpha byte must still be 9. The first
  // case claims 640x480 over this 320x240 storage, so the size has to be checked before anything
  // is written.
  Buf alpha(320, 240, 1, 9);
  const VmoSegBuf good = pic.rec, goodAlpha = alpha.rec;
  const Case cases[] = {
      {"alpha larger than the set-up", good, {640, 480, 1, alpha.bytes.data()}, 0},
      {"alpha narrower", good, {160, 240, 1, alpha.bytes.data()}, 0},
      {"input of another size", {160, 120, 3, pic.bytes.data()}, goodAlpha, 0},
      {"input with null data", {320, 240, 3, nullptr}, goodAlpha, 0},
      {"alpha with null data", good, {320, 240, 1, nullptr}, 0},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The cases are const while the call takes a writable alpha record, hence the cast.
    EXPECT_EQ(vmo_seg_get_alpha(h.get(), &c.in, static_cast<ColorSpaceType>(c.layout),
                                const_cast<VmoSegBuf*>(&c.alpha)),
              -1)
        << c.what;
    EXPECT_EQ(cv::countNonZero(alpha.mat() != 9), 0) << c.what;
    EXPECT_GT(log.size(), 0u) << c.what;
  }
  EXPECT_EQ(vmo_seg_get_alpha(h.get(), nullptr, COLOR_SPACE_BGR, &alpha.rec), -1);
  EXPECT_EQ(vmo_seg_get_alpha(h.get(), &pic.rec, COLOR_SPACE_BGR, nullptr), -1);

  // 4:2:0 layouts need an even height, YUY2 an even width.
  Handle odd = Create(322, 241);
  ASSERT_NE(odd, nullptr);
  // 241 luma rows plus 120 rows for the two chroma planes, as 241 / 2 rounds down. The record's
  // height is then set to the picture's 241 rows, so only the odd height is left to refuse.
  Buf oddIn(322, 241 + 120, 1), oddAlpha(322, 241, 1, 9);
  oddIn.rec.height = 241;
  for (int layout : {COLOR_SPACE_NV21, COLOR_SPACE_NV12, COLOR_SPACE_I420}) {
    LogCapture log;
    EXPECT_EQ(vmo_seg_get_alpha(odd.get(), &oddIn.rec, static_cast<ColorSpaceType>(layout), &oddAlpha.rec), -1);
    EXPECT_TRUE(log.has(4, "ERROR: vmo_seg_get_alpha: layout " + std::to_string(layout) + " needs an even height"));
  }
  Handle oddW = Create(321, 240);
  ASSERT_NE(oddW, nullptr);
  Buf yuy2(321, 240, 2), oddWAlpha(321, 240, 1, 9);
  EXPECT_EQ(vmo_seg_get_alpha(oddW.get(), &yuy2.rec, COLOR_SPACE_YUY2, &oddWAlpha.rec), -1);
  EXPECT_EQ(cv::countNonZero(oddAlpha.mat() != 9) + cv::countNonZero(oddWAlpha.mat() != 9), 0);
}

TEST(SegAlpha, DumpWritesOneFramePerCall) {
  segtest::ScratchDir dir;
  const std::string path = dir.str("alpha.h5");
  Handle h = Create(320, 240);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(vmo_seg_init_dumper(h.get(), path, 0), 0);
  Buf pic(segtest::Portrait(320, 240)), alpha(320, 240, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(vmo_seg_get_alpha(h.get(), &pic.rec, COLOR_SPACE_BGR, &alpha.rec), 0);
  h.reset();  // closes the file

  vmo::Hdf5If file;
  ASSERT_EQ(file.Open(path, vmo::Hdf5If::MODE_READ, 0), 0);
  // Frames are numbered from 0 in call order, so three calls give frames 0 to 2, and frame 3 must
  // not exist.
  for (unsigned n = 0; n < 3; ++n) {
    ASSERT_TRUE(file.FrameExists(n)) << n;
    std::unique_ptr<vmo::Hdf5Group> frame = file.Frame(n);
    ASSERT_TRUE(frame && frame->GroupExists("COMPUTED"));
    std::unique_ptr<vmo::Hdf5Group> computed = frame->Group("COMPUTED");
    ASSERT_TRUE(computed && computed->DataExists("ALPHA", vmo::HetMem::FMT_8UC1));
    vmo::HetMem stored = computed->ReadImage("ALPHA", vmo::HetMem::FMT_8UC1);
    ASSERT_EQ(stored.width(), 320u);
    ASSERT_EQ(stored.height(), 240u);
    EXPECT_EQ(cv::norm(stored.Mat(), alpha.mat(), cv::NORM_INF), 0) << n;  // one picture, one alpha
  }
  EXPECT_FALSE(file.FrameExists(3));
}

TEST(SegAlpha, DumpInAMissingFolderIsRefused) {
  segtest::ScratchDir dir;
  const std::string path = dir.str("missing/alpha.h5");
  Handle h = Create(320, 240);
  ASSERT_NE(h, nullptr);
  LogCapture log;
  EXPECT_EQ(vmo_seg_init_dumper(h.get(), path, 0), -1);
  EXPECT_TRUE(log.has(4, "ERROR: Can't open dump file: " + path));
  EXPECT_FALSE(h->dump_enabled);
  Buf pic(segtest::Portrait(320, 240)), alpha(320, 240, 1);
  // A failed dump leaves the handle usable: the alpha is still computed, the frame counter stays
  // at 0 and the missing folder is not created.
  EXPECT_EQ(vmo_seg_get_alpha(h.get(), &pic.rec, COLOR_SPACE_BGR, &alpha.rec), 0);
  EXPECT_EQ(h->dump_frame, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

TEST(SegAlpha, FramesPerSecondFollowTheAverageTime) {
  Handle h = Create(320, 240);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(vmo_seg_get_fps(h.get()), 0.0f);  // nothing run yet
  Buf pic(segtest::Portrait(320, 240)), alpha(320, 240, 1);
  ASSERT_EQ(vmo_seg_get_alpha(h.get(), &pic.rec, COLOR_SPACE_BGR, &alpha.rec), 0);
  const float avg = h->engine->GetAvgExecutionTime();
  ASSERT_GT(avg, 0.0f);
  EXPECT_EQ(h->avg_exec_time, avg);
  EXPECT_FLOAT_EQ(vmo_seg_get_fps(h.get()), 1000.0f / avg);
  // Overwriting the stored average shows that the rate is derived from this field, in
  // milliseconds: 1000 / 40 = 25.
  h->avg_exec_time = 40.0f;
  EXPECT_FLOAT_EQ(vmo_seg_get_fps(h.get()), 25.0f);
}
