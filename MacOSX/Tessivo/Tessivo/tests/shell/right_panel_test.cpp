// The settings panel over the real camera engine (stand-in extraction library): stored choices at
// start, the quality buttons and the engine's frame rate, the blur slider's delayed save, the
// link row, the mirror explanation, and the live preview as a listener of a real assistant.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <thread>

#include "Services/TQConfig.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Controls/TQSliderView.h"
#include "UI/Controls/VLImageButton.h"
#include "UI/Controls/VLSwitchButton.h"
#include "UI/MainWindow/TQMainRightPanelView.h"
#include "UI/MainWindow/TQMainWindow.h"
#include "UI/MainWindow/TQWhyMirrorViewController.h"
#include "UI/Preview/TQCameraPreview.h"
#include "UI/Styles/VLAttributedText.h"
#include "VirtualCamera/TQVirtualCamera.h"
#include "app_fixture.h"
#include "event_pump.h"
#include "fake_extraction_api.h"
#include "fake_usb_monitor.h"
#include "ui_harness.h"
#include "zorvid/video_format.h"

namespace right_panel_test {

using namespace std::chrono_literals;
using Key = TQConfig::Key;

using ui_test::pumpFor;
using ui_test::pumpUntil;

// One metric call, reduced so that tests can compare it. With several parameters, the first one is
// kept; with none, parameter stays empty and value an invalid QVariant. The default frame rate,
// for instance, gives parameter "fps" and value 20.
struct Metric {
  std::string name;
  QVariant value;  // the one parameter's value, when there is one
  std::string parameter;
};

// Fixture that builds the engine over a fake extraction API in SetUp but leaves the panel to
// makePanel, so a test can store settings first and then see how a starting panel reads them. The
// panel reports back through callbacks that capture this fixture and fill metrics_ and applies_.
class RightPanelTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    api_ = std::make_shared<app_test::FakeExtractionApi>();
    engine_ = app_test::makeAppEngine(api_);
  }
  // The resets are explicit because members are destroyed in reverse order of declaration:
  // metrics_ and applies_ would go before window_ and panel_, whose callbacks write to them. The
  // widgets also go before the fixture drops its share of the engine, and the base fixture is torn
  // down last.
  void TearDown() override {
    panel_.reset();
    window_.reset();
    engine_.reset();
    avc::SetProvider(nullptr);
    AppFixture::TearDown();
  }

  void recordMetric(const QString& name, const tessivo::HttpParams& params) {
    Metric m{name.toStdString(), {}, {}};
    if (!params.items().empty()) {
      m.parameter = params.items().front().first.toStdString();
      m.value = params.items().front().second;
    }
    metrics_.push_back(m);
  }

  // Builds a panel from the stored settings of the moment. A further call replaces panel_ and
  // destroys the earlier panel, so a reference returned before must not be used afterwards;
  // settings and engine carry over to the new panel.
  TQMainRightPanelView& makePanel() {
    panel_ = tessivo::loadFromNib<TQMainRightPanelView>();
    EXPECT_NE(panel_, nullptr);
    TQMainRightPanelView::Environment env;
    env.engine = engine_;
    env.metric = [this](const QString& name, const tessivo::HttpParams& params) { recordMetric(name, params); };
    env.applyBackground = [this] { ++applies_; };
    // The environment goes in before awakeFromNib, so that what the panel does at start reaches
    // this engine and recordMetric: the test with empty settings already finds a frame rate metric
    // when makePanel returns.
    panel_->setEnvironment(std::move(env));
    panel_->awakeFromNib();
    panel_->resize(320, 720);
    return *panel_;
  }

  // Returns copies, which stay usable after metrics_ is cleared. Tests filter by name because the
  // panel records a frame rate metric at start, beside whatever the test itself sets off.
  std::vector<Metric> metricsNamed(const std::string& name) const {
    std::vector<Metric> out;
    for (const auto& m : metrics_)
      if (m.name == name) out.push_back(m);
    return out;
  }

  std::shared_ptr<app_test::FakeExtractionApi> api_;
  std::shared_ptr<TQVirtualCamera> engine_;
  std::unique_ptr<TQMainRightPanelView> panel_;
  std::unique_ptr<TQMainWindow> window_;
  std::vector<Metric> metrics_;
  int applies_ = 0;
};

