// Message encoding: round trips of every type and refusal of malformed or oversized input.
#include "xpc/wire.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <cstring>

using namespace xpc;

namespace {

// Checks the wire format from both ends: messages are encoded and decoded again, while
// hand-written bodies and altered headers must be refused by the reading side. An encoding is a
// wire::Header followed by a body. readHeader compares the header with the byte and descriptor
// counts that arrived, whereas decodeBody sees only the body, so the tests skip
// sizeof(wire::Header) bytes before calling it. sample() supplies the nested message that several
// tests share, and results are judged through getters or by encoding again and comparing bytes.
Object sample() {
  Object d = Object::dictionary();
  d.set("message", Object::int64(-5));
  d.set("fourcc", Object::uint64(0x42475218));
  d.set("client", Object::boolean(true));
  d.set("appName", Object::string("Caf\xc3\xa9 \xf0\x9f\x93\xb7"));
  // The explicit length of 4 keeps the zero bytes; measured as a C string, this data would end
  // after the T.
  d.set("description", Object::data("T\0\0\0", 4));
  d.set("nothing", Object());
  Object formats = Object::array();
  Object f = Object::dictionary();
  f.set("fps", Object::string("30/1"));
  formats.append(f);
  formats.append(Object::array());
  d.set("formats", formats);
  return d;
}

// The header is read first because the length it yields bounds the body decoding. A failed
// encoding or header gives nullopt just as a refused body does, so the caller cannot tell which
// step failed.
std::optional<Object> roundTrip(const Object& o, std::vector<UniqueFd> fds = {}) {
  auto enc = wire::encode(o, 0, 7, nullptr);
  if (!enc) return std::nullopt;
  auto h = wire::readHeader(enc->bytes.data(), enc->bytes.size(), fds.size(), nullptr);
  if (!h) return std::nullopt;
  return wire::decodeBody(enc->bytes.data() + sizeof(wire::Header), h->length, fds, nullptr);
}

}  // namespace

TEST(XpcWire, EveryTypeSurvivesARoundTrip) {
  auto back = roundTrip(sample());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getInt64("message"), -5);
  EXPECT_EQ(back->getUInt64("fourcc"), 0x42475218u);
  EXPECT_TRUE(back->getBool("client"));
  EXPECT_EQ(back->getString("appName"), "Caf\xc3\xa9 \xf0\x9f\x93\xb7");
  EXPECT_EQ(back->getData("description"), (std::vector<uint8_t>{'T', 0, 0, 0}));
  EXPECT_EQ(back->get("nothing").type(), Type::Null);
  ASSERT_EQ(back->get("formats").items().size(), 2u);
  EXPECT_EQ(back->get("formats").items()[0].getString("fps"), "30/1");
  // Key order is kept.
  std::vector<std::string> keys;
  for (const auto& e : back->entries()) keys.push_back(e.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"message", "fourcc", "client", "appName", "description", "nothing", "formats"}));
}

TEST(XpcWire, MissingKeysAndWrongTypesReadAsDefaults) {
  Object d = Object::dictionary();
  d.set("n", Object::string("3"));
  // The string "3" is not parsed as a number: the stored type differs, so the getter gives 0.
  EXPECT_EQ(d.getInt64("n"), 0);
  EXPECT_EQ(d.getString("absent"), "");
  EXPECT_FALSE(d.getBool("absent"));
  EXPECT_EQ(d.getUInt64("absent"), 0u);
}

