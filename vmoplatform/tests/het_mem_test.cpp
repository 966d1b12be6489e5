// HetMem: the format table, sharing against copying, views and the allocation records.
#include "utils/het_mem.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vmolog.h"

using vmo::HetMem;

namespace {
// Counts the "aligned malloc"/"aligned free" records while alive.
struct AllocRecords {
  int mallocs = 0, frees = 0, failures = 0;
  // The destructor needs this handle to remove the sink. The sink's lambda holds `this`, so it
  // must not stay registered after the object is gone.
  int id;
  AllocRecords() {
    // Trace is set before the sink is added, so the component's detailed records are enabled from
    // the first allocation on. The destructor sets info, whatever the level was before.
    vmo::logapi::SetSeverityComponent("HetMemImplCPU", vmo::logapi::trace);
    id = vmo::logapi::AddRecordSink([this](std::string_view ch, int, std::string_view text) {
      if (ch != "HetMemImplCPU") return;
      if (text.starts_with("aligned malloc: ")) ++mallocs;
      if (text.starts_with("aligned free: ")) ++frees;
    });
  }
  ~AllocRecords() {
    vmo::logapi::RemoveRecordSink(id);
    vmo::logapi::SetSeverityComponent("HetMemImplCPU", vmo::logapi::info);
  }
};
}  // namespace

TEST(HetMem, FormatTable) {
  struct Row {
    int cvType, channels, bytes, storagePerPixel;
  };
  // The row index is the format number. The storage size has its own column because it is not
  // always channels times bytes: row 5 is a CV_8UC4 matrix that reports one channel but stores 4
  // bytes per pixel.
  const Row expected[15] = {{CV_8UC1, 1, 1, 1},  {CV_8SC1, 1, 1, 1},  {CV_8SC4, 4, 1, 4},  {CV_8UC3, 3, 1, 3},
                            {CV_8UC4, 4, 1, 4},  {CV_8UC4, 1, 1, 4},  {CV_16SC1, 1, 2, 2}, {CV_16SC2, 2, 2, 4},
                            {CV_16UC1, 1, 2, 2}, {CV_16UC3, 3, 2, 6}, {CV_16UC4, 4, 2, 8}, {CV_32FC1, 1, 4, 4},
                            {CV_32FC2, 2, 4, 8}, {CV_32FC3, 3, 4, 12}, {CV_32SC1, 1, 4, 4}};
  for (int f = 0; f < 15; ++f) {
    SCOPED_TRACE(f);
    const HetMem::FormatRow* row = HetMem::FormatDesc(f);
    // A fatal check, because the next lines dereference the row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->cvType, expected[f].cvType);
    EXPECT_EQ(row->channels, expected[f].channels);
    EXPECT_EQ(row->bytesPerChannel, expected[f].bytes);
    HetMem m(7, 5, f);
    EXPECT_EQ(m.type(), f);
    EXPECT_EQ(m.channels(), expected[f].channels);
    EXPECT_EQ(m.Mat().type(), expected[f].cvType);
    // With an odd width of 7, padding at the row end would show. Format 3 must give exactly 7 * 3
    // = 21 bytes.
    EXPECT_EQ(m.Mat().step[0], size_t(7 * expected[f].storagePerPixel));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.ptr()) % 4096, 0u);
    EXPECT_TRUE(m.isContinuous());
  }
  // 15 and -1 lie just outside the two ends of the table.
  EXPECT_EQ(HetMem::FormatDesc(15), nullptr);
  EXPECT_EQ(HetMem::FormatDesc(-1), nullptr);
  // CV_8UC4 stands in rows 4 and 5, and the lookup answers with the first. CV_64FC1 stands in none
  // and gives 17, which is no row index either.
  EXPECT_EQ(HetMem::Cv2InternalFormat(CV_8UC4), 4);
  EXPECT_EQ(HetMem::Cv2InternalFormat(CV_16SC1), 6);
  EXPECT_EQ(HetMem::Cv2InternalFormat(CV_64FC1), 17);
}