TEST_F(RightPanelTest, EmptySettingsStartWithTheDefaults) {
  TQMainRightPanelView& panel = makePanel();
  EXPECT_EQ(panel.bgSwitch->state(), 0);
  EXPECT_GT(panel.hightOfWhyMirrorContentView(), 0);
  // The slider keeps its value in small steps.
  EXPECT_NEAR(panel.blurSlider->slider()->doubleValue(), 10, 0.05);
  EXPECT_EQ(panel.blurSlider->rangeTitle(), QStringList({"0%", "100%"}));
  ASSERT_EQ(panel.qualityButtons().size(), 5u);
  std::vector<int> tags;
  for (VLImageButton* b : panel.qualityButtons()) tags.push_back(b->tag());
  EXPECT_EQ(tags, (std::vector<int>{0, 15, 20, 25, 30}));
  EXPECT_TRUE(panel.standartQuanlityButton->isChecked());
  for (VLImageButton* b : panel.qualityButtons())
    EXPECT_EQ(b->isChecked(), b == panel.standartQuanlityButton) << b->tag();
  // The default is more than a checked button: the start writes 20 to the settings, passes 20 to
  // the engine and reports it once, just as a click on that button would.
  EXPECT_EQ(TQConfig::sharedOnLocal().storedInt(Key::fpsLevel), 20);
  EXPECT_EQ(engine_->ueFPS(), 20u);
  const auto fps = metricsNamed("Tessivo FPS change");
  ASSERT_EQ(fps.size(), 1u);
  EXPECT_EQ(fps[0].parameter, "fps");
  EXPECT_EQ(fps[0].value.toULongLong(), 20u);
  EXPECT_EQ(panel.borderWidth(), 1);
  EXPECT_EQ(panel.previewView->cornerRadius(), 4);
  EXPECT_FALSE(panel.blurSlider->slider()->allowsTickMarkValuesOnly());
  // Every button shows its radio image, the chosen one its alternate (selected) image.
  for (VLImageButton* b : panel.qualityButtons()) {
    EXPECT_FALSE(b->image().isNull());
    EXPECT_FALSE(b->alternateImage().isNull());
  }
  // The switch's first state plays its animation; the picture shows where it ends.
  pumpFor(400ms);
  ui_test::grabToPng(panel, "panel");
}

// Each case stores a level first and then builds a new panel, since the level is read at start.
// The level is also written back: a stored 24 checks the button with tag 15 and leaves 15 in the
// settings, while 0 matches the automatic button and stays 0.
TEST_F(RightPanelTest, StoredChoicesAreRestored) {
  TQConfig& local = TQConfig::sharedOnLocal();
  struct Case {
    const char* what;
    std::optional<qint64> level;
    int checkedTag;
  };
  // A level without a button of that tag chooses the low button.
  const Case cases[] = {{"highest", 30, 30}, {"low", 15, 15}, {"no such button", 24, 15}, {"automatic", 0, 0}};
  local.storeBool(true, Key::showBackground);
  local.storeDouble(42, Key::blurLevel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    local.storeInt(c.level, Key::fpsLevel);
    TQMainRightPanelView& panel = makePanel();
    EXPECT_EQ(panel.bgSwitch->state(), 1);
    EXPECT_NEAR(panel.blurSlider->slider()->doubleValue(), 42, 0.05);
    // No button has the tag -1, so a panel with nothing checked fails the comparison instead of
    // passing for automatic, whose tag is 0.
    int checked = -1;
    for (VLImageButton* b : panel.qualityButtons())
      if (b->isChecked()) checked = b->tag();
    EXPECT_EQ(checked, c.checkedTag);
    EXPECT_EQ(local.storedInt(Key::fpsLevel), c.checkedTag);
  }
}