TEST(XpcWire, EncoderRefusesWhatBreaksTheLimits) {
  struct Case {
    const char* name;
    Object message;
  };
  Object deep = Object::dictionary();
  // The starting dictionary plus kMaxDepth + 2 wrappers makes kMaxDepth + 3 nested levels.
  for (size_t i = 0; i < wire::kMaxDepth + 2; ++i) {
    Object outer = Object::dictionary();
    outer.set("d", deep);
    deep = outer;
  }
  Object big = Object::dictionary();
  // The payload alone fills kMaxMessageBytes, so the key and header around it push the message
  // over.
  big.set("data", Object::data(std::vector<uint8_t>(wire::kMaxMessageBytes, 1)));
  Object wide = Object::dictionary();
  Object arr = Object::array();
  // Nulls count as objects too, so the elements alone exceed the limit by one.
  for (size_t i = 0; i < wire::kMaxObjects + 1; ++i) arr.append(Object());
  wide.set("a", arr);
  Object badUtf = Object::dictionary();
  // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
  badUtf.set("s", Object::string("\xc3\x28"));
  Object manyFds = Object::dictionary();
  for (size_t i = 0; i < wire::kMaxFds + 1; ++i)
    manyFds.set("fd" + std::to_string(i), Object::fd(UniqueFd(::eventfd(0, EFD_CLOEXEC))));
  Object withError = Object::dictionary();
  withError.set("e", Object::error(ErrorCode::TimedOut));
  const Case cases[] = {{"deep", deep},         {"big", big},           {"wide", wide},
                        {"bad utf-8", badUtf},  {"many fds", manyFds},  {"error value", withError},
                        {"not a dictionary", Object::array()}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(wire::encode(c.message, 0, 1, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(XpcWire, DecoderRefusesMalformedBodies) {
  auto enc = wire::encode(sample(), 0, 1, nullptr);
  ASSERT_TRUE(enc);
  const std::vector<uint8_t> good(enc->bytes.begin() + sizeof(wire::Header), enc->bytes.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3)});
  auto trailing = good;
  // A lone 0 is the encoding of a null value, yet nothing may follow the top-level dictionary.
  trailing.push_back(0);
  cases.push_back({"trailing byte", trailing});
  cases.push_back({"unknown tag", {0x7f}});
  cases.push_back({"top level not a dictionary", {0}});
  // Tag 7 is a dictionary, followed by a four-byte count with the low byte first. This one claims
  // 4294967295 entries and supplies none.
  cases.push_back({"huge count", {7, 0xff, 0xff, 0xff, 0xff}});
  // One entry: key length 1, the key k, then tag 4 for a string whose length reads as 65535
  // although the body ends there.
  cases.push_back({"string length beyond end", {7, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 4, 0xff, 0xff, 0, 0}});
  // Both entries map k to null, so a repeated key is refused even when the values agree.
  cases.push_back({"duplicate key", {7, 2, 0, 0, 0, 1, 0, 0, 0, 'k', 0, 1, 0, 0, 0, 'k', 0}});
  cases.push_back({"bool out of range", {7, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 2}});
  cases.push_back({"descriptor index without descriptor", {7, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 8, 0, 0, 0, 0}});
  // The length of 2 is correct, so only the content is wrong: 0xc0 0x80 is an overlong form of the
  // zero character.
  cases.push_back({"invalid utf-8 string", {7, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 4, 2, 0, 0, 0, 0xc0, 0x80}});
  std::vector<uint8_t> deep;
  // Each pass opens a dictionary whose single key k holds the next one, and the final 0 ends the
  // chain with a null. The 40 levels do not follow kMaxDepth, so raising that limit far enough
  // would make this body acceptable.
  for (int i = 0; i < 40; ++i) deep.insert(deep.end(), {7, 1, 0, 0, 0, 1, 0, 0, 0, 'k'});
  deep.push_back(0);
  cases.push_back({"too deep", deep});
  for (auto& c : cases) {
    // Empty for each case, which is why index 0 in the descriptor case refers to nothing.
    std::vector<UniqueFd> fds;
    std::string why;
    EXPECT_FALSE(wire::decodeBody(c.body.data(), c.body.size(), fds, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(XpcWire, HeaderMustMatchWhatArrived) {
  auto enc = wire::encode(sample(), wire::kWantsReply, 9, nullptr);
  ASSERT_TRUE(enc);
  auto& b = enc->bytes;
  EXPECT_TRUE(wire::readHeader(b.data(), b.size(), 0, nullptr));
  EXPECT_FALSE(wire::readHeader(b.data(), b.size() - 1, 0, nullptr)) << "length";
  EXPECT_FALSE(wire::readHeader(b.data(), b.size(), 1, nullptr)) << "descriptor count";
  EXPECT_FALSE(wire::readHeader(b.data(), 10, 0, nullptr)) << "short";
  auto bad = b;
  bad[0] ^= 0xff;
  EXPECT_FALSE(wire::readHeader(bad.data(), bad.size(), 0, nullptr)) << "magic";
  // Starting again from the intact bytes restores the magic, leaving the flags at offset 6 as the
  // only reason to refuse: a message cannot both be a reply and ask for one.
  bad = b;
  bad[6] = wire::kWantsReply | wire::kReply;
  EXPECT_FALSE(wire::readHeader(bad.data(), bad.size(), 0, nullptr)) << "flags";
}

TEST(XpcWire, UnreferencedDescriptorIsRefused) {
  Object d = Object::dictionary();
  d.set("x", Object::int64(1));
  std::vector<UniqueFd> fds;
  fds.emplace_back(::eventfd(0, EFD_CLOEXEC));
  // This encoding declares no descriptors, so readHeader would already reject the extra one by
  // count. Calling decodeBody directly exercises its own check.
  auto enc = wire::encode(d, 0, 1, nullptr);
  ASSERT_TRUE(enc);
  std::string why;
  EXPECT_FALSE(wire::decodeBody(enc->bytes.data() + sizeof(wire::Header), enc->bytes.size() - sizeof(wire::Header), fds, &why));
}

TEST(XpcWire, DecodingIntoAReusedObjectGivesWhatAFreshOneGets) {
  // Shapes that grow, shrink and change type under the same keys, and a malformed body between.
  Object small = Object::dictionary();
  small.set("message", Object::string("now a string"));
  small.set("formats", Object::array());
  Object other = Object::dictionary();
  other.set("formats", Object::data("xy", 2));
  other.set("fourcc", Object::dictionary());
  other.set("extra", Object::uint64(3));
  Object bad = Object::dictionary();
  bad.set("k", Object::int64(1));
  // With two entries, the shortened body fails in the second value, after a complete first entry.
  bad.set("l", Object::int64(2));
  const Object full = sample();
  // Starting as an integer makes the very first decode change the type of the top-level object.
  Object reused = Object::int64(1);
  for (const Object* message : std::vector<const Object*>{&small, &full, &other, &bad, &small, &full}) {
    auto enc = wire::encode(*message, 0, 1, nullptr);
    ASSERT_TRUE(enc);
    std::vector<uint8_t> body(enc->bytes.begin() + sizeof(wire::Header), enc->bytes.end());
    std::vector<UniqueFd> fds;
    if (message == &bad) {
      body.pop_back();  // truncated: refused, and the next message still decodes whole
      EXPECT_FALSE(wire::decodeBodyInto(reused, body.data(), body.size(), fds, nullptr));
      continue;
    }
    ASSERT_TRUE(wire::decodeBodyInto(reused, body.data(), body.size(), fds, nullptr));
    // Comparing encodings also exposes leftover entries or a changed key order, which getters for
    // the expected keys would miss.
    auto again = wire::encode(reused, 0, 1, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, enc->bytes);
  }
  // Encoding into kept buffers gives the same bytes as a fresh encoding.
  wire::Encoded kept;
  // The longer sample goes first, so bytes left over from it would show up after the shorter
  // message.
  ASSERT_TRUE(wire::encodeInto(sample(), 0, 5, kept, nullptr));
  ASSERT_TRUE(wire::encodeInto(small, wire::kWantsReply, 6, kept, nullptr));
  EXPECT_EQ(kept.bytes, wire::encode(small, wire::kWantsReply, 6, nullptr)->bytes);
}

TEST(XpcWire, ReplacingAnEntryEncodesWhatTheChangedMessageWould) {
  Object m = sample();
  Object value = Object::dictionary();
  value.set("slot", Object::uint64(2));
  Object changed = m;
  changed.set("formats", value);
  wire::Encoded replaced;
  // The replacement turns an array into a dictionary of another size, so the header has to
  // describe the new body, not the one m would give.
  ASSERT_TRUE(wire::encodeReplacingInto(m, "formats", &value, wire::kWantsReply, 9, replaced, nullptr));
  auto expected = wire::encode(changed, wire::kWantsReply, 9, nullptr);
  ASSERT_TRUE(expected);
  EXPECT_EQ(replaced.bytes, expected->bytes);
  // Only the message's own entries are replaced: a key it lacks adds nothing.
  ASSERT_TRUE(wire::encodeReplacingInto(m, "absent", &value, 0, 9, replaced, nullptr));
  EXPECT_EQ(replaced.bytes, wire::encode(m, 0, 9, nullptr)->bytes);
}
