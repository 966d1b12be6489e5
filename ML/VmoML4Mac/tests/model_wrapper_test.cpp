// The runner's model wrapper: loading checks and their lines, zero-copy input, prediction, output
// conversion, and hostile model files.
#include <gtest/gtest.h>

#include "VmoML4Mac/Mobile2DUEMLModel.h"
#include "VmoML4Mac/Mobile2DUEMLModelQelvo.h"
#include "VmoML4Mac/OnnxGraphInterface.h"
#include "VmoML4Mac/OutputShape.h"
#include "ml_test_support.h"

using namespace vmo::coreml;
using namespace mltest;

namespace {

std::shared_ptr<Mobile2DUEMLModelQelvo> load(const std::string& folder, const std::string& in = "image",
                                             const std::string& out = "seg", std::string* printed = nullptr) {
  testing::internal::CaptureStdout();
  auto wrapper = Mobile2DUEMLModelQelvo::initWithContentsOfURL(folder, in, out);
  std::string text = testing::internal::GetCapturedStdout();
  if (printed) *printed = text;
  return wrapper;
}

}  // namespace

TEST(ModelWrapper, FixtureGraphLoadsAndMatchesPlainLoop) {
  auto wrapper = load(modelFolder("seg"));
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->getInputWidth(), kW);
  EXPECT_EQ(wrapper->getInputHeight(), kH);
  EXPECT_EQ(wrapper->getClassesCount(), kClasses);
  EXPECT_EQ(wrapper->mInputBytesPerRow(), kW * 4);
  EXPECT_EQ(wrapper->inputMLMultiArrayStrides(), (std::vector<int64_t>{kH * kW, kW, 1}));

  auto in = ramp();
  ASSERT_TRUE(wrapper->updateInput(in.data(), kW * 4, true));
  EXPECT_EQ(wrapper->getUnsafeInputBuffer(), in.data());  // the caller's memory, not a copy
  auto output = wrapper->predict();
  ASSERT_TRUE(output);
  ASSERT_EQ(output->SemanticPredictions()->count(), kOutCount);
  std::vector<float> out(kOutCount, -1.f);
  ASSERT_TRUE(output->getOutputAsFloat(out.data()));
  expectNear(out.data(), reference(in));
  EXPECT_FALSE(output->getOutputAsFloat(nullptr));

  // The same buffer changed in place is read again by the next prediction.
  for (float& v : in) v = 1.f - v;
  output = wrapper->predict();
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->getOutputAsFloat(out.data()));
  expectNear(out.data(), reference(in));
}

TEST(ModelWrapper, InputProviderLifecycle) {
  auto wrapper = load(modelFolder("seg"));
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->predict(), nullptr);  // no input yet
  EXPECT_EQ(wrapper->getUnsafeInputBuffer(), nullptr);

  auto in = ramp();
  ASSERT_TRUE(wrapper->updateInput(in.data(), 0, true));
  const auto provider = wrapper->inputTensor();
  std::vector<float> other(kInCount, 0.5f);
  EXPECT_FALSE(wrapper->updateInput(other.data(), 0, false));  // copying mode is refused
  EXPECT_EQ(wrapper->inputTensor(), provider);

  EXPECT_EQ(provider->featureNames(), std::set<std::string>{"image"});
  EXPECT_TRUE(provider->featureValue("image"));
  EXPECT_EQ(provider->featureValue("seg"), nullptr);
  EXPECT_EQ(provider->featureValue(""), nullptr);

  // A null buffer prints its reason and leaves no provider.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(wrapper->updateInput(nullptr, 0, true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create Multi Array Tensor failed: null data pointer\n");
  EXPECT_EQ(wrapper->inputTensor(), nullptr);
  EXPECT_EQ(wrapper->predict(), nullptr);

  // The plain wrapper has no model and takes no input.
  Mobile2DUEMLModelQelvo empty;
  EXPECT_FALSE(empty.updateInput(in.data(), 0, true));
  EXPECT_EQ(empty.predict(), nullptr);
}

