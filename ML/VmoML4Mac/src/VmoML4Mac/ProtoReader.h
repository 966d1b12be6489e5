// Bounds-checked reader of the protocol-buffer wire format, for model files from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmo::coreml {

enum class WireType : uint8_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// Walks the fields of one message held in [data, data + size). Every read checks the bytes it
// needs against the end first; the first failure leaves a reason in error() and stops the walk.
class ProtoReader {
 public:
  ProtoReader(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

  // The next field's number and wire type; false at the end of the message or on a bad key.
  bool next(uint32_t* field, WireType* type);
  bool readVarint(uint64_t* value);
  // A length-delimited payload: a view into the message, never past its end.
  bool readBytes(const uint8_t** data, size_t* size);
  bool readString(std::string* value);
  // Skips the payload of the field just read by next().
  bool skip(WireType type);

  bool atEnd() const { return pos_ >= end_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool fail(const std::string& reason);

 private:
  const uint8_t* pos_;
  const uint8_t* end_;
  std::string error_;
};

}  // namespace vmo::coreml
