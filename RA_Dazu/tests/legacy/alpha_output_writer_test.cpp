// Alpha output writer: hard alpha from labels, soft mask, users, at the default crop and shift and without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "frames/ComputedFrame.h"
#include "legacy/AlphaOutputWriter.h"
#include "legacy/Frame.h"
#include "modules/ProcessingSizeMapper.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

constexpr int kW = 640, kH = 480;

userInfo ProcessingUser() {
  userInfo u;
  u.id = 3;
  u.body.left = 10;
  u.body.right = 20;
  u.body.top = 5;
  u.body.bottom = 30;
  return u;
}

// The frame and the writer are given the address of the config member, not of the argument, so a
// copied or moved Fixture would leave them pointing into the old one. Build it in place. The
// single user gives the writer something to convert.
struct Fixture {
  explicit Fixture(const UE_Config& c) : config(c) {
    frame.setup(kW, kH, 0, 0, &config);
    mapper.Init(kW, kH, config);
    writer.Init(kW, kH, &config);
    frame.computed->users = std::make_shared<std::vector<userInfo>>(1, ProcessingUser());
  }
  std::span<uint8_t> Alpha() {
    // Sized from the computed frame, because a reduced alpha plane is smaller than kW x kH.
    return {frame.computed->alpha, size_t(frame.computed->width) * size_t(frame.computed->height)};
  }
  UE_Config config;
  Frame frame;
  ProcessingSizeMapper mapper;
  AlphaOutputWriter writer;
};

TEST(AlphaOutputWriter, DefaultCropAndShiftPlaceBlocksAndScaleUsers) {
  Fixture f{UE_Config{}};
  // The default crop takes 24 columns from each side and the shift halves the rest: (640 - 48) / 2
  // = 296.
  ASSERT_EQ(f.mapper.ProcessingWidth(), 296);
  std::vector<uint8_t> labels(f.mapper.ProcessingArea(), 4);
  labels[0] = 8;
  labels[1 * 296 + 1] = 2;  // uncertain: no alpha
  f.writer.WriteLabels(f.frame, labels, &f.mapper);
  auto alpha = f.Alpha();
  int set = 0;
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) {
      // Processing pixel (0, 0) covers a 2 x 2 block that starts at the crop margins, column 24
      // and row 40. The uncertain pixel (1, 1) would cover columns 26 and 27, rows 42 and 43,
      // which must stay 0.
      const bool inBlock = (c == 24 || c == 25) && (r == 40 || r == 41);
      EXPECT_EQ(alpha[r * kW + c], inBlock ? 255 : 0) << r << "," << c;
      set += alpha[r * kW + c] != 0;
    }
  EXPECT_EQ(set, 4);
  const userInfo& u = f.frame.computed->users->at(0);
  // WriteLabels also moves the users to output coordinates, in place: left 10 becomes 44, top 5
  // becomes 50.
  EXPECT_EQ(u.body.left, (10 << 1) + 24);
  EXPECT_EQ(u.body.top, (5 << 1) + 40);
}

TEST(AlphaOutputWriter, WithoutCropAndDownscaleAlphaIsExactlyTheForeground) {
  UE_Config c;
  c.crop_enable = false;
  c.downscale_enable = false;
  Fixture f{c};
  std::vector<uint8_t> labels(kW * kH);
  // 9 and 255 contain the bit of 8 and still give alpha 0, so the label is compared as a whole
  // value, not tested as a bit.
  const uint8_t values[] = {0, 1, 2, 4, 8, 9, 255};
  for (size_t i = 0; i < labels.size(); ++i) labels[i] = values[i % 7];
  f.writer.WriteLabels(f.frame, labels, nullptr);
  auto alpha = f.Alpha();
  for (size_t i = 0; i < labels.size(); ++i) ASSERT_EQ(alpha[i], labels[i] == 8 ? 255 : 0) << i;
  EXPECT_EQ(f.frame.computed->users->at(0).body.left, 10);

  std::vector<uint8_t> shortLabels(kW * kH - 1, 8);
  EXPECT_THROW(f.writer.WriteLabels(f.frame, shortLabels, nullptr), std::invalid_argument);
}