TEST(ModelWrapper, DeclaredElementTypes) {
  auto in = ramp();
  const auto want = reference(in);

  // A DOUBLE input still takes the caller's floats; bytes per row count 8-byte elements.
  auto doubleIn = load(modelFolder("seg_double_in"));
  ASSERT_TRUE(doubleIn);
  EXPECT_EQ(doubleIn->inoutMLMultiArrayDataType(), MLMultiArrayDataType::Double);
  EXPECT_EQ(doubleIn->mInputBytesPerRow(), kW * 8);
  ASSERT_TRUE(doubleIn->updateInput(in.data(), 0, true));
  EXPECT_EQ(doubleIn->inputTensor()->ImageTensor()->dataType(), MLMultiArrayDataType::Float32);
  auto output = doubleIn->predict();
  ASSERT_TRUE(output);
  std::vector<float> out(kOutCount);
  ASSERT_TRUE(output->getOutputAsFloat(out.data()));
  expectNear(out.data(), want);

  // A DOUBLE output is kept as 64-bit values and converted on request.
  auto doubleOut = load(modelFolder("seg_double_out"));
  ASSERT_TRUE(doubleOut);
  ASSERT_TRUE(doubleOut->updateInput(in.data(), 0, true));
  output = doubleOut->predict();
  ASSERT_TRUE(output);
  ASSERT_EQ(output->SemanticPredictions()->dataType(), MLMultiArrayDataType::Double);
  expectNear(static_cast<const double*>(output->SemanticPredictions()->dataPointer()), want);
  std::fill(out.begin(), out.end(), -1.f);
  ASSERT_TRUE(output->getOutputAsFloat(out.data()));
  expectNear(out.data(), want);

  // Another element type is not converted, and says so.
  auto intOut = load(modelFolder("seg_int_out"));
  ASSERT_TRUE(intOut);
  ASSERT_TRUE(intOut->updateInput(in.data(), 0, true));
  output = intOut->predict();
  ASSERT_TRUE(output);
  std::fill(out.begin(), out.end(), -1.f);
  EXPECT_FALSE(output->getOutputAsFloat(out.data()));
  EXPECT_EQ(out[0], -1.f);
}

TEST(ModelWrapper, RefusedModelsPrintTheirLine) {
  struct Case {
    std::string model, in, out, printed;
  };
  const Case cases[] = {
      {"image_u8", "image", "seg", "Input is Image\nInput is not multi array!\n"},
      {"seg", "picture", "seg", "Input Description not found!\n"},
      {"seg", "image", "mask", "Output Description not found!\n"},
      {"rank2", "image", "seg", "Create Model Error: input \"image\" has 2 dimensions, not [C, H, W]\n"},
  };
  for (const auto& c : cases) {
    std::string printed;
    EXPECT_EQ(load(modelFolder(c.model), c.in, c.out, &printed), nullptr) << c.model;
    EXPECT_EQ(printed, c.printed) << c.model;
  }
  std::string printed;
  EXPECT_EQ(load(modelFolder("absent"), "image", "seg", &printed), nullptr);
  EXPECT_EQ(printed.rfind("Create Model Error: cannot open ", 0), 0u) << printed;
  EXPECT_TRUE(printed.ends_with("No such file or directory\n\n")) << printed;
}

