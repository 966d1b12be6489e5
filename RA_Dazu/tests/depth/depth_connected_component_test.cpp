// DepthConnectedComponent: joins by depth, candidate adoption, exclusion, statistics, parameters
// and input checks, on small painted maps and on the synthetic scene.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "SyntheticScene.h"
#include "depth/DepthConnectedComponent.h"
#include "depth/DepthProcess.h"

namespace {

// A painted frame: depth (mm), inverse depth, labels and infrared of one size.
struct Map {
  cv::Mat depth, inverse, labels, ir;
  // Takes width before height, while the cv::Mat constructors take rows first. The inverse plane
  // stays empty until FillInverse.
  Map(int w, int h, int32_t label, int16_t z)
      : depth(h, w, CV_16SC1, cv::Scalar(z)), labels(h, w, CV_32SC1, cv::Scalar(label)), ir(h, w, CV_16SC1,
                                                                                           cv::Scalar(400)) {}
  // Columns [x0, x1) and rows [y0, y1).
  Map& Paint(int x0, int y0, int x1, int y1, int32_t label, int16_t z) {
    // The end column and row are exclusive, so Paint(10, 0, 20, 10, ...) covers 10 x 10 pixels.
    const cv::Rect r(x0, y0, x1 - x0, y1 - y0);
    labels(r).setTo(label);
    depth(r).setTo(z);
    return *this;
  }
  void FillInverse() {
    // Converted to float first, since a reciprocal of millimetres stored as an integer would round
    // to 0.
    depth.convertTo(inverse, CV_32F);
    inverse = 1.0f / inverse;
  }
};

// With a minimum size of 1 and the closed filter off, no component is excluded unless a case asks
// for it.
struct Params {
  int minSize = 1;
  float maxDifference = 100.0f;
  bool inverse = false;
  bool filterClosed = false;
  int closedSize = 350;

