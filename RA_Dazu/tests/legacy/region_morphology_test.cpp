// Label-map morphology and the chamfer steps: growth, erosion, rectangles, protection, refused arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "legacy/PrepareRegions.h"
#include "legacy/RegionMorphology.h"
#include "ue/UE_Config.h"

namespace {

// Rows of hex digits, '.' for 0.
struct HexMap {
  int width = 0, height = 0;
  // Row by row without padding, so the cell at x, y is byte y * width + x, the layout the
  // operations are given.
  std::vector<uint8_t> bytes;
  // The width comes from the first row, so there must be at least one row and all rows must be
  // equally long. One digit per cell limits labels to 0 .. 15.
  explicit HexMap(const std::vector<std::string>& rows) : width(int(rows[0].size())), height(int(rows.size())) {
    for (const auto& r : rows)
      for (char c : r) bytes.push_back(c == '.' ? 0 : uint8_t(std::stoi(std::string(1, c), nullptr, 16)));
  }
  // Inverse of the constructor, with 0 shown as '.' again. Values must stay below 16, the number
  // of digits in the lookup string.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
      std::string r;
      for (int x = 0; x < width; ++x) {
        const uint8_t v = bytes[size_t(y) * width + x];
        r += v == 0 ? '.' : "0123456789abcdef"[v];
      }
      rows.push_back(r);
    }
    return rows;
  }
};

using Op = std::function<void(const RegionMorphology&, std::span<uint8_t>)>;

}  // namespace

// Each case draws a small map, runs one operation on it in place and compares the redrawn rows.
// The braced reaches are up, down, left, right, and growth to the left or up goes one pixel
// further than the reach: left 1 turns "...88" into ".8888". Erosion mirrors this: with left =
// right = 1, "188881" becomes "128221", one pixel lost at the left edge and two at the right.
// Rectangles are given as first row, end row, first column, end column, with the ends excluded.
TEST(RegionMorphology, Cases) {
  const struct {
    const char* what;
    std::vector<std::string> in;
    Op op;
    std::vector<std::string> want;
  } cases[] = {
      {"dilation with reaches 0 writes only left of and above runs",
       {".....", "..8..", "....."},
       [](auto& m, auto map) { m.DilateLabel(map, 8, 0, {0, 0, 0, 0}); },
       {".88..", ".88..", "....."}},
      {"a run at the last column grows nothing right, left + 1 before it",
       {"...88"},
       [](auto& m, auto map) { m.DilateLabel(map, 8, 0, {0, 0, 1, 5}); },
       {".8888"}},
      {"a run at column 0 grows nothing left",
       {"88..."},
       [](auto& m, auto map) { m.DilateLabel(map, 8, 0, {0, 0, 3, 0}); },
       {"88..."}},
      {"two runs `right` apart join",
       {"8...8", "....."},
       [](auto& m, auto map) { m.DilateLabel(map, 8, 0, {0, 0, 0, 3}); },
       {"88888", "....."}},
      {"a protected pixel keeps its value mid-stretch",
       {"2.8.1.", "......"},
       [](auto& m, auto map) { m.DilateLabel(map, 2, 8, {0, 0, 0, 4}); },
       {"22822.", "......"}},
      {"columns grow down by `down` and up by `up` + 1",
       {".", ".", ".", "2", ".", ".", "."},
       [](auto& m, auto map) { m.DilateLabel(map, 2, 0, {1, 2, 0, 0}); },
       {".", "2", "2", "2", "2", "2", "."}},
      {"a one-row region of 3 with left = right = 1 vanishes",
       {"18881"},
       [](auto& m, auto map) { m.ErodeRegion(map, 8, 2, {0, 0, 1, 1}); },
       {"12221"}},
      {"an edge against 0 stays",
       {".888."},
       [](auto& m, auto map) { m.ErodeRegion(map, 8, 2, {1, 1, 1, 1}); },
       {".888."}},
      {"pixels eroded in the row pass are edges for the column pass",
       {".888.", "48884"},
       [](auto& m, auto map) { m.ErodeRegion(map, 8, 2, {0, 0, 1, 1}); },
       {".222.", "42224"}},
      {"mask 5 erodes background codes 1 and 4 against foreground",
       {"11448"},
       [](auto& m, auto map) { m.ErodeRegion(map, 5, 2, {0, 0, 1, 0}); },
       {"11228"}},
      {"erosion in a rectangle touches nothing outside it",
       {"188881", "188881", "188881"},
       [](auto& m, auto map) { m.ErodeRegionInRect(map, 8, 2, {0, 0, 1, 1}, 1, 2, 0, 6); },
       {"188881", "128221", "188881"}},
      {"an empty rectangle changes nothing",
       {"18881"},
       [](auto& m, auto map) { m.ErodeRegionInRect(map, 8, 2, {0, 0, 1, 1}, 0, 1, 3, 3); },
       {"18881"}},
      {"dilation in a rectangle stops at its columns",
       {"..8.."},
       [](auto& m, auto map) { m.DilateRegionInRect(map, 2, 0, 8, {0, 0, 5, 5}, 0, 1, 1, 4); },
       {".282."}},
      {"facing the centre: only the edges toward it",
       {"1888881", "1888881"},
       [](auto& m, auto map) { m.ErodeRegionFacingCentre(map, 8, 2, {0, 0, 1, 1}, 0, 2, 0, 7, 0, 0); },
       {"1288881", "1288881"}},
  };
  for (const auto& c : cases) {
    HexMap m(c.in);
    // Built per case, because the map must have exactly the size the object was constructed with.
    const RegionMorphology morph(m.width, m.height);
    c.op(morph, m.bytes);
    EXPECT_EQ(m.Rows(), c.want) << c.what;
  }
}