TEST_F(RightPanelTest, QualityChoicesSetTheEngineRate) {
  TQMainRightPanelView& panel = makePanel();
  struct Case {
    const char* what;
    // A pointer to member, so the table names a button without holding a widget; panel.*(c.button)
    // turns it into the real one.
    VLImageButton* TQMainRightPanelView::*button;
    std::optional<qint64> benchmark;
    uint64_t fps;
  };
  // The rows run in order on one panel. Automatic takes its rate from the stored benchmark and
  // falls back to 15 without one; the other buttons use their own tag. The last row leaves the
  // panel at 30, which the checks after the loop rely on.
  const Case cases[] = {
      {"automatic, benchmark high", &TQMainRightPanelView::automaticButton, 30, 30},
      {"automatic, benchmark medium", &TQMainRightPanelView::automaticButton, 20, 20},
      {"automatic, benchmark low", &TQMainRightPanelView::automaticButton, 15, 15},
      {"automatic, no benchmark", &TQMainRightPanelView::automaticButton, std::nullopt, 15},
      {"high", &TQMainRightPanelView::hightQuanlityButton, std::nullopt, 25},
      {"high again: the metric again", &TQMainRightPanelView::hightQuanlityButton, std::nullopt, 25},
      {"highest", &TQMainRightPanelView::highestQuanlityButton, std::nullopt, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TQConfig::storeBenchmarkFps(c.benchmark);
    metrics_.clear();
    VLImageButton* button = panel.*(c.button);
    button->click();
    EXPECT_EQ(engine_->ueFPS(), c.fps);
    // What is stored is the button's tag, not the resulting rate: automatic with a benchmark of 30
    // runs the engine at 30 and reports 30, but stores 0, so a later start chooses automatic
    // again.
    EXPECT_EQ(TQConfig::sharedOnLocal().storedInt(Key::fpsLevel), button->tag());
    ASSERT_EQ(metrics_.size(), 1u);
    EXPECT_EQ(metrics_[0].name, "Tessivo FPS change");
    EXPECT_EQ(metrics_[0].value.toULongLong(), c.fps);
    for (VLImageButton* b : panel.qualityButtons()) EXPECT_EQ(b->isChecked(), b == button);
  }
  // A sender that is no button changes nothing.
  metrics_.clear();
  panel.qualitySwitchAction(panel.blurSlider);
  panel.qualitySwitchAction(nullptr);
  EXPECT_TRUE(metrics_.empty());
  EXPECT_EQ(engine_->ueFPS(), 30u);
  EXPECT_EQ(TQConfig::sharedOnLocal().storedInt(Key::fpsLevel), 30);
  EXPECT_TRUE(panel.highestQuanlityButton->isChecked());
}

TEST_F(RightPanelTest, BackgroundSwitchStoresAndTellsTheEngine) {
  TQMainRightPanelView& panel = makePanel();
  panel.show();
  // Switching on comes first because the panel starts with the switch off, which makes the first
  // step a real change. The second switch to on shows that a stored false is overwritten too.
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    panel.bgSwitch->setState(on ? 1 : 0);
    panel.bgSwitchAction(panel.bgSwitch);
    EXPECT_EQ(TQConfig::sharedOnLocal().storedBool(Key::showBackground), on);
  }
}

TEST_F(RightPanelTest, SliderMovesWithinTheDelayGiveOneSave) {
  struct Case {
    std::vector<double> moves;
    std::optional<double> metric;  // none: the slider's own value of the last move, divided by 10
  };
  // The metric is the final position divided by 10: moves ending at 100 report 10, moves ending at
  // 1 report 0.1. For 55 the slider may settle slightly beside the number set, so the expected
  // value is worked out from the slider itself.
  const Case cases[] = {{{20, 35, 50, 70, 100}, 10.0}, {{60, 30, 1}, 0.1}, {{55}, std::nullopt}};
  TQMainRightPanelView& panel = makePanel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moves.back());
    metrics_.clear();
    applies_ = 0;
    for (double v : c.moves) {
      panel.blurSlider->slider()->setDoubleValue(v);
      panel.blurSliderValueChanged(panel.blurSlider);
    }
    // Nothing is stored while the slider moves.
    EXPECT_TRUE(panel.blurSavePending());
    EXPECT_EQ(applies_, 0);
    ASSERT_TRUE(pumpUntil([&] { return !panel.blurSavePending(); }));
    // Had each move queued its own save, the later ones would arrive in this extra time and raise
    // applies_ above 1.
    pumpFor(300ms);  // no later save follows
    EXPECT_EQ(applies_, 1);
    const double last = panel.blurSlider->slider()->doubleValue();
    EXPECT_NEAR(last, c.moves.back(), 0.05);
    // Exact equality holds because the stored number is the slider's own reading; the line before
    // allows a tolerance because that reading can differ a little from the number the test set.
    EXPECT_EQ(TQConfig::sharedOnLocal().storedDouble(Key::blurLevel), last);
    const auto blur = metricsNamed("Tessivo Blur change");
    ASSERT_EQ(blur.size(), 1u);
    EXPECT_EQ(blur[0].parameter, "blue");
    EXPECT_DOUBLE_EQ(blur[0].value.toDouble(), c.metric.value_or(last / 10));
  }
}

