// Superpixel clustering: seeding, the clustering of simple patches, merge and adjacency limits,
// confidence, and the cell planes' reset.
#include <gtest/gtest.h>

#include <stdexcept>

#include <opencv2/core.hpp>

#include "depth/SuperpixelClustering.h"
#include "depth/SuperpixelsCell.h"

namespace {

// The arguments come as width, height while cv::Mat takes rows first. Colours are in OpenCV's
// blue, green, red order.
cv::Mat Patch(int width, int height, const cv::Vec3b& colour) {
  return cv::Mat(height, width, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
}

TEST(SuperpixelClustering, SeedGridLaysOutRowsOfCells) {
  struct Case {
    int width, height, K, columns, rows, cellWidth, cellHeight;
  };
  const Case cases[] = {
      {24, 24, 9, 3, 3, 8, 8},
      {25, 24, 9, 4, 2, 6, 12},  // the last column of cells takes the remainder: 7 wide
      {30, 20, 6, 3, 2, 10, 10},
  };
  // Reusing the engine also shows that Init leaves no labels or sizes of the previous case behind.
  SuperpixelClustering engine;  // one engine, resized for every case
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " K " << c.K);
    engine.Init(c.width, c.height, c.K);
    SuperpixelsCell cell(c.width, c.height);
    cell.colorPatch.setTo(cv::Scalar(10, 20, 30));
    engine.SeedGrid(cell);
    ASSERT_EQ(cell.superpixelCount, c.columns * c.rows);
    ASSERT_EQ(cell.records.size(), static_cast<size_t>(c.columns * c.rows));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The clamp gives leftover pixels to the last column or row of cells. For width 25 with
        // 6-wide cells, x = 24 would be column 4 and is counted to column 3, so that cell is 25 -
        // 3 x 6 = 7 wide and holds 7 x 12 = 84 pixels.
        const int expected = std::min(y / c.cellHeight, c.rows - 1) * c.columns + std::min(x / c.cellWidth, c.columns - 1);
        ASSERT_EQ(engine.LabelMap().at<uint8_t>(y, x), expected) << y << "," << x;
      }
    }
    const int lastWidth = c.width - (c.columns - 1) * c.cellWidth;
    EXPECT_EQ(cell.records[c.columns - 1].pixelCount, lastWidth * c.cellHeight);
    EXPECT_FLOAT_EQ(cell.records[0].meanColor[2], 30.0f);
    EXPECT_EQ(cell.records[1].label, 1);
    // After seeding each superpixel is its own parent; only a merge points it to another one.
    EXPECT_EQ(cell.records[1].parent, 1);
  }
}

TEST(SuperpixelClustering, RefusesSeedCountsAndPatchesThatOverflowTheTables) {
  SuperpixelClustering engine;
  EXPECT_THROW(engine.Init(24, 24, 0), std::invalid_argument);
  EXPECT_THROW(engine.Init(24, 24, 31), std::invalid_argument);
  EXPECT_THROW(engine.Init(0, 24, 9), std::invalid_argument);

  SuperpixelsCell cell(24, 24);
  // The cell has a valid shape, so the refusal comes from the engine, which has no size or seed
  // count yet.
  EXPECT_THROW(SuperpixelIterate(engine, cell, 7, 10, 0), std::invalid_argument);  // before Init

  // One row of 30 cells for 9 seeds, and two cells for one seed: more than 2^levels.
  engine.Init(100, 1, 9);
  // Init accepts this shape, because the cell count shows only once the grid is laid out. Nine
  // seeds have room for 16 superpixels, and one seed for a single one.
  SuperpixelsCell wide(100, 1);
  wide.colorPatch.setTo(0);
  EXPECT_THROW(SuperpixelIterate(engine, wide, 7, 10, 0), std::invalid_argument);
  // The refusal comes before any seeds are recorded, so the cell stays empty.
  EXPECT_EQ(wide.superpixelCount, 0);
  engine.Init(25, 24, 1);
  SuperpixelsCell one(25, 24);
  one.colorPatch.setTo(0);
  EXPECT_THROW(SuperpixelIterate(engine, one, 7, 10, 0), std::invalid_argument);

  engine.Init(24, 24, 9);
  SuperpixelsCell bad(24, 24);
  cv::Mat wider = Patch(30, 24, {1, 2, 3});
  // The view shares the 30-pixel rows of `wider`: each row starts 90 bytes after the last instead
  // of 72. Code that walks the patch as one block would read the wrong pixels, so such a patch is
  // refused.
  bad.colorPatch = wider(cv::Rect(0, 0, 24, 24));  // right size, padded rows
  EXPECT_THROW(SuperpixelIterate(engine, bad, 7, 10, 0), std::invalid_argument);
  bad.colorPatch = Patch(23, 24, {1, 2, 3});
  EXPECT_THROW(SuperpixelIterate(engine, bad, 7, 10, 0), std::invalid_argument);
  bad.colorPatch = cv::Mat(24, 24, CV_8UC1, cv::Scalar(0));
  EXPECT_THROW(SuperpixelIterate(engine, bad, 7, 10, 0), std::invalid_argument);
}

