// Segmenter handles: set-up refusals, widening, option strings, null handles and parallel life cycles.
#include <gtest/gtest.h>

#include <thread>

#include "seg/option_words.h"
#include "seg/seg_handle.h"
#include "seg_test_support.h"
#include "utils/os.h"

using segtest::Buf;
using segtest::LogCapture;

namespace {

// Checks which set-ups give a handle, how its images are sized, and how calls behave on null
// handles and option strings. Refusals are recognised by a null handle or -1 together with
// captured log lines, so the texts here must match the library's exactly. Widened handles get
// extra attention because the engine's input is then wider than the caller's picture and has its
// own storage. The last test repeats creation and destruction on several threads and compares
// results only after joining them.
const char* kDimensionLine = "Cannot initialize, input dimension MUST be larger or equal to 160!";
const char* kWidenLine = "The input size is not a multiple of 16.The quality and performance may be effected.";

// Makes unique_ptr release the handle through the library's own destroy call instead of delete.
struct HandleDeleter {
  void operator()(VmoSeg* h) const { vmo_seg_destroy(h); }
};
using Handle = std::unique_ptr<VmoSeg, HandleDeleter>;

Handle Create(int w, int h) {
  VmoSegSetupInfo info{w, h};
  return Handle(vmo_seg_create(&info));
}

}  // namespace

TEST(SegHandle, RefusedSetUpsGiveNullAndTheirLine) {
  struct Case {
    int w, h;
    // 159 and 16385 lie one step outside the accepted range of 160 to 16384, for width and height
    // alike. The last case tries a height far beyond it.
    const char* line;
  } cases[] = {{159, 480, kDimensionLine},
               {640, 159, kDimensionLine},
               {-1, 480, kDimensionLine},
               {16385, 480, "Cannot initialize, input dimension MUST be smaller or equal to 16384!"},
               {640, 1 << 30, "Cannot initialize, input dimension MUST be smaller or equal to 16384!"}};
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(Create(c.w, c.h), nullptr) << c.w << "x" << c.h;
    EXPECT_TRUE(log.has(4, c.line)) << c.w << "x" << c.h;
  }
  // A fresh capture, so the count of 2 covers just these two calls: each null set-up logs one
  // line.
  LogCapture log;
  EXPECT_EQ(vmo_seg_create(nullptr), nullptr);
  EXPECT_EQ(vmo_seg_create_internal(nullptr, "--a=1"), nullptr);
  EXPECT_EQ(log.size(), 2u);
}

TEST(SegHandle, WideningOnlyForLandscapeWidthsOffSixteen) {
  struct Case {
    int w, h;
    bool widened;
    // The width the engine gets. 650 is rounded up to 41 * 16 = 656, while 1280 is already 80 *
    // 16. 360 is no multiple of 16 either, but stays as it is because the picture is taller than
    // wide.
    int working;
  } cases[] = {{160, 160, false, 160}, {1280, 720, false, 1280}, {650, 480, true, 656}, {360, 640, false, 360}};
  for (const Case& c : cases) {
    LogCapture log;
    Handle h = Create(c.w, c.h);
    ASSERT_NE(h, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(h->widened, c.widened);
    // Comparing with c.widened checks both directions: the warning must appear when widening
    // happens and be absent otherwise.
    EXPECT_EQ(log.has(3, kWidenLine), c.widened) << c.w << "x" << c.h;
    EXPECT_EQ(h->width, c.working);
    EXPECT_EQ(h->height, c.h);
    EXPECT_EQ(h->setup_width, c.w);
    EXPECT_EQ(h->converted.size(), cv::Size(c.w, c.h));
    EXPECT_EQ(h->alpha.size(), cv::Size(c.w, c.h));
    EXPECT_EQ(h->alpha.type(), CV_8UC1);
    // Only the engine's input takes the working width; converted and alpha keep the set-up width
    // that the caller's buffers have.
    EXPECT_EQ(h->input.size(), cv::Size(c.working, c.h));
    EXPECT_EQ(h->input.type(), CV_8UC3);
    if (c.widened) {
      EXPECT_EQ(cv::countNonZero(h->input.reshape(1)), 0);
      EXPECT_NE(h->input.data, h->converted.data);
    } else {
      EXPECT_EQ(h->input.data, h->converted.data);  // one storage: conversions feed the engine directly
    }
  }
}

TEST(SegHandle, WidenedHandleKeepsZeroColumnsAndGivesSetUpSizedAlpha) {
  Handle h = Create(650, 480);
  ASSERT_NE(h, nullptr);
  Buf picture(segtest::Portrait(650, 480));
  ASSERT_FALSE(picture.mat().empty());
  Buf alpha(650, 480, 1, 7);
  // Run twice because the handle's input image is reused: the six padding columns 650 to 655 must
  // still be zero after an earlier picture went through.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(vmo_seg_get_alpha(h.get(), &picture.rec, COLOR_SPACE_BGR, &alpha.rec), 0);
    EXPECT_EQ(cv::countNonZero(h->input.colRange(650, 656).reshape(1)), 0);
    EXPECT_EQ(cv::norm(h->input.colRange(0, 650), picture.mat(), cv::NORM_INF), 0);
  }
  EXPECT_GT(cv::countNonZero(alpha.mat() > 128), 650 * 480 / 10);  // a person was found
  EXPECT_GT(cv::countNonZero(alpha.mat() < 128), 650 * 480 / 10);
  // A converted layout lands in the same columns.
  Buf rgb(650, 480, 3);
  cv::cvtColor(picture.mat(), rgb.mat(), cv::COLOR_BGR2RGB);
  Buf alpha2(650, 480, 1);
  ASSERT_EQ(vmo_seg_get_alpha(h.get(), &rgb.rec, COLOR_SPACE_RGB, &alpha2.rec), 0);
  EXPECT_EQ(cv::countNonZero(h->input.colRange(650, 656).reshape(1)), 0);
  // RGB differs from BGR only in channel order, so the alpha has to be identical, not merely
  // close.
  EXPECT_EQ(cv::norm(alpha.mat(), alpha2.mat(), cv::NORM_INF), 0);
}