TEST_F(RightPanelTest, HiddenLinkRowStaysCollapsed) {
  TQMainRightPanelView& first = makePanel();
  const int shown = first.hightOfWhyMirrorContentView();
  ASSERT_GT(shown, 0);
  first.hideWhyMirrorAction(first.hideWhyMirrorButton);
  EXPECT_EQ(TQConfig::sharedOnLocal().storedBool(Key::hideWhyMirror), true);
  ASSERT_TRUE(pumpUntil([&] { return first.hightOfWhyMirrorContentView() == 0; }, 3s));
  // The next start collapses it at once.
  TQMainRightPanelView& next = makePanel();
  // No events are pumped between building the panel and this check, so the height must already be
  // 0 when makePanel returns. The first panel, by contrast, is given up to three seconds to
  // collapse. The stored hideWhyMirror is what links the two.
  EXPECT_EQ(next.hightOfWhyMirrorContentView(), 0);
  EXPECT_EQ(next.whyMirrorButtonContentView->height(), 0);
}

TEST_F(RightPanelTest, LinkOpensOneExplanationShownEachTime) {
  TQMainRightPanelView& panel = makePanel();
  panel.show();
  panel.whyMirrorButton->click();
  TQWhyMirrorViewController* controller = panel.whyMirrorViewController();
  ASSERT_NE(controller, nullptr);
  QWidget* overlay = controller->view();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->parentWidget(), panel.window());
  EXPECT_EQ(overlay->geometry(), panel.window()->rect());
  EXPECT_TRUE(overlay->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return controller->alpha() == 1.0; }, 3s));
  ui_test::grabToPng(panel, "explanation");
  controller->closeButton->click();
  // Until the fade ends the overlay is there and takes presses on its dimmed area.
  EXPECT_TRUE(overlay->isVisible());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), overlay->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Qt creates mouse events as accepted. Clearing the flag first means that isAccepted()
  // afterwards proves that a widget took the press.
  press.setAccepted(false);
  QApplication::sendEvent(overlay, &press);
  EXPECT_TRUE(press.isAccepted());
  ASSERT_TRUE(pumpUntil([&] { return !overlay->isVisible(); }, 3s));
  EXPECT_EQ(controller->alpha(), 0.0);
  panel.whyMirrorButton->click();
  EXPECT_EQ(panel.whyMirrorViewController(), controller);
  EXPECT_TRUE(overlay->isVisible());
  // Both clicks are reported, although the second one reuses the controller made by the first.
  EXPECT_EQ(metricsNamed("Tessivo Why Mirror Popup").size(), 2u);
}

TEST(WhyMirrorText, HeaderRuleStylesOnlyTheHeader) {
  struct Case {
    QString source;
    QString text;
    qsizetype headerStart, headerLength;  // -1: no header range
  };
  // The header tags are removed and the range counts in the remaining text: "Why?" starts at 0 and
  // is 4 characters long. Other markup, such as h1, is plain text and stays in place.
  const Case cases[] = {
      {"<header>Why?</header>\nBecause.", "Why?\nBecause.", 0, 4},
      {"No header here.", "No header here.", -1, 0},
      {"<h1>kept</h1>", "<h1>kept</h1>", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.toStdString());
    const tessivo::AttributedString styled = TQWhyMirrorViewController::styledText(c.source);
    EXPECT_EQ(styled.text, c.text);
    EXPECT_EQ(styled.base.alignment, Qt::Alignment(Qt::AlignLeft));
    if (c.headerStart < 0) {
      EXPECT_TRUE(styled.ranges.empty());
      continue;
    }
    ASSERT_EQ(styled.ranges.size(), 1u);
    EXPECT_EQ(styled.ranges[0].start, c.headerStart);
    EXPECT_EQ(styled.ranges[0].length, c.headerLength);
    EXPECT_EQ(styled.ranges[0].style.alignment, Qt::Alignment(Qt::AlignHCenter));
    EXPECT_EQ(styled.ranges[0].style.lineSpacing, 12);
    // The header's paragraph is centred in the document, the body's is not.
    auto document = styled.toDocument();
    // Alignment belongs to a whole text block, so the newline after the header matters: it puts
    // header and body into separate blocks, which lets one be centred and the other left-aligned.
    EXPECT_TRUE(document->firstBlock().blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(document->lastBlock().blockFormat().alignment() & Qt::AlignLeft);
  }
}

TEST_F(RightPanelTest, NoDeviceLeavesThePreviewEmpty) {
  TQMainRightPanelView& panel = makePanel();
  // No device chosen, then a device the assistant does not know.
  EXPECT_FALSE(panel.setupCameraPreview());
  engine_->setCurrentDeviceWith("/tessivo/video7");
  EXPECT_FALSE(panel.setupCameraPreview());
  EXPECT_FALSE(panel.redevurFound());
  EXPECT_EQ(panel.cameraSession(), nullptr);
  EXPECT_FALSE(panel.cameraDevice().has_value());
  panel.previewView->resize(288, 162);
  const QImage picture = ui_test::grabToPng(*panel.previewView, "empty-preview");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 144, 81), Qt::white));
}

