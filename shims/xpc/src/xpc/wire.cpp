// Wire form of one message.
#include "xpc/wire.h"

#include <cstring>

namespace xpc::wire {

namespace {

// Turns a message object into bytes plus a list of descriptors, and back. Writer walks the object
// depth first, putting one of these tags ahead of each value, and encodeReplacingInto sets a
// Header before that body. On receipt readHeader checks sizes and flags, then decodeBodyInto runs
// Decoder over the body. Both directions share the limits on depth, object count, key length and
// descriptors. The tag numbers are part of the wire format, so reordering them breaks exchange
// with peers that use the old order.
enum Tag : uint8_t { kNull = 0, kBool, kInt64, kUInt64, kString, kData, kArray, kDictionary, kFd };

bool validUtf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = s[i];
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte promises len bytes; a sequence cut off by the end is refused before its tail
    // is read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which is
      // U+20AC.
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Smallest code point for each length, indexed by len, to refuse overlong forms: C0 80 decodes
    // to 0, below 0x80. Surrogates and values beyond 0x10ffff fail too.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// Appends to an Encoded that its caller owns; after a failure the output holds a partial body and
// must not be sent.
class Writer {
public:
  explicit Writer(Encoded& out) : out_(out) {}
  std::string error;
  // Written in place of the message's own value under this key.
  std::string_view replaceKey;
  const Object* replacement = nullptr;

  // Writes one value and recurses into its children. The root has depth 0, and objects_ counts
  // each value, nulls and containers included, over the entire message. For example {"a": true}
  // becomes tag 7, count 1 in four bytes, key length 1 in four bytes, the letter, tag 1 and the
  // byte 1, 12 bytes in all.
  bool object(const Object& o, size_t depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (++objects_ > kMaxObjects) return fail("too many objects");
    switch (o.type()) {
      case Type::Null: return put8(kNull);
      case Type::Bool: return put8(kBool) && put8(o.asBool() ? 1 : 0);
      case Type::Int64: return put8(kInt64) && put64(static_cast<uint64_t>(o.asInt64()));
      case Type::UInt64: return put8(kUInt64) && put64(o.asUInt64());
      case Type::String: {
        const std::string& s = o.asString();
        if (!validUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size())) return fail("string is not UTF-8");
        return put8(kString) && blob(s.data(), s.size());
      }
      case Type::Data: return put8(kData) && blob(o.asData().data(), o.asData().size());
      case Type::Array:
        if (!put8(kArray) || !put32(static_cast<uint32_t>(o.items().size()))) return false;
        for (const Object& item : o.items())
          if (!object(item, depth + 1)) return false;
        return true;
      case Type::Dictionary:
        if (!put8(kDictionary) || !put32(static_cast<uint32_t>(o.entries().size()))) return false;
        for (const auto& [key, value] : o.entries()) {
          if (key.size() > kMaxKeyBytes) return fail("key too long");
          if (!validUtf8(reinterpret_cast<const uint8_t*>(key.data()), key.size())) return fail("key is not UTF-8");
          // The swap applies to the top level alone, so a nested entry with the same key keeps its
          // value. A key the message lacks is not added.
          const Object& v = depth == 0 && replacement && key == replaceKey ? *replacement : value;
          if (!blob(key.data(), key.size()) || !object(v, depth + 1)) return false;
        }
        return true;
      case Type::Fd:
        if (o.asFd() < 0) return fail("closed descriptor");
        if (out_.fds.size() >= kMaxFds) return fail("too many descriptors");
        out_.fds.push_back(o.asFd());
        // The body holds the descriptor's position in out_.fds, not its number, which would mean
        // nothing in another process.
        return put8(kFd) && put32(static_cast<uint32_t>(out_.fds.size() - 1));
      case Type::Error: return fail("an error value cannot be sent");
    }
    return fail("unknown type");
  }

private:
  bool fail(const char* what) {
    error = what;
    return false;
  }
  bool room(size_t n) {
    // The bytes already include the space kept for the header, so the limit covers header and
    // body, as in readHeader.
    if (out_.bytes.size() + n > kMaxMessageBytes) return fail("message too large");
    return true;
  }
  bool put8(uint8_t v) {
    if (!room(1)) return false;
    out_.bytes.push_back(v);
    return true;
  }
  bool put32(uint32_t v) {
    if (!room(4)) return false;
    uint8_t b[4];
    // Low byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    out_.bytes.insert(out_.bytes.end(), b, b + 4);
    return true;
  }
  bool put64(uint64_t v) {
    if (!room(8)) return false;
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    out_.bytes.insert(out_.bytes.end(), b, b + 8);
    return true;
  }
  bool blob(const void* p, size_t n) {
    // The first test keeps 4 + n from wrapping. room has then covered prefix and bytes together,
    // so put32's result needs no check.
    if (n > kMaxMessageBytes || !room(4 + n)) return fail("message too large");
    put32(static_cast<uint32_t>(n));
    const auto* b = static_cast<const uint8_t*>(p);
    out_.bytes.insert(out_.bytes.end(), b, b + n);
    return true;
  }