// Damaged or hostile files give "Create Model Error: ..." and no wrapper; AddressSanitizer
// watches every read of the parser.
TEST(ModelWrapper, HostileModelFilesAreRefused) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/bad.mlmodelc";
  std::filesystem::create_directory(folder);
  const auto refused = [&](const void* data, size_t size) {
    writeFile(folder + "/model.onnx", data, size);
    std::string printed;
    auto wrapper = load(folder, "image", "seg", &printed);
    return !wrapper && !printed.empty();
  };

  // Every truncation of a good model: most are malformed, the rest lack what the wrapper needs.
  const auto good = readFile(modelFolder("seg") + "/model.onnx");
  ASSERT_GT(good.size(), 100u);
  for (size_t n = 0; n < good.size(); ++n) EXPECT_TRUE(refused(good.data(), n)) << "prefix " << n;

  struct Raw {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const Raw raws[] = {
      {"graph as a varint", {0x38, 0x01}, "wrong wire type for graph"},
      {"length past the end", {0x3a, 0x7f, 0x5a, 0x00}, "length past the end of the message"},
      {"group wire type", {0x3b, 0x00}, "unsupported wire type 3"},
      {"eleven-byte varint", {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "varint longer"},
      {"input length past the graph", {0x3a, 0x02, 0x5a, 0x05}, "length past the end"},
      {"no graph", {0x08, 0x07}, "holds no graph"},
  };
  for (const auto& r : raws) {
    OnnxGraphInterface graph;
    std::string reason;
    EXPECT_FALSE(readOnnxGraphInterface(r.bytes.data(), r.bytes.size(), &graph, &reason)) << r.what;
    EXPECT_NE(reason.find(r.reason), std::string::npos) << r.what << ": " << reason;
    writeFile(folder + "/model.onnx", r.bytes.data(), r.bytes.size());
    std::string printed;
    EXPECT_EQ(load(folder, "image", "seg", &printed), nullptr);
    EXPECT_EQ(printed, "Create Model Error: " + reason + "\n\n") << r.what;
  }

  // Well-formed files whose declarations do not hold: the importer trusts tensor dimensions.
  const std::pair<const char*, const char*> declared[] = {
      {"neg_dim", "negative dimension -5"},
      {"huge_dim", "dimension too large"},
      {"short_weights", "tensor data holds 5 values where its dimensions give 6"},
      {"short_raw", "tensor data holds 2 values where its dimensions give 6"},
      {"short_constant", "tensor data holds 1 values where its dimensions give 48"},
  };
  for (const auto& [model, reason] : declared) {
    std::string printed;
    EXPECT_EQ(load(modelFolder(model), "image", "seg", &printed), nullptr);
    EXPECT_EQ(printed.rfind("Create Model Error: malformed ONNX model: ", 0), 0u) << printed;
    EXPECT_NE(printed.find(reason), std::string::npos) << printed;
  }
}

// Graphs whose output is not what the file declares (a Resize the declaration ignores): callers
// size their buffers from the declaration, so loading refuses them before any prediction.
TEST(ModelWrapper, OutputsOtherThanDeclaredAreRefusedAtLoading) {
  struct Case {
    const char* model;
    const char* reason;
    bool runnerOnly;  // the exported wrapper's callers size by count(), so it takes open shapes
  };
  const Case cases[] = {
      {"seg_grow", "output \"seg\" comes out as [2, 16, 12] where the model declares [2, 8, 6]", false},
      {"seg_shrink", "output \"seg\" comes out as [2, 4, 3] where the model declares [2, 8, 6]", false},
      {"seg_grow_huge", "output \"seg\" comes out as [2, 8000, 6000] where the model declares [2, 8, 6]", false},
      {"seg_open_grow",
       "output \"seg\" is declared as [2, ?, ?] and comes out as [2, 16, 12], not [classes, H, W] of the input", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    std::string printed;
    EXPECT_EQ(load(modelFolder(c.model), "image", "seg", &printed), nullptr);
    EXPECT_EQ(printed.rfind("Create Model Error: ", 0), 0u) << printed;
    EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
    std::string error;
    const auto exported = Mobile2DUEMLModel::initWithContentsOfURL(modelFolder(c.model), "image", "seg", &error);
    EXPECT_EQ(exported != nullptr, c.runnerOnly) << error;
    if (!c.runnerOnly) {
      EXPECT_EQ(error, c.reason);
    }
  }

  // Open dimensions are settled from the graph: what every prediction must then give.
  const std::pair<const char*, std::vector<int64_t>> settled[] = {
      {"seg", {kClasses, kH, kW}},
      {"seg_open_same", {kClasses, kH, kW}},
      {"seg_open_grow", {kClasses, 2 * kH, 2 * kW}},
  };
  for (const auto& [model, shape] : settled) {
    std::string error;
    const auto loaded = MLModel::modelWithContentsOfURL(modelFolder(model), &error);
    ASSERT_TRUE(loaded) << model << ": " << error;
    EXPECT_EQ(loaded->outputShape("seg"), shape) << model;
    EXPECT_TRUE(loaded->outputShape("absent").empty());
  }

  // Open height and width that come out as the input's are what the caller sizes: it runs.
  auto wrapper = load(modelFolder("seg_open_same"));
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->getOutputCount(), kOutCount);
  auto in = ramp();
  ASSERT_TRUE(wrapper->updateInput(in.data(), 0, true));
  auto output = wrapper->predict();
  ASSERT_TRUE(output);
  std::vector<float> out(kOutCount);
  EXPECT_FALSE(output->getOutputAsFloat(out.data(), kOutCount - 1));  // a smaller buffer is not written
  ASSERT_TRUE(output->getOutputAsFloat(out.data(), kOutCount));
  expectNear(out.data(), reference(in));
}

// What each prediction's output is held to (both shapes without a batch axis of 1; -1 open).
TEST(ModelWrapper, ProducedOutputShapeAgainstExpected) {
  struct Case {
    std::vector<int64_t> expected, produced;
    bool fits;
  };
  const Case cases[] = {
      {{2, 8, 6}, {2, 8, 6}, true},
      {{2, 8, 6}, {2, 16, 12}, false},
      {{2, 8, 6}, {2, 4, 3}, false},
      {{2, 8, 6}, {6, 8, 2}, false},       // same count, values laid out otherwise
      {{2, 8, 6}, {2, 48}, false},
      {{2, 8, 6}, {1, 2, 8, 6}, true},     // a kept batch axis lays the values out alike
      {{10}, {10, 1}, true},               // OpenCV gives at least two axes
      {{2, 8, 6}, {}, false},
      {{2, -1, -1}, {2, 16, 12}, true},
      {{2, -1, -1}, {3, 16, 12}, false},
      {{2, -1, -1}, {2, 1, 16, 12}, false},  // an open axis is never matched across unit axes
      {{2, -1, -1}, {2, 16}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outputShapeFits(c.expected, c.produced), c.fits)
        << outputShapeText(c.expected) << " against " << outputShapeText(c.produced);
  }
}