TEST(PreviewFrames, FormatsAndShortBuffersAreRefused) {
  TQPreviewFrames frames;
  // Four bytes per pixel, 8192 in total, covers the largest format in the table, so the size
  // passed to put decides the result, not the real buffer. A 64 by 32 picture at three bytes per
  // pixel needs 6144 bytes; 6143 is refused.
  std::vector<uint8_t> bytes(64 * 4 * 32, 0x33);
  struct Case {
    const char* what;
    uint32_t fourcc;
    int width, height;
    size_t size;
    bool taken;
  };
  const Case cases[] = {
      {"BGR24", Zorvid::PixelFormatBGR24, 64, 32, 64 * 3 * 32, true},
      {"RGB24", Zorvid::PixelFormatRGB24, 64, 32, 64 * 3 * 32, true},
      {"YUY2 is not painted", Zorvid::PixelFormatYUY2, 64, 32, 64 * 2 * 32, false},
      {"RGB32 is not painted", Zorvid::PixelFormatRGB32, 64, 32, 64 * 4 * 32, false},
      {"short buffer", Zorvid::PixelFormatBGR24, 64, 32, 64 * 3 * 32 - 1, false},
      {"no size", Zorvid::PixelFormatBGR24, 0, 32, 64 * 3 * 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frames.put(Zorvid::VideoFormat(c.fourcc, c.width, c.height), bytes.data(), c.size), c.taken);
  }
  // The newest taken frame is the one painted.
  const QImage newest = frames.takeNewest();
  // The RGB24 row was the last one taken. The four refused rows after it must not have replaced or
  // cleared that frame.
  ASSERT_FALSE(newest.isNull());
  EXPECT_EQ(newest.format(), QImage::Format_RGB888);
  EXPECT_EQ(newest.size(), QSize(64, 32));
}

