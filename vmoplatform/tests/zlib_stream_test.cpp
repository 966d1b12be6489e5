// The recording reader's zlib streams: its Adler-32 against zlib's, and the streams it must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "utils/zlib_stream.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed, bool compressible) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = compressible ? uint8_t((i / 7) % 251 + (rng() % 3)) : uint8_t(rng());
  return v;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& plain, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level), Z_OK);
  out.resize(size);
  return out;
}

}  // namespace

TEST(ZlibStream, Adler32EqualsZlibsAtEveryLengthAndStart) {
  // Around the vector step (32), the block of steps (4096) and zlib's own reduction length (5552),
  // all 255s (the largest sums) and random bytes, from fresh and from continued sums.
  const std::vector<uint8_t> random = Bytes(300000, 7, false), full(300000, 255);
  for (const std::vector<uint8_t>* data : {&random, &full})
    for (size_t n : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(33), size_t(4095), size_t(4096),
                     size_t(4097), size_t(5552), size_t(5553), size_t(65536 + 17), size_t(300000)})
      for (uint32_t start : {1u, 0u, 0xFFF0FFF0u, 0x12345678u % (65521u << 16)}) {
        const uint32_t expected = uint32_t(adler32(start, data->data(), static_cast<uInt>(n)));
        EXPECT_EQ(vmo::Adler32(start, data->data(), n), expected) << n << " bytes from " << start;
        // Unaligned starts and a sum taken in two parts give the same.
        if (n > 3) {
          const uint32_t part = vmo::Adler32(start, data->data() + 1, n / 3);
          EXPECT_EQ(vmo::Adler32(part, data->data() + 1 + n / 3, n - 1 - n / 3),
                    uint32_t(adler32(start, data->data() + 1, static_cast<uInt>(n - 1))))
              << n;
        }
      }
}

TEST(ZlibStream, InflatesWhatZlibWroteAndRefusesDamage) {
  for (bool compressible : {true, false}) {
    SCOPED_TRACE(compressible ? "compressible" : "random");
    const std::vector<uint8_t> plain = Bytes(512 * 1024 + 3, 11, compressible);
    const std::vector<uint8_t> stream = Compressed(plain);
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(vmo::InflateZlibStream(stream.data(), stream.size(), out.data(), out.size()));
    EXPECT_EQ(out, plain);
    // Trailing bytes after the stream are ignored, as uncompress ignores them.
    std::vector<uint8_t> longer = stream;
    longer.push_back(0x5A);
    EXPECT_TRUE(vmo::InflateZlibStream(longer.data(), longer.size(), out.data(), out.size()));

    struct Damage {
      const char* what;
      size_t at;  // byte flipped, or npos
      size_t keep;  // bytes of the stream kept
      size_t outSize;
    };
    const size_t none = size_t(-1);
    const Damage damages[] = {
        {"flipped check bits", 1, stream.size(), plain.size()},
        {"flipped trailer", stream.size() - 1, stream.size(), plain.size()},
        {"flipped data byte", stream.size() / 2, stream.size(), plain.size()},
        {"truncated trailer", none, stream.size() - 2, plain.size()},
        {"truncated data", none, stream.size() / 2, plain.size()},
        {"header only", none, 2, plain.size()},
        {"one byte", none, 1, plain.size()},
        {"larger result", none, stream.size(), plain.size() + 1},
        {"smaller result", none, stream.size(), plain.size() - 1},
    };
    for (const Damage& d : damages) {
      std::vector<uint8_t> bad(stream.begin(), stream.begin() + long(d.keep));
      if (d.at != none) bad[d.at] ^= 0x10;
      std::vector<uint8_t> result(d.outSize);
      EXPECT_FALSE(vmo::InflateZlibStream(bad.data(), bad.size(), result.data(), result.size())) << d.what;
      uLongf size = static_cast<uLongf>(result.size());
      EXPECT_FALSE(uncompress(result.data(), &size, bad.data(), static_cast<uLong>(bad.size())) == Z_OK &&
                   size == result.size())
          << d.what << ": zlib takes it";
    }
  }
  // A preset dictionary, a method other than deflate and a window beyond 32 KiB are refused.
  const std::vector<uint8_t> plain = Bytes(1000, 3, true);
  std::vector<uint8_t> stream = Compressed(plain), out(plain.size());
  auto withHeader = [&](uint8_t cmf, uint8_t flg) {
    std::vector<uint8_t> s = stream;
    s[0] = cmf;
    s[1] = uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    return s;
  };
  for (auto [cmf, flg] : {std::pair<uint8_t, uint8_t>{0x78, 0x20}, {0x77, 0x00}, {0x88, 0x00}}) {
    const std::vector<uint8_t> s = withHeader(cmf, flg);
    EXPECT_FALSE(vmo::InflateZlibStream(s.data(), s.size(), out.data(), out.size())) << int(cmf) << "/" << int(flg);
  }
  // Every compression level's header is taken.
  for (int level : {0, 1, 9}) {
    const std::vector<uint8_t> s = Compressed(plain, level);
    EXPECT_TRUE(vmo::InflateZlibStream(s.data(), s.size(), out.data(), out.size())) << level;
    EXPECT_EQ(out, plain);
  }
}
