// A shaped array of 32-bit floats, 64-bit floats or 32-bit integers: the multi-array of the model
// runner, either owning zeroed storage or viewing a caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vmo::coreml {

// Values as the platform's multi-array type numbers them (kind | bits).
enum class MLMultiArrayDataType : int64_t {
  Double = 0x10000 | 64,
  Float32 = 0x10000 | 32,
  Int32 = 0x20000 | 32,
};

size_t elementSize(MLMultiArrayDataType type);

class MLMultiArray {
 public:
  // Largest element count of one array (1 GiB of floats).
  static constexpr int64_t kMaxElements = int64_t{1} << 28;

  // Owned, zero-filled storage of `shape`; null with a reason on a bad shape.
  static std::shared_ptr<MLMultiArray> initWithShape(const std::vector<int64_t>& shape, MLMultiArrayDataType type,
                                                     std::string* error);
  // A view of `data` (not copied). Strides are in elements and must be the packed row-major ones;
  // `deallocator` (may be empty) runs on `data` when the array goes.
  static std::shared_ptr<MLMultiArray> initWithDataPointer(void* data, const std::vector<int64_t>& shape,
                                                           MLMultiArrayDataType type,
                                                           const std::vector<int64_t>& strides,
                                                           std::function<void(void*)> deallocator,
                                                           std::string* error);
  ~MLMultiArray();
  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  void* dataPointer() const { return data_; }
  const std::vector<int64_t>& shape() const { return shape_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return type_; }
  int64_t count() const { return count_; }

  // Packed row-major strides of `shape`, and its element count (-1 when a dimension is not
  // positive or the count passes kMaxElements).
  static std::vector<int64_t> packedStrides(const std::vector<int64_t>& shape);
  static int64_t elementCount(const std::vector<int64_t>& shape);

 private:
  MLMultiArray() = default;

  void* data_ = nullptr;
  std::vector<int64_t> shape_;
  std::vector<int64_t> strides_;
  MLMultiArrayDataType type_ = MLMultiArrayDataType::Float32;
  int64_t count_ = 0;
  std::function<void(void*)> deallocator_;
};

}  // namespace vmo::coreml
