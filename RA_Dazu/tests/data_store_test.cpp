// Named buffer store: element sizes, buffer sets and their recycling, baton reference counts, validation, ready waits.
#include <gtest/gtest.h>

#include <boost/ptr_container/exception.hpp>

#include <atomic>
#include <cstring>
#include <thread>

#include "data/Buffer2D.h"
#include "data/BufferTypeElementSize.h"
#include "data/DataFactory.h"
#include "data/ValidateBuffers.h"
#include "ue/UE_Baton.h"

namespace {

// Restores the process-wide ready wait after a test shortens it.
struct WaitLimit {
  // The member initializer runs before the constructor body, so the old limit is read before the
  // body overwrites it.
  std::chrono::milliseconds saved = Buffer2D::ReadyWaitLimit();
  explicit WaitLimit(std::chrono::milliseconds ms) { Buffer2D::SetReadyWaitLimit(ms); }
  ~WaitLimit() { Buffer2D::SetReadyWaitLimit(saved); }
};

// Descriptions go in through AddBuffer one by one, so a refused type or size throws out of the
// helper, and a name listed twice keeps the later description.
DataFactoryPtr FactoryWith(std::initializer_list<std::pair<const char*, BufferDescription>> names) {
  DataFactoryPtr f(CreateDataFactory());
  for (const auto& [name, d] : names) f->AddBuffer(name, d);
  return f;
}

// UseCount is reached through an unchecked static_cast, so d must really be a UE_Data_Impl, as the
// sets made by the factory are here.
int64_t Uses(UE_Data* d) { return static_cast<UE_Data_Impl*>(d)->UseCount(); }

}  // namespace

// A size of -1 marks a code that has no element size. Codes above 1000 carry the size in
// themselves: 1004 gives 4 and 1012 gives 12, while 1000 itself, the codes 1 and 11, and negative
// codes give -1.
TEST(BufferTypeElementSize, TypeCodes) {
  const std::pair<int, int64_t> rows[] = {{0, 1},   {1, -1},      {2, 4},    {3, 1},    {4, 1},   {5, 2},
                                          {6, 1},   {7, 3},       {8, 6},    {9, 12},   {10, 8},  {11, -1},
                                          {500, -1}, {1000, -1},  {1001, 1}, {1004, 4}, {1012, 12}, {-1, -1},
                                          {-1004, -1}};
  for (const auto& [code, size] : rows) EXPECT_EQ(BufferTypeElementSize(code), size) << code;
}

// The byte size is width * height * element size: type 7 has 3 bytes, so 320 * 240 * 3 = 230400. A
// zero width is accepted and gives an empty buffer, unlike a negative one.
TEST(Buffer2D, SizesByTypeCode) {
  const struct {
    int64_t w, h;
    int32_t type;
    int64_t bytes;
  } rows[] = {{320, 240, 7, 230400}, {320, 240, 1004, 307200}, {320, 240, 0, 76800},
              {10, 3, 9, 360},       {0, 240, 2, 0},           {4, 4, 10, 128}};
  for (const auto& r : rows) {
    Buffer2D b(r.w, r.h, r.type);
    EXPECT_EQ(b.Size(), r.bytes) << r.type;
    EXPECT_EQ(b.Width(), r.w);
    EXPECT_EQ(b.Height(), r.h);
    EXPECT_EQ(b.Type(), r.type);
    EXPECT_FALSE(b.IsReady());
  }
  EXPECT_THROW(Buffer2D(4, 4, 1), std::invalid_argument);
  EXPECT_THROW(Buffer2D(4, 4, 11), std::invalid_argument);
  EXPECT_THROW(Buffer2D(-4, 4, 0), std::invalid_argument);
  // The product would be 2^80, past int64, so the size has to be refused rather than allowed to
  // wrap to a small number.
  EXPECT_THROW(Buffer2D(int64_t(1) << 40, int64_t(1) << 40, 0), std::invalid_argument);
}

TEST(DataFactory, RegistersAndDescribes) {
  auto f = FactoryWith({{"a", {320, 240, 7}}});
  EXPECT_EQ(f->GetBufferDescription("a").width, 320);
  // Adding under a known name replaces its description; the returned reference shows the new
  // values.
  const BufferDescription& stored = f->AddBuffer("a", {16, 8, 2});
  EXPECT_EQ(stored.width, 16);
  EXPECT_EQ(f->GetBufferDescription("a").type, 2);
  // An unknown name does not throw here but yields an all-zero description, which looks the same
  // as a 0 x 0 buffer of type 0.
  const BufferDescription none = f->GetBufferDescription("never");
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.height, 0);
  EXPECT_EQ(none.type, 0);
  // A description no buffer can be made from is refused and the earlier one kept.
  EXPECT_THROW(f->AddBuffer("a", {16, 8, 1}), std::invalid_argument);
  EXPECT_THROW(f->AddBuffer("b", {-1, 8, 0}), std::invalid_argument);
  EXPECT_EQ(f->GetBufferDescription("a").type, 2);
  EXPECT_EQ(f->GetBufferDescription("b").width, 0);
}

