// AMF0 writers for the FLV onMetaData script tag; every multi-byte number is big-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace EMF1 {

uint16_t swap(uint16_t v);
uint32_t swap(uint32_t v);
// The double's 8 bytes in big-endian order, returned in a double's storage.
double swap(double v);
// 8 big-endian bytes (as read into an int64) back to the double.
double unswap(int64_t v);

// AMF0 string body: 16-bit length then the characters.
class flvString {
public:
  flvString();
  explicit flvString(const char* text);
  uint32_t len() const { return uint32_t(bytes_.size()); }
  const uint8_t* p() const { return bytes_.data(); }

private:
  uint32_t length_ = 0;
  std::vector<uint8_t> bytes_;
};

// One named property of an object or ECMA array.
class flvDataObjectProp {
public:
  enum : uint8_t { kNumber = 0, kBoolean = 1, kString = 2, kEmpty = 255 };

  flvDataObjectProp();
  flvDataObjectProp(const char* name, const char* text);
  flvDataObjectProp(const char* name, double number);
  flvDataObjectProp(const char* name, bool flag);

  uint8_t type() const { return type_; }
  // Value bytes: 8 for Number, 1 for Boolean, text length + 2 for String, 0 when empty.
  uint32_t len() const { return uint32_t(value_.size()); }
  const uint8_t* p() const { return value_.empty() ? nullptr : value_.data(); }
  const uint8_t* name() const { return name_.data(); }
  uint16_t nameLen() const { return uint16_t(name_.size()); }

private:
  void setName(const char* name);
  std::vector<uint8_t> value_;
  uint16_t nameLength_ = 0;
  std::vector<uint8_t> name_;
  uint8_t type_ = kEmpty;
};

class flvECMAArray {
public:
  void add(std::unique_ptr<flvDataObjectProp> prop);
  uint32_t nItems() const { return count_; }
  const flvDataObjectProp* items(size_t i) const { return items_[i].get(); }
  const uint8_t* objEnd() const { return kObjEnd; }
  uint32_t objEndLen() const { return 3; }
  uint32_t len() const;

private:
  static constexpr uint8_t kObjEnd[3] = {0, 0, 9};
  std::vector<std::unique_ptr<flvDataObjectProp>> items_;
  uint32_t count_ = 0;
};

}  // namespace EMF1