  Encoded& out_;
  size_t objects_ = 0;
};

}  // namespace

// Decodes into an object, reusing the storage it kept from an earlier message of the same shape.
class Decoder {
public:
  Decoder(const uint8_t* p, size_t n, std::vector<UniqueFd>& fds) : p_(p), n_(n), fds_(fds), used_(fds.size(), false) {}
  std::string error;

  // Mirrors Writer::object, filling o in place. On failure o may be half written, and descriptors
  // already claimed have moved out of the caller's vector.
  bool into(Object& o, size_t depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (++objects_ > kMaxObjects) return fail("too many objects");
    uint8_t tag;
    if (!get8(tag)) return false;
    switch (tag) {
      case kNull: o.recycle(Type::Null); return true;
      case kBool: {
        uint8_t v;
        if (!get8(v)) return false;
        if (v > 1) return fail("bad bool");
        o.recycle(Type::Bool);
        o.bool_ = v != 0;
        return true;
      }
      case kInt64: {
        uint64_t v;
        if (!get64(v)) return false;
        o.recycle(Type::Int64);
        o.int_ = static_cast<int64_t>(v);
        return true;
      }
      case kUInt64: {
        uint64_t v;
        if (!get64(v)) return false;
        o.recycle(Type::UInt64);
        o.uint_ = v;
        return true;
      }
      case kString: {
        const uint8_t* s;
        uint32_t len;
        if (!blob(s, len)) return false;
        if (!validUtf8(s, len)) return fail("string is not UTF-8");
        o.recycle(Type::String);
        o.string_.assign(reinterpret_cast<const char*>(s), len);
        return true;
      }
      case kData: {
        const uint8_t* s;
        uint32_t len;
        if (!blob(s, len)) return false;
        o.recycle(Type::Data);
        o.data_.assign(s, s + len);
        return true;
      }
      case kArray: {
        uint32_t count;
        if (!get32(count)) return false;
        // Every element takes at least one byte: a count beyond the rest is a lie.
        if (count > n_ - pos_) return fail("array count beyond message");
        o.recycle(Type::Array);
        auto& items = o.items_;
        for (uint32_t i = 0; i < count; ++i) {
          // Elements kept from an earlier message are refilled first, and the vector grows once
          // they run out; the resize after the loop cuts off leftovers.
          if (i == items.size()) items.emplace_back();
          if (!into(items[i], depth + 1)) return false;
        }
        items.resize(count);
        return true;
      }
      case kDictionary: {
        uint32_t count;
        if (!get32(count)) return false;
        // The smallest entry is 5 bytes, a four-byte key length and a one-byte tag: with 12 bytes
        // left, a count of 3 is refused because 12 / 5 is 2.
        if (count > (n_ - pos_) / 5) return fail("dictionary count beyond message");
        o.recycle(Type::Dictionary);
        auto& entries = o.entries_;
        for (uint32_t i = 0; i < count; ++i) {
          const uint8_t* k;
          uint32_t klen;
          if (!blob(k, klen)) return false;
          if (klen > kMaxKeyBytes) return fail("key too long");
          if (!validUtf8(k, klen)) return fail("key is not UTF-8");
          const std::string_view key(reinterpret_cast<const char*>(k), klen);
          // Compares with the first i entries, which belong to this message; those further on may
          // be leftovers whose keys do not count.
          for (uint32_t j = 0; j < i; ++j)
            if (entries[j].first == key) return fail("duplicate key");
          if (i == entries.size()) entries.emplace_back();
          entries[i].first.assign(key);
          if (!into(entries[i].second, depth + 1)) return false;
        }
        entries.resize(count);
        return true;
      }
      case kFd: {
        uint32_t index;
        if (!get32(index)) return false;
        // Each descriptor may be claimed once, since the move below empties its place in the
        // vector.
        if (index >= fds_.size() || used_[index]) return fail("bad descriptor index");
        used_[index] = true;
        o.recycle(Type::Fd);
        o.fd_ = std::make_shared<UniqueFd>(std::move(fds_[index]));
        return true;
      }
      default: return fail("unknown type tag");
    }
  }