TEST(PreviewFrames, AspectFillCropsTheLongerSide) {
  struct Case {
    QSizeF picture, bounds;
    QRectF source;
  };
  // The larger of the two scale factors fills the bounds, and the overhang is cropped equally on
  // both sides. For 960x540 in 162x162 the factor is 162/540 = 0.3, so 162/0.3 = 540 of the width
  // shows, starting at (960 - 540)/2 = 210. For 640x480 in 320x120 it is 0.5, which leaves 240
  // rows from 120. A picture without width gives an empty rectangle.
  const Case cases[] = {
      {{960, 540}, {288, 162}, {0, 0, 960, 540}},
      {{960, 540}, {162, 162}, {210, 0, 540, 540}},
      {{640, 480}, {320, 120}, {0, 120, 640, 240}},
      {{0, 480}, {320, 120}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TQCameraPreviewView::aspectFillSource(c.picture, c.bounds), c.source);
}

// The main window with its settings panel: the preview listens to the application's own device.
class RightPanelPreviewTest : public RightPanelTest {
 protected:
  // The camera list must be in place before loadWindow, because the window picks its current
  // device while loading. The inherited TearDown removes the provider again.
  void SetUp() override {
    RightPanelTest::SetUp();
    avc::SetProvider(std::make_shared<app_test::ListProvider>(
        std::vector<avc::DeviceInfo>{{"c1", "HD Pro Webcam C920", "/dev/video2", true, 0x046d, 0x082d}}));
  }
  // Loads the whole window, which brings its own settings panel; makePanel is not used and panel_
  // stays null. The returned controller belongs to window_ and is valid as long as that is.
  TQMainViewController& loadWindow() {
    // The quick-start page's welcome dialog, a modal loop of its own, is not this test's matter.
    TQConfig::sharedOnLocal().storeBool(true, Key::letStart);
    TQMainViewController::Environment env;
    env.engine = engine_;
    env.cameraNames = [] { return std::vector<std::string>{"HD Pro Webcam C920"}; };
    env.usbMonitors = [this] { return std::make_unique<app_test::FakeMonitor>(bus_); };
    // Scheduled tasks are dropped, so the tests see what loading does directly and nothing the
    // controller meant to do later.
    env.schedule = [](std::chrono::milliseconds, TQMainViewController::Task) {};
    env.metric = [this](const QString& name, const tessivo::HttpParams& params) { recordMetric(name, params); };
    window_ = std::make_unique<TQMainWindow>(std::move(env));
    return window_->controller();
  }
  // Declared in the derived class, so it is destroyed before the inherited window_ would be.
  // TearDown resets the window earlier, while the bus behind its monitors still exists.
  app_test::FakeBus bus_;
};

TEST_F(RightPanelPreviewTest, PreviewShowsTheBroadcastAndIsNoClientApplication) {
  // The camera picture is handed on as it is: the preview shows the stand-in's value.
  TQConfig::sharedOnLocal().storeBool(true, Key::showBackground);
  // Set before the window loads, because the session starts during loading and frames begin to
  // flow from then on. The same value in all three channels gives the grey checked at the centre
  // of the preview.
  api_->cameraValue = 0x5a;
  TQMainViewController& controller = loadWindow();
  auto* panel = qobject_cast<TQMainRightPanelView*>(controller.rightPanelView());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->redevurFound());
  ASSERT_NE(panel->cameraSession(), nullptr);
  EXPECT_EQ(panel->cameraDevice(), controller.currentDevice());
  // The session started at load; the engine extracts for its one listener.
  EXPECT_TRUE(panel->cameraSession()->isRunning());
  ASSERT_TRUE(pumpUntil([&] { return panel->cameraSession()->framesReceived() >= 2; }, 20s));
  EXPECT_TRUE(engine_->apps().empty());
  window_->resize(1280, 800);
  window_->show();
  const QImage picture = ui_test::grabToPng(*panel->previewView, "preview");
  const QPoint centre(picture.width() / 2, picture.height() / 2);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, centre.x(), centre.y()), QColor(0x5a, 0x5a, 0x5a)));
  ui_test::grabToPng(*window_, "window");

  // Another program listening is a client application; the preview still is not.
  camClient("Zoom", controller.currentDevice());
  ASSERT_TRUE(pumpUntil([&] { return engine_->apps() == std::vector<std::string>{"Zoom"}; }));

  // Stopping the session removes the preview's listener: it keeps no more frames.
  panel->cameraSession()->stopRunning();
  // Read after stopRunning, so frames taken up to then do not count against the preview. Zoom must
  // stay listed through the stop: ending the preview's listener does not end another program's.
  const uint64_t stopped = panel->previewView->frames()->framesTaken();
  pumpFor(300ms);
  EXPECT_EQ(panel->previewView->frames()->framesTaken(), stopped);
  EXPECT_TRUE(pumpUntil([&] { return engine_->apps() == std::vector<std::string>{"Zoom"}; }));
  panel->cameraSession()->startRunning();
  EXPECT_TRUE(pumpUntil([&] { return panel->previewView->frames()->framesTaken() > stopped; }));
}

}  // namespace right_panel_test

namespace right_panel_test {

// Checks recovery without help from the test: after the kill it neither restarts the session nor
// sets up the preview again, and just pumps events until frames return.
TEST_F(RightPanelPreviewTest, PreviewListensAgainAfterTheAssistantRestarts) {
  TQConfig::sharedOnLocal().storeBool(true, Key::showBackground);
  TQMainViewController& controller = loadWindow();
  auto* panel = qobject_cast<TQMainRightPanelView*>(controller.rightPanelView());
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->cameraSession(), nullptr);
  const auto taken = [&] { return panel->previewView->frames()->framesTaken(); };
  ASSERT_TRUE(pumpUntil([&] { return taken() > 0; }, 20s));
  // The assistant dies; the engine's bridge starts it again, and the preview registers again and
  // listens as before.
  killAssistants();
  const uint64_t before = taken();
  // Six further frames are required, so a single frame already on its way when the assistant died
  // is not mistaken for a working restart.
  EXPECT_TRUE(pumpUntil([&] { return taken() > before + 5; }, 30s));
  EXPECT_TRUE(panel->cameraSession()->isRunning());
}

}  // namespace right_panel_test
