// The exported wrapper classes: process-wide geometry and tensor name, the input update table,
// image inputs with padded rows, and prediction through both kinds of input.
#include <gtest/gtest.h>

#include <cstring>

#include "VmoML4Mac/Mobile2DUEMLModel.h"
#include "VmoML4Mac/Mobile2DUEMLModelInputImage.h"
#include "VmoML4Mac/Mobile2DUEMLModelInputMLMultiArray.h"
#include "ml_test_support.h"

using namespace vmo::coreml;
using namespace mltest;

namespace {

// Drives the exported wrapper classes through small test models and compares the predictions with
// values computed by reference(). A test loads a model, updates the input, predicts, and checks
// the output, mostly through the two helpers here. Updating before every prediction matters,
// because the tensor name is shared by the whole process and a prediction changes it. A failed
// load is recorded here and returns null, so each test asserts the wrapper before using it.
std::shared_ptr<Mobile2DUEMLModel> loadExportedModel(const std::string& name) {
  std::string error;
  auto wrapper = Mobile2DUEMLModel::initWithContentsOfURL(modelFolder(name), "image", "seg", &error);
  EXPECT_TRUE(wrapper) << error;
  return wrapper;
}

std::vector<float> predictAsFloat(Mobile2DUEMLModel& wrapper) {
  std::string error;
  auto output = wrapper.predict(&error);
  EXPECT_TRUE(output) << error;
  // The vector has full size even when the prediction fails, so callers can pass its data on for
  // comparison without a check of their own.
  std::vector<float> out(kOutCount, -1.f);
  if (output) {
    EXPECT_TRUE(output->getOutputAsFloat(out.data(), &error)) << error;
  }
  return out;
}

}  // namespace

TEST(ExportedWrapper, MultiArrayInputThreeWays) {
  auto wrapper = loadExportedModel("seg");
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(wrapper->alwaysCreateInputTensor());
  EXPECT_FALSE(wrapper->inputIsImage());
  EXPECT_EQ(wrapper->getInputWidth(), kW);
  EXPECT_EQ(wrapper->getInputHeight(), kH);
  EXPECT_EQ(wrapper->getClassesCount(), kClasses);
  EXPECT_EQ(wrapper->getInputBufferBytesPerRow(), kW * 4);
  EXPECT_EQ(wrapper->getElementSizeInBytes(), 4);
  // Strides count elements, not bytes: the value for plane c, row y, column x lies at c * kW * kH
  // + y * kW + x, with no gaps. That is why the whole input can be copied with a single memcpy
  // below.
  EXPECT_EQ(wrapper->inputMLMultiArrayStrides(), (std::vector<int64_t>{kW * kH, kW, 1}));
  auto in = ramp();
  const auto want = reference(in);

  // Filling the buffer it hands out.
  auto* buffer = static_cast<float*>(wrapper->getUnsafeInputBuffer());
  ASSERT_TRUE(buffer);
  std::memcpy(buffer, in.data(), in.size() * sizeof(float));
  expectNear(predictAsFloat(*wrapper).data(), want);

  // Copying the caller's rows.
  std::string error;
  ASSERT_TRUE(wrapper->updateInputImageTensor(in.data(), kW * 4, false, &error)) << error;
  expectNear(predictAsFloat(*wrapper).data(), want);

  // A view of the caller's floats.
  ASSERT_TRUE(wrapper->updateInputImageTensor(in.data(), 0, true, &error)) << error;
  // A row length of 0 is accepted when the caller's memory is used as a view; the copying update
  // refuses it, as the table in the next test shows.
  expectNear(predictAsFloat(*wrapper).data(), want);
  EXPECT_FALSE(wrapper->updateInputImageTensor(nullptr, kW * 4, true, &error));
}