  ParamMap ToMap() const {
    ParamMap p{{"cc_min_size", std::to_string(minSize)},
               {"cc_use_inverse_z", inverse ? "1" : "0"},
               {"enable_filter_closed_cc", filterClosed ? "1" : "0"},
               {"filter_closed_cc_size", std::to_string(closedSize)}};
    // Only the difference key of the chosen mode is written, so the cases also show that the other
    // one is not needed. lexical_cast prints enough digits for the float to read back unchanged.
    p[inverse ? "cc_max_inverse_z_difference" : "cc_max_z_difference"] = boost::lexical_cast<std::string>(maxDifference);
    return p;
  }
};

// Looks up the pixel's component through the row-major index plane. After Run that plane holds
// roots, so the record found carries the merged statistics; before Run it means nothing.
const DepthComponent& At(const DepthConnectedComponent& cc, int x, int y) {
  return cc.Components()[cc.ComponentIndex()[size_t(y) * cc.Width() + x]];
}

int Root(const DepthConnectedComponent& cc, int x, int y) { return cc.ComponentIndex()[size_t(y) * cc.Width() + x]; }

int Label(const Map& m, int x, int y) { return m.labels.at<int32_t>(y, x); }

// Roots other than the reserved component 0.
int PixelRoots(const DepthConnectedComponent& cc) {
  int n = 0;
  for (int32_t r : cc.Roots()) n += r != 0;
  return n;
}

// The map is built by a function because Run rewrites the labels in place: each case starts from a
// fresh one, and check sees the labels after the run.
struct Case {
  const char* name;
  std::function<Map()> paint;
  Params params;
  bool withInfrared;
  std::function<void(const DepthConnectedComponent&, const Map&)> check;
};

TEST(DepthConnectedComponent, Cases) {
  const std::vector<Case> cases = {
      {"all pixels without depth leave only component 0", [] { return Map(8, 6, -1, 0); }, Params{.minSize = 100},
       true,
       [](const DepthConnectedComponent& cc, const Map& m) {
         ASSERT_EQ(cc.ComponentsInUse(), 1);
         ASSERT_EQ(cc.RootCount(), 1);
         EXPECT_EQ(cc.Roots()[0], 0);
         const DepthComponent& c = cc.Components()[0];
         // With no pixels the means must come out as 0 without dividing by the count.
         EXPECT_EQ(c.stats.pixelCount, 0);
         EXPECT_EQ(c.stats.meanDepth, 0);
         EXPECT_EQ(c.excluded, 1);
         EXPECT_EQ(cv::countNonZero(m.labels != -1), 0);
         for (int32_t i : cc.ComponentIndex()) EXPECT_EQ(i, 0);
       }},
      {"a depth step equal to the limit splits", [] { return Map(20, 10, 3, 1000).Paint(10, 0, 20, 10, 3, 1100); },
       Params{}, true,
       [](const DepthConnectedComponent& cc, const Map&) {
         // The step is 1100 - 1000 = 100 and the limit is 100: a join needs a difference strictly
         // below the limit.
         EXPECT_EQ(PixelRoots(cc), 2);
         EXPECT_NE(Root(cc, 9, 5), Root(cc, 10, 5));
         EXPECT_EQ(At(cc, 9, 5).stats.pixelCount, 100);
         EXPECT_EQ(At(cc, 10, 5).stats.meanDepth, 1100);
       }},
      {"a step one less joins", [] { return Map(20, 10, 3, 1000).Paint(10, 0, 20, 10, 3, 1099); }, Params{}, true,
       [](const DepthConnectedComponent& cc, const Map&) {
         EXPECT_EQ(PixelRoots(cc), 1);
         const blob& b = At(cc, 0, 0).stats;
         EXPECT_EQ(b.pixelCount, 200);
         EXPECT_EQ(b.minDepth, 1000);
         EXPECT_EQ(b.maxDepth, 1099);
         // Midpoint of the depth range, (1000 + 1099) / 2 = 1049.5, cut to 1049. The box edges are
         // inclusive, so centerX is (0 + 19) / 2 = 9.
         EXPECT_EQ(b.centerDepth, 1049);
         EXPECT_EQ(b.meanDepth, (100 * 1000 + 100 * 1099) / 200);
         EXPECT_EQ(b.right, 19);
         EXPECT_EQ(b.bottom, 9);
         EXPECT_EQ(b.centerX, 9);
       }},
      // User 7 along 30 pairs, steps 10 (score 300 / 900); label 4 along 10 pairs, steps 5 (50 / 100).
      {"a candidate adopts the best-scored neighbour and merges with it",
       [] {
         return Map(30, 40, 0, 3000)
             .Paint(0, 0, 10, 30, 7, 1010)
             .Paint(10, 0, 20, 30, 2, 1000)
             .Paint(10, 30, 20, 40, 4, 1005);
       },
       Params{}, true,
       [](const DepthConnectedComponent& cc, const Map& m) {
         // The lower score wins: 300 / 900 = 0.33 beats 50 / 100 = 0.5. The long border with user
         // 7 therefore outweighs the smaller depth step to label 4.
         EXPECT_EQ(Label(m, 15, 15), 7);
         EXPECT_EQ(Root(cc, 15, 15), Root(cc, 5, 5));
         const blob& merged = At(cc, 15, 15).stats;
         // 10 x 30 pixels of the user plus 10 x 30 of the candidate; the box and the depth range
         // must widen along with the count.
         EXPECT_EQ(merged.pixelCount, 600);
         EXPECT_EQ(merged.left, 0);
         EXPECT_EQ(merged.right, 19);
         EXPECT_EQ(merged.minDepth, 1000);
         EXPECT_EQ(merged.maxDepth, 1010);
         EXPECT_EQ(Label(m, 15, 35), 4);
         EXPECT_EQ(At(cc, 15, 35).stats.pixelCount, 100);
         for (const DepthComponent& c : cc.Components()) EXPECT_TRUE(c.contacts.empty());
       }},
      {"a candidate beside only 0 and -1 keeps its label",
       [] { return Map(30, 10, 0, 1000).Paint(10, 0, 20, 10, 2, 1000).Paint(20, 0, 30, 10, -1, 1000); }, Params{},
       true,
       [](const DepthConnectedComponent& cc, const Map& m) {
         // All three regions lie at the same depth, so only the labels keep the candidate from
         // adopting a neighbour. Pixels labelled -1 go to the reserved component 0.
         EXPECT_EQ(Label(m, 15, 5), 2);
         EXPECT_EQ(At(cc, 15, 5).stats.pixelCount, 100);
         EXPECT_EQ(Label(m, 25, 5), -1);
         EXPECT_EQ(Root(cc, 25, 5), 0);
       }},
      {"a candidate beside a label-1 component takes 1 and merges",
       [] { return Map(20, 10, 1, 1000).Paint(10, 0, 20, 10, 2, 1020); }, Params{}, true,
       [](const DepthConnectedComponent& cc, const Map& m) {
         EXPECT_EQ(Label(m, 15, 5), 1);
         EXPECT_EQ(Root(cc, 15, 5), Root(cc, 0, 0));
         EXPECT_EQ(At(cc, 0, 0).stats.pixelCount, 200);
         EXPECT_EQ(PixelRoots(cc), 1);
       }},
      {"candidates 2 and 3 make no contact", [] { return Map(20, 10, 3, 1000).Paint(10, 0, 20, 10, 2, 1000); },
       Params{}, true,
       [](const DepthConnectedComponent& cc, const Map& m) {
         EXPECT_EQ(Label(m, 5, 5), 3);
         EXPECT_EQ(Label(m, 15, 5), 2);
         // Equal depth is not enough to join: the labels differ, and one candidate does not adopt
         // another.
         EXPECT_EQ(PixelRoots(cc), 2);
       }},
      {"a component under the minimum size is excluded",
       [] { return Map(20, 20, 0, 2000).Paint(2, 2, 11, 13, 5, 1000); }, Params{.minSize = 100}, true,
       [](const DepthConnectedComponent& cc, const Map& m) {
         const DepthComponent& small = At(cc, 5, 5);
         // 9 x 11 = 99 pixels, one short of the minimum of 100. The statistics survive exclusion,
         // but the label becomes -1 both in the record and on the pixels.
         EXPECT_EQ(small.stats.pixelCount, 99);
         EXPECT_EQ(small.excluded, 1);
         EXPECT_EQ(small.label, -1);
         EXPECT_EQ(cv::countNonZero(m.labels == -1), 99);
         EXPECT_EQ(At(cc, 0, 0).excluded, 0);
         EXPECT_EQ(Label(m, 0, 0), 0);
       }},
      {"the closed filter excludes small users, not candidates",
       [] { return Map(60, 30, 0, 3000).Paint(2, 2, 17, 22, 6, 1000).Paint(30, 2, 45, 22, 2, 1000); },
       Params{.filterClosed = true, .closedSize = 350}, true,
       [](const DepthConnectedComponent& cc, const Map& m) {
         // Both patches have 15 x 20 = 300 pixels, under the closed size of 350, so only their
         // labels, 6 and 2, decide which is excluded.
         EXPECT_EQ(At(cc, 5, 5).stats.pixelCount, 300);
         EXPECT_EQ(At(cc, 5, 5).excluded, 1);
         EXPECT_EQ(Label(m, 5, 5), -1);
         EXPECT_EQ(At(cc, 35, 5).stats.pixelCount, 300);
         EXPECT_EQ(At(cc, 35, 5).excluded, 0);
         EXPECT_EQ(Label(m, 35, 5), 2);
       }},
      {"infrared enters the sums", [] { return Map(10, 10, 5, 1000); }, Params{}, true,
       [](const DepthConnectedComponent& cc, const Map&) {
         EXPECT_EQ(At(cc, 0, 0).stats.sum3, 400 * 100);
         EXPECT_EQ(At(cc, 0, 0).stats.mean3, 400);
         // sum0 adds up the columns: 0 + ... + 9 = 45 in each of 10 rows. mean1 is the mean row,
         // 4.5 cut to 4.
         EXPECT_EQ(At(cc, 0, 0).stats.sum0, 45 * 10);
         EXPECT_EQ(At(cc, 0, 0).stats.mean1, 4);
       }},
      {"without infrared every pixel adds -1", [] { return Map(10, 10, 5, 1000); }, Params{}, false,
       [](const DepthConnectedComponent& cc, const Map&) {
         EXPECT_EQ(At(cc, 0, 0).stats.sum3, -100);
         EXPECT_EQ(At(cc, 0, 0).stats.mean3, -1);
       }},
      // 1/1000 - 1/1090 = 0.0000826; 1/1000 - 1/1120 = 0.000107.
      {"inverse depth joins below its limit",
       [] { return Map(30, 10, 3, 1000).Paint(10, 0, 20, 10, 3, 1090).Paint(20, 0, 30, 10, 3, 1300); },
       Params{.maxDifference = 0.0001f, .inverse = true}, true,
       [](const DepthConnectedComponent& cc, const Map&) {
         EXPECT_EQ(Root(cc, 0, 0), Root(cc, 15, 0));
         // 1/1090 - 1/1300 = 0.000148, above the limit of 0.0001, so the third strip stays apart.
         EXPECT_NE(Root(cc, 15, 0), Root(cc, 25, 0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map m = c.paint();
    DepthConnectedComponent cc(m.depth.cols, m.depth.rows);
    cc.ReadParams(c.params.ToMap());
    // The other cases hand Run an empty inverse plane, which it must accept while plain depth is
    // in use.
    if (c.params.inverse) m.FillInverse();
    cc.Run(m.depth, m.inverse, m.labels, c.withInfrared ? &m.ir : nullptr);
    // Every pixel's index is a root; roots are listed in increasing order.
    for (int32_t i : cc.ComponentIndex()) EXPECT_EQ(cc.Components()[i].parent, i);
    EXPECT_TRUE(std::is_sorted(cc.Roots().begin(), cc.Roots().end()));
    c.check(cc, m);
  }
}

// A map in which every pixel opens its own component needs one record more than it has pixels.
TEST(DepthConnectedComponent, EveryPixelItsOwnComponent) {
  // Neighbours along rows and columns differ by 1000, while diagonal ones are equal. Joining
  // diagonals would merge the checkerboard, so the count also shows that they are not joined. The
  // extra record is component 0.
  Map m(16, 12, 5, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) m.depth.at<int16_t>(y, x) = static_cast<int16_t>(((x + y) % 2) * 1000);
  DepthConnectedComponent cc(16, 12);
  cc.ReadParams(Params{.minSize = 1}.ToMap());
  cc.Run(m.depth, m.inverse, m.labels, nullptr);
  EXPECT_EQ(cc.ComponentsInUse(), 16 * 12 + 1);
  EXPECT_EQ(cc.RootCount(), 16 * 12 + 1);
  // Pixels of depth 0 with a user label still open components of their own and keep label 5; at a
  // minimum size of 1 none is excluded.
  EXPECT_EQ(cv::countNonZero(m.labels != 5), 0);
}

// An unsigned infrared plane is read unsigned: bright values do not turn negative.
TEST(DepthConnectedComponent, UnsignedInfrared) {
  Map m(4, 4, 5, 1000);
  // Read as a signed 16-bit value, 60000 would be -5536 and the mean would turn negative.
  const cv::Mat ir(4, 4, CV_16UC1, cv::Scalar(60000));
  DepthConnectedComponent cc(4, 4);
  cc.ReadParams(Params{}.ToMap());
  cc.Run(m.depth, m.inverse, m.labels, &ir);
  EXPECT_EQ(At(cc, 0, 0).stats.mean3, 60000);
  EXPECT_EQ(At(cc, 0, 0).stats.sum3, 60000 * 16);
}

// 307,200 pixels at 7.5 m sum past int32: the stored sum saturates, the mean stays exact.
TEST(DepthConnectedComponent, WallSumSaturates) {
  // 307,200 * 7500 = 2,304,000,000, above the int32 maximum of 2,147,483,647. The mean can only be
  // exact if it is taken from the wider sum before that is cut to fit.
  Map m(640, 480, 0, 7500);
  DepthConnectedComponent cc(640, 480);
  cc.ReadParams(Params{}.ToMap());
  cc.Run(m.depth, m.inverse, m.labels, nullptr);
  ASSERT_EQ(PixelRoots(cc), 1);
  const blob& b = At(cc, 0, 0).stats;
  EXPECT_EQ(b.pixelCount, 640 * 480);
  EXPECT_EQ(b.meanDepth, 7500);
  EXPECT_EQ(b.sumDepth, INT32_MAX);
  EXPECT_EQ(b.sum0, 480 * (639 * 640 / 2));
  EXPECT_EQ(b.mean0, 319);
  EXPECT_EQ(b.mean1, 239);
  EXPECT_EQ(b.sum3, -640 * 480);
}

TEST(DepthConnectedComponent, RefusesMismatchedInput) {
  DepthConnectedComponent cc(10, 8);
  cc.ReadParams(Params{}.ToMap());
  Map good(10, 8, 3, 1000);
  // Kept to show that a refused call leaves the labels alone, so the checks must come before the
  // first write.
  const cv::Mat before = good.labels.clone();
  // cv::Mat takes rows first: this plane is one column short, the infrared below one row short and
  // the labels one column too wide.
  cv::Mat wrongDepth(8, 9, CV_16SC1, cv::Scalar(1000));
  cv::Mat wrongType(8, 10, CV_32FC1, cv::Scalar(1000));
  cv::Mat wrongIr(7, 10, CV_16SC1, cv::Scalar(1));
  cv::Mat wrongLabels(8, 11, CV_32SC1, cv::Scalar(3));
  EXPECT_THROW(cc.Run(wrongDepth, good.inverse, good.labels, nullptr), std::invalid_argument);
  EXPECT_THROW(cc.Run(wrongType, good.inverse, good.labels, nullptr), std::invalid_argument);
  EXPECT_THROW(cc.Run(good.depth, good.inverse, good.labels, &wrongIr), std::invalid_argument);
  EXPECT_THROW(cc.Run(good.depth, good.inverse, wrongLabels, nullptr), std::invalid_argument);
  EXPECT_EQ(cv::countNonZero(good.labels != before), 0);
  // With inverse depth the inverse plane is required.
  cc.ReadParams(Params{.maxDifference = 0.0001f, .inverse = true}.ToMap());
  // The same empty inverse plane that plain depth accepts is refused once the inverse mode is on.
  EXPECT_THROW(cc.Run(good.depth, cv::Mat(), good.labels, nullptr), std::invalid_argument);
  EXPECT_THROW(DepthConnectedComponent(0, 5), std::invalid_argument);
  // A released labeller refuses frames until it is sized again.
  cc.Release();
  // Reading parameters works on a released labeller, so the refusal that follows comes from its
  // missing size.
  cc.ReadParams(Params{}.ToMap());
  EXPECT_THROW(cc.Run(good.depth, good.inverse, good.labels, nullptr), std::invalid_argument);
  cc.Resize(10, 8);
  cc.Run(good.depth, good.inverse, good.labels, nullptr);
  // The reserved component 0 and the one flat plane.
  EXPECT_EQ(cc.RootCount(), 2);
}

TEST(DepthConnectedComponent, ReadParams) {
  DepthConnectedComponent cc(4, 4);
  EXPECT_EQ(cc.MinimumSize(), 100);
  EXPECT_FLOAT_EQ(cc.MaximumDifference(), 100.0f);

  // The common defaults read whole; only the difference key of the chosen mode is required.
  cc.ReadParams(DepthProcess::CreateDepthParams());
  EXPECT_EQ(cc.MinimumSize(), 100);
  EXPECT_FALSE(cc.UseInverseDepth());
  EXPECT_FLOAT_EQ(cc.MaximumDifference(), 100.0f);
  EXPECT_FALSE(cc.FilterClosedComponents());
  EXPECT_EQ(cc.ClosedComponentSize(), 350);

  ParamMap p = Params{.minSize = 7, .maxDifference = 0.5f, .inverse = true}.ToMap();
  // Makes sure the map really lacks the plain-depth key, so the next call proves that it is not
  // needed in inverse mode.
  ASSERT_EQ(p.count("cc_max_z_difference"), 0u);
  cc.ReadParams(p);
  EXPECT_TRUE(cc.UseInverseDepth());
  EXPECT_FLOAT_EQ(cc.MaximumDifference(), 0.5f);

  // A failing key keeps the keys read before it.
  p = Params{.minSize = 9}.ToMap();
  p.erase("enable_filter_closed_cc");
  EXPECT_THROW(cc.ReadParams(p), std::out_of_range);
  // The minimum size is read before the key that fails. The mode was inverse until this call, so
  // its return to false shows that cc_use_inverse_z had been taken over as well.
  EXPECT_EQ(cc.MinimumSize(), 9);
  EXPECT_FALSE(cc.UseInverseDepth());
  p = Params{.minSize = 11}.ToMap();
  p["cc_max_z_difference"] = "near";
  EXPECT_THROW(cc.ReadParams(p), boost::bad_lexical_cast);
  EXPECT_EQ(cc.MinimumSize(), 11);
}

// The rendered person as candidates: the body (head, neck, torso) is one component, the hand 300 mm
// in front of it another.
TEST(DepthConnectedComponent, SceneBodyAndHand) {
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(320, 240, 285.0f).Render();
  cv::Mat labels = scene.truth.clone();
  // Only the person's pixels become candidates; the rest of the scene keeps its truth labels.
  labels.setTo(3, scene.truth == depth_test::kScenePerson);
  DepthConnectedComponent cc(320, 240);
  cc.ReadParams(DepthProcess::CreateDepthParams());
  cc.Run(scene.depth, cv::Mat(), labels, &scene.infrared);

  // Recounts the pixels of the given parts by brute force and compares the box, count and means
  // with the component found there, whose root it returns. At least one pixel of the parts must be
  // visible, or the lookup would use -1 as a coordinate.
  auto expect = [&](std::initializer_list<int> parts) {
    blob b;
    int64_t depthSum = 0;
    b.top = b.left = INT32_MAX;
    int anyX = -1, anyY = -1;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const int part = scene.parts.at<uint8_t>(y, x);
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) continue;
        ++b.pixelCount;
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        depthSum += scene.depth.at<int16_t>(y, x);
        // Any pixel of the parts will do for the lookup, since they should all share one
        // component; the last one visited is kept.
        anyX = x, anyY = y;
      }
    // Integer division drops the fraction, as the stored mean does; the max avoids a division by
    // zero when no pixel matched.
    b.meanDepth = static_cast<int32_t>(depthSum / std::max(1, b.pixelCount));
    const blob& got = At(cc, anyX, anyY).stats;
    EXPECT_EQ(got.pixelCount, b.pixelCount);
    EXPECT_EQ(got.top, b.top);
    EXPECT_EQ(got.bottom, b.bottom);
    EXPECT_EQ(got.left, b.left);
    EXPECT_EQ(got.right, b.right);
    EXPECT_EQ(got.meanDepth, b.meanDepth);
    EXPECT_EQ(got.mean3, 400);
    return Root(cc, anyX, anyY);
  };
  using depth_test::ScenePart;
  const int body = expect({depth_test::kPartTorso, depth_test::kPartNeck, depth_test::kPartFace, depth_test::kPartHair});
  const int hand = expect({depth_test::kPartPalm, depth_test::kPartFinger});
  // The 300 mm step is above the limit of 100, so the two stay apart even where their pixels touch
  // in the image.
  EXPECT_NE(body, hand);
  EXPECT_EQ(cc.Components()[hand].stats.meanDepth, 900);
  // Label 3 is kept by both: neither was excluded for its size, which would give -1, and neither
  // adopted a neighbour's label.
  EXPECT_EQ(cc.Components()[body].label, 3);
  EXPECT_EQ(cc.Components()[hand].label, 3);
}

}  // namespace
