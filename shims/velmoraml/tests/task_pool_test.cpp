// The worker-pool interface XNNPACK calls, as the task pool serves it: every program that loads
// the engine reaches this library's definitions, and each form of call covers its grid exactly
// once, in tiles of the sizes asked for, with denormals off inside the tiles when asked.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthreadpool.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/task_pool.h"

namespace vmo::ml {
namespace {

// The x86 control register keeps flush-to-zero for results in bit 15 (0x8000) and
// denormals-are-zero for inputs in bit 6 (0x0040). The mask joins the two so that a tile passes
// only with both set.
constexpr unsigned kFlushAndZeroDenormals = 0x8040u;

// Looks each name up the way the dynamic linker resolves it for the whole process, then asks which
// loaded file holds the address found. A definition from another pool library that came earlier in
// the search order would be reported here with its path. The second half checks the edge values of
// the create, count and destroy calls.
TEST(TaskPool, ServesTheWorkerPoolCallsOfTheProcess) {
  for (const char* name : {"pthreadpool_create", "pthreadpool_get_threads_count", "pthreadpool_parallelize_1d",
                           "pthreadpool_parallelize_2d_tile_2d", "pthreadpool_parallelize_6d_tile_2d", "pthreadpool_destroy"}) {
    // RTLD_DEFAULT searches the global scope in load order, so the first definition wins,
    // whichever library it belongs to.
    void* symbol = dlsym(RTLD_DEFAULT, name);
    Dl_info info{};
    ASSERT_TRUE(symbol && dladdr(symbol, &info) && info.dli_fname) << name;
    EXPECT_NE(std::string(info.dli_fname).find("libvelmoraml"), std::string::npos) << name << " comes from " << info.dli_fname;
  }
  // A null pool means work runs on the caller, so it counts as one thread.
  EXPECT_EQ(pthreadpool_get_threads_count(nullptr), 1u);
  // A count of 0 leaves the number of threads to the library; the test asks only that it be at
  // least 1.
  pthreadpool_t three = pthreadpool_create(3), automatic = pthreadpool_create(0);
  ASSERT_TRUE(three && automatic);
  EXPECT_EQ(pthreadpool_get_threads_count(three), 3u);
  EXPECT_GE(pthreadpool_get_threads_count(automatic), 1u);
  pthreadpool_destroy(three);
  pthreadpool_destroy(automatic);
  // Destroying a null pool must do nothing. The coverage test below relies on this when it runs
  // without a pool.
  pthreadpool_destroy(nullptr);
}

// Every cell of a grid of up to six axes (the unused ones of size 1), counted as tiles cover it.
struct TileVisits {
  static constexpr uint32_t kUarch = 2;
  // Extent and tile size per axis. Unused axes have 1 in both, which lets one six-axis routine
  // check every form from 1d to 6d.
  std::array<size_t, 6> range, tile;
  // One counter per cell. They are atomic because tiles run on several pool threads at once, and
  // two tiles that wrongly overlap would touch the same cell.
  std::vector<std::atomic<int>> cells;
  std::atomic<int> wrongTiles{0}, denormalsOn{0}, wrongUarch{0};

