// The runner interface: states, Infer's result codes and the caller's buffers.
#include <gtest/gtest.h>

#include <memory>

#include "VmoML4Mac/DnnSeg.h"
#include "ml_test_support.h"

using namespace vmo::coreml;
using namespace mltest;

namespace {

DnnSegInfo settings(const std::string& folder, bool external = true) {
  static std::string keep;  // the record borrows the string
  keep = folder;
  DnnSegInfo info;
  info.modelPath = keep.c_str();
  info.inputTensorName = "image";
  info.outputTensorName = "seg";
  info.useExternalInputBuffer = external;
  return info;
}

}  // namespace

TEST(Runner, StatesAndResultCodes) {
  DnnSeg runner;
  EXPECT_TRUE(runner.IsSupported());
  EXPECT_FALSE(runner.IsReady());
  EXPECT_FALSE(runner.Initialize(nullptr));
  EXPECT_FALSE(runner.IsReady());
  EXPECT_EQ(runner.getInputWidth(), 0);
  EXPECT_EQ(runner.getOutput(), nullptr);

  auto in = ramp();
  std::vector<float> out(kOutCount, -7.f);
  EXPECT_EQ(runner.Infer(in.data(), kW * 4, out.data()), -1);
  EXPECT_EQ(out[0], -7.f);  // nothing touched

  DnnSegInfo info = settings(modelFolder("seg"));
  ASSERT_TRUE(runner.Initialize(&info));
  EXPECT_EQ(runner.getInputWidth(), kW);
  EXPECT_EQ(runner.getInputHeight(), kH);
  EXPECT_EQ(runner.getNumClasses(), kClasses);
  EXPECT_EQ(runner.getInput(), nullptr);
  EXPECT_EQ(runner.Infer(nullptr, 0, out.data()), -3);  // no input yet
  EXPECT_EQ(runner.getOutput(), nullptr);

  // Without out: the result stays readable through getOutput.
  ASSERT_EQ(runner.Infer(in.data(), kW * 4, nullptr), 0);
  EXPECT_EQ(runner.getInput(), in.data());
  const auto want = reference(in);
  expectNear(static_cast<const float*>(runner.getOutput()), want);
  ASSERT_EQ(runner.Infer(in.data(), kW * 4, out.data()), 0);
  expectNear(out.data(), want);

  // A null input predicts again on the buffer given last.
  std::fill(out.begin(), out.end(), -7.f);
  ASSERT_EQ(runner.Infer(nullptr, 0, out.data()), 0);
  expectNear(out.data(), want);

  // A failed set-up leaves the runner not ready.
  DnnSegInfo broken = settings(modelFolder("absent"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(runner.Initialize(&broken));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(runner.IsReady());
  EXPECT_EQ(runner.Infer(in.data(), 0, out.data()), -1);
  runner.Destroy();
  runner.Destroy();
}

TEST(Runner, RefusedInputAndOutputs) {
  auto in = ramp();
  std::vector<float> out(kOutCount, -7.f);

  DnnSeg copying;
  DnnSegInfo info = settings(modelFolder("seg"), false);
  ASSERT_TRUE(copying.Initialize(&info));
  EXPECT_EQ(copying.Infer(in.data(), kW * 4, out.data()), -2);
  EXPECT_EQ(out[0], -7.f);

  // 64-bit outputs: getOutput gives doubles, out the same values as floats.
  DnnSeg doubles;
  info = settings(modelFolder("seg_double_out"));
  ASSERT_TRUE(doubles.Initialize(&info));
  ASSERT_EQ(doubles.Infer(in.data(), kW * 4, out.data()), 0);
  const auto want = reference(in);
  expectNear(static_cast<const double*>(doubles.getOutput()), want);
  expectNear(out.data(), want);

  // Integer outputs are not converted.
  DnnSeg ints;
  info = settings(modelFolder("seg_int_out"));
  ASSERT_TRUE(ints.Initialize(&info));
  std::fill(out.begin(), out.end(), -7.f);
  EXPECT_EQ(ints.Infer(in.data(), kW * 4, out.data()), -4);
  EXPECT_EQ(out[0], -7.f);
  EXPECT_TRUE(ints.getOutput());

  // A null path or tensor name fails the set-up.
  DnnSeg runner;
  DnnSegInfo noPath;
  noPath.inputTensorName = "image";
  noPath.outputTensorName = "seg";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(runner.Initialize(&noPath));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create Model Error: no model path was given\n\n");
  info = settings(modelFolder("seg"));
  info.outputTensorName = nullptr;
  EXPECT_FALSE(runner.Initialize(&info));
}

// The caller sizes `out` from the declared output; a graph that gives more or fewer values must
// not get there. The buffers are exactly that size, so AddressSanitizer sees any write past them.
TEST(Runner, OutputOtherThanDeclaredWritesNothing) {
  auto in = ramp();
  for (const char* model : {"seg_grow", "seg_shrink", "seg_grow_huge", "seg_open_grow"}) {
    SCOPED_TRACE(model);
    DnnSeg runner;
    DnnSegInfo info = settings(modelFolder(model));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runner.Initialize(&info));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Create Model Error: output \"seg\""), std::string::npos) << printed;
    auto out = std::make_unique<float[]>(kOutCount);
    std::fill_n(out.get(), kOutCount, -7.f);
    EXPECT_EQ(runner.Infer(in.data(), kW * 4, out.get()), -1);
    EXPECT_EQ(std::count(out.get(), out.get() + kOutCount, -7.f), kOutCount);
  }

  // Open height and width that come out as the input's fill the buffer exactly.
  DnnSeg runner;
  DnnSegInfo info = settings(modelFolder("seg_open_same"));
  ASSERT_TRUE(runner.Initialize(&info));
  EXPECT_EQ(runner.getNumClasses(), kClasses);
  auto out = std::make_unique<float[]>(kOutCount);
  ASSERT_EQ(runner.Infer(in.data(), kW * 4, out.get()), 0);
  const auto want = reference(in);
  for (int i = 0; i < kOutCount; ++i) ASSERT_NEAR(out[i], want[i], 1e-6) << "element " << i;
}