TEST(HetMem, RefusesBadFormatAndAbsurdSize) {
  EXPECT_THROW(HetMem(4, 4, 15), std::invalid_argument);
  // 100000 * 100000 pixels of 12 bytes would be 120 GB, refused with a different exception type
  // than a bad format.
  EXPECT_THROW(HetMem(100000, 100000, HetMem::FMT_32FC3), std::length_error);
  HetMem empty;
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.height(), 0);
  EXPECT_EQ(empty.ptr(), nullptr);
  EXPECT_EQ(empty.type(), -1);
  EXPECT_EQ(empty.channels(), 0);
  EXPECT_TRUE(empty.clone().empty());
}

TEST(HetMem, CopiesShareAndStorageIsFreedOnce) {
  AllocRecords rec;
  {
    HetMem a(640, 480, HetMem::FMT_8UC3);
    // 640 pixels of 3 bytes, with no padding.
    EXPECT_EQ(a.stride(), 1920);
    {
      HetMem b(a);
      // A write through the copy must show in the original, which proves shared pixels rather than
      // equal ones.
      b.Mat().at<cv::Vec3b>(10, 10) = cv::Vec3b(1, 2, 3);
      EXPECT_EQ(a.Mat().at<cv::Vec3b>(10, 10), cv::Vec3b(1, 2, 3));
      HetMem c;
      c = a;
      EXPECT_EQ(c.ptr(), a.ptr());
    }
    // Both copies are gone here, but `a` still holds the storage, so nothing may be freed yet.
    EXPECT_EQ(rec.frees, 0);
  }
  // Three handles existed, one made by copying and one by assignment, yet there was one allocation
  // and one release.
  EXPECT_EQ(rec.mallocs, 1);
  EXPECT_EQ(rec.frees, 1);
}