TEST(SuperpixelClustering, UniformPatchIsOneSuperpixel) {
  SuperpixelClustering engine;
  engine.Init(24, 24, 9);
  SuperpixelsCell cell(24, 24);
  cell.colorPatch = Patch(24, 24, {70, 80, 90});
  // All nine seeds have the same mean colour, so their distances are 0 and they merge into one
  // superpixel, renumbered to label 0.
  ASSERT_EQ(SuperpixelIterate(engine, cell, 7, 10, 0), 1);
  EXPECT_EQ(cv::countNonZero(cell.labels), 0);
  ASSERT_EQ(cell.records.size(), 1u);
  EXPECT_EQ(cell.records[0].pixelCount, 576);
  EXPECT_FLOAT_EQ(cell.records[0].meanConfidence, 1.0f);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      // With no neighbouring superpixel, only the outer frame of the patch is marked, with 1.
      const bool frame = x == 0 || y == 0 || x == 23 || y == 23;
      ASSERT_EQ(cell.boundary.at<uint8_t>(y, x), frame ? 1 : 0) << y << "," << x;
    }

  // No passes: no merge either, the nine seeds go straight to the final step.
  EXPECT_EQ(SuperpixelIterate(engine, cell, 0, 10, 0), 9);
  EXPECT_EQ(cell.labels.at<int32_t>(23, 23), 8);
}

TEST(SuperpixelClustering, BlackAndWhiteHalvesAreTwoSuperpixels) {
  SuperpixelClustering engine;
  engine.Init(24, 24, 9);
  SuperpixelsCell cell(24, 24);
  cell.colorPatch = Patch(24, 24, {0, 0, 0});
  // The edge at column 12 runs through the middle seed cells, which span columns 8 to 15. Seeding
  // and merging alone could not give two halves of 12 x 24 = 288 pixels; the passes have to move
  // pixels between superpixels first.
  cell.colorPatch.colRange(12, 24).setTo(cv::Scalar::all(255));
  ASSERT_EQ(SuperpixelIterate(engine, cell, 7, 10, 0), 2);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(cell.records[s].label, s);
    EXPECT_EQ(cell.records[s].parent, s);
    EXPECT_EQ(cell.records[s].pixelCount, 288);
    EXPECT_FLOAT_EQ(cell.records[s].meanConfidence, 1.0f);
    EXPECT_EQ(cell.records[s].vote, 0.0f);
  }
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      ASSERT_EQ(cell.labels.at<int32_t>(y, x), x < 12 ? 0 : 1);
      const bool frame = x == 0 || y == 0 || x == 23 || y == 23;
      // Both sides of an edge between superpixels get 255, which also replaces the frame value in
      // the top row. The bottom row is not marked this way and keeps its frame value 1.
      const uint8_t expected = (y < 23 && (x == 11 || x == 12)) ? 255 : frame ? 1 : 0;
      ASSERT_EQ(cell.boundary.at<uint8_t>(y, x), expected) << y << "," << x;
    }
  }
}

