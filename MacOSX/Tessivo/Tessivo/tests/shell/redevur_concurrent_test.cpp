// Pictures handed over from a camera thread while the interface paints: the person preview and
// the settings panel's preview frames.
#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "UI/Preview/TQCameraPreview.h"
#include "UI/Preview/VLRedevurView.h"
#include "zorvid/video_format.h"

namespace redevur_concurrent_test {

TEST(RedevurViewConcurrent, FeedingFromAThreadWhilePainting) {
  VLRedevurView view;
  view.resize(96, 54);
  view.setNoUser(false);
  view.setActiveEffect(VLRedevurView::sepia);
  ASSERT_TRUE(view.reinitBuffers(96, 54));
  std::atomic<bool> done{false};
  std::thread camera([&] {
    std::vector<uint8_t> bytes(96 * 54 * 4);
    for (int i = 0; i < 300; ++i) {
      std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(i));
      tq::ImageRecord record{bytes.data(), 96, 54, 4, 0};
      EXPECT_TRUE(view.setRenderWithBuffer(record));
    }
    done = true;
  });
  for (int round = 0; !done; ++round) {
    view.setMirror(round % 2 == 0);
    view.grab();
    (void)view.isClickOnRedevurAt({10, 10});
    (void)view.inputMask();
    QCoreApplication::processEvents();
  }
  camera.join();
  view.waitForPreparedPictures();
  EXPECT_GT(view.preparedPictures(), 0u);
  // The last picture handed over is the one shown (sepia of 255 grey caps at 255).
  const QImage last = view.currentImage();
  ASSERT_FALSE(last.isNull());
  EXPECT_EQ(qAlpha(last.pixel(5, 5)), 43);  // 299 % 256
}

TEST(PreviewFramesConcurrent, FramesArriveWhilePainting) {
  TQCameraPreviewView view;
  view.resize(160, 90);
  std::atomic<bool> done{false};
  std::thread listener([&] {
    std::vector<uint8_t> bytes(320 * 180 * 3);
    for (int i = 0; i < 300; ++i) {
      std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(i));
      // A size change now and then: the buffers follow it.
      const int w = i % 100 < 50 ? 320 : 160, h = i % 100 < 50 ? 180 : 90;
      EXPECT_TRUE(view.frames()->put(Zorvid::VideoFormat(Zorvid::PixelFormatBGR24, w, h), bytes.data(),
                                     size_t(w) * h * 3));
    }
    done = true;
  });
  while (!done) {
    view.grab();
    QCoreApplication::processEvents();
  }
  listener.join();
  const QImage last = view.grab().toImage();
  EXPECT_EQ(QColor(last.pixel(80, 45)), QColor(43, 43, 43));
}

}  // namespace redevur_concurrent_test
