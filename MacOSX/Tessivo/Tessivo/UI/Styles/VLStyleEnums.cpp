// Raw names of the text and colour styles, as the theme file spells them.
#include "UI/Styles/VLStyleEnums.h"

namespace {

// Indexed by the enumerations' values; the placeholders carry the en dash U+2013.
constexpr std::array<const char16_t*, kVLTextStyleCount> kTextStyleRawNames = {
    u"Body L / Regular",
    u"Body L / Semibold",
    u"Body M / Regular",
    u"Body M / Semibold",
    u"Body S / Regular",
    u"Body S / Semibold",
    u"Button / S",
    u"Tessivo / Body Text / S",
    u"Tessivo / Field Lable",
    u"Tessivo / Percent",
    u"Tesivo / Buttons",
    u"Tesivo / Menu / Tab",
    u"Headline / H1",
    u"Headline / H2",
    u"Input / Help text",
    u"Input / Label",
    u"Input / Placeholder \u2013 L",
    u"Input / Placeholder \u2013 M",
    u"Links / L",
    u"Links / M",
    u"Links / S",
    u"Other / Countdown",
    u"Other / Subtitles",
};

// The order must follow VLColorStyleEnum case by case, since the index is the value: entry 7,
// "Main / Blue 100", belongs to mainBlue100. Too many entries fail to compile, but a forgotten one
// would leave a null pointer at the end.
constexpr std::array<const char16_t*, kVLColorStyleCount> kColorStyleRawNames = {
    u"Black / 10",     u"Black / 100",      u"Black / 20",          u"Black / 3",          u"Black / 40",
    u"Black / 60",     u"Black / 80",       u"Main / Blue 100",     u"Main / Blue 40",     u"Main / Blue 6",
    u"Main / Blue 60", u"Main / Google",    u"Main / Green",        u"Main / Green Light", u"Main / Orange",
    u"Main / Red",     u"Main / Red Light", u"Main / Subtitles Bg", u"White / 100",        u"White / 30",
    u"White / 60",
};

// Casting the index works only while the enumerators run from 0 without gaps or values of their
// own.
template <class Enum, std::size_t N>
std::array<Enum, N> styleCasesInOrder() {
  std::array<Enum, N> cases{};
  for (std::size_t i = 0; i < N; ++i) cases[i] = static_cast<Enum>(i);
  return cases;
}

// The index of the matching name is cast back to the case, so names must be unique: with a
// duplicate, the first would win. "headline / h1" finds nothing, because the table has "Headline /
// H1".
template <class Enum, std::size_t N>
std::optional<Enum> styleFromRawName(const std::array<const char16_t*, N>& names, QStringView name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (QStringView(names[i]) == name) return static_cast<Enum>(i);  // exact, case-sensitive
  }
  return std::nullopt;
}

}  // namespace

// at() throws std::out_of_range for a value cast from outside the enumeration instead of reading
// past the table.
QString rawName(VLTextStyleEnum style) {
  return QString::fromUtf16(kTextStyleRawNames.at(static_cast<std::size_t>(style)));
}

QString rawName(VLColorStyleEnum style) {
  return QString::fromUtf16(kColorStyleRawNames.at(static_cast<std::size_t>(style)));
}

// Enum appears only in the return type, so it has to be named in the call; N is deduced from the
// table.
std::optional<VLTextStyleEnum> textStyleFromRawName(QStringView name) {
  return styleFromRawName<VLTextStyleEnum>(kTextStyleRawNames, name);
}

std::optional<VLColorStyleEnum> colorStyleFromRawName(QStringView name) {
  return styleFromRawName<VLColorStyleEnum>(kColorStyleRawNames, name);
}

// Built on the first call and kept until the program ends, so the returned reference may be held.
const std::array<VLTextStyleEnum, kVLTextStyleCount>& allTextStyles() {
  static const auto cases = styleCasesInOrder<VLTextStyleEnum, kVLTextStyleCount>();
  return cases;
}

const std::array<VLColorStyleEnum, kVLColorStyleCount>& allColorStyles() {
  static const auto cases = styleCasesInOrder<VLColorStyleEnum, kVLColorStyleCount>();
  return cases;
}