// The map is 5 x 2, so an end row of 3, an end column of 6 and a span of 9 bytes are each just one
// off. Negative reaches, a negative first column and a negative width are refused too.
TEST(RegionMorphology, RefusesBadArgumentsBeforeTouchingTheMap) {
  HexMap m({"18881", "18881"});
  const auto before = m.bytes;
  const RegionMorphology morph(5, 2);
  EXPECT_THROW(morph.DilateLabel(m.bytes, 8, 0, {0, 0, -1, 0}), std::invalid_argument);
  EXPECT_THROW(morph.ErodeRegion(m.bytes, 8, 2, {-2, 0, 0, 0}), std::invalid_argument);
  EXPECT_THROW(morph.ErodeRegionInRect(m.bytes, 8, 2, {}, 0, 3, 0, 5), std::invalid_argument);
  EXPECT_THROW(morph.ErodeRegionInRect(m.bytes, 8, 2, {}, 0, 2, -1, 5), std::invalid_argument);
  EXPECT_THROW(morph.DilateRegionInRect(m.bytes, 2, 0, 8, {}, 0, 2, 0, 6), std::invalid_argument);
  EXPECT_THROW(morph.DilateLabel(std::span(m.bytes).first(9), 8, 0, {}), std::invalid_argument);
  EXPECT_THROW(RegionMorphology(-1, 2), std::invalid_argument);
  // Checked once after all the calls, so a single byte written by any of them before its throw
  // shows up here.
  EXPECT_EQ(m.bytes, before);
}

// The steps read only the plane handed in, so they run here without modules or buffers. Expected
// is the larger of the two axis offsets: from the seed at (3, 1), cell (0, 4) is max(3, 3) = 3.
TEST(PrepareRegions, ChamferGivesChessboardDistances) {
  const UE_Config cfg;
  const PrepareRegions p(5, 5, &cfg);
  // Results are stored back at once, so later steps build on earlier ones; the scan order is
  // therefore part of the contract.
  auto pass = [&](std::vector<int32_t>& plane) {
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) plane[y * 5 + x] = p.ForwardDistanceStep(y * 5 + x, x, y, plane.data());
    // Must follow the forward scan and run in exactly the opposite order, to bring distances back
    // up and left to cells the first scan passed before reaching the seed.
    for (int y = 4; y >= 0; --y)
      for (int x = 4; x >= 0; --x) plane[y * 5 + x] = p.BackwardDistanceStep(y * 5 + x, x, y, plane.data());
  };
  std::vector<int32_t> plane(25, PrepareRegions::kFar);
  plane[1 * 5 + 3] = 0;  // seed at x 3, y 1
  pass(plane);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(plane[y * 5 + x], std::max(std::abs(x - 3), std::abs(y - 1))) << x << "," << y;
  // With no seed, kFar has to survive both scans unchanged; a step that added to it would break
  // the equality.
  std::vector<int32_t> none(25, PrepareRegions::kFar);
  pass(none);
  EXPECT_EQ(none, std::vector<int32_t>(25, PrepareRegions::kFar));
}
