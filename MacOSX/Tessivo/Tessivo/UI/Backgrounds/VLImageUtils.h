// Image helpers of the background import: a fill-and-crop resize and PNG encoding.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QSize>
#include <QtGui/QImage>

#include <optional>

// What the background import raises when pngRepresentation gives nothing.
enum class NSImageExtensionError { unwrappingPNGRepresentationFailed };

namespace tessivo {

// A new image of exactly `target` showing `image` scaled to cover it, aspect ratio kept, centred,
// the overflow cut off (scale = the larger of the two ratios). None for an empty image or
// target, or when the result cannot be allocated.
std::optional<QImage> resizedToFill(const QImage& image, QSize target);

// The image's bytes as PNG; none for an empty image or when encoding fails.
std::optional<QByteArray> pngRepresentation(const QImage& image);

}  // namespace tessivo
