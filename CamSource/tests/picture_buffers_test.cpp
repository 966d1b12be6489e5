// The capture thread's picture buffers: reuse once released, never while held, dropped on a size
// change, and usable after the pool's owner has gone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "PictureBuffers.h"

TEST(PictureBuffers, ReusesReleasedBuffersOnlyOfTheSameSize) {
  PictureBuffers buffers;
  std::shared_ptr<uint8_t[]> first = buffers.take(1000);
  uint8_t* const firstAddress = first.get();
  std::shared_ptr<uint8_t[]> held = buffers.take(1000);
  EXPECT_NE(held.get(), firstAddress);  // a held buffer is not handed out twice

  first.reset();
  std::shared_ptr<uint8_t[]> again = buffers.take(1000);
  EXPECT_EQ(again.get(), firstAddress);

  // Many frames in turn, one held at a time: the same two buffers go round.
  uint8_t* const a = again.get();
  uint8_t* const b = held.get();
  for (int frame = 0; frame < 20; ++frame) {
    std::shared_ptr<uint8_t[]>& older = frame % 2 ? held : again;
    older.reset();
    older = buffers.take(1000);
    EXPECT_TRUE(older.get() == a || older.get() == b) << frame;
  }
  EXPECT_NE(again.get(), held.get());

  // Another size drops the free ones; buffers of the old size still held are not kept.
  held.reset();
  std::shared_ptr<uint8_t[]> bigger = buffers.take(2000);
  std::memset(bigger.get(), 7, 2000);
  again.reset();
  std::shared_ptr<uint8_t[]> next = buffers.take(2000);
  EXPECT_NE(next.get(), bigger.get());
  bigger.reset();
  EXPECT_NE(buffers.take(2000).get(), nullptr);
}

TEST(PictureBuffers, HeldBufferOutlivesThePool) {
  std::shared_ptr<uint8_t[]> kept;
  {
    PictureBuffers buffers;
    for (int i = 0; i < 8; ++i) buffers.take(64);  // the free lists fill to their cap
    kept = buffers.take(64);
  }
  std::memset(kept.get(), 1, 64);
  kept.reset();  // returned to a pool nobody else holds, then freed (the leak check's part)
}

// A frame takes a picture as its colour plane, so pictures are aligned as the frames' own planes.
TEST(PictureBuffers, BuffersAreAlignedAsFramePlanes) {
  PictureBuffers buffers;
  for (size_t bytes : {size_t(64), size_t(1280 * 720 * 3), size_t(641 * 3)}) {
    std::shared_ptr<uint8_t[]> a = buffers.take(bytes), b = buffers.take(bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.get()) % PictureBuffers::kAlignment, 0u) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % PictureBuffers::kAlignment, 0u) << bytes;
  }
}