// A 20 x 10 patch seeded as two 10 x 10 cells: the left one grey 100, the right one `right`
// except its first ten pixels, which get `rightFirst` (to make fractional means).
struct TwoCells {
  SuperpixelClustering engine;
  SuperpixelsCell cell{20, 10};
  TwoCells(const cv::Vec3b& right, const cv::Vec3b& rightFirst) {
    engine.Init(20, 10, 2);
    cell.colorPatch = Patch(20, 10, {100, 100, 100});
    cell.colorPatch.colRange(10, 20).setTo(cv::Scalar(right[0], right[1], right[2]));
    // This loop sets column 10 and the next one the rest of row 0, so `rightFirst` covers 10 of
    // the right cell's 100 pixels and moves its mean by a tenth of the difference.
    for (int y = 0; y < 10; ++y) cell.colorPatch.at<cv::Vec3b>(y, 10) = y == 0 ? rightFirst : right;
    for (int x = 11; x < 20; ++x) cell.colorPatch.at<cv::Vec3b>(0, x) = rightFirst;
    // Seeding has to come first: BuildAdjacency works from the labels and mean colours that it
    // leaves.
    engine.SeedGrid(cell);
    engine.BuildAdjacency(cell);
  }
};

TEST(SuperpixelClustering, MergeThresholdAndHueTest) {
  struct Case {
    const char* what;
    cv::Vec3b right, rightFirst;
    float distance;
    int count;
  };
  // The distance is the sum of the channel differences of the means. In the first case the third
  // channel averages (90 x 120 + 10 x 119) / 100 = 119.9, giving 20 + 20 + 19.9 = 59.9. A merge
  // needs a distance strictly below 60, and the larger distances also need a similar hue.
  const Case cases[] = {
      {"grey at 59.9 passes the hue test", {120, 120, 120}, {120, 120, 119}, 59.9f, 1},
      {"grey at exactly 60 stays apart", {120, 120, 120}, {120, 120, 120}, 60.0f, 2},
      {"red at 59.9 fails the hue test", {100, 100, 160}, {100, 100, 159}, 59.9f, 2},
      {"red at 29 needs no hue test", {100, 100, 129}, {100, 100, 129}, 29.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoCells two(c.right, c.rightFirst);
    EXPECT_NEAR(two.engine.Distance().at<float>(0, 1), c.distance, 1e-4);
    EXPECT_EQ(two.engine.Merge(two.cell, 60), c.count);
    ASSERT_EQ(two.cell.records.size(), static_cast<size_t>(c.count));
    // After a merge the survivor owns all 20 x 10 pixels, and the engine's label map is rewritten
    // to match the shortened record list.
    if (c.count == 1) {
      EXPECT_EQ(two.cell.records[0].pixelCount, 200);
      EXPECT_EQ(cv::countNonZero(two.engine.LabelMap()), 0);
    }
  }
}

TEST(SuperpixelClustering, AdjacencyNeedsFourPairsAndAStepOfAtMost90) {
  struct Case {
    int height, step;
    bool finite;
  };
  // A height of 4 gives only 3 boundary pairs, one too few, while 5 gives the required 4. The
  // third case has enough pairs but a colour step one above the limit.
  const Case cases[] = {{4, 90, false}, {5, 90, true}, {5, 91, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " step " << c.step);
    SuperpixelClustering engine;
    engine.Init(4, c.height, 2);  // two 2-column cells: height - 1 boundary pairs
    SuperpixelsCell cell(4, c.height);
    cell.colorPatch = Patch(4, c.height, {0, 0, 0});
    cell.colorPatch.colRange(2, 4).setTo(cv::Scalar(c.step, 0, 0));
    engine.SeedGrid(cell);
    ASSERT_EQ(cell.superpixelCount, 2);
    engine.BuildAdjacency(cell);
    const float d = engine.Distance().at<float>(0, 1);
    // Only blue differs, so a permitted distance equals the step. The values are whole numbers
    // that a float holds exactly, so no tolerance is needed.
    EXPECT_EQ(d, c.finite ? static_cast<float>(c.step) : SuperpixelClustering::kNotMergeable);
    EXPECT_EQ(engine.Distance().at<float>(1, 0), d);
  }
}

TEST(SuperpixelClustering, ConfidenceIsWeightedBySizeAndColourDistance) {
  SuperpixelClustering engine;
  engine.Init(24, 24, 9);
  SuperpixelsCell cell(24, 24);
  cell.colorPatch = Patch(24, 24, {50, 50, 50});
  cell.labels.setTo(1);
  // Superpixel 0: five pixels whose blue averages 130.
  const int blue[5] = {190, 0, 153, 153, 154};
  for (int x = 0; x < 5; ++x) {
    cell.labels.at<int32_t>(0, x) = 0;
    cell.colorPatch.at<cv::Vec3b>(0, x) = cv::Vec3b(blue[x], 0, 0);
  }
  cell.superpixelCount = 2;
  // The labels were written by hand without seeding, so the count and the records must be set to
  // match them before the engine uses them.
  cell.records = {SuperpixelRecord::Fresh(0), SuperpixelRecord::Fresh(1)};
  // ComputeConfidence reads the pixel counts and means gathered here. The weight is the pixel
  // count over 10, at most 1: 5 / 10 = 0.5 for superpixel 0 and 1 for the other 571 pixels.
  engine.AccumulateLabels(cell);
  engine.ComputeConfidence(cell, 10);
  ASSERT_EQ(cell.records[0].pixelCount, 5);
  EXPECT_FLOAT_EQ(cell.records[0].meanColor[0], 130.0f);
  // 0.5 x (1 - 60 / 120) = 0.25. The colour factor falls linearly and stays at 0 from a distance
  // of 120 on.
  EXPECT_FLOAT_EQ(cell.confidence.at<float>(0, 0), 0.25f);  // weight 0.5, distance 60
  EXPECT_EQ(cell.confidence.at<float>(0, 1), 0.0f);        // distance 130, beyond 120
  EXPECT_FLOAT_EQ(cell.confidence.at<float>(0, 2), 0.5f * (1.0f - 23.0f / 120.0f));
  EXPECT_FLOAT_EQ(cell.confidence.at<float>(5, 5), 1.0f);
  EXPECT_FLOAT_EQ(cell.records[1].meanConfidence, 1.0f);

  // A label outside the records is refused, not read.
  cell.labels.at<int32_t>(3, 3) = 2;
  EXPECT_THROW(engine.ComputeConfidence(cell, 10), std::invalid_argument);
}

TEST(SuperpixelsCell, InitKeepsPlanesOfTheRightShape) {
  SuperpixelsCell cell(24, 24);
  cell.Init(24, 24);
  cell.prior.setTo(7.0f);
  cell.records.resize(3);
  cell.superpixelCount = 3;
  cell.voted = true;
  cell.rect = cv::Rect(12, 24, 24, 24);
  const uchar* prior = cell.prior.data;
  const uchar* labels = cell.labels.data;
  cell.Init(24, 24);
  // Equal data pointers prove that Init with an unchanged size does not reallocate the planes.
  // Their contents survive, so a caller must not expect them to be cleared.
  EXPECT_EQ(cell.prior.data, prior);
  EXPECT_EQ(cell.labels.data, labels);
  EXPECT_EQ(cell.prior.at<float>(5, 5), 7.0f);
  EXPECT_EQ(cell.superpixelCount, 0);
  EXPECT_TRUE(cell.records.empty());
  // The records are cleared but their storage is kept for the next use.
  EXPECT_GE(cell.records.capacity(), 3u);
  EXPECT_FALSE(cell.voted);
  // The position is not part of the reset, unlike the count, the records and the voted flag.
  EXPECT_EQ(cell.rect, cv::Rect(12, 24, 24, 24));

  cell.Init(30, 20);
  for (const cv::Mat* m : {&cell.colorPatch, &cell.labels, &cell.confidence, &cell.boundary, &cell.prior,
                           &cell.cellVotes})
    EXPECT_EQ(m->size(), cv::Size(30, 20));
  EXPECT_THROW(cell.Init(0, 20), std::invalid_argument);
}

}  // namespace