  TileVisits(const std::array<size_t, 6>& r, const std::array<size_t, 6>& t) : range(r), tile(t) {
    size_t n = 1;
    for (size_t extent : range) n *= extent;
    // Atomics can be neither copied nor moved, so the vector is built at its final size with zero
    // counts and its buffer is handed over whole.
    cells = std::vector<std::atomic<int>>(n);
  }
  // A call of the tile starting at `start` with `size` cells per axis (given for the leading axes).
  void visit(std::array<size_t, 6> start, std::array<size_t, 6> size) {
    // Read inside the tile, on the thread that runs it, since the register belongs to each thread.
    // Having only one of the two bits set counts as a failure.
    if ((_mm_getcsr() & kFlushAndZeroDenormals) != kFlushAndZeroDenormals) ++denormalsOn;
    for (size_t d = 0; d < 6; ++d) {
      // Callers list sizes only up to the last tiled axis and aggregate initialisation zeroes the
      // rest, so 0 stands for an axis walked one cell at a time.
      if (size[d] == 0) size[d] = 1;
      // Checked before any cell is marked, because a tile past the edge would index outside the
      // vector or fall on a cell of another row.
      if (start[d] >= range[d] || start[d] + size[d] > range[d]) {
        ++wrongTiles;  // outside the grid: counted, not marked
        return;
      }
      // A tile must start on a multiple of the tile size and be full unless it is the last. With
      // extent 11 and tile 3 the starts are 0, 3, 6, 9 and the sizes 3, 3, 3, 2. A misfit inside
      // the grid is counted, yet its cells are still marked, so coverage is judged separately.
      if (start[d] % tile[d] != 0 || size[d] != std::min(tile[d], range[d] - start[d])) ++wrongTiles;
    }
    for (size_t i = 0; i < size[0]; ++i)
      for (size_t j = 0; j < size[1]; ++j)
        for (size_t k = 0; k < size[2]; ++k)
          for (size_t l = 0; l < size[3]; ++l)
            for (size_t m = 0; m < size[4]; ++m)
              for (size_t n = 0; n < size[5]; ++n) {
                const std::array<size_t, 6> at{start[0] + i, start[1] + j, start[2] + k, start[3] + l, start[4] + m, start[5] + n};
                size_t index = 0;
                // Row-major index, last axis fastest. In a 5 by 7 grid cell (2, 3) gives 2, then 2
                // * 7 + 3 = 17, and the four axes of size 1 leave it at 17.
                for (size_t d = 0; d < 6; ++d) index = index * range[d] + at[d];
                ++cells[index];
              }
  }
  // The calls pass kUarch as the default core-type index and 5 as the highest allowed; the test
  // expects the default in every tile.
  void uarch(uint32_t id) {
    if (id != kUarch) ++wrongUarch;
  }
};

// The pool's C interface carries state only as an untyped pointer, so each task turns its context
// back into the visits object here.
TileVisits& Of(void* context) { return *static_cast<TileVisits*>(context); }

constexpr uint32_t kDenormalsOff = PTHREADPOOL_FLAG_DISABLE_DENORMALS;

// One form of call with its grid. The call is a plain function pointer, so the lambdas in the
// table capture nothing and take all their state from the arguments; the tasks inside them reach
// it through the context pointer.
struct TileCallCase {
  const char* name;
  std::array<size_t, 6> range, tile;
  void (*call)(pthreadpool_t, TileVisits&);
};

// Tiles of 2 and 3 along tiled axes, over extents that they do not divide.
const TileCallCase kTileCallCases[] = {
    {"1d", {11, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // The empty size list becomes 1 on every axis, and the start of each axis not named is 0.
       pthreadpool_parallelize_1d(p, [](void* c, size_t i) { Of(c).visit({i}, {}); }, &v, v.range[0], kDenormalsOff);
     }},
    {"1d_with_uarch", {11, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // In the uarch forms the core-type index comes to the task ahead of the grid indices. The
       // comma runs both checks in one expression.
       pthreadpool_parallelize_1d_with_uarch(
           p, [](void* c, uint32_t u, size_t i) { Of(c).uarch(u), Of(c).visit({i}, {}); }, &v, TileVisits::kUarch, 5,
           v.range[0], kDenormalsOff);
     }},
    {"1d_tile_1d", {11, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // The task receives the actual size of its tile, not the one asked for: the last call here
       // is i = 9 with ti = 2.
       pthreadpool_parallelize_1d_tile_1d(p, [](void* c, size_t i, size_t ti) { Of(c).visit({i}, {ti}); }, &v, v.range[0],
                                          v.tile[0], kDenormalsOff);
     }},
    {"2d", {5, 7, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_2d(p, [](void* c, size_t i, size_t j) { Of(c).visit({i, j}, {}); }, &v, v.range[0], v.range[1],
                                  kDenormalsOff);
     }},
    {"2d_tile_1d", {5, 7, 1, 1, 1, 1}, {1, 3, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // Tiling applies to the trailing axes. Sizes are matched by position, so the untiled
       // leading axis needs an explicit 1 before tj.
       pthreadpool_parallelize_2d_tile_1d(p, [](void* c, size_t i, size_t j, size_t tj) { Of(c).visit({i, j}, {1, tj}); }, &v,
                                          v.range[0], v.range[1], v.tile[1], kDenormalsOff);
     }},
    {"2d_tile_2d", {5, 7, 1, 1, 1, 1}, {2, 3, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // Rows split as 2, 2, 1 and columns as 3, 3, 1, which makes nine tiles for 35 cells,
       // including a corner tile that is short on both axes.
       pthreadpool_parallelize_2d_tile_2d(
           p, [](void* c, size_t i, size_t j, size_t ti, size_t tj) { Of(c).visit({i, j}, {ti, tj}); }, &v, v.range[0],
           v.range[1], v.tile[0], v.tile[1], kDenormalsOff);
     }},
    {"2d_tile_2d_with_uarch", {5, 7, 1, 1, 1, 1}, {2, 3, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_2d_tile_2d_with_uarch(
           p, [](void* c, uint32_t u, size_t i, size_t j, size_t ti, size_t tj) { Of(c).uarch(u), Of(c).visit({i, j}, {ti, tj}); },
           &v, TileVisits::kUarch, 5, v.range[0], v.range[1], v.tile[0], v.tile[1], kDenormalsOff);
     }},
    {"3d", {3, 4, 5, 1, 1, 1}, {1, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_3d(p, [](void* c, size_t i, size_t j, size_t k) { Of(c).visit({i, j, k}, {}); }, &v, v.range[0],
                                  v.range[1], v.range[2], kDenormalsOff);
     }},
    {"3d_tile_1d", {3, 4, 5, 1, 1, 1}, {1, 1, 3, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_3d_tile_1d(
           p, [](void* c, size_t i, size_t j, size_t k, size_t tk) { Of(c).visit({i, j, k}, {1, 1, tk}); }, &v, v.range[0],
           v.range[1], v.range[2], v.tile[2], kDenormalsOff);
     }},
    {"3d_tile_2d", {3, 5, 7, 1, 1, 1}, {1, 2, 3, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // The tile sizes are those of axes 1 and 2, so v.tile[0] is not passed. Each i gets 3 by 3
       // tiles, 27 calls in all.
       pthreadpool_parallelize_3d_tile_2d(
           p, [](void* c, size_t i, size_t j, size_t k, size_t tj, size_t tk) { Of(c).visit({i, j, k}, {1, tj, tk}); }, &v,
           v.range[0], v.range[1], v.range[2], v.tile[1], v.tile[2], kDenormalsOff);
     }},
    {"3d_tile_2d_with_uarch", {3, 5, 7, 1, 1, 1}, {1, 2, 3, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_3d_tile_2d_with_uarch(
           p,
           [](void* c, uint32_t u, size_t i, size_t j, size_t k, size_t tj, size_t tk) {
             Of(c).uarch(u), Of(c).visit({i, j, k}, {1, tj, tk});
           },
           &v, TileVisits::kUarch, 5, v.range[0], v.range[1], v.range[2], v.tile[1], v.tile[2], kDenormalsOff);
     }},
    {"4d", {2, 3, 4, 5, 1, 1}, {1, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_4d(p, [](void* c, size_t i, size_t j, size_t k, size_t l) { Of(c).visit({i, j, k, l}, {}); },
                                  &v, v.range[0], v.range[1], v.range[2], v.range[3], kDenormalsOff);
     }},
    {"4d_tile_1d", {2, 3, 4, 5, 1, 1}, {1, 1, 1, 2, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // The last axis of 5 splits as 2, 2, 1, giving 2 * 3 * 4 * 3 = 72 calls.
       pthreadpool_parallelize_4d_tile_1d(
           p, [](void* c, size_t i, size_t j, size_t k, size_t l, size_t tl) { Of(c).visit({i, j, k, l}, {1, 1, 1, tl}); }, &v,
           v.range[0], v.range[1], v.range[2], v.range[3], v.tile[3], kDenormalsOff);
     }},
    {"4d_tile_2d", {2, 3, 5, 7, 1, 1}, {1, 1, 2, 3, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_4d_tile_2d(
           p,
           [](void* c, size_t i, size_t j, size_t k, size_t l, size_t tk, size_t tl) {
             Of(c).visit({i, j, k, l}, {1, 1, tk, tl});
           },
           &v, v.range[0], v.range[1], v.range[2], v.range[3], v.tile[2], v.tile[3], kDenormalsOff);
     }},
    {"4d_tile_2d_with_uarch", {2, 3, 5, 7, 1, 1}, {1, 1, 2, 3, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // Two arguments for the core type come before the ranges, and the tile sizes of the last
       // two axes follow them. All are integers, so a swapped pair would compile and show up only
       // in the counts.
       pthreadpool_parallelize_4d_tile_2d_with_uarch(
           p,
           [](void* c, uint32_t u, size_t i, size_t j, size_t k, size_t l, size_t tk, size_t tl) {
             Of(c).uarch(u), Of(c).visit({i, j, k, l}, {1, 1, tk, tl});
           },
           &v, TileVisits::kUarch, 5, v.range[0], v.range[1], v.range[2], v.range[3], v.tile[2], v.tile[3], kDenormalsOff);
     }},
    {"5d", {2, 3, 2, 3, 4, 1}, {1, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_5d(
           p, [](void* c, size_t i, size_t j, size_t k, size_t l, size_t m) { Of(c).visit({i, j, k, l, m}, {}); }, &v,
           v.range[0], v.range[1], v.range[2], v.range[3], v.range[4], kDenormalsOff);
     }},
    {"5d_tile_1d", {2, 3, 2, 3, 5, 1}, {1, 1, 1, 1, 2, 1},
     [](pthreadpool_t p, TileVisits& v) {
       // Only the fifth axis is tiled, so its size sits behind four explicit ones.
       pthreadpool_parallelize_5d_tile_1d(
           p,
           [](void* c, size_t i, size_t j, size_t k, size_t l, size_t m, size_t tm) {
             Of(c).visit({i, j, k, l, m}, {1, 1, 1, 1, tm});
           },
           &v, v.range[0], v.range[1], v.range[2], v.range[3], v.range[4], v.tile[4], kDenormalsOff);
     }},
    {"5d_tile_2d", {2, 3, 2, 5, 7, 1}, {1, 1, 1, 2, 3, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_5d_tile_2d(
           p,
           [](void* c, size_t i, size_t j, size_t k, size_t l, size_t m, size_t tl, size_t tm) {
             Of(c).visit({i, j, k, l, m}, {1, 1, 1, tl, tm});
           },
           &v, v.range[0], v.range[1], v.range[2], v.range[3], v.range[4], v.tile[3], v.tile[4], kDenormalsOff);
     }},
    {"6d", {2, 3, 2, 3, 2, 3}, {1, 1, 1, 1, 1, 1},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_6d(
           p, [](void* c, size_t i, size_t j, size_t k, size_t l, size_t m, size_t n) { Of(c).visit({i, j, k, l, m, n}, {}); },
           &v, v.range[0], v.range[1], v.range[2], v.range[3], v.range[4], v.range[5], kDenormalsOff);
     }},
    {"6d_tile_1d", {2, 3, 2, 3, 2, 5}, {1, 1, 1, 1, 1, 2},
     [](pthreadpool_t p, TileVisits& v) {
       pthreadpool_parallelize_6d_tile_1d(
           p,
           [](void* c, size_t i, size_t j, size_t k, size_t l, size_t m, size_t n, size_t tn) {
             Of(c).visit({i, j, k, l, m, n}, {1, 1, 1, 1, 1, tn});
           },
           &v, v.range[0], v.range[1], v.range[2], v.range[3], v.range[4], v.range[5], v.tile[5], kDenormalsOff);
     }},
    {"6d_tile_2d", {2, 3, 2, 3, 5, 7}, {1, 1, 1, 1, 2, 3},
     [](pthreadpool_t p, TileVisits& v) {
       // The largest grid of the table: 36 combinations of the leading axes times nine tiles make
       // 324 calls over 1260 cells.
       pthreadpool_parallelize_6d_tile_2d(
           p,
           [](void* c, size_t i, size_t j, size_t k, size_t l, size_t m, size_t n, size_t tm, size_t tn) {
             Of(c).visit({i, j, k, l, m, n}, {1, 1, 1, 1, tm, tn});
           },
           &v, v.range[0], v.range[1], v.range[2], v.range[3], v.range[4], v.range[5], v.tile[4], v.tile[5], kDenormalsOff);
     }},
};

// On the caller (no pool), on a pool of one thread and on one of three.
TEST(TaskPool, EveryFormOfCallCoversItsGridOnceInTheTilesAsked) {
  for (const size_t threads : {size_t{0}, size_t{1}, size_t{3}}) {
    pthreadpool_t pool = threads ? pthreadpool_create(threads) : nullptr;
    ASSERT_TRUE(pool || threads == 0);
    for (const TileCallCase& c : kTileCallCases) {
      TileVisits visits(c.range, c.tile);
      // Without a pool the tiles run on this very thread with denormals off, so the call has to
      // put the register back before it returns.
      const unsigned csr = _mm_getcsr();
      c.call(pool, visits);
      EXPECT_EQ(_mm_getcsr(), csr) << c.name << ": the caller's floating-point state changed";
      size_t wrong = 0;
      // A missed cell (0) and one covered twice (2) both count as wrong. Reading here is sound
      // because the call returns only after its last tile.
      for (const auto& cell : visits.cells) wrong += cell.load() != 1;
      EXPECT_EQ(wrong, 0u) << c.name << " on " << threads << " threads: cells not visited exactly once";
      EXPECT_EQ(visits.wrongTiles.load(), 0) << c.name << " on " << threads << " threads";
      EXPECT_EQ(visits.denormalsOn.load(), 0) << c.name << " on " << threads << " threads: a tile ran with denormals";
      EXPECT_EQ(visits.wrongUarch.load(), 0) << c.name << " on " << threads << " threads";
    }
    pthreadpool_destroy(pool);
  }
}

// A pass on each of two pools from two threads at once: inside the pass every call, the pool's own
// and the row bands' kind, runs each of its parts exactly once, however the pool's threads share them.
TEST(TaskPoolConcurrent, PassesOnTwoPoolsCoverEveryPartOnce) {
  // What one thread's pass works on. The 64 slots exceed the largest call of 40 parts, so an index
  // somewhat too high lands in a slot that must stay 0. The plain ints are changed only by check,
  // which runs between calls and not inside the parts.
  struct Pass {
    pthreadpool_t pool = pthreadpool_create(4);
    std::vector<std::atomic<int>> visits = std::vector<std::atomic<int>>(64);
    int calls = 0, wrong = 0;
    void check(size_t parts) {
      // The exchange reads and clears each slot in one go, leaving zeros for the next call.
      for (size_t i = 0; i < visits.size(); ++i) wrong += visits[i].exchange(0) != (i < parts ? 1 : 0);
      ++calls;
    }
  };
  Pass passes[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&pass = passes[t]] {
      // The body runs as a pass on the pool, which gives RunOnCurrentPool below a current pool to
      // use.
      InPool(pass.pool, [](void* context) {
        Pass& p = *static_cast<Pass*>(context);
        // Part counts run from fewer than the pool's four threads to ten times as many.
        for (size_t parts = 1; parts <= 40; ++parts) {
          pthreadpool_parallelize_1d(p.pool, [](void* c, size_t i) { ++static_cast<Pass*>(c)->visits[i]; }, &p, parts, 0);
          p.check(parts);
          // The return value is taken as the number of parts run, which may differ from the number
          // asked, so the check uses it. The context arrives as const; casting that away is
          // allowed because the Pass itself is not const.
          const size_t ran = RunOnCurrentPool(parts, [](const void* c, size_t k, size_t) {
            ++const_cast<Pass*>(static_cast<const Pass*>(c))->visits[k];
          }, &p);
          p.check(ran);
        }
      }, &pass);
    });
  // Both joins come before the plain counters are read and the pools destroyed.
  for (std::thread& th : threads) th.join();
  for (Pass& pass : passes) {
    // 40 part counts with two calls each. This also catches a pass whose body never ran, which
    // would leave wrong at 0.
    EXPECT_EQ(pass.calls, 80);
    EXPECT_EQ(pass.wrong, 0);
    pthreadpool_destroy(pass.pool);
  }
}

}  // namespace
}  // namespace vmo::ml