TEST(HetMem, SubViewAndClone) {
  HetMem parent(640, 480, HetMem::FMT_8UC3);
  parent.Mat().setTo(cv::Scalar(9, 9, 9));
  HetMem view = parent(320, 240);
  EXPECT_EQ(view.width(), 320);
  EXPECT_EQ(view.height(), 240);
  // The view keeps the parent's row step of 1920 although its own rows need only 320 * 3 = 960
  // bytes. Code that walks a view must step by stride(), not by width.
  EXPECT_EQ(view.stride(), 1920);
  EXPECT_FALSE(view.isContinuous());
  EXPECT_EQ(view.type(), 3);
  EXPECT_EQ(view.ptr(), parent.ptr());
  EXPECT_EQ(view.ptr(1), parent.ptr() + 1920);
  // One column more than the parent has.
  EXPECT_THROW(parent(641, 10), cv::Exception);

  HetMem copy = view.clone();
  // A clone packs its rows, so the stride shrinks from 1920 to 960.
  EXPECT_EQ(copy.stride(), 960);
  EXPECT_TRUE(copy.isContinuous());
  EXPECT_NE(copy.ptr(), parent.ptr());
  copy.Mat().setTo(cv::Scalar(1, 1, 1));
  EXPECT_EQ(parent.Mat().at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
}

TEST(HetMem, MoveAssignExchanges) {
  HetMem a(4, 2, HetMem::FMT_8UC1), b(8, 6, HetMem::FMT_16UC1);
  a.Mat().setTo(5);
  b.Mat().setTo(7);
  a = std::move(b);
  EXPECT_EQ(a.width(), 8);
  EXPECT_EQ(a.type(), HetMem::FMT_16UC1);
  EXPECT_EQ(a.Mat().at<uint16_t>(0, 0), 7);
  // Reading `b` after the move is intended: move assignment swaps the two handles, so `b` now
  // holds the 4 x 2 image that was in `a`.
  EXPECT_EQ(b.width(), 4);
  EXPECT_EQ(b.Mat().at<uint8_t>(0, 0), 5);
}

TEST(HetMem, OneByteFormatStorageAndDevicePaths) {
  HetMem m(4, 4, HetMem::FMT_8UC4_ONE_BYTE);
  EXPECT_EQ(m.channels(), 1);
  EXPECT_EQ(m.Mat().type(), CV_8UC4);
  // 4 pixels of 4 bytes: the step follows the stored element, not the channel count of 1.
  EXPECT_EQ(m.Mat().step[0], 16u);
  EXPECT_EQ(m.AllocateGpuMem(), 1);
  EXPECT_EQ(m.UpdateMem(HetMem::UPDATE_DEVICE), 1);
}

TEST(HetMem, CopyToSharedDestinationShowsThroughAndMismatchReallocates) {
  HetMem src(8, 8, HetMem::FMT_8UC1), dst(8, 8, HetMem::FMT_8UC1);
  src.Mat().setTo(42);
  HetMem alias(dst);
  src.copyTo(dst);
  // Size and format match, so copyTo writes into the existing storage and every handle that shares
  // it sees the new pixels.
  EXPECT_EQ(alias.Mat().at<uint8_t>(3, 3), 42);

  HetMem small(2, 2, HetMem::FMT_8UC1);
  uint8_t* before = small.ptr();
  // 2 x 2 cannot hold 8 x 8, so the destination gets new storage and its old pointer is no longer
  // its own.
  src.copyTo(small);
  EXPECT_EQ(small.width(), 8);
  EXPECT_NE(small.ptr(), before);
  EXPECT_EQ(small.type(), HetMem::FMT_8UC1);
}

// Another owner's pixels used in place: the handle and its copies keep the owner alive, the old
// storage stays with its other handles, and a bad format is refused with the handle unchanged.
TEST(HetMem, SharedStorageIsHeldWhileAnyHandleViewsIt) {
  // Declared before the handles, so it is destroyed after them and its sink sees their
  // allocations.
  AllocRecords rec;
  HetMem own(4, 2, HetMem::FMT_8UC3);
  HetMem keep = own;
  std::shared_ptr<uint8_t[]> pixels(new uint8_t[4 * 2 * 3]);
  for (int i = 0; i < 24; ++i) pixels[i] = uint8_t(i);
  // Watches the lifetime of the pixels without prolonging it.
  std::weak_ptr<uint8_t[]> watch = pixels;

  HetMem plane = own;
  plane.ShareStorage(pixels, pixels.get(), 4, 2, HetMem::FMT_8UC3);
  EXPECT_EQ(plane.ptr(), pixels.get());
  EXPECT_EQ(plane.width(), 4);
  EXPECT_EQ(plane.height(), 2);
  EXPECT_EQ(plane.type(), int(HetMem::FMT_8UC3));
  // The bytes count up from 0, so the pixel at row 1, column 3 starts at (1 * 4 + 3) * 3 = 21.
  EXPECT_EQ(plane.Mat().at<cv::Vec3b>(1, 3), cv::Vec3b(21, 22, 23));
  EXPECT_EQ(keep.ptr(), own.ptr());  // the other handles keep the old storage

  HetMem copy = plane;
  const HetMem cloned = plane.clone();
  EXPECT_NE(cloned.ptr(), plane.ptr());
  EXPECT_EQ(cv::norm(cloned.Mat(), plane.Mat(), cv::NORM_INF), 0);
  // Drops the test's own reference. From here on only `plane` and `copy` keep the pixels alive.
  pixels.reset();
  plane = own;
  EXPECT_FALSE(watch.expired());  // `copy` still views them
  EXPECT_EQ(copy.Mat().at<cv::Vec3b>(0, 1), cv::Vec3b(3, 4, 5));
  copy = own;
  // The last view is gone. The clone has its own storage and does not hold the pixels.
  EXPECT_TRUE(watch.expired());

  std::shared_ptr<uint8_t[]> other(new uint8_t[8]);
  EXPECT_THROW(plane.ShareStorage(other, other.get(), 2, 2, HetMem::FMT_COUNT), std::invalid_argument);
  // A missing owner is refused even though the pixel pointer itself is valid.
  EXPECT_THROW(plane.ShareStorage(nullptr, other.get(), 2, 2, HetMem::FMT_8UC1), std::invalid_argument);
  EXPECT_EQ(plane.ptr(), own.ptr());
  EXPECT_EQ(rec.mallocs, 2);  // `own` and the clone; sharing allocates no storage
}
