// Loads ONNX models into OpenCV's dnn module and runs predictions on feature providers.
#include "VmoML4Mac/MLModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn/dnn.hpp>
#include <vector>

#include "VmoML4Mac/OnnxGraphInterface.h"
#include "VmoML4Mac/OutputShape.h"

namespace vmo::coreml {

// Turns an ONNX file into an OpenCV network plus a description of its inputs and outputs, then
// feeds the network named values and copies its results out. Loading reads the file into memory,
// parses the tensors the graph declares, builds the network from the same bytes and compares the
// inferred output shapes with the declared ones. The vectors here run in parallel: one index means
// the same input in the input vectors and the same output in the output vectors. Predictions set
// inputs on the one network and reuse the scratch blobs without a lock, so calls on one model must
// not overlap.
struct MLModel::Impl {
  cv::dnn::Net net;
  MLModelDescription description;
  std::vector<std::string> inputNames;              // graph order
  std::vector<std::vector<int>> inputBlobDims;      // as the graph declares them, batch 1
  std::vector<std::string> outputNames;             // graph order
  std::vector<std::vector<int64_t>> outputShapes;   // per output, as outputShape() gives it
  std::vector<cv::Mat> scratch;                     // per input, for converted values
};

namespace {

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Type and size are asked of the open descriptor, not of the path, so they belong to the very
  // file read below even if the path is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) *error = "cannot read " + path + ": " + std::strerror(errno);
  else if (!S_ISREG(st.st_mode)) *error = path + " is not a regular file", ok = false;
  else if (static_cast<uint64_t>(st.st_size) > MLModel::kMaxModelFileBytes) *error = path + " is too large", ok = false;
  if (ok) {
    // The size from fstat fixes how much is read: bytes appended later are left out, and an empty
    // file gives an empty vector and true.
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      // A signal can interrupt read() before it delivers a byte; the call is repeated and done
      // still marks where to go on.
      if (n < 0 && errno == EINTR) continue;
      // Zero means the end came before st_size bytes. Without this exit the loop would never
      // finish, as done would stop growing.
      if (n <= 0) {
        *error = "cannot read " + path + (n < 0 ? std::string(": ") + std::strerror(errno) : ": file shrank");
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

// Other element types give nullopt and so no constraint. The model still loads: such an input is
// refused at prediction, and such an output is returned as Float32.
std::optional<MLMultiArrayDataType> multiArrayType(int32_t onnxType) {
  switch (onnxType) {
    case kOnnxFloat: return MLMultiArrayDataType::Float32;
    case kOnnxDouble: return MLMultiArrayDataType::Double;
    case kOnnxInt32: return MLMultiArrayDataType::Int32;
    default: return std::nullopt;
  }
}

// A leading batch axis of 1 (or open) is not part of the feature's shape.
std::vector<int64_t> withoutBatch(const std::vector<int64_t>& dims) {
  // Shapes of fewer than four dimensions keep their first axis: [1,3,256,256] becomes [3,256,256],
  // but [1,1000] stays as it is, and so does [2,3,256,256].
  if (dims.size() >= 4 && (dims[0] == 1 || dims[0] == -1)) return {dims.begin() + 1, dims.end()};
  return dims;
}

MLFeatureDescription describe(const OnnxTensorInfo& info, bool isInput) {
  MLFeatureDescription d;
  d.name = info.name;
  // A description with a name and neither constraint marks a feature that is known but has no
  // usable type or shape.
  if (!info.isTensor || !info.hasShape) return d;
  const auto shape = withoutBatch(info.dims);
  if (isInput && info.elementType == kOnnxUint8) {
    if (shape.size() == 3 && shape[1] > 0 && shape[2] > 0) {
      const uint32_t formats[] = {0, kCVPixelFormatType_OneComponent8, 0, kCVPixelFormatType_24BGR,
                                  kCVPixelFormatType_32BGRA};
      // The table is indexed by channel count, and 0 marks a count without a pixel format. The
      // range test has to come before the lookup. Shape [3,192,256] gives an image 256 wide and
      // 192 high in 24BGR, while two channels give no constraint.
      if (shape[0] >= 1 && shape[0] <= 4 && formats[shape[0]] != 0) {
        d.imageConstraint = MLImageConstraint{shape[2], shape[1], formats[shape[0]]};
      }
    }
    // Byte inputs leave here in either case, so they never become multi-arrays.
    return d;
  }
  if (auto type = multiArrayType(info.elementType)) d.multiArrayConstraint = MLMultiArrayConstraint{shape, *type};
  return d;
}

template <typename T>
void toFloat(const T* src, float* dst, int64_t n) {
  // A float keeps 24 significant bits, so larger integers are rounded: 16777217 arrives as
  // 16777216.
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

void fromFloat(const float* src, double* dst, int64_t n) {
  for (int64_t i = 0; i < n; ++i) dst[i] = src[i];
}

std::string outputMismatch(const std::string& name, const char* verb, const std::vector<int64_t>& produced,
                           const std::vector<int64_t>& declared) {
  return "output \"" + name + "\" " + verb + " as " + outputShapeText(produced) + " where the model declares " +
         outputShapeText(declared);
}

// Works out, without running the graph, the shapes it gives its outputs for the declared inputs:
// an output that would come out otherwise than declared refuses the model before any caller sizes
// a buffer from the declaration, and open declared dimensions are filled in. Where OpenCV cannot
// tell, the shape stays as declared and each prediction is checked on its own.
bool settleModelOutputShapes(const cv::dnn::Net& net, const std::vector<std::vector<int>>& inputDims,
                             const std::vector<std::string>& outputNames, std::vector<std::vector<int64_t>>* shapes,
                             std::string* reason) {
  std::vector<cv::dnn::MatShape> inputs;
  for (const auto& dims : inputDims) {
    // Inference needs every input dimension. One open, zero or undeclared input shape ends it for
    // all outputs, and true lets the model load with its declared shapes.
    if (dims.empty() || std::any_of(dims.begin(), dims.end(), [](int d) { return d <= 0; })) return true;
    inputs.emplace_back(dims.begin(), dims.end());
  }
  for (size_t i = 0; i < outputNames.size(); ++i) {
    std::vector<int64_t>& declared = (*shapes)[i];
    // An empty entry means the output declares no shape, so there is nothing to compare or fill
    // in.
    if (declared.empty()) continue;
    std::vector<int64_t> inferred;
    try {
      // The same layer and pin that forward() picks for the name.
      const int layer = net.getLayerId(outputNames[i]);
      if (layer < 0) continue;
      const int pin = net.getLayer(layer)->outputNameToIndex(outputNames[i]);
      std::vector<cv::dnn::MatShape> in, out;
      net.getLayerShapes(inputs, layer, in, out);
      if (pin < 0 || size_t(pin) >= out.size()) continue;
      // The declared shape has already lost its batch axis, so the inferred one must lose it too:
      // [1,21,65,65] is compared as [21,65,65].
      inferred = withoutBatch(std::vector<int64_t>(out[size_t(pin)].begin(), out[size_t(pin)].end()));
    } catch (const cv::Exception&) {
      continue;
    }
    if (!outputShapeFits(declared, inferred)) {
      *reason = outputMismatch(outputNames[i], "comes out", inferred, declared);
      return false;
    }
    // With equal rank the inferred shape takes over, so declared [21,-1,-1] becomes [21,65,65]. If
    // the ranks differ although the shapes fit, the declared form stays.
    if (declared.size() == inferred.size()) declared = std::move(inferred);
  }
  return true;
}

}  // namespace

MLModel::MLModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const { return impl_->description; }

std::vector<int64_t> MLModel::outputShape(const std::string& name) const {
  const auto it = std::find(impl_->outputNames.begin(), impl_->outputNames.end(), name);
  if (it == impl_->outputNames.end()) return {};
  // The position in outputNames is also the index into outputShapes, so both must be filled
  // together.
  return impl_->outputShapes[size_t(it - impl_->outputNames.begin())];
}

std::shared_ptr<MLModel> MLModel::modelWithContentsOfURL(const std::string& modelFolder, std::string* error) {
  std::string reason;
  std::shared_ptr<MLModel> model;
  try {
    std::vector<uint8_t> bytes;
    OnnxGraphInterface graph;
    // The && stops at the first step that fails, so reason holds that step's message and the
    // parser never sees a partly read file.
    if (readWholeFile(modelFolder + "/model.onnx", &bytes, &reason) &&
        readOnnxGraphInterface(bytes.data(), bytes.size(), &graph, &reason)) {
      auto impl = std::make_unique<Impl>();
      for (const auto& in : graph.inputs) {
        MLFeatureDescription d = describe(in, true);
        // Only a leading batch axis may be open. [-1,3,256,256] passes as [3,256,256], whereas
        // [1,3,-1,-1] leaves [3,-1,-1], for which elementCount() gives -1.
        if (d.multiArrayConstraint && MLMultiArray::elementCount(d.multiArrayConstraint->shape) < 0) {
          reason = "input \"" + in.name + "\" has an open, zero or oversized dimension";
          break;
        }
        std::vector<int> blob;
        // The network is fed a batch of one, so an open first axis becomes 1: [-1,3,256,256] is
        // stored as {1,3,256,256}.
        for (size_t i = 0; i < in.dims.size(); ++i) blob.push_back(i == 0 && in.dims[i] == -1 ? 1 : int(in.dims[i]));
        impl->inputNames.push_back(in.name);
        impl->inputBlobDims.push_back(std::move(blob));
        impl->description.inputDescriptionsByName[in.name] = std::move(d);
      }
      for (const auto& out : graph.outputs) {
        impl->outputNames.push_back(out.name);
        // The empty vector stands for an undeclared shape; outputShape() passes it on and
        // predictions skip their shape check for it.
        impl->outputShapes.push_back(out.isTensor && out.hasShape ? withoutBatch(out.dims) : std::vector<int64_t>{});
        impl->description.outputDescriptionsByName[out.name] = describe(out, false);
      }
      // The break in the input loop leaves only that loop. This test is what keeps a refused graph
      // from reaching the importer.
      if (reason.empty()) {
        impl->scratch.resize(impl->inputNames.size());
        impl->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (impl->net.empty()) reason = "the importer produced an empty network";
        else if (settleModelOutputShapes(impl->net, impl->inputBlobDims, impl->outputNames, &impl->outputShapes, &reason))
          model.reset(new MLModel(std::move(impl)));
      }
    }
  } catch (const std::exception& e) {
    // OpenCV reports import errors by throwing cv::Exception, which derives from std::exception,
    // so they end up here as a reason and a null result.
    reason = e.what();
    model.reset();
  }
  if (!model && error) *error = reason;
  return model;
}

std::shared_ptr<MLFeatureProvider> MLModel::predictionFromFeatures(const MLFeatureProvider& input, std::string* error) {
  std::string reason;
  try {
    Impl& m = *impl_;
    for (size_t i = 0; i < m.inputNames.size(); ++i) {
      const std::string& name = m.inputNames[i];
      const MLFeatureDescription& d = m.description.inputDescriptionsByName.at(name);
      const auto value = input.featureValueForName(name);
      if (!value) {
        reason = "required input feature \"" + name + "\" was not given";
        break;
      }
      const std::vector<int>& dims = m.inputBlobDims[i];
      cv::Mat blob;
      if (d.multiArrayConstraint) {
        const auto& array = value->multiArrayValue();
        if (!array || array->shape() != d.multiArrayConstraint->shape) {
          reason = "input \"" + name + "\" is not a multi-array of the declared shape";
          break;
        }
        if (array->dataType() == MLMultiArrayDataType::Float32) {
          // The blob has the batch axis that the array's shape lacks: [3,256,256] is wrapped as
          // {1,3,256,256}, with the same element count. The Mat does not own this memory, so the
          // array has to stay alive until forward() has run.
          blob = cv::Mat(int(dims.size()), dims.data(), CV_32F, array->dataPointer());  // no copy
        } else {
          // create() allocates only when size or type change, so after the first prediction the
          // same buffer is filled again.
          m.scratch[i].create(int(dims.size()), dims.data(), CV_32F);
          blob = m.scratch[i];
          if (array->dataType() == MLMultiArrayDataType::Double)
            toFloat(static_cast<const double*>(array->dataPointer()), blob.ptr<float>(), array->count());
          else
            toFloat(static_cast<const int32_t*>(array->dataPointer()), blob.ptr<float>(), array->count());
        }
      } else if (d.imageConstraint) {
        const auto& pixels = value->imageBufferValue();
        const MLImageConstraint& c = *d.imageConstraint;
        if (!pixels || int64_t(pixels->getWidth()) != c.pixelsWide || int64_t(pixels->getHeight()) != c.pixelsHigh ||
            pixels->getPixelFormatType() != c.pixelFormatType) {
          reason = "input \"" + name + "\" is not an image of the declared size and format";
          break;
        }
        // Interleaved pixels become planes of floats of the same values.
        m.scratch[i].create(int(dims.size()), dims.data(), CV_32F);
        blob = m.scratch[i];
        const size_t channels = pixelFormatBytesPerPixel(c.pixelFormatType);
        const size_t w = pixels->getWidth(), h = pixels->getHeight();
        float* dst = blob.ptr<float>();
        for (size_t y = 0; y < h; ++y) {
          // Rows are found through the buffer's own row length, since a row may be longer than
          // width times channels.
          const uint8_t* row = pixels->getBaseAddress() + y * pixels->getBytesPerRow();
          for (size_t ch = 0; ch < channels; ++ch) {
            // For a 256 by 256 BGR image, channel 2 of the pixel at x 10, y 5 is read from row[32]
            // and written to dst[2*65536 + 5*256 + 10], which is dst[132362]. The value stays in 0
            // to 255, without scaling.
            float* plane = dst + ch * w * h + y * w;
            for (size_t x = 0; x < w; ++x) plane[x] = row[x * channels + ch];
          }
        }
      } else {
        reason = "input \"" + name + "\" has a type this runner cannot feed";
        break;
      }
      // If a later input is refused, this one stays set on the network. That does no harm, because
      // forward() runs only after a call has set all inputs anew.
      m.net.setInput(blob, name);
    }
    if (reason.empty()) {
      std::vector<cv::Mat> outs;
      m.net.forward(outs, m.outputNames);
      std::map<std::string, std::shared_ptr<MLFeatureValue>> values;
      for (size_t i = 0; i < outs.size() && i < m.outputNames.size(); ++i) {
        cv::Mat f = outs[i];
        const std::vector<int64_t> shape = withoutBatch(std::vector<int64_t>(f.size.p, f.size.p + f.dims));
        // Before anything is copied: callers size their buffers from the declaration.
        if (!m.outputShapes[i].empty() && !outputShapeFits(m.outputShapes[i], shape)) {
          reason = outputMismatch(m.outputNames[i], "came out", shape, m.outputShapes[i]);
          break;
        }
        // The copies below read the data through a float pointer, so an output of another depth is
        // converted first.
        if (f.depth() != CV_32F || !f.isContinuous()) f.convertTo(f, CV_32F);
        const auto& c = m.description.outputDescriptionsByName.at(m.outputNames[i]).multiArrayConstraint;
        // An output without a usable declared type, such as one of 64-bit integers, is returned as
        // Float32.
        const MLMultiArrayDataType type = c ? c->dataType : MLMultiArrayDataType::Float32;
        auto array = MLMultiArray::initWithShape(shape, type, &reason);
        // initWithShape() has already written the reason, which turns the whole prediction into a
        // null result instead of one with an output left out.
        if (!array) break;
        const float* src = f.ptr<float>();
        switch (type) {
          case MLMultiArrayDataType::Float32:
            std::memcpy(array->dataPointer(), src, size_t(array->count()) * sizeof(float));
            break;
          case MLMultiArrayDataType::Double:
            fromFloat(src, static_cast<double*>(array->dataPointer()), array->count());
            break;
          case MLMultiArrayDataType::Int32: {
            auto* dst = static_cast<int32_t*>(array->dataPointer());
            // saturate_cast rounds to the nearest integer where a plain cast would cut off: 2.7
            // becomes 3, not 2.
            for (int64_t k = 0; k < array->count(); ++k) dst[k] = cv::saturate_cast<int32_t>(src[k]);
            break;
          }
        }
        values[m.outputNames[i]] = MLFeatureValue::featureValueWithMultiArray(std::move(array));
      }
      if (reason.empty()) return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (error) *error = reason;
  return nullptr;
}

}  // namespace vmo::coreml
