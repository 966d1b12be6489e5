// Multi-array storage: owned zeroed buffers or views of caller memory.
#include "VmoML4Mac/MLMultiArray.h"

#include <cstdlib>
#include <cstring>

namespace vmo::coreml {

// Creates packed multi-arrays, either in zeroed storage of their own or over memory the caller
// supplies. Both factories check shape and type before an object exists, so a live array has a
// positive count and row-major strides that match its shape. They differ in the deallocator they
// store, which the destructor runs once.
size_t elementSize(MLMultiArrayDataType type) { return type == MLMultiArrayDataType::Double ? 8 : 4; }

int64_t MLMultiArray::elementCount(const std::vector<int64_t>& shape) {
  if (shape.empty()) return -1;
  int64_t n = 1;
  for (int64_t d : shape) {
    // Bounding each dimension before multiplying keeps the product within 2^28 * 2^28 = 2^56, so
    // int64_t cannot overflow before the count is checked.
    if (d <= 0 || d > kMaxElements) return -1;
    n *= d;
    if (n > kMaxElements) return -1;
  }
  return n;
}

std::vector<int64_t> MLMultiArray::packedStrides(const std::vector<int64_t>& shape) {
  std::vector<int64_t> strides(shape.size(), 1);
  // Works from the last axis to the first: [3,4,5] gives 1, then 5, then 5 * 4 = 20, so {20,5,1}.
  // The first dimension never enters the result.
  for (size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

// An enum variable can hold numbers outside its named values, and elementSize() would take any of
// those for 4 bytes.
static bool validType(MLMultiArrayDataType type) {
  return type == MLMultiArrayDataType::Float32 || type == MLMultiArrayDataType::Double ||
         type == MLMultiArrayDataType::Int32;
}

std::shared_ptr<MLMultiArray> MLMultiArray::initWithShape(const std::vector<int64_t>& shape,
                                                          MLMultiArrayDataType type, std::string* error) {
  const int64_t n = elementCount(shape);
  if (n < 0 || !validType(type)) {
    if (error) *error = "invalid multi-array shape or data type";
    return nullptr;
  }
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up below:
  // 100 bytes become 128.
  const size_t bytes = static_cast<size_t>(n) * elementSize(type);
  // 64-byte alignment suits the vector kernels that read the array.
  void* data = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
  if (!data) {
    if (error) *error = "out of memory for a multi-array of " + std::to_string(bytes) + " bytes";
    return nullptr;
  }
  std::memset(data, 0, bytes);
  std::shared_ptr<MLMultiArray> array(new MLMultiArray);
  array->data_ = data;
  array->shape_ = shape;
  array->strides_ = packedStrides(shape);
  array->type_ = type;
  array->count_ = n;
  // Memory from aligned_alloc is released with free, so this pairs with the allocation above.
  array->deallocator_ = [](void* p) { std::free(p); };
  return array;
}

std::shared_ptr<MLMultiArray> MLMultiArray::initWithDataPointer(void* data, const std::vector<int64_t>& shape,
                                                                MLMultiArrayDataType type,
                                                                const std::vector<int64_t>& strides,
                                                                std::function<void(void*)> deallocator,
                                                                std::string* error) {
  const int64_t n = elementCount(shape);
  const char* reason = nullptr;
  if (!data) reason = "null data pointer";
  else if (n < 0 || !validType(type)) reason = "invalid multi-array shape or data type";
  else if (strides != packedStrides(shape)) reason = "strides do not describe a packed array of the shape";
  // On refusal the deallocator is not run, so the memory stays with the caller. The length of data
  // cannot be checked here; it must hold the whole count of elements.
  if (reason) {
    if (error) *error = reason;
    return nullptr;
  }
  std::shared_ptr<MLMultiArray> array(new MLMultiArray);
  array->data_ = data;
  array->shape_ = shape;
  array->strides_ = strides;
  array->type_ = type;
  array->count_ = n;
  array->deallocator_ = std::move(deallocator);
  return array;
}

MLMultiArray::~MLMultiArray() {
  // An empty deallocator leaves the memory alone, for views whose caller keeps ownership.
  if (deallocator_) deallocator_(data_);
}

}  // namespace vmo::coreml
