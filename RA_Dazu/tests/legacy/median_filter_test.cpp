// Binary median filter and its named-buffer module: majority rule, thresholds, blocks, ready flags on every exit.
#include <gtest/gtest.h>

#include <boost/ptr_container/exception.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "data/Buffer2D.h"
#include "data/DataFactory.h"
#include "legacy/MedianFilterModule.h"
#include "modules/BinaryMedianFilter.h"

namespace {

// Rows of '#' (255) and '.' (0).
std::vector<uint8_t> Plane(const std::vector<std::string>& rows) {
  // The rows are joined end to end, so they must all have the width the filter is given in Init.
  std::vector<uint8_t> p;
  for (const auto& r : rows)
    for (char c : r) p.push_back(c == '#' ? 255 : 0);
  return p;
}

// The majority rule with a clamped box, computed directly.
uint8_t Majority(const std::vector<uint8_t>& in, int w, int h, int x, int y, int r, int t) {
  // Counts set pixels rather than adding their values, so an input of 1 weighs as much as 255.
  int n = 0;
  // BoxSum leaves out row 0 and column 0 where the box reaches them.
  for (int j = std::max(y - r, 1); j <= std::min(y + r, h - 1); ++j)
    for (int i = std::max(x - r, 1); i <= std::min(x + r, w - 1); ++i) n += in[j * w + i] != 0;
  // Strictly more than the threshold: with radius 1 and threshold 4, five of the nine pixels must
  // be set.
  return n > t ? 255 : 0;
}

// Repeatable noise from a fixed seed, with unsigned arithmetic that wraps. The top four bits give
// 0 to 15 and values below 9 are set, about 56 percent, so the majority goes both ways across the
// plane.
std::vector<uint8_t> Noise(int n) {
  std::vector<uint8_t> p(n);
  uint32_t s = 12345;
  for (auto& v : p) {
    s = s * 1664525u + 1013904223u;
    v = (s >> 28) < 9 ? 255 : 0;
  }
  return p;
}

// Sets the process-wide wait limit for one scope. The old limit is read by the member initializer,
// which runs before the constructor body changes it, and the destructor restores it even when the
// scope is left by an exception.
struct WaitLimit {
  std::chrono::milliseconds saved = Buffer2D::ReadyWaitLimit();
  explicit WaitLimit(std::chrono::milliseconds ms) { Buffer2D::SetReadyWaitLimit(ms); }
  ~WaitLimit() { Buffer2D::SetReadyWaitLimit(saved); }
};

}  // namespace

TEST(BinaryMedianFilter, RadiusOneTurnsASquareIntoAPlusAndRemovesASmallOne) {
  auto p = Plane({"...........",
                  ".###.......",
                  ".###...##..",
                  ".###...##..",
                  "...........",
                  "..........."});
  BinaryMedianFilter f;
  f.Init(11, 6);
  // A corner of the 3x3 square sees 4 set pixels in its box, not more than the threshold of 4, and
  // goes; an edge pixel sees 6 and stays. Each pixel of the 2x2 square sees just 4, so it
  // vanishes.
  f.Apply(p.data(), 255, 1, -1);
  EXPECT_EQ(p, Plane({"...........",
                      "..#........",
                      ".###.......",
                      "..#........",
                      "...........",
                      "..........."}));
}

TEST(BinaryMedianFilter, RadiusThreeUsesHalfOfFortyNine) {
  EXPECT_EQ(BinaryMedianFilter::MajorityThreshold(1), 4);
  EXPECT_EQ(BinaryMedianFilter::MajorityThreshold(3), 24);
  // The threshold of 24 is half of 49 rounded down: 24 set pixels are not enough, the 25th tips
  // it.
  for (const auto& [set, want] : {std::pair{24, 0}, {25, 255}}) {
    std::vector<uint8_t> p(9 * 9, 0);
    // Fills rows and columns 1 to 7 in reading order, so the 25th pixel is the centre (4, 4)
    // itself. Row 0 and column 0 stay empty because the box sum leaves them out.
    for (int i = 0; i < set; ++i) p[(1 + i / 7) * 9 + 1 + i % 7] = 1;  // inside the 7 x 7 box around (4, 4)
    BinaryMedianFilter f;
    f.Init(9, 9);
    f.Apply(p.data(), 255, 3, -1);
    EXPECT_EQ(p[4 * 9 + 4], want) << set;
    // This pixel was set in the input, so the zero shows that the edge strip is cleared, not left
    // as it was.
    EXPECT_EQ(p[2 * 9 + 2], 0);  // nearer than 3 to an edge
  }
  std::vector<uint8_t> p(4);
  BinaryMedianFilter f;
  f.Init(2, 2);
  EXPECT_THROW(f.Apply(p.data(), 255, -1, -1), std::invalid_argument);
}

