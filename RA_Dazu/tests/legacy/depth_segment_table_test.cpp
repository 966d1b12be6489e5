// Depth segment table: joins by depth, resolution of uncertain segments, small segments,
// statistics and input checks.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <climits>
#include <functional>
#include <stdexcept>
#include <vector>

#include "legacy/DepthSegmentTable.h"
#include "ue/UE_Config.h"

namespace {

// A painted frame: depth, fourth plane and labels (row-major) of one size.
struct Map {
  int width, height;
  // The labels sit in a plain vector rather than a cv::Mat because Build takes them that way and
  // rewrites them in place, so checks read the result from here.
  cv::Mat z, fourth;
  std::vector<int32_t> labels;
  // The fourth plane is 7 everywhere, so a segment's sum3 must be 7 times its pixel count. cv::Mat
  // takes rows first, hence h before w.
  Map(int w, int h, int32_t label, int16_t depth)
      : width(w), height(h), z(h, w, CV_16SC1, cv::Scalar(depth)), fourth(h, w, CV_16SC1, cv::Scalar(7)),
        labels(size_t(w) * h, label) {}
  // Columns [x0, x1) and rows [y0, y1).
  Map& Paint(int x0, int y0, int x1, int y1, int32_t label, int16_t depth) {
    // cv::Rect wants a width and a height, so the half-open corners are subtracted; later calls
    // paint over earlier ones.
    z(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(depth);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) labels[size_t(y) * width + x] = label;
    // Allows chained calls. A lambda that returns such a chain copies the Map; the copied cv::Mat
    // headers share the reference-counted pixels, so these outlive the temporary.
    return *this;
  }
  int32_t Label(int x, int y) const { return labels[size_t(y) * width + x]; }
};

// Keeps the config next to the table that was given its address. The table reads it again during
// Build, so the config must live at least as long; declared first, it is destroyed last.
struct Table {
  UE_Config config;
  DepthSegmentTable table;
  explicit Table(int minPixels = 1, bool fourth = true) {
    config.segment_min_pixels = minPixels;
    config.fourth_plane_enable = fourth;
  }
  void Build(Map& m) {
    table.Init(m.width, m.height, &config);
    // An empty cv::Mat stands in for the fourth plane when the flag is off, which is accepted only
    // in that case. The labels in m are changed by this call.
    table.Build(m.z, config.fourth_plane_enable ? m.fourth : cv::Mat(), m.labels);
  }
  // Goes from pixel to segment number through the map, then to the record. After Build the number
  // is already that of a root, so no parent links are followed here.
  const DepthSegment& At(int x, int y) const { return table.Segments()[table.SegmentMap()[size_t(y) * table.Width() + x]]; }
  int Root(int x, int y) const { return table.SegmentMap()[size_t(y) * table.Width() + x]; }
};

// One row of the table test: paint makes the input, minPixels and fourth set the config, and check
// sees the table together with the labels after Build.
struct Case {
  const char* name;
  std::function<Map()> paint;
  int minPixels;
  bool fourth;
  std::function<void(const Table&, const Map&)> check;
};

TEST(DepthSegmentTable, Cases) {
  const std::vector<Case> cases = {
      {"one label at one depth is one segment", [] { return Map(9, 6, 3, 1000); }, 50, true,
       [](const Table& t, const Map&) {
         // ASSERT rather than EXPECT, since the statistics below mean nothing if the frame was
         // split.
         ASSERT_EQ(t.table.RootCount(), 1);
         const blob& b = t.At(0, 0).stats;
         // 9 x 6 = 54 pixels, just enough for the minimum of 50, which is why small is 0 below.
         EXPECT_EQ(b.pixelCount, 54);
         EXPECT_EQ(b.centerX, 4);
         // Rows 0 to 5 average 2.5 and the fraction is dropped, giving 2; columns 0 to 8 average
         // exactly 4.
         EXPECT_EQ(b.centerY, 2);
         EXPECT_EQ(b.mean0, 4);
         EXPECT_EQ(b.mean1, 2);
         EXPECT_EQ(b.right, 8);
         EXPECT_EQ(b.bottom, 5);
         EXPECT_EQ(b.meanDepth, 1000);
         EXPECT_EQ(b.sum3, 7 * 54);
         EXPECT_EQ(b.mean3, 7);
         EXPECT_EQ(t.At(0, 0).small, 0);
         EXPECT_EQ(t.At(0, 0).state, 1);
       }},
      {"a step at the limit splits", [] { return Map(20, 10, 3, 1000).Paint(10, 0, 20, 10, 3, 1050); }, 1, true,
       [](const Table& t, const Map&) {
         // 1050 - 1000 = 50 is already a split although both halves carry label 3; the next case
         // shows that 49 still joins.
         EXPECT_EQ(t.table.RootCount(), 2);
         EXPECT_EQ(t.At(15, 5).stats.meanDepth, 1050);
       }},
      {"a step one less joins", [] { return Map(20, 10, 3, 1000).Paint(10, 0, 20, 10, 3, 1049); }, 1, true,
       [](const Table& t, const Map&) {
         EXPECT_EQ(t.table.RootCount(), 1);
         EXPECT_EQ(t.At(0, 0).stats.minDepth, 1000);
         EXPECT_EQ(t.At(0, 0).stats.maxDepth, 1049);
         // (1000 + 1049) / 2 = 1024.5, cut to 1024. Both halves have 100 pixels, so the average
         // over all pixels is the same.
         EXPECT_EQ(t.At(0, 0).stats.centerDepth, 1024);
       }},
      // Label 2 along 10 pairs with steps 20 (score 200 / 100), label 0 along 2 pairs with steps 5
      // (10 / 4); the rest of the border has no label.
      {"an uncertain segment takes the best-scored label",
       [] {
         // Label 1 is the uncertain 10 x 10 block. Scores are 200 / 100 = 2 for label 2 and 10 / 4
         // = 2.5 for label 0, and the lower score wins.
         return Map(12, 12, -1, 0)
             .Paint(0, 0, 2, 10, 2, 1020)
             .Paint(2, 0, 12, 10, 1, 1000)
             .Paint(2, 10, 4, 12, 0, 1005);
       },
       1, true,
       [](const Table& t, const Map& m) {
         EXPECT_EQ(m.Label(5, 5), 2);
         EXPECT_EQ(t.Root(5, 5), t.Root(0, 0));
         // The block's 100 pixels and the 2 x 10 strip of label 2 are now one segment, so their
         // counts add up to 120.
         EXPECT_EQ(t.At(5, 5).stats.pixelCount, 120);
         EXPECT_EQ(m.Label(2, 10), 0);
       }},
      // A U of uncertain pixels: the left arm meets label 2 (score 50 / 25), the right arm label 4
      // (25 / 25); once the arms meet, their contacts count together and 4 wins for the whole U.
      {"contacts of united uncertain segments count together",
       [] {
         // The order of painting matters little here, as the bottom bar repeats label 1 at depth
         // 1000 where it crosses the two arms.
         return Map(7, 5, -1, 0)
             .Paint(0, 0, 1, 5, 2, 1010)
             .Paint(1, 0, 2, 5, 1, 1000)
             .Paint(5, 0, 6, 5, 1, 1000)
             .Paint(1, 4, 6, 5, 1, 1000)
             .Paint(6, 0, 7, 5, 4, 1005);
       },
       1, true,
       [](const Table& t, const Map& m) {
         // Samples the top of each arm, the left corner and the middle of the bar. Judged alone,
         // the left arm would take label 2 (50 / 25 = 2); judged as one U, label 4 wins with 25 /
         // 25 = 1.
         for (auto [x, y] : {std::pair{1, 0}, {1, 4}, {3, 4}, {5, 0}}) EXPECT_EQ(m.Label(x, y), 4);
         // The U has 5 + 5 pixels in the arms and 3 more in the bar between them, 13 in all; the
         // column of label 4 adds 5.
         EXPECT_EQ(t.At(1, 0).stats.pixelCount, 13 + 5);
         EXPECT_EQ(m.Label(0, 0), 2);
       }},
      {"a segment under the minimum size becomes uncertain",
       [] { return Map(20, 20, 0, 3000).Paint(2, 2, 9, 9, 3, 1000); }, 50, true,
       [](const Table& t, const Map& m) {
         // Columns and rows 2 to 8 make 7 x 7 = 49 pixels, one below the minimum of 50.
         EXPECT_EQ(t.At(4, 4).stats.pixelCount, 49);
         EXPECT_EQ(t.At(4, 4).small, 1);
         EXPECT_EQ(t.At(4, 4).label, 1);
         // The change from 3 to 1 must also reach the caller's label plane. The label 0 around it,
         // a depth step of 2000 away, is not taken over.
         EXPECT_EQ(m.Label(4, 4), 1);
         EXPECT_EQ(m.Label(0, 0), 0);
         EXPECT_EQ(t.At(0, 0).small, 0);
       }},
      {"an uncertain segment beside unlabelled pixels only keeps label 1",
       [] { return Map(20, 10, -1, 1000).Paint(0, 0, 10, 10, 1, 1000); }, 1, true,
       [](const Table& t, const Map& m) {
         EXPECT_EQ(m.Label(5, 5), 1);
         // The unlabelled half has the same depth, yet its 100 pixels are not counted: depth alone
         // does not join a label with -1.
         EXPECT_EQ(t.At(5, 5).stats.pixelCount, 100);
         EXPECT_EQ(t.At(5, 5).small, 0);
       }},
      {"unlabelled pixels form one empty segment that ends uncertain",
       [] {
         Map m(10, 8, -1, 0);
         // Random depths would break a labelled area into many segments; the single root expected
         // below shows that depth plays no part for label -1.
         cv::randu(m.z, cv::Scalar(0), cv::Scalar(30000));
         return m;
       },
       50, true,
       [](const Table& t, const Map& m) {
         ASSERT_EQ(t.table.RootCount(), 1);
         const blob& b = t.At(0, 0).stats;
         EXPECT_EQ(b.pixelCount, 0);
         // No pixel adds to the statistics, so the averages have a count of 0 to divide by and
         // must still come out as 0.
         for (int32_t v : {b.top, b.bottom, b.left, b.right, b.sumDepth, b.sum3, b.meanDepth, b.centerX})
           EXPECT_EQ(v, 0);
         EXPECT_EQ(b.maxDepth, 0);
         // Input labels of -1 come back as 1, so a caller cannot find the unlabelled pixels in
         // this plane after Build.
         for (int32_t l : m.labels) EXPECT_EQ(l, 1);
       }},
      {"without the fourth plane each pixel adds -1", [] { return Map(6, 5, 3, 1000); }, 1, false,
       [](const Table& t, const Map&) {
         // 6 x 5 = 30 pixels at -1 each. The map's own plane of 7s is not passed on in this case.
         EXPECT_EQ(t.At(0, 0).stats.sum3, -30);
         EXPECT_EQ(t.At(0, 0).stats.mean3, -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map m = c.paint();
    // A new table for each case, so no records or settings carry over from the case before.
    Table t(c.minPixels, c.fourth);
    t.Build(m);
    // The map must hold roots only, including for pixels whose segment was joined to another one
    // late in Build.
    for (int32_t r : t.table.SegmentMap()) EXPECT_EQ(t.table.Segments()[r].parent, r);
    // Checked on joined segments as well as roots: none may still refer to contacts when Build
    // ends, because the records are used again for the next frame.
    for (const DepthSegment& s : t.table.Segments()) EXPECT_EQ(s.contacts, -1);
    c.check(t, m);
  }
}

// 307,200 pixels at 7.5 m sum past int32: the stored sum saturates, the mean stays exact.
TEST(DepthSegmentTable, WallSumSaturates) {
  // 307,200 x 7500 = 2,304,000,000, above the int32 limit of 2,147,483,647.
  Map m(640, 480, 0, 7500);
  Table t(50, true);
  t.Build(m);
  ASSERT_EQ(t.table.RootCount(), 1);
  const blob& b = t.At(0, 0).stats;
  EXPECT_EQ(b.pixelCount, 640 * 480);
  // Dividing the saturated sum by the count would give about 6990, so the mean has to come from a
  // wider sum.
  EXPECT_EQ(b.meanDepth, 7500);
  EXPECT_EQ(b.sumDepth, INT32_MAX);
  // Columns 0 to 639 average 319.5 and rows 0 to 479 average 239.5; both lose the fraction.
  EXPECT_EQ(b.centerX, 319);
  EXPECT_EQ(b.mean1, 239);
}

// Every pixel its own segment and every uncertain pixel between resolved neighbours of differing
// labels: about as many contacts as a frame can hold. Equal depths score 0, so the first contact made wins: the left
// neighbour, in column 0 the upper one, at pixel 0 the right one.
TEST(DepthSegmentTable, CheckerboardOfContacts) {
  const int w = 640, h = 480;
  Map m(w, h, 1, 1000);
  // Gives labels 2 to 5, none of them the uncertain label 1. In row 0, column 1 gets 2 and column
  // 3 gets 3, so the uncertain pixel at column 2 has to choose between two labels.
  auto resolved = [](int x, int y) { return 2 + (x / 2 + y / 2) % 4; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x + y) % 2) m.labels[size_t(y) * w + x] = resolved(x, y);
  // Build overwrites the labels, so both the expected values and the second frame need this copy.
  const std::vector<int32_t> before = m.labels;
  Table t(1, true);
  t.Build(m);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if ((x + y) % 2) continue;
      // Reads the neighbour from the copy, because in m the neighbours are output of the same
      // Build.
      const int32_t want = x > 0 ? before[size_t(y) * w + x - 1] : y > 0 ? before[size_t(y - 1) * w] : before[1];
      ASSERT_EQ(m.Label(x, y), want) << x << "," << y;
    }
  // A second frame reuses the pool and the records.
  m.labels = before;
  // Calls the inner table directly: Table::Build would run Init again, and the reuse would not be
  // tested.
  t.table.Build(m.z, m.fourth, m.labels);
  EXPECT_EQ(m.Label(2, 0), before[1]);
}

TEST(DepthSegmentTable, RefusesMismatchedInput) {
  UE_Config config;
  DepthSegmentTable table;
  Map m(10, 8, 3, 1000);
  // Build before Init is an error of call order, hence logic_error; bad arguments give
  // invalid_argument.
  EXPECT_THROW(table.Build(m.z, m.fourth, m.labels), std::logic_error);
  EXPECT_THROW(table.Init(0, 8, &config), std::invalid_argument);
  EXPECT_THROW(table.Init(10, 8, nullptr), std::invalid_argument);
  table.Init(10, 8, &config);
  const std::vector<int32_t> before = m.labels;
  // One label short of 10 x 8 = 80, so even the smallest mismatch has to be noticed.
  std::vector<int32_t> shortLabels(79, 3);
  EXPECT_THROW(table.Build(m.z, m.fourth, shortLabels), std::invalid_argument);
  EXPECT_THROW(table.Build(cv::Mat(8, 9, CV_16SC1, cv::Scalar(1)), m.fourth, m.labels), std::invalid_argument);
  EXPECT_THROW(table.Build(cv::Mat(8, 10, CV_32SC1, cv::Scalar(1)), m.fourth, m.labels), std::invalid_argument);
  // With the flag on, the fourth plane is held to the same size as the depth plane, and the empty
  // one in the next call is refused too.
  EXPECT_THROW(table.Build(m.z, cv::Mat(7, 10, CV_16SC1, cv::Scalar(1)), m.labels), std::invalid_argument);
  EXPECT_THROW(table.Build(m.z, cv::Mat(), m.labels), std::invalid_argument);
  // Input is checked before the first label is written: after all the refusals above the labels
  // are unchanged.
  EXPECT_EQ(m.labels, before);
  // Without the fourth-plane flag the fourth plane is not read.
  config.fourth_plane_enable = false;
  // The flag was switched off after Init and still takes effect, so the table reads the caller's
  // config at each Build instead of a copy.
  table.Build(m.z, cv::Mat(), m.labels);
  EXPECT_EQ(table.RootCount(), 1);
  table.Release();
  // Release puts the table back in the state before Init, with the same kind of error.
  EXPECT_THROW(table.Build(m.z, cv::Mat(), m.labels), std::logic_error);
}

}  // namespace
