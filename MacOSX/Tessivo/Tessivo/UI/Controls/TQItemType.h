// The kinds of menu rows and the view model of one row.
#pragma once

#include <QtCore/QSizeF>
#include <QtCore/QString>

#include <cstddef>
#include <functional>
#include <optional>

#include "Helpers/Relay.h"

// Raw values count from 1 in this order.
enum class TQItemType : long {
  redevur = 1,
  effects,
  settings,
  record,
  annotate,
  video,
  subtitles,
  mainHeader,
  mainBottom,
  redevurTransparency,
  sepia,
  grayScale,
  showBackground,
  mirrorRedevur,
  multipleRedevur,
  cameraAutoGain,
  cameraPick,
  microphonePick,
  autoFPS,
  miniToolbar,
  redevurSize,
  position,
  presets,
  quickStart,
  background,
  about,
};

std::optional<TQItemType> itemTypeFromRaw(long raw);
inline long rawValue(TQItemType type) { return static_cast<long>(type); }
// The case name, also the localisation key of the row's title ("quickStart").
QString description(TQItemType type);

template <>
struct std::hash<TQItemType> {
  std::size_t operator()(TQItemType type) const noexcept { return std::hash<long>()(rawValue(type)); }
};

// One menu row: its kind, fixed at creation, and whether it is selected.
class TQItemTypeViewModel {
 public:
  explicit TQItemTypeViewModel(TQItemType type) : itemType_(type) {}
  TQItemType itemType() const { return itemType_; }
  tessivo::Relay<bool>& selected() { return selected_; }
  // By kind; the left menu takes the first length (width) as the row's height.
  QSizeF itemSize() const;

 private:
  TQItemType itemType_;
  tessivo::Relay<bool> selected_{false};
};