  bool atEnd() const { return pos_ == n_; }
  bool allFdsUsed() const {
    for (bool u : used_)
      if (!u) return false;
    return true;
  }

private:
  bool fail(const char* what) {
    if (error.empty()) error = what;
    return false;
  }
  bool need(size_t k) {
    // pos_ does not pass n_, so this subtraction cannot wrap, whereas pos_ + k might for a large
    // k.
    if (n_ - pos_ < k) {
      fail("truncated body");
      return false;
    }
    return true;
  }
  bool get8(uint8_t& v) {
    if (!need(1)) return false;
    v = p_[pos_++];
    return true;
  }
  bool get32(uint32_t& v) {
    if (!need(4)) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool get64(uint64_t& v) {
    if (!need(8)) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool blob(const uint8_t*& s, uint32_t& len) {
    if (!get32(len) || !need(len)) return false;
    // s points into the body itself, so callers copy what they keep.
    s = p_ + pos_;
    pos_ += len;
    return true;
  }

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  std::vector<UniqueFd>& fds_;
  std::vector<bool> used_;
  size_t objects_ = 0;
};



bool encodeInto(const Object& message, uint16_t flags, uint64_t sequence, Encoded& out, std::string* why) {
  return encodeReplacingInto(message, {}, nullptr, flags, sequence, out, why);
}

bool encodeReplacingInto(const Object& message, std::string_view key, const Object* value, uint16_t flags, uint64_t sequence,
                         Encoded& out, std::string* why) {
  out.bytes.clear();
  out.fds.clear();
  // Room for the header, which is filled in last, once the body's length and descriptor count are
  // known.
  out.bytes.resize(sizeof(Header));
  // An error reply has no body, so message is not looked at; readHeader refuses one that has a
  // body.
  if (!(flags & kError)) {
    if (!message.isDictionary()) {
      if (why) *why = "a message must be a dictionary";
      return false;
    }
    Writer w(out);
    w.replaceKey = key;
    w.replacement = value;
    if (!w.object(message, 0)) {
      if (why) *why = w.error;
      return false;
    }
  }
  Header h;
  h.flags = flags;
  h.sequence = sequence;
  h.length = static_cast<uint32_t>(out.bytes.size() - sizeof(Header));
  h.fdCount = static_cast<uint32_t>(out.fds.size());
  std::memcpy(out.bytes.data(), &h, sizeof h);
  return true;
}

std::optional<Encoded> encode(const Object& message, uint16_t flags, uint64_t sequence, std::string* why) {
  Encoded out;
  if (!encodeInto(message, flags, sequence, out, why)) return std::nullopt;
  return out;
}

std::optional<Header> readHeader(const uint8_t* bytes, size_t size, size_t fdCount, std::string* why) {
  auto fail = [&](const char* what) -> std::optional<Header> {
    if (why) *why = what;
    return std::nullopt;
  };
  if (size < sizeof(Header)) return fail("short message");
  if (size > kMaxMessageBytes) return fail("message too large");
  Header h;
  std::memcpy(&h, bytes, sizeof h);
  if (h.magic != kMagic || h.version != 1) return fail("bad magic or version");
  if (h.flags & ~(kWantsReply | kReply | kError)) return fail("unknown flags");
  // A message that wants a reply cannot itself be one; kReply together with kError passes.
  if ((h.flags & kWantsReply) && (h.flags & (kReply | kError))) return fail("contradictory flags");
  // Encoding does not test for this, so the sender has to pass a sequence other than 0.
  if (h.sequence == 0) return fail("zero sequence");
  if (h.length != size - sizeof(Header)) return fail("length does not match");
  if (h.fdCount != fdCount || fdCount > kMaxFds) return fail("descriptor count does not match");
  if ((h.flags & kError) && (h.length != 0 || fdCount != 0)) return fail("error reply with a body");
  return h;
}

// Decoding the value is not enough: the root must be a dictionary, and all bytes and descriptors
// must have been consumed, so extra data from a peer is refused. An empty body fails as truncated,
// so an error reply must not be passed in.
bool decodeBodyInto(Object& out, const uint8_t* body, size_t size, std::vector<UniqueFd>& fds, std::string* why) {
  Decoder d(body, size, fds);
  const bool ok = d.into(out, 0);
  std::string error = d.error;
  if (ok && !out.isDictionary()) error = "a message must be a dictionary";
  else if (ok && !d.atEnd()) error = "trailing bytes";
  else if (ok && !d.allFdsUsed()) error = "unreferenced descriptor";
  if (!ok || !error.empty()) {
    if (why) *why = error.empty() ? "malformed body" : error;
    return false;
  }
  return true;
}

std::optional<Object> decodeBody(const uint8_t* body, size_t size, std::vector<UniqueFd>& fds, std::string* why) {
  Object o;
  if (!decodeBodyInto(o, body, size, fds, why)) return std::nullopt;
  return o;
}

}  // namespace xpc::wire
