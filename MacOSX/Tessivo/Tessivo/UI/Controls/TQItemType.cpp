/*
 * Maps the kinds of menu rows to their names and sizes, and lets a raw number become a kind only
 * after a range check. Names come from a table indexed by raw value, sizes from a switch on the
 * view model's kind.
 */
#include "UI/Controls/TQItemType.h"

#include <array>

namespace {

// Order and length must match the enum, as the index is the raw value minus 1: record, raw value
// 4, is entry 3.
constexpr std::array<const char*, 26> kItemTypeNames = {
    "redevur",      "effects",       "settings",       "record",          "annotate",        "video",
    "subtitles",    "mainHeader",    "mainBottom",     "redevurTransparency", "sepia",        "grayScale",
    "showBackground", "mirrorRedevur", "multipleRedevur", "cameraAutoGain", "cameraPick",     "microphonePick",
    "autoFPS",      "miniToolbar",   "redevurSize",    "position",        "presets",         "quickStart",
    "background",   "about"};

}  // namespace

std::optional<TQItemType> itemTypeFromRaw(long raw) {
  // Rejects 0, negatives and anything above 26, so an accepted kind has an entry for description()
  // to index.
  if (raw < 1 || raw > static_cast<long>(kItemTypeNames.size())) return std::nullopt;
  return static_cast<TQItemType>(raw);
}

QString description(TQItemType type) {
  return QString::fromLatin1(kItemTypeNames[static_cast<std::size_t>(rawValue(type) - 1)]);
}

QSizeF TQItemTypeViewModel::itemSize() const {
  switch (itemType_) {
    case TQItemType::redevur:
    case TQItemType::effects:
    case TQItemType::settings:
    case TQItemType::record:
    case TQItemType::annotate: return {56, 56};
    case TQItemType::mainHeader: return {37, 37};
    case TQItemType::mainBottom: return {64, 64};
    case TQItemType::redevurTransparency:
    case TQItemType::redevurSize: return {125, 56};
    case TQItemType::sepia:
    case TQItemType::grayScale: return {52, 52};
    case TQItemType::cameraPick: return {168, 168};
    case TQItemType::autoFPS: return {104, 104};
    case TQItemType::position: return {145, 56};
    case TQItemType::presets: return {302, 56};
    // Kinds not listed above, such as video and about, share this size.
    default: return {70, 70};
  }
}