TEST(BinaryMedianFilter, InsideMarginsOnly) {
  constexpr int W = 16, H = 12;
  const auto in = Noise(W * H);
  auto p = in;
  BinaryMedianFilter f;
  f.Init(W, H);
  // The margins are top 3, bottom 2, left 4, right 1, all different so that a mix-up would show.
  // Filtering starts one past the top and left margins, at row 4 and column 5, and ends at row 9
  // and column 14; everything outside becomes zero.
  f.ApplyInside(p.data(), 255, 1, -1, 3, 2, 4, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool inside = y >= 4 && y < H - 2 && x >= 5 && x < W - 1;
      EXPECT_EQ(p[y * W + x], inside ? Majority(in, W, H, x, y, 1, 4) : 0) << y << "," << x;
    }
}

TEST(BinaryMedianFilter, BlocksOutsideTheMarkedInteriorKeepTheirValues) {
  constexpr int W = 20, H = 16, B = 4;  // shift 2; margins top 0, bottom 0, left 2, right 2
  const auto in = Noise(W * H);
  // Grid 4 x 4; every block marked except (1, 2), which has bit value 1 only.
  std::vector<uint8_t> region(16, 2 | 8);
  // Byte 6 of the map: the value 1 does not mark a block for filtering, while the 10 in the other
  // blocks does.
  region[1 * 4 + 2] = 1;
  for (const size_t regionBytes : {size_t(16), size_t(6)}) {
    auto p = in;
    BinaryMedianFilter f;
    f.Init(W, H);
    // A short map: only bytes before regionBytes may be read (a vector of that size shows it).
    std::vector<uint8_t> map(region.begin(), region.begin() + regionBytes);
    // Width 20 less the side margins leaves 16 columns, four blocks of 4, and height 16 gives four
    // block rows. The outer ring of blocks is not filtered even where it is marked.
    f.ApplyInBlocks(p.data(), 255, 1, -1, map.data(), map.size(), 2, 0, 0, 2, 2);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Columns 0 and 1 also give k = 0, since integer division rounds towards zero; the test
        // for x >= 2 below keeps them out.
        const int i = y / B, k = (x - 2) / B;
        // Block rows and columns 1 .. 2 lie inside; (1, 1) is byte 5, (2, *) beyond a 6-byte map.
        bool filtered = x >= 2 && i >= 1 && i <= 2 && k >= 1 && k <= 2 && !(i == 1 && k == 2);
        // Six bytes cover blocks up to (1, 1), so of the interior only rows 4 to 7, columns 6 to 9
        // are filtered; blocks past the end of the map count as unmarked.
        if (regionBytes == 6) filtered = filtered && i * 4 + k < 6;
        // The expected value comes from the untouched input, so the filter, which works in place,
        // must not count pixels it has already changed.
        EXPECT_EQ(p[y * W + x], filtered ? Majority(in, W, H, x, y, 1, 4) : in[y * W + x])
            << regionBytes << ": " << y << "," << x;
      }
  }
  BinaryMedianFilter f;
  f.Init(W, H);
  auto p = in;
  EXPECT_THROW(f.ApplyInBlocks(p.data(), 255, 1, -1, region.data(), region.size(), 2, -1, 0, 0, 0),
               std::invalid_argument);
  // Blocks of this size leave no interior in a 20x16 plane, so nothing changes. A shift of 40 is
  // even wider than a 32-bit int, where a plain shift would be undefined.
  f.ApplyInBlocks(p.data(), 255, 1, -1, region.data(), region.size(), 31, 0, 0, 0, 0);
  f.ApplyInBlocks(p.data(), 255, 1, -1, region.data(), region.size(), 40, 0, 0, 0, 0);
  EXPECT_EQ(p, in);
}

namespace {

// The order of construction matters: the input buffer is registered first because the module
// derives its output from it, and the data set is created last so that it holds every buffer, the
// module's output included.
struct ModuleFixture {
  static constexpr int W = 20, H = 16;
  DataFactoryPtr factory{CreateDataFactory()};
  UE_ModulePtr<MedianFilterModule> module;
  UE_Data* set = nullptr;
  std::vector<uint8_t> input = Noise(W * H);

