// AMF0 value and property encoding.
#include "EMF1.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace EMF1 {

// Builds the byte forms an AMF0 script tag is put together from: big-endian numbers,
// length-prefixed text and named properties. A property encodes its name and value once, in its
// constructor, and the array owns its properties and adds up their encoded size. The array emits
// no bytes itself; its user writes the markers, the count, the properties and the end mark.
uint16_t swap(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }

double swap(double v) {
  const uint64_t be = __builtin_bswap64(std::bit_cast<uint64_t>(v));
  return std::bit_cast<double>(be);
}

double unswap(int64_t v) { return std::bit_cast<double>(__builtin_bswap64(uint64_t(v))); }

namespace {
// 16-bit length followed by the characters; longer texts are cut at 65535 bytes.
std::vector<uint8_t> prefixed(const char* text) {
  const size_t n = text ? std::min<size_t>(std::strlen(text), 0xFFFF) : 0;
  std::vector<uint8_t> b(n + 2);
  b[0] = uint8_t(n >> 8);
  b[1] = uint8_t(n);
  if (n) std::memcpy(b.data() + 2, text, n);
  return b;
}
}  // namespace

flvString::flvString() : bytes_(prefixed("")) {}
flvString::flvString(const char* text) : bytes_(prefixed(text)) { length_ = uint32_t(bytes_.size() - 2); }

flvDataObjectProp::flvDataObjectProp() { setName(""); }

void flvDataObjectProp::setName(const char* name) {
  name_ = prefixed(name);
  nameLength_ = uint16_t(name_.size() - 2);
}

flvDataObjectProp::flvDataObjectProp(const char* name, const char* text) : value_(prefixed(text)), type_(kString) {
  setName(name);
}

flvDataObjectProp::flvDataObjectProp(const char* name, double number) : value_(8), type_(kNumber) {
  setName(name);
  const double be = swap(number);
  std::memcpy(value_.data(), &be, 8);
}

flvDataObjectProp::flvDataObjectProp(const char* name, bool flag) : value_(1, flag ? 1 : 0), type_(kBoolean) {
  setName(name);
}

void flvECMAArray::add(std::unique_ptr<flvDataObjectProp> prop) {
  items_.push_back(std::move(prop));
  ++count_;
}

// Encoded size without the array marker: 4 count bytes, then name, type byte and value per
// property, then 3 end bytes. A lone number named "width" gives 4 + (7 + 1 + 8) + 3 = 23.
uint32_t flvECMAArray::len() const {
  if (items_.empty()) return 7;
  uint32_t n = 4;
  for (const auto& p : items_) n += p->nameLen() + p->len() + 1;
  return n + 3;
}

}  // namespace EMF1