TEST(ExportedWrapper, UpdateTable) {
  std::vector<uint8_t> bytes(kInCount);
  // The first index to wrap is 51: 51 * 5 + 3 = 258 is stored as 2.
  for (int i = 0; i < kInCount; ++i) bytes[i] = static_cast<uint8_t>(i * 5 + 3);  // wraps past 255
  const auto in = ramp();
  std::vector<double> doubles(in.begin(), in.end());
  const std::vector<int64_t> shape{kC, kH, kW};

  // For a given array type, the row length alone tells the update what the source holds: kW bytes
  // means one byte per value, kW times the element size means values of the array's own type. With
  // kW = 6, a Float32 array takes rows of 6 or 24 bytes and refuses 48, the row length of doubles.
  struct Case {
    MLMultiArrayDataType type;
    int32_t bytesPerRow;
    const void* src;
    bool accepted;
  };
  const Case cases[] = {
      {MLMultiArrayDataType::Float32, kW * 4, in.data(), true},
      {MLMultiArrayDataType::Float32, kW, bytes.data(), true},
      {MLMultiArrayDataType::Double, kW * 8, doubles.data(), true},
      {MLMultiArrayDataType::Double, kW, bytes.data(), true},
      {MLMultiArrayDataType::Float32, kW * 8, doubles.data(), false},
      {MLMultiArrayDataType::Float32, kW * 4 + 1, in.data(), false},
      {MLMultiArrayDataType::Double, kW * 4, in.data(), false},
      {MLMultiArrayDataType::Float32, 0, in.data(), false},
      {MLMultiArrayDataType::Float32, -kW, in.data(), false},
      {MLMultiArrayDataType::Int32, kW * 4, in.data(), false},
      {MLMultiArrayDataType::Int32, kW, bytes.data(), false},
      {MLMultiArrayDataType::Float32, kW * 4, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int64_t(c.type) << ", bytes per row " << c.bytesPerRow);
    // Each case gets a new array, so what an accepted case wrote can't hide what a refused one
    // left behind.
    auto provider = Mobile2DUEMLModelInputMLMultiArray::initWithImageTensor(
        MLMultiArray::initWithShape(shape, c.type, nullptr), "image");
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->inputWidth(), kW);
    EXPECT_EQ(provider->inputHeight(), kH);
    std::string error;
    ASSERT_EQ(provider->updateInputImageTensor(c.src, c.bytesPerRow, &error), c.accepted) << error;
    const void* data = provider->ImageTensor()->dataPointer();
    for (int i = 0; i < kInCount; ++i) {
      // Read by the array's type, not the source's, because accepted bytes have been converted to
      // the array's element type.
      double got = c.type == MLMultiArrayDataType::Double ? static_cast<const double*>(data)[i]
                   : c.type == MLMultiArrayDataType::Int32 ? static_cast<const int32_t*>(data)[i]
                                                           : static_cast<const float*>(data)[i];
      // A refused update must leave the new array at zero. Accepted bytes keep their value without
      // scaling, so 253 becomes 253.0.
      double want = !c.accepted ? 0.0 : c.bytesPerRow == kW ? bytes[i] : in[i];
      ASSERT_EQ(got, want) << "element " << i;
    }
  }
  EXPECT_EQ(Mobile2DUEMLModelInputMLMultiArray::initWithImageTensor(nullptr, "image"), nullptr);
}

TEST(ExportedWrapper, DoubleInputTakesRowsOfDoubles) {
  auto wrapper = loadExportedModel("seg_double_in");
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->getElementSizeInBytes(), 8);
  EXPECT_EQ(wrapper->getInputBufferBytesPerRow(), kW * 8);
  const auto in = ramp();
  std::vector<double> doubles(in.begin(), in.end());
  std::string error;
  // The same 48-byte rows that a Float32 array refuses are the matching layout here, as each of
  // the 6 values takes 8 bytes.
  ASSERT_TRUE(wrapper->updateInputImageTensor(doubles.data(), kW * 8, false, &error)) << error;
  expectNear(predictAsFloat(*wrapper).data(), reference(in));
}

TEST(ExportedWrapper, ImageInputWithPaddedRows) {
  auto wrapper = loadExportedModel("image_u8");
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(wrapper->inputIsImage());
  EXPECT_EQ(wrapper->inputImagePixelFormat(), kCVPixelFormatType_24BGR);
  EXPECT_EQ(wrapper->getInputWidth(), kW);
  EXPECT_EQ(wrapper->getInputHeight(), kH);
  EXPECT_EQ(wrapper->getInputBufferBytesPerRow(), 64);  // 6 pixels x 3 bytes, padded to 64

  // Source rows longer than the buffer's: only the buffer's row length of each is copied.
  const int srcRow = 100;
  std::vector<uint8_t> pixels(srcRow * kH);
  // The pattern repeats every 251 bytes, not every 100, so neighbouring rows differ and a copy
  // from the wrong row shows: row 1 starts with 100, row 3 with 300 - 251 = 49.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 251);
  std::string error;
  ASSERT_TRUE(wrapper->updateInputImageTensor(pixels.data(), srcRow, false, &error)) << error;
  auto* image = dynamic_cast<Mobile2DUEMLModelInputImage*>(wrapper->inputTensor().get());
  ASSERT_TRUE(image);
  const uint8_t* base = image->ImageTensor()->getBaseAddress();
  // The two sides step differently: row y starts at y * 100 in the source and at y * 64 in the
  // buffer. Source bytes 64 to 99 of each row are dropped.
  for (int y = 0; y < kH; ++y) ASSERT_EQ(std::memcmp(base + y * 64, pixels.data() + y * srcRow, 64), 0) << y;

  // Pixels reach the model as floats of the same values, one plane per byte of the pixel.
  std::vector<float> planar(kInCount);
  // Splits the interleaved pixels into planes, keeping the byte order within a pixel. Byte 7 of
  // row 0 is byte 1 of pixel 2, so it lands at kH * kW + 2.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < kC; ++c) planar[c * kH * kW + y * kW + x] = pixels[y * srcRow + x * kC + c];
  expectNear(predictAsFloat(*wrapper).data(), reference(planar));

  // Shorter rows: each copied whole, the rest of the buffer's row stays as made (zero).
  ASSERT_TRUE(wrapper->updateInputImageTensor(pixels.data(), kW * kC, false, &error));
  image = dynamic_cast<Mobile2DUEMLModelInputImage*>(wrapper->inputTensor().get());
  base = image->ImageTensor()->getBaseAddress();
  for (int y = 0; y < kH; ++y) {
    ASSERT_EQ(std::memcmp(base + y * 64, pixels.data() + y * kW * kC, kW * kC), 0) << y;
    // The update before this one filled all 64 bytes of each row, so zeros from byte 18 on show
    // that no old pixels survive a shorter update.
    for (int x = kW * kC; x < 64; ++x) ASSERT_EQ(base[y * 64 + x], 0) << y;
  }
  EXPECT_FALSE(wrapper->updateInputImageTensor(nullptr, 64, false, &error));
  EXPECT_TRUE(wrapper->getUnsafeInputBuffer());
}

