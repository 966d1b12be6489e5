// Typed message value: null, bool, int64, uint64, string, data, array, ordered dictionary, fd,
// and the error values that stand where a reply dictionary could not be had.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xpc/unique_fd.h"

namespace xpc {

namespace wire {
class Decoder;
}

enum class Type : uint8_t { Null, Bool, Int64, UInt64, String, Data, Array, Dictionary, Fd, Error };

// Why a request got no dictionary: the service went away (register again), the peer is gone or
// refused the message, or no answer came in time.
enum class ErrorCode : uint8_t { Interrupted = 1, Invalid = 2, TimedOut = 3 };

class Object {
public:
  using Entry = std::pair<std::string, Object>;

  Object() = default;  // null
  static Object boolean(bool v);
  static Object int64(int64_t v);
  static Object uint64(uint64_t v);
  static Object string(std::string v);
  static Object data(std::vector<uint8_t> v);
  static Object data(const void* bytes, size_t size);
  static Object array();
  static Object dictionary();
  // Takes ownership of the descriptor; copies of the object share it.
  static Object fd(UniqueFd fd);
  static Object error(ErrorCode code);
  // A reply dictionary bound to a received request; sending it answers that request.
  static Object createReply(const Object& request);
  // The same in place: this object becomes the empty reply, keeping its storage, so a peer that
  // answers every frame needs no allocation for it.
  void makeReplyTo(const Object& request);

  Type type() const { return type_; }
  bool isDictionary() const { return type_ == Type::Dictionary; }
  bool isError() const { return type_ == Type::Error; }
  ErrorCode errorCode() const { return error_; }
  // Text of an error value ("Connection interrupted", ...), or the type name otherwise.
  std::string describe() const;

  // Scalar reads; the wrong type reads as empty, 0 or false.
  bool asBool() const { return type_ == Type::Bool && bool_; }
  int64_t asInt64() const { return type_ == Type::Int64 ? int_ : 0; }
  uint64_t asUInt64() const { return type_ == Type::UInt64 ? uint_ : 0; }
  const std::string& asString() const;
  const std::vector<uint8_t>& asData() const;
  int asFd() const { return type_ == Type::Fd && fd_ ? fd_->get() : -1; }

  // Dictionary: keys keep their insertion order; setting an existing key replaces its value.
  void set(std::string_view key, Object value);
  const Object* find(std::string_view key) const;
  Object* find(std::string_view key);
  bool erase(std::string_view key);
  const std::vector<Entry>& entries() const { return entries_; }
  // Keyed reads with the protocol's defaults for a missing key or a wrong type.
  bool getBool(std::string_view key) const;
  int64_t getInt64(std::string_view key) const;
  uint64_t getUInt64(std::string_view key) const;
  std::string getString(std::string_view key) const;
  std::vector<uint8_t> getData(std::string_view key) const;
  // A missing key gives a null object.
  const Object& get(std::string_view key) const;

  // Array.
  void append(Object value);
  const std::vector<Object>& items() const { return items_; }
  size_t count() const { return type_ == Type::Array ? items_.size() : entries_.size(); }

  // Receive-side bookkeeping of a request (set by the connection).
  bool wantsReply() const { return wantsReply_; }
  uint64_t sequence() const { return sequence_; }
  uint64_t replyTo() const { return replyTo_; }
  bool replyCreated() const { return replied_ && *replied_; }
  void markReceived(uint64_t sequence, bool wantsReply);
  // Forgets the above, for a copy of a received request that is sent on as a request of its own
  // (so it no longer shares the received one's reply flag).
  void clearReceipt();

  // Exchanges the whole values, storage included (a reply handed over without copying).
  void swap(Object& other) noexcept;

private:
  friend class wire::Decoder;
  // Becomes an empty value of `type`; the storage of its strings and lists stays for reuse.
  void recycle(Type type);

  Type type_ = Type::Null;
  ErrorCode error_ = ErrorCode::Invalid;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  std::string string_;
  std::vector<uint8_t> data_;
  std::vector<Object> items_;
  std::vector<Entry> entries_;
  std::shared_ptr<UniqueFd> fd_;
  uint64_t sequence_ = 0;
  uint64_t replyTo_ = 0;
  bool wantsReply_ = false;
  std::shared_ptr<bool> replied_;
};

const char* errorText(ErrorCode code);

}  // namespace xpc
