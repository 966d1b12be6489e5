// The person preview: its colour effects, the hit test, mirroring, the input mask, refused input,
// a caller's buffer that stays the caller's, frames of the extraction library and the outline.
#include <QtCore/QCoreApplication>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QTemporaryDir>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "UI/Preview/VLRedevurView.h"
#include "colour_recording.h"
#include "event_pump.h"
#include "ui_harness.h"
#include "vmo_api.h"

namespace redevur_view_test {

using Pixel = std::array<uint8_t, 4>;  // blue, green, red, alpha

Pixel afterEffect(Pixel p, uint64_t effect, bool showBackground) {
  VLRedevurView::applyEffect(p.data(), 1, 1, 4, effect, showBackground);
  return p;
}

TEST(RedevurEffects, OnePixelThroughEachEffect) {
  struct Case {
    const char* what;
    Pixel in;
    uint64_t effect;
    bool showBackground;
    Pixel out;
  };
  const Case cases[] = {
      {"grey", {10, 20, 30, 100}, VLRedevurView::grey, false, {21, 21, 21, 100}},
      {"grey with background", {10, 20, 30, 100}, VLRedevurView::grey, true, {21, 21, 21, 255}},
      {"sepia", {10, 20, 30, 100}, VLRedevurView::sepia, false, {20, 25, 29, 100}},
      {"sepia capped", {200, 200, 200, 0}, VLRedevurView::sepia, false, {187, 240, 255, 0}},
      {"sepia with background", {200, 200, 200, 0}, VLRedevurView::sepia, true, {187, 240, 255, 255}},
      {"background alone", {10, 20, 30, 0}, VLRedevurView::none, true, {10, 20, 30, 255}},
      {"nothing", {10, 20, 30, 7}, VLRedevurView::none, false, {10, 20, 30, 7}},
      {"fade keeps pixels", {10, 20, 30, 7}, VLRedevurView::fade, true, {10, 20, 30, 7}},
      {"unknown effect", {10, 20, 30, 7}, 9, true, {10, 20, 30, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(afterEffect(c.in, c.effect, c.showBackground), c.out) << c.what;
}

TEST(RedevurEffects, MatchTheWeightedSumsOverAGrid) {
  // Every fifth value of each channel, one row per blue value.
  std::vector<uint8_t> values;
  for (int v = 0; v < 256; v += 5) values.push_back(static_cast<uint8_t>(v));
  values.push_back(255);
  const int n = static_cast<int>(values.size());
  for (uint64_t effect : {uint64_t(VLRedevurView::grey), uint64_t(VLRedevurView::sepia)}) {
    std::vector<uint8_t> row(size_t(n) * n * 4);
    for (uint8_t b : values) {
      uint8_t* p = row.data();
      for (uint8_t g : values)
        for (uint8_t r : values) {
          p[0] = b, p[1] = g, p[2] = r, p[3] = 9;
          p += 4;
        }
      VLRedevurView::applyEffect(row.data(), n * n, 1, qsizetype(row.size()), effect, false);
      const uint8_t* q = row.data();
      for (uint8_t g : values) {
        for (uint8_t r : values) {
          Pixel expected;
          if (effect == VLRedevurView::grey) {
            const auto grey = static_cast<uint8_t>(0.114f * b + 0.587f * g + 0.299f * r);
            expected = {grey, grey, grey, 9};
          } else {
            const auto cap = [](double v) { return static_cast<uint8_t>(std::min(v, 255.0)); };
            expected = {cap(0.131 * b + 0.534 * g + 0.272 * r), cap(0.168 * b + 0.686 * g + 0.349 * r),
                        cap(0.189 * b + 0.769 * g + 0.393 * r), 9};
          }
          ASSERT_EQ((Pixel{q[0], q[1], q[2], q[3]}), expected) << effect << ": " << int(b) << "," << int(g) << "," << int(r);
          q += 4;
        }
      }
    }
  }
}

// A w x h picture: transparent, with the person (opaque, the given colour) in `person`.
std::vector<uint8_t> redevurPicture(int w, int h, const QRect& person, Pixel colour = {40, 80, 160, 255}) {
  std::vector<uint8_t> bytes(size_t(w) * h * 4, 0);
  for (int y = person.top(); y <= person.bottom(); ++y)
    for (int x = person.left(); x <= person.right(); ++x) std::copy(colour.begin(), colour.end(), &bytes[(y * w + x) * 4]);
  return bytes;
}

tq::ImageRecord redevurRecord(std::vector<uint8_t>& bytes, int w, int h, int channels = 4) {
  tq::ImageRecord r;
  r.data = bytes.data();
  r.width = w;
  r.height = h;
  r.channels = channels;
  return r;
}

class RedevurViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(64, 32);
    view_.setNoUser(false);
    ASSERT_TRUE(view_.reinitBuffers(64, 32));
  }
  void feed(std::vector<uint8_t>& bytes, int w = 64, int h = 32) {
    ASSERT_TRUE(view_.setRenderWithBuffer(redevurRecord(bytes, w, h)));
    view_.waitForPreparedPictures();
  }
  VLRedevurView view_;
};

TEST_F(RedevurViewTest, ShowBackgroundMakesEveryPixelOpaque) {
  auto bytes = redevurPicture(64, 32, QRect(10, 4, 8, 8));
  view_.setShowBackground(true);
  feed(bytes);
  const QImage shown = view_.currentImage();
  ASSERT_EQ(shown.size(), QSize(64, 32));
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) ASSERT_EQ(qAlpha(shown.pixel(x, y)), 255) << x << "," << y;
}

TEST_F(RedevurViewTest, NoUserPreparesNothing) {
  auto bytes = redevurPicture(64, 32, QRect(0, 0, 64, 32));
  view_.setNoUser(true);
  feed(bytes);
  EXPECT_TRUE(view_.currentImage().isNull());
  EXPECT_EQ(view_.preparedPictures(), 0u);
  // Cleared: the next picture shows.
  view_.setNoUser(false);
  feed(bytes);
  EXPECT_FALSE(view_.currentImage().isNull());
}

TEST_F(RedevurViewTest, FadeCapsItsValue) {
  auto bytes = redevurPicture(64, 32, QRect(0, 0, 4, 4));
  view_.setFadeAlpha(0.8);
  feed(bytes);
  EXPECT_EQ(view_.fadeAlpha(), 0.8);
  view_.setActiveEffect(VLRedevurView::fade);
  feed(bytes);
  EXPECT_EQ(view_.fadeAlpha(), 0.5);
}

TEST_F(RedevurViewTest, HitTestFindsThePerson) {
  // The view is half the picture's size: a view point covers two picture pixels. The person
  // fills the picture's columns 16-31 and rows 0-15 (the top half, y up from the bottom).
  view_.resize(32, 16);
  auto bytes = redevurPicture(64, 32, QRect(16, 0, 16, 16));
  feed(bytes);
  struct Case {
    QPointF point;
    bool mirrored;
    bool hit;
  };
  const Case cases[] = {
      {{12, 12}, false, true},   // column 24, row 8
      {{12, 0}, false, false},   // the bottom edge: row 32 lies outside
      {{12, 4}, false, false},   // row 24: below the person
      {{2, 12}, false, false},   // column 4
      {{-1, 12}, false, false},  // left of the view
      {{40, 12}, false, false},  // right of the view
      {{12, 40}, false, false},  // above the view
      {{20, 12}, true, true},    // mirrored: shows column 24 at x 20
      {{12, 12}, true, false},   // mirrored: column 40 at x 12
  };
  for (const auto& c : cases) {
    view_.setMirror(c.mirrored);
    EXPECT_EQ(view_.isClickOnRedevurAt(c.point), c.hit) << c.point.x() << "," << c.point.y() << " " << c.mirrored;
  }
  VLRedevurView empty;
  EXPECT_FALSE(empty.isClickOnRedevurAt({1, 1}));
}

TEST_F(RedevurViewTest, MirrorOnThenOffRestoresThePicture) {
  auto bytes = redevurPicture(64, 32, QRect(4, 4, 12, 20));
  feed(bytes);
  const QImage plain = ui_test::grabToPng(view_, "plain");
  view_.setMirror(true);
  const QImage mirrored = ui_test::grabToPng(view_, "mirrored");
  EXPECT_EQ(mirrored, plain.mirrored(true, false));
  EXPECT_NE(mirrored, plain);
  view_.setMirror(false);
  EXPECT_EQ(ui_test::grabToPng(view_, "restored"), plain);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(plain, 8, 8), QColor(160, 80, 40)));
  EXPECT_EQ(qAlpha(plain.pixel(40, 8)), 0);
}

