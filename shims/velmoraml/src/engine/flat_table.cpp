// FlatBuffers access: every offset is resolved in 64-bit arithmetic and checked against the buffer.
#include "engine/flat_table.h"

namespace vmo::ml::fb {

namespace {

// Follows offsets through a FlatBuffers buffer, starting at Root. The Table constructor validates
// the vtable, fieldPos turns a field number into a position through it, and deref follows the
// offset stored there to a nested table or vector. Reads are preceded by a range check that throws
// FormatError. Tables and vectors only borrow the buffer, which must outlive them.
void checkRange(size_t size, size_t pos, size_t n) {
  // pos <= size first, so size - pos cannot wrap.
  if (pos > size || n > size - pos) throw FormatError("model data ends inside a structure (offset " +
                                                      std::to_string(pos) + ")");
}

uint32_t readU32(const uint8_t* data, size_t size, size_t pos) {
  checkRange(size, pos, 4);
  uint32_t v;
  // Copied rather than cast, since a position taken from the data may be unaligned.
  std::memcpy(&v, data + pos, 4);
  return v;
}

uint16_t readU16(const uint8_t* data, size_t size, size_t pos) {
  checkRange(size, pos, 2);
  uint16_t v;
  std::memcpy(&v, data + pos, 2);
  return v;
}

}  // namespace

Vector::Vector(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size) {
  count_ = readU32(data, size, pos);
  start_ = pos + 4;
  // A vector can never hold more elements than it has bytes; elements are checked on access.
  checkRange(size_, start_, 0);
  // The element size is unknown here, so this is only a coarse bound. A count of 5 with 12 bytes
  // left passes, and for 4-byte elements `at` then refuses index 3.
  if (count_ > size_ - start_) throw FormatError("vector count runs past the end of the model data");
}

void Vector::at(uint32_t i, size_t elemSize) const {
  if (i >= count_) throw FormatError("vector index out of range");
  checkRange(size_, start_ + static_cast<size_t>(i) * elemSize, elemSize);
}

const uint8_t* Vector::raw(size_t elemSize) const {
  const uint64_t bytes = static_cast<uint64_t>(count_) * elemSize;
  checkRange(size_, start_, static_cast<size_t>(bytes));
  return data_ + start_;
}

Table Vector::tableAt(uint32_t i) const {
  at(i, 4);
  // A table element's offset counts from its own slot, not from the vector's start: slot 108
  // holding 40 leads to 148.
  const size_t p = start_ + static_cast<size_t>(i) * 4;
  return Table(data_, size_, p + readU32(data_, size_, p));
}

std::string Vector::asString() const {
  const uint8_t* p = raw(1);
  return std::string(reinterpret_cast<const char*>(p), count_);
}

Table::Table(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {
  checkRange(size, pos, 4);
  int32_t soff;
  std::memcpy(&soff, data + pos, 4);
  const int64_t vt = static_cast<int64_t>(pos) - soff;
  if (vt < 0 || static_cast<uint64_t>(vt) > size) throw FormatError("table points outside the model data");
  vtable_ = static_cast<size_t>(vt);
  vtableSize_ = readU16(data, size, vtable_);
  inlineSize_ = readU16(data, size, vtable_ + 2);
  // Two 16-bit sizes come first, then 16-bit slots, so a vtable has at least 4 bytes and an even
  // length.
  if (vtableSize_ < 4 || (vtableSize_ & 1u)) throw FormatError("malformed table layout");
  checkRange(size, vtable_, vtableSize_);
  if (inlineSize_ < 4) throw FormatError("malformed table size");
  checkRange(size, pos_, inlineSize_);
}

Table Table::Root(const uint8_t* data, size_t size) {
  if (!data) throw FormatError("no model data");
  return Table(data, size, readU32(data, size, 0));
}

void Table::check(size_t pos, size_t n) const { checkRange(size_, pos, n); }

size_t Table::fieldPos(int field) const {
  if (!data_ || field < 0) return 0;
  // Field 3 has its slot at 4 + 6 = 10. A vtable too short to contain the slot, or a zero in it,
  // means the field is absent, reported as 0.
  const size_t slot = 4 + 2 * static_cast<size_t>(field);
  if (slot + 2 > vtableSize_) return 0;
  const uint16_t off = readU16(data_, size_, vtable_ + slot);
  if (off == 0) return 0;
  if (off >= inlineSize_) throw FormatError("table field lies outside its table");
  return pos_ + off;
}

size_t Table::deref(size_t p) const { return p + readU32(data_, size_, p); }

Table Table::table(int field) const {
  size_t p = fieldPos(field);
  return p ? Table(data_, size_, deref(p)) : Table();
}

Vector Table::vector(int field) const {
  size_t p = fieldPos(field);
  return p ? Vector(data_, size_, deref(p)) : Vector();
}

std::string Table::string(int field) const {
  Vector v = vector(field);
  return v.valid() ? v.asString() : std::string();
}

}  // namespace vmo::ml::fb
