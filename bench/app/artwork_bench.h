// Benchmarks of the artwork routines: each registers the rendering of a routine into a fresh
// transparent image at four device pixels a unit, on one thread and on all of them.
#pragma once

#include <QtCore/QSizeF>

#include <functional>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/LazyImage.h"

namespace artwork_bench {

using Draw = std::function<void(const tessivo::Ctx& ctx)>;

// Registers "<name>" rendering `draw` into a y-up destination of `size` units (y-down when flipped).
void registerRoutine(const char* name, QSizeF size, Draw draw, bool flipped = false);

// Registers at static initialisation: `static const artwork_bench::Routine r("name", {w, h}, draw);`
struct Routine {
  Routine(const char* name, QSizeF size, Draw draw, bool flipped = false) {
    registerRoutine(name, size, std::move(draw), flipped);
  }
};

using MakeImage = std::function<tessivo::LazyImage()>;

// Registers "<name>" making an image with `make` and rendering it once at `ratio` device pixels a
// unit, as a view shows a new image: its first render.
void registerImage(const char* name, MakeImage make, qreal ratio);

// Registers at static initialisation: `static const artwork_bench::Image i("name", [] { return ...; });`
struct Image {
  Image(const char* name, MakeImage make, qreal ratio = 2) { registerImage(name, std::move(make), ratio); }
};

}  // namespace artwork_bench