TEST(ExportedWrapper, TensorNameIsProcessWide) {
  auto wrapper = loadExportedModel("seg");
  ASSERT_TRUE(wrapper);
  auto in = ramp();
  std::string error;
  ASSERT_TRUE(wrapper->updateInputImageTensor(in.data(), kW * 4, false, &error));
  // Kept across the prediction to show that an object made earlier is affected by a later change
  // of the shared name.
  const auto provider = wrapper->inputTensor();
  EXPECT_EQ(provider->featureNames(), std::set<std::string>{"image"});
  auto output = wrapper->predict(&error);
  ASSERT_TRUE(output) << error;
  // The earlier provider now answers with the output's name, and no longer gives its array.
  EXPECT_EQ(provider->featureNames(), std::set<std::string>{"seg"});
  EXPECT_EQ(provider->featureValueForName("image"), nullptr);
  EXPECT_TRUE(output->featureValueForName("seg"));
  // Predicting again on that provider finds no input: the caller updates before each prediction.
  EXPECT_EQ(wrapper->predict(&error), nullptr);
  // The reason must name the missing input, so that a caller who forgot the update can see which
  // one it was.
  EXPECT_NE(error.find("\"image\""), std::string::npos) << error;
  // A new update brings the input name back, and the same wrapper predicts again without being
  // reloaded.
  ASSERT_TRUE(wrapper->updateInputImageTensor(in.data(), kW * 4, false, &error));
  EXPECT_TRUE(wrapper->predict(&error)) << error;
}

TEST(ExportedWrapper, OutputTypesAndRefusals) {
  auto in = ramp();
  std::string error;
  auto doubleOut = loadExportedModel("seg_double_out");
  ASSERT_TRUE(doubleOut);
  ASSERT_TRUE(doubleOut->updateInputImageTensor(in.data(), kW * 4, true, &error));
  auto output = doubleOut->predict(&error);
  ASSERT_TRUE(output) << error;
  // The raw buffer holds the model's own element type, so it has to be read as double here;
  // getOutputAsFloat would convert.
  expectNear(static_cast<const double*>(output->getUnsafeOutputBuffer()), reference(in));

  auto intOut = loadExportedModel("seg_int_out");
  ASSERT_TRUE(intOut);
  ASSERT_TRUE(intOut->updateInputImageTensor(in.data(), kW * 4, true, &error));
  output = intOut->predict(&error);
  ASSERT_TRUE(output) << error;
  std::vector<float> out(kOutCount, -1.f);
  // The prediction itself succeeds with an integer output; only the conversion to float is
  // refused. The -1 fill makes any write to the buffer visible.
  EXPECT_FALSE(output->getOutputAsFloat(out.data(), &error));
  EXPECT_EQ(out[0], -1.f);
  EXPECT_FALSE(output->getOutputAsFloat(nullptr, &error));

  // A rank-2 input and a missing model are refused with a reason, printing nothing.
  for (const char* model : {"rank2", "absent"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Mobile2DUEMLModel::initWithContentsOfURL(modelFolder(model), "image", "seg", &error), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(error.empty());
  }
}

// An exception from inside a prediction is reported with its stack and passed on.
TEST(ExportedWrapper, ExceptionInPredictionIsLoggedAndRaisedAgain) {
  // Claims to offer "image" so that the prediction goes on to ask for its value, which is where
  // the throw happens. An int does not derive from std::exception, so a handler for standard
  // exceptions alone would miss it.
  struct Throwing : MLFeatureProvider {
    std::set<std::string> featureNames() const override { return {"image"}; }
    std::shared_ptr<MLFeatureValue> featureValueForName(const std::string&) const override { throw 42; }
  };
  auto wrapper = loadExportedModel("seg");
  ASSERT_TRUE(wrapper);
  std::string error;
  testing::internal::CaptureStderr();
  // Passes the provider in directly, going round the input that the wrapper keeps for predict().
  // The expected type is int, so the original exception has to come through, not a replacement.
  EXPECT_THROW(wrapper->predictionFromFeatures(std::make_shared<Throwing>(), &error), int);
  const std::string logged = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this requires the log to
  // begin with the phrase.
  EXPECT_EQ(logged.rfind("Internal error: ", 0), 0u) << logged;
  EXPECT_NE(logged.find("\nInfo: 0x"), std::string::npos) << logged;
}
