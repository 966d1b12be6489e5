// Typed message value.
#include "xpc/object.h"

#include <cstring>
#include <utility>

namespace xpc {

namespace {
// Builds and reads a tagged value: a factory sets type_ and the field that goes with it, and the
// typed readers check type_ first, so a mismatch gives a default. Requests and replies are tied by
// bookkeeping beside the value: markReceived() stores the sequence and a reply flag, and
// makeReplyTo() takes that sequence over into replyTo_ and raises the flag. Copies of a request
// share the flag, so a reply made from one shows on the others.
const std::string kEmptyString;
const std::vector<uint8_t> kEmptyData;
// Readers that return a reference need an object that outlives the call for a missing key or wrong
// type.
const Object kNull;
}  // namespace

const char* errorText(ErrorCode code) {
  switch (code) {
    case ErrorCode::Interrupted: return "Connection interrupted";
    case ErrorCode::Invalid: return "Connection invalid";
    case ErrorCode::TimedOut: return "Connection timed out";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "Connection error";
}

Object Object::boolean(bool v) {
  Object o;
  o.type_ = Type::Bool;
  o.bool_ = v;
  return o;
}

Object Object::int64(int64_t v) {
  Object o;
  o.type_ = Type::Int64;
  o.int_ = v;
  return o;
}

Object Object::uint64(uint64_t v) {
  Object o;
  o.type_ = Type::UInt64;
  o.uint_ = v;
  return o;
}

Object Object::string(std::string v) {
  Object o;
  o.type_ = Type::String;
  o.string_ = std::move(v);
  return o;
}

Object Object::data(std::vector<uint8_t> v) {
  Object o;
  o.type_ = Type::Data;
  o.data_ = std::move(v);
  return o;
}

Object Object::data(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // A null pointer counts as zero bytes whatever the size: data(nullptr, 16) gives an empty Data
  // value.
  return data(std::vector<uint8_t>(p, p + (p ? size : 0)));
}

Object Object::array() {
  Object o;
  o.type_ = Type::Array;
  return o;
}

Object Object::dictionary() {
  Object o;
  o.type_ = Type::Dictionary;
  return o;
}

Object Object::fd(UniqueFd fd) {
  Object o;
  o.type_ = Type::Fd;
  o.fd_ = std::make_shared<UniqueFd>(std::move(fd));
  return o;
}

Object Object::error(ErrorCode code) {
  Object o;
  o.type_ = Type::Error;
  o.error_ = code;
  return o;
}

Object Object::createReply(const Object& request) {
  Object o;
  o.makeReplyTo(request);
  return o;
}

void Object::makeReplyTo(const Object& request) {
  recycle(Type::Dictionary);
  // Empty, as a new reply is; the list keeps its room.
  entries_.clear();
  // recycle() leaves the flag alone, and a reused object must not carry that of an earlier request
  // into the reply.
  replied_.reset();
  // Without a wanted reply or with sequence 0, replyTo_ stays 0 and the result is a plain
  // dictionary. A request with sequence 7 that wants a reply gives replyTo_ 7. The request must be
  // a different object, since recycle() has already zeroed this one's bookkeeping.
  if (request.isDictionary() && request.wantsReply_ && request.sequence_ != 0) {
    replyTo_ = request.sequence_;
    if (request.replied_) *request.replied_ = true;
  }
}

// A list that suits the new type keeps its elements, and replied_ stays too, so the caller has to
// deal with both. A new field needs its reset here.
void Object::recycle(Type type) {
  // Lists of another type would show through items() or entries(): those go.
  if (type != Type::Array) items_.clear();
  if (type != Type::Dictionary) entries_.clear();
  type_ = type;
  error_ = ErrorCode::Invalid;
  bool_ = false;
  int_ = 0;
  uint_ = 0;
  string_.clear();
  data_.clear();
  fd_.reset();
  sequence_ = 0;
  replyTo_ = 0;
  wantsReply_ = false;
}

std::string Object::describe() const {
  switch (type_) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Int64: return "int64";
    case Type::UInt64: return "uint64";
    case Type::String: return "string";
    case Type::Data: return "data";
    case Type::Array: return "array";
    case Type::Dictionary: return "dictionary";
    case Type::Fd: return "fd";
    case Type::Error: return errorText(error_);
  }
  return "unknown";
}

const std::string& Object::asString() const { return type_ == Type::String ? string_ : kEmptyString; }

const std::vector<uint8_t>& Object::asData() const { return type_ == Type::Data ? data_ : kEmptyData; }

// Does nothing on a value that is not a dictionary. A replaced value keeps its position: with a
// and b present, setting a again leaves it first.
void Object::set(std::string_view key, Object value) {
  if (type_ != Type::Dictionary) return;
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

// The pointer goes into entries_, so adding or erasing a key can leave it dangling.
const Object* Object::find(std::string_view key) const {
  if (type_ != Type::Dictionary) return nullptr;
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

// Shares the const lookup; casting const away is sound because this overload runs on a non-const
// object.
Object* Object::find(std::string_view key) { return const_cast<Object*>(std::as_const(*this).find(key)); }

bool Object::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

const Object& Object::get(std::string_view key) const {
  const Object* o = find(key);
  return o ? *o : kNull;
}

bool Object::getBool(std::string_view key) const { return get(key).asBool(); }
int64_t Object::getInt64(std::string_view key) const { return get(key).asInt64(); }
uint64_t Object::getUInt64(std::string_view key) const { return get(key).asUInt64(); }
std::string Object::getString(std::string_view key) const { return get(key).asString(); }
std::vector<uint8_t> Object::getData(std::string_view key) const { return get(key).asData(); }

// On anything but an array the value is dropped silently.
void Object::append(Object value) {
  if (type_ == Type::Array) items_.push_back(std::move(value));
}

void Object::clearReceipt() {
  sequence_ = 0;
  replyTo_ = 0;
  wantsReply_ = false;
  // Lets go of this object's share only; other copies of the request keep their flag and its
  // state.
  replied_.reset();
}

void Object::markReceived(uint64_t sequence, bool wantsReply) {
  sequence_ = sequence;
  wantsReply_ = wantsReply;
  // A flag nobody else shares is reset rather than made anew (a received message object is reused
  // for the next one); a copy kept by a handler holds on to its own.
  if (replied_ && replied_.use_count() == 1) *replied_ = false;
  else replied_ = std::make_shared<bool>(false);
}

// Exchanges field by field, so a field added to the class must be added here, or it would stay
// behind with the wrong value.
void Object::swap(Object& other) noexcept {
  using std::swap;
  swap(type_, other.type_);
  swap(error_, other.error_);
  swap(bool_, other.bool_);
  swap(int_, other.int_);
  swap(uint_, other.uint_);
  string_.swap(other.string_);
  data_.swap(other.data_);
  items_.swap(other.items_);
  entries_.swap(other.entries_);
  fd_.swap(other.fd_);
  swap(sequence_, other.sequence_);
  swap(replyTo_, other.replyTo_);
  swap(wantsReply_, other.wantsReply_);
  replied_.swap(other.replied_);
}

}  // namespace xpc