TEST_F(RedevurViewTest, InputMaskCoversTheOpaqueCells) {
  struct Case {
    const char* what;
    QSize view;
    QRect person;  // in picture pixels
    bool mirrored;
    QRegion mask;
  };
  const Case cases[] = {
      {"same size", {64, 32}, {16, 8, 24, 16}, false, QRegion(16, 8, 24, 16)},
      {"half size", {32, 16}, {16, 8, 24, 16}, false, QRegion(8, 4, 12, 8)},
      {"one pixel marks its cell", {64, 32}, {17, 9, 1, 1}, false, QRegion(16, 8, 8, 8)},
      {"mirrored", {64, 32}, {0, 0, 8, 32}, true, QRegion(56, 0, 8, 32)},
      {"nobody", {64, 32}, {}, false, QRegion()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view_.resize(c.view);
    view_.setMirror(c.mirrored);
    auto bytes = redevurPicture(64, 32, c.person);
    feed(bytes);
    EXPECT_EQ(view_.inputMask(), c.mask);
  }
}

TEST_F(RedevurViewTest, BadInputIsRefusedAndTheOldPictureKept) {
  auto bytes = redevurPicture(64, 32, QRect(0, 0, 8, 8));
  feed(bytes);
  const QImage before = view_.currentImage();
  auto other = redevurPicture(64, 32, QRect(0, 0, 64, 32));
  struct SizeCase {
    int w, h;
  };
  for (auto [w, h] : {SizeCase{0, 10}, SizeCase{10, 0}, SizeCase{-4, 10}, SizeCase{10, -4}, SizeCase{8193, 8193},
                      SizeCase{1 << 20, 1 << 20}}) {
    EXPECT_FALSE(view_.reinitBuffers(w, h)) << w << "x" << h;
  }
  tq::ImageRecord null = redevurRecord(other, 64, 32);
  null.data = nullptr;
  EXPECT_FALSE(view_.setRenderWithBuffer(null));
  EXPECT_FALSE(view_.setRenderWithBuffer(redevurRecord(other, 64, 32, 3)));
  EXPECT_FALSE(view_.setRenderWithBuffer(redevurRecord(other, 32, 32)));
  view_.waitForPreparedPictures();
  EXPECT_EQ(view_.currentImage(), before);
  // The buffers still take their size.
  feed(other);
  EXPECT_NE(view_.currentImage(), before);
  VLRedevurView unsized;
  unsized.setNoUser(false);
  EXPECT_FALSE(unsized.setRenderWithBuffer(redevurRecord(other, 64, 32)));
}

TEST_F(RedevurViewTest, BorrowedBufferSurvivesReinit) {
  // The view copies what it is given: resizing its buffers leaves the caller's memory alone, and
  // later changes to it do not reach the picture.
  auto callers = std::make_unique<std::vector<uint8_t>>(redevurPicture(64, 32, QRect(0, 0, 16, 16)));
  feed(*callers);
  const QImage shown = view_.currentImage();
  ASSERT_TRUE(view_.reinitBuffers(128, 64));
  ASSERT_TRUE(view_.reinitBuffers(64, 32));
  std::fill(callers->begin(), callers->end(), 0xff);
  callers.reset();
  EXPECT_EQ(view_.currentImage(), shown);
  auto bigger = redevurPicture(128, 64, QRect(0, 0, 128, 64));
  ASSERT_TRUE(view_.reinitBuffers(128, 64));
  feed(bigger, 128, 64);
  EXPECT_EQ(view_.currentImage().size(), QSize(128, 64));
  ui_test::grabToPng(view_, "after-resize");
}

TEST_F(RedevurViewTest, PressOnThePersonStartsADrag) {
  // The person fills the left half; presses are in widget coordinates (y down).
  auto bytes = redevurPicture(64, 32, QRect(0, 0, 32, 32));
  feed(bytes);
  view_.show();
  const auto press = [&](QPointF at) {
    QMouseEvent event(QEvent::MouseButtonPress, at, view_.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&view_, &event);
    return event.isAccepted();
  };
  EXPECT_TRUE(press({10, 10}));
  EXPECT_TRUE(view_.isDragging());
  // Elsewhere: the drag ends and the press is left to what lies below.
  EXPECT_FALSE(press({50, 10}));
  EXPECT_FALSE(view_.isDragging());
}

TEST_F(RedevurViewTest, DraggingShowsTheMovingOutline) {
  view_.show();
  EXPECT_FALSE(view_.isDragging());
  auto* fade = view_.findChild<QPropertyAnimation*>();
  ASSERT_NE(fade, nullptr);
  const auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(view_.dashedView()->graphicsEffect());
  ASSERT_NE(opacity, nullptr);
  view_.setIsDragging(true);
  EXPECT_TRUE(view_.isDragging());
  // The outline fades in over 0.15 s.
  EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
  EXPECT_EQ(fade->duration(), 150);
  EXPECT_TRUE(view_.dashedView()->isVisible());
  ASSERT_TRUE(ui_test::pumpUntil([&] { return fade->state() == QAbstractAnimation::Stopped; }));
  EXPECT_EQ(opacity->opacity(), 1.0);
  EXPECT_EQ(view_.dashedView()->geometry(), view_.rect());
  const uint64_t before = view_.dashedView()->count();
  view_.dashedView()->grab();
  view_.dashedView()->grab();
  EXPECT_EQ(view_.dashedView()->count(), before + 2);
  view_.disableMove();
  EXPECT_FALSE(view_.isDragging());
  // It fades out the same way, and is hidden (its tick stopped) only then.
  EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
  EXPECT_TRUE(view_.dashedView()->isVisible());
  ASSERT_TRUE(ui_test::pumpUntil([&] { return fade->state() == QAbstractAnimation::Stopped; }));
  EXPECT_EQ(opacity->opacity(), 0.0);
  EXPECT_FALSE(view_.dashedView()->isVisible());
}

// A recorded portrait replayed by the extraction library: its frame's person is what the view
// paints, over a transparent background.
TEST(RedevurFrame, AFrameOfTheExtractionLibraryPaintsThePerson) {
  const cv::Mat portrait = cv::imread(TESSIVO_SOURCE_DIR "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
  ASSERT_EQ(portrait.size(), cv::Size(512, 512));
  QTemporaryDir dir;
  const std::string recording = dir.path().toStdString() + "/portrait.h5";
  app_test::writeColourRecording(recording, {portrait});
  if (HasFatalFailure()) return;
  VmoExtractor* extractor = vmo_extractor_create(("-d " + recording + " --fps 0").c_str());
  ASSERT_NE(extractor, nullptr);
  VmoFrame* frame = vmo_extractor_next_frame(extractor);
  ASSERT_NE(frame, nullptr);

  VLRedevurView view;
  view.resize(256, 256);
  view.setNoUser(false);
  EXPECT_FALSE(view.setRenderFrame(frame)) << "no buffers yet";
  ASSERT_TRUE(view.reinitBuffers(512, 512));
  EXPECT_FALSE(view.setRenderFrame(nullptr));
  ASSERT_TRUE(view.setRenderFrame(frame));
  std::vector<uint8_t> person(512 * 512 * 4);
  ASSERT_EQ(vmo_frame_get_enhanced_segmented(frame, VmoImage{person.data(), 512, 512, 4}), 0);
  vmo_frame_destroy(frame);
  vmo_extractor_destroy(extractor);
  view.waitForPreparedPictures();

  // The view's picture is the frame's person: the same alpha, the same colour where opaque.
  const QImage shown = view.currentImage();
  ASSERT_EQ(shown.size(), QSize(512, 512));
  int differing = 0, opaque = 0;
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      const uint8_t* p = &person[(size_t(y) * 512 + x) * 4];
      const QRgb q = shown.pixel(x, y);
      opaque += p[3] == 255;
      differing += qAlpha(q) != p[3] || (p[3] == 255 && q != qRgba(p[2], p[1], p[0], 255));
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(opaque, 512 * 512 / 10);
  // Painted at half size: the face and shoulders opaque, the background's corner clear.
  const QImage painted = ui_test::grabToPng(view, "frame");
  for (const QPoint at : {QPoint(111, 60), QPoint(107, 97)}) EXPECT_GT(qAlpha(painted.pixel(at)), 200) << at.x() << "," << at.y();
  EXPECT_LT(qAlpha(painted.pixel(243, 12)), 50);
}

}  // namespace redevur_view_test