TEST(AlphaOutputWriter, MaskKeepsSoftValuesAndUsersAndIsRefusedForReducedAlpha) {
  Fixture f{UE_Config{}};
  std::vector<uint8_t> labels(f.mapper.ProcessingArea(), 4);
  std::vector<uint8_t> mask(f.mapper.ProcessingArea(), 0);
  mask[0] = 1;
  mask[1] = 128;
  mask[2] = 254;
  // All labels are background, so the alpha seen below comes from the mask alone. Values are
  // copied unchanged into 2 x 2 blocks: mask[1] fills columns 26 and 27, rows 40 and 41.
  f.writer.WriteMask(f.frame, labels, mask, &f.mapper);
  auto alpha = f.Alpha();
  EXPECT_EQ(alpha[40 * kW + 24], 1);
  EXPECT_EQ(alpha[41 * kW + 27], 128);
  EXPECT_EQ(alpha[40 * kW + 28], 254);
  EXPECT_EQ(alpha[40 * kW + 30], 0);
  EXPECT_EQ(f.frame.computed->users->at(0).body.left, 10);  // still processing coordinates

  UE_Config reduced;
  reduced.downscale = true;
  Fixture g{reduced};
  EXPECT_THROW(g.writer.WriteMask(g.frame, labels, mask, &g.mapper), std::logic_error);
  EXPECT_THROW(f.writer.WriteMask(f.frame, labels, mask, nullptr), std::invalid_argument);
}

TEST(AlphaOutputWriter, CopyUsersKeepsGeometryAndDropsDepthDetail) {
  Fixture f{UE_Config{}};
  userInfo s = ProcessingUser();
  s.body.centerDepth = 900;
  s.body.minDepth = 800;
  s.body.maxDepth = 1000;
  s.body.sum0 = s.body.sumDepth = 7;
  s.body.meanDepth = 950;
  s.body.mean3 = 12;
  s.windows[0].top = 9;
  s.windowValid[0] = true;
  s.windows[1].top = 11;  // flag clear: dropped
  s.isNew = true;
  // Replaces the fixture's one-user list. A window is copied only when its windowValid flag is
  // set, and of the depth figures checked here only meanDepth survives.
  f.writer.CopyUsers(f.frame, {s, ProcessingUser()});
  const auto& users = *f.frame.computed->users;
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].id, 3);
  EXPECT_EQ(users[0].body.left, 10);
  EXPECT_EQ(users[0].body.meanDepth, 950);
  EXPECT_EQ(users[0].body.centerDepth, 0);
  EXPECT_EQ(users[0].body.maxDepth, 0);
  EXPECT_EQ(users[0].body.sumDepth, 0);
  EXPECT_EQ(users[0].body.mean3, 0);
  EXPECT_EQ(users[0].windows[0].top, 9);
  EXPECT_EQ(users[0].windows[1].top, 0);
  EXPECT_TRUE(users[0].isNew);
}

}  // namespace

TEST(AlphaOutputWriter, TheReducedAlphaPlaneKeepsTheCameraLayout) {
  UE_Config reduced;
  reduced.downscale = true;  // 320 x 240 alpha; processing 296 x 200 at shift 1: no further scaling
  Fixture f{reduced};
  ASSERT_EQ(f.frame.computed->width, 320);
  std::vector<uint8_t> labels(f.mapper.ProcessingArea(), 4);
  labels[0] = 8;                      // lands at the reduced margins (12, 20)
  // Margins are halved with the plane, 24 to 12 and 40 to 20, so the pixel lands at 295 + 12 = 307
  // and 199 + 20 = 219.
  labels[199 * 296 + 295] = 8;        // the last processing pixel: (307, 219)
  f.writer.WriteLabels(f.frame, labels, &f.mapper);
  auto alpha = f.Alpha();
  EXPECT_EQ(alpha[20 * 320 + 12], 255);
  EXPECT_EQ(alpha[219 * 320 + 307], 255);
  // One processing pixel is one alpha pixel here, not a 2 x 2 block, so two labels set exactly
  // two.
  EXPECT_EQ(std::count(alpha.begin(), alpha.end(), 255), 2);
  const userInfo& u = f.frame.computed->users->at(0);
  EXPECT_EQ(u.body.left, 10 + 12);
  EXPECT_EQ(u.body.top, 5 + 20);
}
