// Bounds-checked reader of the protocol-buffer wire format.
#include "VmoML4Mac/ProtoReader.h"

namespace vmo::coreml {

// Steps through protocol-buffer bytes from `pos_` to `end_`: next() decodes a key, then the caller
// reads or skips that field's payload before asking for the next key. Varints underlie keys and
// lengths alike, so readVarint serves the other readers. A failure keeps the first reason and
// moves `pos_` to the end, which stops further reading. Since next() also returns false at a
// normal end, callers tell the two apart with failed().
bool ProtoReader::fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
  pos_ = end_;
  return false;
}

bool ProtoReader::readVarint(uint64_t* value) {
  uint64_t result = 0;
  // Seven bits a byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ >= end_) return fail("truncated varint");
    const uint8_t byte = *pos_++;
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) {
      *value = result;
      return true;
    }
  }
  return fail("varint longer than ten bytes");
}

bool ProtoReader::next(uint32_t* field, WireType* type) {
  if (pos_ >= end_ || failed()) return false;
  uint64_t key = 0;
  if (!readVarint(&key)) return false;
  const uint64_t number = key >> 3;
  const uint8_t wire = key & 7;
  if (number == 0 || number > 0x1fffffff) return fail("bad field number");
  if (wire != 0 && wire != 1 && wire != 2 && wire != 5) return fail("unsupported wire type " + std::to_string(wire));
  *field = static_cast<uint32_t>(number);
  *type = static_cast<WireType>(wire);
  return true;
}

bool ProtoReader::readBytes(const uint8_t** data, size_t* size) {
  uint64_t length = 0;
  if (!readVarint(&length)) return false;
  // Compared with the bytes left, not by adding to `pos_`, because a huge length could carry the
  // pointer past its range.
  if (length > static_cast<uint64_t>(end_ - pos_)) return fail("length past the end of the message");
  *data = pos_;
  *size = static_cast<size_t>(length);
  pos_ += length;
  return true;
}

bool ProtoReader::readString(std::string* value) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!readBytes(&data, &size)) return false;
  value->assign(reinterpret_cast<const char*>(data), size);
  return true;
}

bool ProtoReader::skip(WireType type) {
  switch (type) {
    case WireType::Varint: {
      uint64_t ignored;
      return readVarint(&ignored);
    }
    case WireType::Fixed64:
    case WireType::Fixed32: {
      const size_t n = type == WireType::Fixed64 ? 8 : 4;
      if (static_cast<size_t>(end_ - pos_) < n) return fail("truncated fixed-size field");
      pos_ += n;
      return true;
    }
    case WireType::LengthDelimited: {
      const uint8_t* data;
      size_t size;
      return readBytes(&data, &size);
    }
  }
  return fail("unsupported wire type");
}

}  // namespace vmo::coreml
