// FastConnectedComponent: labelling order, joins, size filters and border anchoring.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "modules/FastConnectedComponent.h"

namespace {

cv::Mat U8(std::initializer_list<std::initializer_list<int>> rows) {
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows.begin()->size()), CV_8UC1);
  int y = 0;
  for (const auto& row : rows) {
    int x = 0;
    for (int v : row) m.at<uint8_t>(y, x++) = static_cast<uint8_t>(v);
    ++y;
  }
  return m;
}

std::set<int> Distinct(const cv::Mat& labels) {
  std::set<int> s;
  for (int y = 0; y < labels.rows; ++y)
    for (int x = 0; x < labels.cols; ++x) s.insert(labels.at<int32_t>(y, x));
  return s;
}

TEST(FastConnectedComponent, RunCases) {
  FastConnectedComponent cc;
  cv::Mat labels;
  int count = -1;

  cc.Run(cv::Mat(1, 1, CV_8UC1, cv::Scalar(7)), 0, labels, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(labels.at<int32_t>(0, 0), 0);

  cc.Run(cv::Mat(6, 9, CV_8UC1, cv::Scalar(3)), 0, labels, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Distinct(labels), std::set<int>{0});
  EXPECT_EQ(cc.Table()[0].size, 54);

  cv::Mat board(5, 6, CV_8UC1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) board.at<uint8_t>(y, x) = static_cast<uint8_t>((x + y) % 2);
  cc.Run(board, 0, labels, count);
  EXPECT_EQ(count, 30);
  EXPECT_EQ(Distinct(labels).size(), 30u);

  // A U whose arms meet only in the bottom row: both arms end with the smaller label.
  const cv::Mat u = U8({{1, 0, 1}, {1, 0, 1}, {1, 1, 1}});
  cc.Run(u, 0, labels, count);
  const int arm = labels.at<int32_t>(0, 0);
  for (auto [y, x] : {std::pair{0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}) EXPECT_EQ(labels.at<int32_t>(y, x), arm);
  EXPECT_EQ(arm, 0);
  EXPECT_NE(labels.at<int32_t>(0, 1), arm);
  EXPECT_EQ(labels.at<int32_t>(0, 1), labels.at<int32_t>(1, 1));

  // A minimum size above every component: all -1, count unchanged.
  cc.Run(u, 8, labels, count);
  EXPECT_EQ(Distinct(labels), std::set<int>{-1});
  EXPECT_EQ(count, 3);  // pixel 0, the top of the middle, the right arm's own label

  cc.Run(cv::Mat(0, 5, CV_8UC1), 0, labels, count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(labels.empty());
}

TEST(FastConnectedComponent, ScanOrderNumbersColumnZeroBeforeTheInterior) {
  // (0,0) is 0, the rest of row 0 next, then column 0, then the interior.
  FastConnectedComponent cc;
  cc.LabelEqualRegions(U8({{1, 2}, {3, 4}}));
  const cv::Mat& p = cc.ProvisionalLabels();
  EXPECT_EQ(p.at<int32_t>(0, 0), 0);
  EXPECT_EQ(p.at<int32_t>(0, 1), 1);
  EXPECT_EQ(p.at<int32_t>(1, 0), 2);
  EXPECT_EQ(p.at<int32_t>(1, 1), 3);
}

cv::Mat Values(std::initializer_list<int> row) {
  cv::Mat m(1, static_cast<int>(row.size()), CV_32SC1);
  int x = 0;
  for (int v : row) m.at<int32_t>(0, x++) = v;
  return m;
}

TEST(FastConnectedComponent, CustomCompare) {
  FastConnectedComponent cc;
  cv::Mat labels;
  int largest = -1;
  struct Case {
    cv::Mat values;
    int maxDifference;
    size_t components;
  };
  const Case cases[] = {
      {Values({10, 25, 40}), 20, 1},  // joins chain although 10 and 40 differ by 30
      {Values({10, 25, 40}), 15, 3},  // a difference equal to the maximum does not join
      {Values({5, 5, 5}), 0, 3},      // maximum 0: every pixel alone
      {Values({INT_MIN, INT_MAX, INT_MIN}), 2, 3},  // no int32 wrap-around at the extremes
      {Values({INT_MAX, INT_MAX - 1}), 2, 1},
  };
  for (const Case& c : cases) {
    cc.RunWithCustomCompare(c.values, 0, c.maxDifference, labels, largest, nullptr);
    EXPECT_EQ(Distinct(labels).size(), c.components) << c.values << " max " << c.maxDifference;
  }

  // Largest: the biggest root, counted before the minimum size applies.
  const cv::Mat v = Values({1, 1, 90, 90, 90, 3});
  cc.RunWithCustomCompare(v, 4, 5, labels, largest, nullptr);
  EXPECT_EQ(largest, 1);  // labels 0 (two 1s), 1 (three 90s), 2 (the 3)
  EXPECT_EQ(Distinct(labels), std::set<int>{-1});

  // Inside a mask; the first masked pixel opens label 0.
  const cv::Mat mask = U8({{0, 255, 255, 0, 255, 255}});
  cc.RunWithCustomCompare(Values({1, 1, 1, 1, 1, 1}), 0, 5, labels, largest, &mask);
  EXPECT_EQ(labels.at<int32_t>(0, 0), -1);
  EXPECT_EQ(labels.at<int32_t>(0, 1), 0);
  EXPECT_EQ(labels.at<int32_t>(0, 2), 0);
  EXPECT_EQ(labels.at<int32_t>(0, 3), -1);
  EXPECT_EQ(labels.at<int32_t>(0, 4), 1);

  const cv::Mat none(1, 6, CV_8UC1, cv::Scalar(0));
  cc.RunWithCustomCompare(Values({1, 1, 1, 1, 1, 1}), 0, 5, labels, largest, &none);
  EXPECT_EQ(Distinct(labels), std::set<int>{-1});
  EXPECT_EQ(largest, 0);
}

// A row of blobs of the given sizes, one pixel apart.
cv::Mat Blobs(std::initializer_list<int> sizes) {
  int width = 0;
  for (int s : sizes) width += s + 1;
  cv::Mat m(1, width, CV_8UC1, cv::Scalar(0));
  int x = 0;
  for (int s : sizes) {
    m.colRange(x, x + s).setTo(255);
    x += s + 1;
  }
  return m;
}

TEST(FastConnectedComponent, FilterSmallCCFg) {
  FastConnectedComponent cc;
  cv::Mat labels;
  cc.FilterSmallCCFg(Blobs({10, 9, 8}), -1, labels);  // automatic: largest - 1
  EXPECT_NE(labels.at<int32_t>(0, 0), -1);
  EXPECT_NE(labels.at<int32_t>(0, 11), -1);
  EXPECT_EQ(labels.at<int32_t>(0, 21), -1);
  cc.FilterSmallCCFg(Blobs({10, 9, 8}), -5, labels);  // other negatives keep everything
  EXPECT_EQ(Distinct(labels).size(), 4u);
  cc.FilterSmallCCFg(Blobs({10, 5, 4}), 0.5f, labels);  // round(10 x 0.5) = 5
  EXPECT_EQ(Distinct(labels).size(), 3u);
  EXPECT_EQ(labels.at<int32_t>(0, 17), -1);

  // Touching levels 100 and 200 are two components; a nonzero first pixel opens label 0.
  cc.FilterSmallCCFg(U8({{100, 100, 200, 200}}), 0, labels);
  EXPECT_EQ(labels.at<int32_t>(0, 0), 0);
  EXPECT_EQ(Distinct(labels).size(), 2u);
  cc.FilterSmallCCFg(cv::Mat(3, 3, CV_8UC1, cv::Scalar(0)), -1, labels);
  EXPECT_EQ(Distinct(labels), std::set<int>{-1});
}

TEST(FastConnectedComponent, FilterFloatingFgBlobs) {
  FastConnectedComponent cc;
  cv::Mat labels;
  cv::Mat mask(20, 12, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(3, 10, 4, 5)).setTo(255);  // rows 10..14: touches row 20 - 6, not the bottom row
  mask(cv::Rect(0, 2, 2, 2)).setTo(255);   // touches the left column
  cc.FilterFloatingFgBlobs(mask, 0, labels, FastConnectedComponent::kBottom, 5);
  EXPECT_NE(labels.at<int32_t>(12, 4), -1);
  EXPECT_EQ(labels.at<int32_t>(2, 0), -1);
  cc.FilterFloatingFgBlobs(mask, 0, labels, FastConnectedComponent::kBottom, 0);
  EXPECT_EQ(labels.at<int32_t>(12, 4), -1);
  cc.FilterFloatingFgBlobs(mask, 0, labels, FastConnectedComponent::kLeft | FastConnectedComponent::kTop, 0);
  EXPECT_NE(labels.at<int32_t>(2, 0), -1);
  EXPECT_EQ(labels.at<int32_t>(12, 4), -1);
  cc.FilterFloatingFgBlobs(mask, -1, labels, FastConnectedComponent::kLeft | FastConnectedComponent::kBottom, 5);
  EXPECT_EQ(labels.at<int32_t>(2, 0), -1);  // anchored but below the automatic threshold
  EXPECT_NE(labels.at<int32_t>(12, 4), -1);
}

TEST(FastConnectedComponent, WrongTypesAreRefused) {
  FastConnectedComponent cc;
  cv::Mat labels;
  int n = 0;
  EXPECT_THROW(cc.Run(cv::Mat(4, 4, CV_16SC1), 0, labels, n), std::invalid_argument);
  EXPECT_THROW(cc.RunWithCustomCompare(cv::Mat(4, 4, CV_8UC1), 0, 1, labels, n, nullptr), std::invalid_argument);
  const cv::Mat small(2, 2, CV_8UC1);
  EXPECT_THROW(cc.RunWithCustomCompare(cv::Mat(4, 4, CV_32SC1), 0, 1, labels, n, &small), std::invalid_argument);
  EXPECT_THROW(cc.FilterSmallCCFg(cv::Mat(4, 4, CV_8UC3), 0, labels), std::invalid_argument);
}

// Plain 4-connected flood fill of the nonzero equal-valued regions: component index per pixel
// (-1 for zeros) and each component's size.
int FloodComponents(const cv::Mat& mask, cv::Mat& components, std::vector<int>& sizes) {
  components.create(mask.size(), CV_32SC1);
  components.setTo(-1);
  sizes.clear();
  std::vector<cv::Point> stack;
  for (int y = 0; y < mask.rows; ++y) {
    for (int x = 0; x < mask.cols; ++x) {
      if (!mask.at<uint8_t>(y, x) || components.at<int32_t>(y, x) >= 0) continue;
      const int id = static_cast<int>(sizes.size());
      sizes.push_back(0);
      stack.push_back({x, y});
      components.at<int32_t>(y, x) = id;
      while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        ++sizes[id];
        for (const cv::Point d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
          const cv::Point q = p + d;
          if (q.x < 0 || q.y < 0 || q.x >= mask.cols || q.y >= mask.rows) continue;
          if (mask.at<uint8_t>(q) != mask.at<uint8_t>(p) || components.at<int32_t>(q) >= 0) continue;
          components.at<int32_t>(q) = id;
          stack.push_back(q);
        }
      }
    }
  }
  return static_cast<int>(sizes.size());
}

// The parallel resolve pass against a plain flood fill on a large mask of overlapping discs,
// rings and specks (two levels, so touching levels must stay apart).
TEST(FastConnectedComponentConcurrent, ResolvePassMatchesReferenceComponents) {
  cv::Mat mask(240, 320, CV_8UC1, cv::Scalar(0));
  cv::RNG rng(7);
  for (int i = 0; i < 150; ++i) {
    const cv::Point c(rng.uniform(0, 320), rng.uniform(0, 240));
    const int level = rng.uniform(0, 2) ? 255 : 128;
    cv::circle(mask, c, rng.uniform(1, 25), cv::Scalar(level), rng.uniform(0, 3) ? cv::FILLED : 2, cv::LINE_4);
  }
  cv::Mat reference;
  std::vector<int> sizes;
  ASSERT_GT(FloodComponents(mask, reference, sizes), 40);

  FastConnectedComponent cc;
  cv::Mat labels;
  for (int minimum : {0, 40}) {
    cc.FilterSmallCCFg(mask, minimum, labels);
    std::map<int, int> ours;  // reference component -> our label
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        const int ref = reference.at<int32_t>(y, x);
        const int got = labels.at<int32_t>(y, x);
        const bool kept = ref >= 0 && sizes[ref] >= minimum;
        ASSERT_EQ(got != -1, kept) << y << "," << x;
        if (!kept) continue;
        const auto [it, fresh] = ours.emplace(ref, got);
        ASSERT_EQ(it->second, got);
        if (fresh) {
          ASSERT_EQ(cc.Table()[got].size, sizes[ref]);
        }
      }
    }
    std::set<int> distinct;
    for (const auto& [ref, got] : ours) distinct.insert(got);
    EXPECT_EQ(distinct.size(), ours.size());
  }
}

}  // namespace
