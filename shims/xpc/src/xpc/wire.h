// Wire form of one message: a fixed header and a typed dictionary body, with hard limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xpc/object.h"

namespace xpc::wire {

// A message larger, deeper or wider than these, or carrying more descriptors, is a protocol
// violation and closes the connection that sent it.
constexpr size_t kMaxMessageBytes = 64 * 1024;
constexpr size_t kMaxDepth = 16;
constexpr size_t kMaxObjects = 4096;
constexpr size_t kMaxFds = 8;
constexpr size_t kMaxKeyBytes = 256;

constexpr uint32_t kMagic = 0x4356505a;  // "ZPVC" little-endian
enum Flags : uint16_t { kWantsReply = 1, kReply = 2, kError = 4 };

struct Header {
  uint32_t magic = kMagic;
  uint16_t version = 1;
  uint16_t flags = 0;
  uint64_t sequence = 0;
  uint32_t length = 0;   // body bytes after the header
  uint32_t fdCount = 0;  // descriptors that travel with the message
};
static_assert(sizeof(Header) == 24);

struct Encoded {
  std::vector<uint8_t> bytes;  // header and body
  std::vector<int> fds;        // borrowed from the message's objects
};

// Encodes a dictionary; nullopt (with the reason) when it breaks a limit or is not a dictionary.
std::optional<Encoded> encode(const Object& message, uint16_t flags, uint64_t sequence, std::string* why);
// The same into `out`, whose buffers keep their capacity from one message to the next.
bool encodeInto(const Object& message, uint16_t flags, uint64_t sequence, Encoded& out, std::string* why);
// The same with `value` written in place of the message's own value under `key` (when there is one),
// so a message passed on with one entry changed is not copied first.
bool encodeReplacingInto(const Object& message, std::string_view key, const Object* value, uint16_t flags, uint64_t sequence,
                         Encoded& out, std::string* why);

// Checks the header against the received length and descriptor count.
std::optional<Header> readHeader(const uint8_t* bytes, size_t size, size_t fdCount, std::string* why);

// Decodes a body; every received descriptor must be referenced exactly once. Takes the fds.
std::optional<Object> decodeBody(const uint8_t* body, size_t size, std::vector<UniqueFd>& fds, std::string* why);
// The same into `out`, reusing what it holds from an earlier message; on failure `out` holds
// part of the message and is not to be used.
bool decodeBodyInto(Object& out, const uint8_t* body, size_t size, std::vector<UniqueFd>& fds, std::string* why);

}  // namespace xpc::wire
