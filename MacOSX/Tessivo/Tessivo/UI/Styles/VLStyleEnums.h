// The theme's named text and colour styles; a case's raw name is its key in the theme file.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <array>
#include <optional>

// Declaration order is the order of the style tables.
enum class VLTextStyleEnum {
  bodyLRegular,
  bodyLSemibold,
  bodyMRegular,
  bodyMSemibold,
  bodySRegular,
  bodySSemibold,
  buttonS,
  tessivoBodyTextS,
  tessivoFieldLable,
  tessivoPercent,
  tesivoButtons,
  tesivoMenuTab,
  headlineH1,
  headlineH2,
  inputHelptext,
  inputLabel,
  inputPlaceholderL,
  inputPlaceholderM,
  linksL,
  linksM,
  linksS,
  otherCountdown,
  otherSubtitles,
};
inline constexpr std::size_t kVLTextStyleCount = 23;

enum class VLColorStyleEnum {
  black10,
  black100,
  black20,
  black3,
  black40,
  black60,
  black80,
  mainBlue100,
  mainBlue40,
  mainBlue6,
  mainBlue60,
  mainGoogle,
  mainGreen,
  mainGreenLight,
  mainOrange,
  mainRed,
  mainRedLight,
  mainSubtitlesBg,
  white100,
  white30,
  white60,
};
inline constexpr std::size_t kVLColorStyleCount = 21;

// Raw names, matched exactly (letter case, spelling and the en dash of the placeholders included).
QString rawName(VLTextStyleEnum style);
QString rawName(VLColorStyleEnum style);
std::optional<VLTextStyleEnum> textStyleFromRawName(QStringView name);
std::optional<VLColorStyleEnum> colorStyleFromRawName(QStringView name);

// Every case in declaration order.
const std::array<VLTextStyleEnum, kVLTextStyleCount>& allTextStyles();
const std::array<VLColorStyleEnum, kVLColorStyleCount>& allColorStyles();