TEST(DataFactory, SetsAreRecycledNotReady) {
  auto f = FactoryWith({{"depth", {8, 4, 5}}, {"rgb", {8, 4, 7}}});
  UE_Data* first = f->CreateData();
  UE_Data* second = f->CreateData();
  EXPECT_NE(first, second);
  // One reference belongs to the factory and one to the caller. A set whose count is back at 1 is
  // idle and may be handed out again.
  EXPECT_EQ(Uses(first), 2);
  UE_Buffer* rgb = first->GetBuffer("rgb");
  EXPECT_EQ(rgb->Size(), 96);
  // 8 * 4 elements of 3 bytes make the 96 bytes written, so index 95, read back after the
  // recycling, is the last one.
  std::memset(rgb->DataNoWait(), 7, 96);
  rgb->SetReady();
  first->Release();
  EXPECT_EQ(Uses(first), 1);

  // The second set is still held, so the first is the only idle one. Recycling must clear its
  // ready flags, or a reader would take the previous frame's bytes for new ones.
  UE_Data* again = f->CreateData();
  EXPECT_EQ(again, first);
  EXPECT_FALSE(again->GetBuffer("rgb")->IsReady());
  EXPECT_EQ(static_cast<uint8_t*>(again->GetBuffer("rgb")->DataNoWait())[95], 7);  // contents kept

  // Names registered later reach only sets made later.
  f->AddBuffer("late", {2, 2, 0});
  // Both earlier sets are in use at this point, which forces the factory to build a new set, and
  // that one includes "late".
  UE_Data* third = f->CreateData();
  EXPECT_NO_THROW(third->GetBuffer("late"));
  EXPECT_THROW(again->GetBuffer("late"), boost::bad_ptr_container_operation);
  again->Release();
  second->Release();
  third->Release();
}

TEST(DataFactory, MissingNameErrorText) {
  auto f = FactoryWith({{"a", {1, 1, 0}}});
  UE_Data* d = f->CreateData();
  // EXPECT_THROW cannot look at the message, so the exception is caught by hand, and ADD_FAILURE
  // covers a lookup that returns normally.
  try {
    d->GetBuffer("b");
    ADD_FAILURE() << "no exception";
  } catch (const boost::bad_ptr_container_operation& e) {
    EXPECT_STREQ(e.what(), "'ptr_map/multimap::at()' could not find key");
  }
  const UE_Data* cd = d;
  EXPECT_THROW(cd->GetBuffer("b"), boost::bad_ptr_container_operation);
  // A null name is treated as a missing key and gives the same exception, not a crash.
  EXPECT_THROW(cd->GetBuffer(nullptr), boost::bad_ptr_container_operation);
  d->Release();
}

TEST(UE_Baton, UseCountsThroughCopyAssignmentAndDestruction) {
  auto f = FactoryWith({{"a", {4, 4, 0}}});
  UE_Baton baton;
  baton.previousData = f->CreateData();  // the baton takes over the caller's reference
  baton.currentData = f->CreateData();
  UE_Data* prev = baton.previousData;
  UE_Data* cur = baton.currentData;
  EXPECT_EQ(Uses(prev), 2);
  {
    // Copying adds a reference to both sets, so each count reads 3: factory, baton and copy. The
    // end of the scope takes them back to 2.
    UE_Baton copy(baton);
    EXPECT_EQ(copy.currentData, cur);
    EXPECT_EQ(Uses(prev), 3);
    EXPECT_EQ(Uses(cur), 3);
  }
  EXPECT_EQ(Uses(prev), 2);
  EXPECT_EQ(Uses(cur), 2);
  {
    UE_Baton other;
    other.currentData = f->CreateData();
    UE_Data* third = other.currentData;
    EXPECT_EQ(Uses(third), 2);
    other = baton;  // drops its set, shares the baton's
    EXPECT_EQ(Uses(third), 1);
    EXPECT_EQ(Uses(cur), 3);
    // Assignment must neither drop nor add a reference here: the three holders are still the
    // factory, the baton and other.
    other = other;  // self-assignment keeps the counts
    EXPECT_EQ(Uses(cur), 3);
    EXPECT_EQ(Uses(prev), 3);
  }
  EXPECT_EQ(Uses(cur), 2);
  {
    // Null set pointers have to pass through copy construction, assignment and destruction without
    // being dereferenced.
    UE_Baton empty, emptyCopy(empty);
    emptyCopy = empty;
    EXPECT_EQ(emptyCopy.currentData, nullptr);
  }
}