  // inputHeight: the input's height once the module has registered its output from it.
  explicit ModuleFixture(const char* inputName = "alpha_median_in", int inputHeight = H) {
    factory->AddBuffer("alpha_median_in", {W, H, 6});
    factory->AddBuffer("roi_prepareregions_output", {4, 4, 0});
    module = MakeModule<MedianFilterModule>(factory.get(), inputName, "alpha_median_out");
    module->radius = 1;
    // Registering the name again changes only the input; the output keeps the height it was given
    // when the module was made. That is how the two come to differ.
    if (inputHeight != H) factory->AddBuffer("alpha_median_in", {W, inputHeight, 6});
    set = factory->CreateData();
  }
  // The destructor body runs before the members are destroyed, so the factory still exists when
  // the set is released.
  ~ModuleFixture() { set->Release(); }
  UE_Buffer* Buf(const char* name) { return set->GetBuffer(name); }
  // The buffer is not ready yet, so it is filled through DataNoWait and marked ready only once the
  // bytes are in. With the taller input one row stays unfilled, which is enough for a run that is
  // meant to be refused.
  void FeedInput() {
    std::memcpy(Buf("alpha_median_in")->DataNoWait(), input.data(), input.size());
    Buf("alpha_median_in")->SetReady();
  }
  std::vector<uint8_t> Output() {
    auto* d = static_cast<uint8_t*>(Buf("alpha_median_out")->DataNoWait());
    return {d, d + W * H};
  }
};

}  // namespace

TEST(MedianFilterModule, RegistersItsOutputAndFiltersEachWay) {
  ModuleFixture m;
  const BufferDescription out = m.factory->GetBufferDescription("alpha_median_out");
  EXPECT_EQ(out.width, m.W);
  EXPECT_EQ(out.height, m.H);
  EXPECT_EQ(out.type, 6);
  m.FeedInput();
  std::memset(m.Buf("roi_prepareregions_output")->DataNoWait(), 2, 16);
  m.Buf("roi_prepareregions_output")->SetReady();

  // Applies the given filter directly to the same input and compares the result with the module's
  // output. Clearing the ready flag at the end forces the next run to set it again.
  auto expect = [&](auto filter) {
    auto want = m.input;
    BinaryMedianFilter f;
    f.Init(m.W, m.H);
    filter(f, want);
    EXPECT_TRUE(m.Buf("alpha_median_out")->IsReady());
    EXPECT_EQ(m.Output(), want);
    m.Buf("alpha_median_out")->ClearReady();
  };
  m.module->Run(m.set, nullptr);
  expect([](BinaryMedianFilter& f, std::vector<uint8_t>& p) { f.Apply(p.data(), 255, 1, -1); });
  // The last argument picks the method: true filters inside the margins and zeroes the rest, false
  // goes by the region map and keeps the pixels of unfiltered blocks.
  m.module->RunOnRegion(m.set, nullptr, 2, 0, 0, 2, 2, true);
  expect([](BinaryMedianFilter& f, std::vector<uint8_t>& p) { f.ApplyInside(p.data(), 255, 1, -1, 0, 0, 2, 2); });
  m.module->RunOnRegion(m.set, nullptr, 2, 0, 0, 2, 2, false);
  const uint8_t grid[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  expect([&](BinaryMedianFilter& f, std::vector<uint8_t>& p) {
    f.ApplyInBlocks(p.data(), 255, 1, -1, grid, 16, 2, 0, 0, 2, 2);
  });
}

TEST(MedianFilterModule, OutputIsReadyOnEveryFailure) {
  {
    // The module can be made with an unknown input name and still registers its output; the
    // failure comes only in Run. The output is ready all the same, so a later stage does not wait
    // for it in vain.
    ModuleFixture m("no_such_buffer");  // a missing input name
    EXPECT_THROW(m.module->Run(m.set, nullptr), boost::bad_ptr_container_operation);
    EXPECT_TRUE(m.Buf("alpha_median_out")->IsReady());
  }
  {
    ModuleFixture m;  // the region map never made ready
    m.FeedInput();
    // The map will not become ready, so a short limit ends the wait after 20 milliseconds.
    WaitLimit limit(std::chrono::milliseconds(20));
    EXPECT_THROW(m.module->RunOnRegion(m.set, nullptr, 2, 0, 0, 0, 0, false), BufferNotReady);
    EXPECT_TRUE(m.Buf("alpha_median_out")->IsReady());
  }
  {
    // The input has 17 rows and the output 16.
    ModuleFixture m("alpha_median_in", ModuleFixture::H + 1);  // input of another size than the output
    m.FeedInput();
    EXPECT_THROW(m.module->Run(m.set, nullptr), std::invalid_argument);
    EXPECT_TRUE(m.Buf("alpha_median_out")->IsReady());
  }
  DataFactoryPtr factory(CreateDataFactory());
  EXPECT_THROW(MakeModule<MedianFilterModule>(factory.get(), nullptr, "out"), std::invalid_argument);
  EXPECT_THROW(MakeModule<MedianFilterModule>(nullptr, "in", "out"), std::invalid_argument);
}