TEST(SegHandle, NullHandlesAreRefused) {
  LogCapture log;
  vmo_seg_destroy(nullptr);
  Buf in(160, 160, 3, 5), alpha(160, 160, 1, 9);
  EXPECT_EQ(vmo_seg_get_alpha(nullptr, &in.rec, COLOR_SPACE_BGR, &alpha.rec), -1);
  EXPECT_TRUE(log.has(4, "ERROR: Invalid VmoSeg pointer."));
  EXPECT_EQ(cv::countNonZero(alpha.mat() != 9), 0);
  EXPECT_EQ(cv::countNonZero(in.mat().reshape(1) != 5), 0);
  EXPECT_EQ(vmo_seg_get_fps(nullptr), 0.0f);
  // A marker value: the refused call must leave the output untouched.
  int32_t mode = 42;
  EXPECT_EQ(vmo_seg_get_mode(nullptr, &mode), -1);
  EXPECT_EQ(mode, 42);
  EXPECT_EQ(vmo_seg_set_mode(nullptr, 1), -1);
  EXPECT_EQ(vmo_seg_init_dumper(nullptr, "/tmp/never.h5", 0), -1);
  // Holds only if no such file was there before the test ran.
  EXPECT_FALSE(std::filesystem::exists("/tmp/never.h5"));
}

TEST(SegHandle, OptionWordsSplitAtBlanksWithQuotedSections) {
  using W = std::vector<std::string>;
  struct Case {
    const char* text;
    // Each blank ends a word, so a double or leading blank yields an empty word. Quotes are
    // dropped and join the text around them, and an unclosed quote runs to the end. Empty text
    // gives no words, whereas a pair of quotes gives one empty word.
    W words;
  } cases[] = {{"", {}},
               {"--a=1", {"--a=1"}},
               {"--a 1  -b", {"--a", "1", "", "-b"}},
               {"--name=\"two words\" x", {"--name=two words", "x"}},
               {"\"\"", {""}},
               {"a\"b c\"d", {"ab cd"}},
               {"\"open ended", {"open ended"}},
               {" lead", {"", "lead"}}};
  for (const Case& c : cases) EXPECT_EQ(vmoseg::SplitOptionWords(c.text), c.words) << c.text;
}

TEST(SegHandle, OptionStringIsCheckedButKeptFromTheEngine) {
  VmoSegSetupInfo info{320, 240};
  // A raw pointer is held here, so the test must destroy it itself. The string mixes a quoted
  // option, a double blank and a positional word, and all are accepted.
  VmoSeg* h = vmo_seg_create_internal(&info, "--model_dir=/nowhere \"--x=a b\" -v  positional");
  ASSERT_NE(h, nullptr);  // an unknown model folder would have failed the engine
  EXPECT_TRUE(h->options.empty());
  vmo_seg_destroy(h);

  LogCapture log;
  // An option with nothing after its equals sign fails the whole creation, even though the one
  // before it is fine.
  EXPECT_EQ(vmo_seg_create_internal(&info, "--ok=1 --broken="), nullptr);
  EXPECT_TRUE(log.mentions("vmo_seg_create_internal"));
  EXPECT_TRUE(log.mentions("--broken"));
}

// Handles made and dropped on several threads at once. The engine's own runs on several threads
// are the engine's tests' business; here only the library's life cycle and version are raced.
TEST(SegHandleConcurrent, CreateAndDestroyOnFourThreads) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Each thread writes only the element at its own index, so no lock is needed. A vector of bool
  // would not allow this, as it may pack neighbours into one byte.
  std::vector<int> ok(kThreads, 0);
  std::vector<const char*> versions(kThreads, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      vmo::os::NameCurThread(("seg-test-" + std::to_string(t)).c_str());
      versions[t] = vmo_seg_get_version();
      for (int round = 0; round < 2; ++round) {
        // 170 is widened to 11 * 16 = 176, and 160 is already a multiple of 16.
        Handle h = Create(t % 2 ? 170 : 160, 160);  // one of each widened and not
        if (h && h->widened == (t % 2 == 1)) ++ok[t];
      }
    });
  }
  // The joins must come before the checks, which read what the threads wrote.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(ok[t], 2) << t;
    // Compares pointers, not texts: every thread must be given the same stored string.
    EXPECT_EQ(versions[t], versions[0]);
  }
  EXPECT_NE(versions[0], nullptr);
}