TEST(DataFactory, DestroyLeavesHeldSetsAlive) {
  // Held as a raw pointer because the test ends the factory itself with Destroy, while the baton
  // is still alive.
  DataFactory* f = CreateDataFactory();
  f->AddBuffer("a", {4, 4, 0});
  UE_Baton baton;
  baton.currentData = f->CreateData();
  UE_Data* idle = f->CreateData();
  idle->Release();  // only the factory holds it now
  f->Destroy();     // frees the idle set; the baton's set lives on
  // The count was 2 before Destroy gave up the factory's reference; what remains is the baton's
  // own.
  EXPECT_EQ(Uses(baton.currentData), 1);
  baton.currentData->GetBuffer("a")->SetReady();
  EXPECT_TRUE(baton.currentData->GetBuffer("a")->IsReady());
}  // the baton's release frees it (checked by the leak sanitizer)

TEST(ValidateBuffers, ComparesReadyBuffersByType) {
  auto f = FactoryWith({{"bytes", {4, 1, 0}},
                        {"floats", {2, 1, 2}},
                        {"colorhistory_threshold", {2, 1, 1012}},
                        {"other12", {1, 1, 1012}}});
  UE_Data* a = f->CreateData();
  UE_Data* b = f->CreateData();
  // Writes through DataNoWait because Data would wait for a ready flag that is set only after the
  // copy.
  auto fill = [](UE_Data* d, const char* n, const void* src, size_t len) {
    std::memcpy(d->GetBuffer(n)->DataNoWait(), src, len);
    d->GetBuffer(n)->SetReady();
  };
  const uint8_t bytesA[4] = {1, 2, 3, 4}, bytesB[4] = {1, 2, 3, 5};
  const float fa[2] = {1.0f, 2.0f}, fb[2] = {1.00001f, 2.0f};            // within tolerance
  const float ta[6] = {1, 2, 3, 4, 5, 6}, tb[6] = {1, 2, 3, 9, 9, 9};    // differ after the third
  fill(a, "bytes", bytesA, 4);
  fill(b, "bytes", bytesB, 4);
  fill(a, "floats", fa, 8);
  fill(b, "floats", fb, 8);
  fill(a, "colorhistory_threshold", ta, 24);
  fill(b, "colorhistory_threshold", tb, 24);
  // Same type code as "colorhistory_threshold" but another name, which shows that the three-float
  // comparison is chosen by name and not by type.
  fill(a, "other12", ta, 12);
  fill(b, "other12", tb + 3, 12);  // byte comparison for other names
  // The visitor keeps b as the reference set; a->Accept then brings it the buffers of a, to be
  // compared with those of the same name in b.
  ValidateBuffers v(*b);
  a->Accept(v);
  EXPECT_EQ(v.mismatches, 2);  // "bytes" and "other12"

  // Only b's copy loses its flag, so one unready side is enough to skip the pair. The count falls
  // from 2 to 1, leaving "other12".
  b->GetBuffer("bytes")->ClearReady();
  ValidateBuffers notReady(*b);
  a->Accept(notReady);
  EXPECT_EQ(notReady.mismatches, 1);  // an unready buffer is skipped
  a->Release();
  b->Release();
}

TEST(Buffer2D, DataWaitIsBounded) {
  // Shortens the wait so that the expected BufferNotReady arrives after about 20 ms.
  WaitLimit limit(std::chrono::milliseconds(20));
  Buffer2D b(4, 4, 0);
  EXPECT_THROW(b.Data(), BufferNotReady);
  b.SetReady();
  EXPECT_EQ(b.Data(), b.DataNoWait());
  b.ClearReady();
  EXPECT_FALSE(b.IsReady());
}

TEST(Buffer2DConcurrent, ReaderWaitsForProducer) {
  // Long enough that a slow machine does not time the reader out; a normal run ends as soon as the
  // producer is done.
  WaitLimit limit(std::chrono::milliseconds(30000));
  auto f = FactoryWith({{"a", {64, 64, 0}}});
  UE_Baton baton;
  baton.currentData = f->CreateData();
  UE_Buffer* buffer = baton.currentData->GetBuffer("a");
  // Starts at -1, a value the sum of unsigned bytes cannot take, so a reader that never stored its
  // result is noticed.
  std::atomic<int> sum{-1};
  std::thread reader([buffer, &sum] {
    const uint8_t* p = static_cast<const uint8_t*>(buffer->Data());
    int s = 0;
    for (int i = 0; i < 64 * 64; ++i) s += p[i];
    sum = s;
  });
  std::thread producer([buffer] {
    // The bytes must be written before SetReady, because the flag is what releases the reader; the
    // other order could let it sum a half-filled buffer.
    std::memset(buffer->DataNoWait(), 1, 64 * 64);
    buffer->SetReady();
  });
  producer.join();
  reader.join();
  EXPECT_EQ(sum.load(), 64 * 64);
}
