// RunLengthLabeler: equal-value regions, joins to the smaller index, small-region removal.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "modules/RunLengthLabeler.h"

namespace {

using Map = std::vector<uint8_t>;

Map Parse(const std::vector<std::string>& rows) {
  Map m;
  for (const auto& r : rows)
    for (char c : r) m.push_back(static_cast<uint8_t>(c - '0'));
  return m;
}

TEST(RunLengthLabeler, UShapeJoinedAtTheBottomIsOneRegion) {
  // The 4s: the two right arms join in row 1 (region 4 under region 2), and the pair meets the
  // left arm (region 0) only on the bottom row, so region 4 reaches its root through two links.
  const std::vector<std::string> rows = {"48484", "48444", "48884", "44444"};
  for (int minimum : {14, 15}) {
    Map map = Parse(rows);
    RunLengthLabeler labeler(5, 4);
    labeler.Label(map.data(), minimum);
    const int32_t* labels = labeler.Labels();
    const Map original = Parse(rows);
    for (int i = 0; i < 20; ++i) {
      if (original[i] == 4) {
        EXPECT_EQ(labels[i], 0) << i;
      }
    }
    EXPECT_EQ(labeler.Regions()[0].count, 14);
    const Map expected = minimum == 14 ? Parse({"41414", "41444", "41114", "44444"}) : Map(20, 1);
    EXPECT_EQ(map, expected) << "minimum " << minimum;
  }
}

TEST(RunLengthLabeler, SmallRegionsBecomeOne) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<std::string> in, out;
    int minimum;
  };
  const std::vector<Case> cases = {
      {"lone 8 in 4", 3, 3, {"444", "484", "444"}, {"444", "414", "444"}, 2},
      {"diagonals stay apart", 2, 2, {"84", "48"}, {"11", "11"}, 2},
      {"small 1 stays 1", 3, 1, {"441"}, {"441"}, 2},
      {"minimum 0", 2, 2, {"84", "48"}, {"84", "48"}, 0},
      {"minimum 1", 2, 2, {"84", "48"}, {"84", "48"}, 1},
      {"one value, enough", 3, 2, {"888", "888"}, {"888", "888"}, 6},
      {"one value, too few", 3, 2, {"888", "888"}, {"111", "111"}, 7},
      {"1 x N", 6, 1, {"448884"}, {"118881"}, 3},
      {"N x 1", 1, 6, {"4", "4", "8", "8", "8", "4"}, {"1", "1", "8", "8", "8", "1"}, 3},
  };
  for (const Case& c : cases) {
    Map map = Parse(c.in);
    RunLengthLabeler labeler(c.w, c.h);
    labeler.Label(map.data(), c.minimum);
    EXPECT_EQ(map, Parse(c.out)) << c.what;
    labeler.Label(map.data(), c.minimum);  // the labeller serves again
    EXPECT_EQ(map, Parse(c.out)) << c.what << " (again)";
  }
}

TEST(RunLengthLabeler, RefusesEmptySizesAndNullMaps) {
  EXPECT_THROW(RunLengthLabeler(0, 3), std::invalid_argument);
  EXPECT_THROW(RunLengthLabeler(3, -1), std::invalid_argument);
  RunLengthLabeler labeler(2, 2);
  EXPECT_THROW(labeler.Label(nullptr, 2), std::invalid_argument);
}

}  // namespace
