// Bounds-checked reading of FlatBuffers tables, vectors and strings from untrusted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vmo::ml::fb {

// Every read outside the buffer, or a structure that cannot be, raises this instead of reading.
class FormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Table;

// A vector field: a 32-bit count followed by the elements (scalars inline, tables by offset).
class Vector {
public:
  Vector() = default;
  bool valid() const { return data_ != nullptr; }
  uint32_t size() const { return count_; }

  template <typename T>
  T scalarAt(uint32_t i) const {
    static_assert(std::is_arithmetic_v<T>);
    at(i, sizeof(T));
    T v;
    std::memcpy(&v, data_ + start_ + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    return v;
  }
  Table tableAt(uint32_t i) const;
  // The elements as raw bytes after checking that count x elemSize bytes lie in the buffer.
  const uint8_t* raw(size_t elemSize) const;
  std::string asString() const;

private:
  friend class Table;
  Vector(const uint8_t* data, size_t size, size_t pos);
  void at(uint32_t i, size_t elemSize) const;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t start_ = 0;  // first element
  uint32_t count_ = 0;
};

// A table: its fields are found through its vtable; absent fields read as their defaults.
class Table {
public:
  Table() = default;
  // The root table of a buffer (a 32-bit offset at its start).
  static Table Root(const uint8_t* data, size_t size);

  bool valid() const { return data_ != nullptr; }
  bool has(int field) const { return fieldPos(field) != 0; }

  template <typename T>
  T scalar(int field, T def) const {
    static_assert(std::is_arithmetic_v<T>);
    size_t p = fieldPos(field);
    if (!p) return def;
    check(p, sizeof(T));
    T v;
    std::memcpy(&v, data_ + p, sizeof(T));
    return v;
  }
  // Absent fields give an invalid table or vector, or an empty string.
  Table table(int field) const;
  Vector vector(int field) const;
  std::string string(int field) const;

private:
  friend class Vector;
  Table(const uint8_t* data, size_t size, size_t pos);
  size_t fieldPos(int field) const;
  size_t deref(size_t p) const;
  void check(size_t pos, size_t n) const;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  size_t vtable_ = 0;
  uint16_t vtableSize_ = 0;
  uint16_t inlineSize_ = 0;
};

}  // namespace vmo::ml::fb
