// The theme file: its two style sections, the failure rules, the shipped theme and font lookup.
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontInfo>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Helpers/VLFonts.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

using ThemeText = VLTextStyleEnum;
using ThemeColor = VLColorStyleEnum;

// Checks how a theme file becomes fonts and colours, and how a font name becomes a face. A file
// case writes its JSON text into a temporary directory, unless it stands for a missing file,
// builds a manager on that path and compares the looked-up styles with its expectations; an absent
// optional there demands that the lookup gives nothing. Other tests map styles to raw names and
// back, look up the shipped theme, and limit which theme names give a path. The font tests
// register the bundled fonts before asking for a name, then ask Qt which face it resolved.
struct FontExpectation {
  ThemeText style;
  std::optional<double> pointSize;  // none: no entry
};

struct ColorExpectation {
  ThemeColor style;
  // QRgb packs alpha along with red, green and blue, so a wrong transparency fails the comparison
  // too.
  std::optional<QRgb> rgba;  // none: no entry
};

struct ThemeFileCase {
  const char* label;
  std::string content;  // empty: no file at all
  // True demands null tables and no entry for any style. False claims nothing beyond the styles
  // listed below, so a style left out of both lists goes unchecked.
  bool everythingAbsent;
  std::vector<FontExpectation> fonts;
  std::vector<ColorExpectation> colors;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ThemeFileCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ThemeFileCase& c, std::ostream* os) {
  *os << c.label;
}

// Each argument is the inside of a section: members separated by commas, without the outer braces.
// The closing "}}" ends the colour section and then the top-level object.
std::string themeJson(const std::string& textSection, const std::string& colorSection) {
  return R"({"Text Styles": {)" + textSection + R"(}, "Color Styles": {)" + colorSection + "}}";
}

// This entry serves as a control. Where a case spoils the text section, the green must still load,
// which shows that one section's failure leaves the other alone; where the whole file is refused,
// it must be gone as well.
const std::string kOneGoodColor = R"("Main / Green": {"color": "#27AE60"})";
const std::string kOneGoodFont = R"("Body M / Regular": {"name": "NunitoSans-Regular", "size": 14})";

// The letters alone fill 1024 * 1024 bytes, and the JSON around them takes the file over the
// limit. The green inside would load from a smaller file, so its absence can be put down to the
// size.
std::string oversizeTheme() {
  // A valid theme padded past 1 MiB: the size alone refuses it.
  return R"({"pad": ")" + std::string(1024 * 1024, 'x') + R"(", "Color Styles": {)" + kOneGoodColor + "}}";
}

class ThemeFileCases : public testing::TestWithParam<ThemeFileCase> {};

TEST_P(ThemeFileCases, LoadsWhatTheRulesAllow) {
  const ThemeFileCase& c = GetParam();
  // Each case gets a fresh directory, so the path does not exist until the case itself writes it.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("theme.json"));
  // The file object must go out of scope before the manager is built: its destructor flushes and
  // closes the file, and without that the manager could read a partly written theme.
  if (!c.content.empty()) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content.data(), static_cast<qint64>(c.content.size()));
  }
  const VLStyleManager manager(path);
  // The lookups are tried as well as the table pointers, because font() and color() have to answer
  // with nothing when their table is null.
  if (c.everythingAbsent) {
    EXPECT_EQ(manager.textStyle, nullptr) << c.label;
    EXPECT_EQ(manager.colorStyle, nullptr) << c.label;
    for (const ThemeText style : allTextStyles()) EXPECT_FALSE(manager.font(style)) << c.label;
    for (const ThemeColor style : allColorStyles()) EXPECT_FALSE(manager.color(style)) << c.label;
  }
  // A faulty entry is dropped alone: a size given as text, a size of 0, a missing or numeric name
  // and an unknown face each give nothing, while 12.5 in the same section comes back as 12.5. An
  // entry that is not an object at all, such as "Body L / Regular": 16, costs the whole text
  // table, so even the well-formed Body M / Regular is expected to be absent.
  for (const FontExpectation& f : c.fonts) {
    const auto font = manager.font(f.style);
    // Presence is compared first and stops the test on a mismatch, so below this line checking
    // font alone is enough to dereference both optionals.
    ASSERT_EQ(font.has_value(), f.pointSize.has_value()) << c.label << ": " << rawName(f.style).toStdString();
    if (font) {
      EXPECT_NEAR(tessivo::designPointSize(*font), *f.pointSize, 1e-9) << c.label;
    }
  }
  // Six hex digits get alpha 255; with eight, the last two are alpha, so 1DA7FF80 ends in 0x80 =
  // 128. "#FFF" is not expanded as in CSS: it is read as the number 0x00000FFF, which gives red 0,
  // green 0, blue 0x0F = 15 and alpha 0xFF = 255. A leading # or 0x is accepted, as are small
  // letters. Nine digits, a non-hex letter, a colour word or a JSON number give nothing.
  for (const ColorExpectation& e : c.colors) {
    const auto color = manager.color(e.style);
    ASSERT_EQ(color.has_value(), e.rgba.has_value()) << c.label << ": " << rawName(e.style).toStdString();
    if (color) {
      EXPECT_EQ(color->rgba(), *e.rgba) << c.label << ": " << rawName(e.style).toStdString();
    }
  }
}

// The labels hold spaces and commas, which test names may not, so cases are named by index and a
// case inserted in the middle renumbers those after it. The en dash is spelled as its UTF-8 bytes
// E2 80 93 in an ordinary literal between two raw ones, because raw strings do not process
// escapes. Keys must match exactly: a hyphen in its place, or "body m" for "Body M", leaves the
// style without an entry.
INSTANTIATE_TEST_SUITE_P(
    Theme, ThemeFileCases,
    testing::Values(ThemeFileCase{"no file", "", true, {}, {}},
                    ThemeFileCase{"not JSON", "{\"Text Styles\": {", true, {}, {}},
                    ThemeFileCase{
                        "top level an array", "[" + themeJson(kOneGoodFont, kOneGoodColor) + "]", true, {}, {}},
                    ThemeFileCase{"top level a number", "12", true, {}, {}},
                    ThemeFileCase{"over 1 MiB", oversizeTheme(), true, {}, {}},
                    ThemeFileCase{"hyphen for the en dash, other letter case",
                                  themeJson(R"("Input / Placeholder - L": {"name": "NunitoSans-Regular", "size": 16},
                                   "Input / Placeholder )"
                                            "\xE2\x80\x93"
                                            R"( M": {"name": "NunitoSans-Regular", "size": 14},
                                   "body m / regular": {"name": "NunitoSans-Regular", "size": 11})",
                                            kOneGoodColor),
                                  false,
                                  {{ThemeText::inputPlaceholderL, std::nullopt},
                                   {ThemeText::inputPlaceholderM, 14.0},
                                   {ThemeText::bodyMRegular, std::nullopt}},
                                  {{ThemeColor::mainGreen, qRgba(0x27, 0xAE, 0x60, 255)}}},
                    ThemeFileCase{"size as a string, no name, 12.5, a font not installed",
                                  themeJson(R"("Body L / Regular": {"name": "NunitoSans-Regular", "size": "16"},
                                   "Body L / Semibold": {"size": 16},
                                   "Body M / Regular": {"name": "NunitoSans-Regular", "size": 12.5},
                                   "Headline / H1": {"name": "NoSuchFace-Regular", "size": 24},
                                   "Links / L": {"name": "Roboto-Bold", "size": 0},
                                   "Links / M": {"name": 7, "size": 14},
                                   "Links / S": {"name": "Nunito Sans Bold", "size": 12})",
                                            kOneGoodColor),
                                  false,
                                  {{ThemeText::bodyLRegular, std::nullopt},
                                   {ThemeText::bodyLSemibold, std::nullopt},
                                   {ThemeText::bodyMRegular, 12.5},
                                   {ThemeText::headlineH1, std::nullopt},
                                   {ThemeText::linksL, std::nullopt},
                                   {ThemeText::linksM, std::nullopt},
                                   {ThemeText::linksS, 12.0}},
                                  {}},
                    ThemeFileCase{"one numeric member empties the text table only",
                                  themeJson(kOneGoodFont + R"(, "Body L / Regular": 16)", kOneGoodColor),
                                  false,
                                  {{ThemeText::bodyMRegular, std::nullopt}},
                                  {{ThemeColor::mainGreen, qRgba(0x27, 0xAE, 0x60, 255)}}},
                    ThemeFileCase{"a section that is not an object",
                                  R"({"Text Styles": [1], "Color Styles": {)" + kOneGoodColor + "}}",
                                  false,
                                  {{ThemeText::bodyMRegular, std::nullopt}},
                                  {{ThemeColor::mainGreen, qRgba(0x27, 0xAE, 0x60, 255)}}},
                    ThemeFileCase{"colour texts",
                                  themeJson(kOneGoodFont, R"("Black / 3": {"color": "#FFF"},
                                                 "Black / 10": {"color": "0x1da7ff"},
                                                 "Black / 20": {"color": "1DA7FF80"},
                                                 "Black / 40": {"color": "#1DA7FF800"},
                                                 "Black / 60": {"color": "#12G456"},
                                                 "Black / 80": {"color": "red"},
                                                 "Black / 100": {"color": ""},
                                                 "Main / Red": {"color": 16711680},
                                                 "Main / Blue 6": {})"),
                                  false,
                                  {{ThemeText::bodyMRegular, 14.0}},
                                  {{ThemeColor::black3, qRgba(0, 0, 15, 255)},
                                   {ThemeColor::black10, qRgba(0x1D, 0xA7, 0xFF, 255)},
                                   {ThemeColor::black20, qRgba(0x1D, 0xA7, 0xFF, 128)},
                                   {ThemeColor::black40, std::nullopt},
                                   {ThemeColor::black60, std::nullopt},
                                   {ThemeColor::black80, std::nullopt},
                                   {ThemeColor::black100, std::nullopt},
                                   {ThemeColor::mainRed, std::nullopt},
                                   {ThemeColor::mainBlue6, std::nullopt}}}),
    [](const testing::TestParamInfo<ThemeFileCase>& info) { return "case" + std::to_string(info.index); });

// An empty optional is unequal to any style, so a name that fails to map back is caught here, and
// so are two styles that share one raw name.
TEST(StyleNames, EveryCaseRoundTripsThroughItsRawName) {
  for (const ThemeText style : allTextStyles()) EXPECT_EQ(textStyleFromRawName(rawName(style)), style);
  for (const ThemeColor style : allColorStyles()) EXPECT_EQ(colorStyleFromRawName(rawName(style)), style);
  EXPECT_EQ(rawName(ThemeText::inputPlaceholderL), QString::fromUtf8("Input / Placeholder \xE2\x80\x93 L"));
  // These spellings are the keys under which the theme is searched. Changing "Lable" or "Tesivo"
  // in the code without changing the theme file would leave the style without a font.
  EXPECT_EQ(rawName(ThemeText::tessivoFieldLable), QStringLiteral("Tessivo / Field Lable"));
  EXPECT_EQ(rawName(ThemeText::tesivoMenuTab), QStringLiteral("Tesivo / Menu / Tab"));
  EXPECT_EQ(rawName(ThemeColor::mainSubtitlesBg), QStringLiteral("Main / Subtitles Bg"));
  EXPECT_FALSE(textStyleFromRawName(u"Tessivo / Buttons"));  // "Tesivo" is another word
  EXPECT_FALSE(textStyleFromRawName(u"Input / Help Text"));
  // Letter case counts: the name with a capital B belongs to black10, while this one matches no
  // style.
  EXPECT_FALSE(colorStyleFromRawName(u"black / 10"));
}

// The two lists are a subset of what the closing loops cover. A style missing from the theme is
// therefore reported twice if it is listed here and once if it is not.
TEST(ShippedTheme, ResolvesEveryStyleTheViewsLookUp) {
  const VLStyleManager manager(VLStyleManager::themePath(QStringLiteral("light")));
  const ThemeText lookedUpText[] = {ThemeText::bodyLRegular, ThemeText::bodyLSemibold,
                                    ThemeText::bodyMRegular, ThemeText::bodyMSemibold,
                                    ThemeText::buttonS,      ThemeText::tessivoFieldLable,
                                    ThemeText::headlineH1,   ThemeText::inputPlaceholderM,
                                    ThemeText::linksL,       ThemeText::linksM,
                                    ThemeText::linksS};
  const ThemeColor lookedUpColors[] = {
      ThemeColor::black10,    ThemeColor::black100,     ThemeColor::black20,         ThemeColor::black3,
      ThemeColor::black40,    ThemeColor::black60,      ThemeColor::black80,         ThemeColor::mainBlue100,
      ThemeColor::mainBlue40, ThemeColor::mainBlue6,    ThemeColor::mainGreen,       ThemeColor::mainGreenLight,
      ThemeColor::mainRed,    ThemeColor::mainRedLight, ThemeColor::mainSubtitlesBg, ThemeColor::white100};
  for (const ThemeText style : lookedUpText) EXPECT_TRUE(manager.font(style)) << rawName(style).toStdString();
  for (const ThemeColor style : lookedUpColors) EXPECT_TRUE(manager.color(style)) << rawName(style).toStdString();
  // The shipped theme defines the rest as well.
  for (const ThemeText style : allTextStyles()) EXPECT_TRUE(manager.font(style)) << rawName(style).toStdString();
  for (const ThemeColor style : allColorStyles()) EXPECT_TRUE(manager.color(style)) << rawName(style).toStdString();
}

struct FaceCase {
  const char* name;
  const char* family;
  const char* style;
};

void PrintTo(const FaceCase& c, std::ostream* os) {
  *os << c.name;
}

class FontNames : public testing::TestWithParam<FaceCase> {};

// The very face is used, bundled or from the system, by PostScript or full name.
TEST_P(FontNames, ResolveToTheNamedFace) {
  // Registration has to come before the lookup, or a bundled face that the system lacks could not
  // be found. It runs again for each case, so repeated calls in one process must do no harm.
  tessivo::registerBundledFonts();
  const FaceCase& c = GetParam();
  const auto font = tessivo::fontWithName(QString::fromUtf8(c.name), 13);
  ASSERT_TRUE(font) << c.name;
  // QFontInfo describes the face Qt really picked, so a silent substitution shows up here; the
  // QFont itself would just repeat what was requested.
  const QFontInfo info(*font);
  EXPECT_EQ(info.family().toStdString(), c.family) << c.name;
  EXPECT_EQ(info.styleName().toStdString(), c.style) << c.name;
  EXPECT_NEAR(tessivo::designPointSize(*font), 13, 1e-9) << c.name;
  EXPECT_EQ(info.pixelSize(), 13) << c.name;  // a design point is a device-independent pixel
}

// The first two rows ask for one face in two ways, by its PostScript name with a hyphen and by its
// full name with spaces, and expect the same family and style.
INSTANTIATE_TEST_SUITE_P(Theme, FontNames,
                         testing::Values(FaceCase{"NunitoSans-Regular", "Nunito Sans", "Regular"},
                                         FaceCase{"Nunito Sans Regular", "Nunito Sans", "Regular"},
                                         FaceCase{"NunitoSans-SemiBold", "Nunito Sans", "SemiBold"},
                                         FaceCase{"NunitoSans-Bold", "Nunito Sans", "Bold"},
                                         FaceCase{"Roboto-Regular", "Roboto", "Regular"},
                                         FaceCase{"Roboto-Bold", "Roboto", "Bold"}));

// Parameterised cases are registered under Theme/FontNames, so this plain FontNames suite does not
// clash with the fixture of that name.
TEST(FontNames, UnknownNamesAndSizesGiveNothing) {
  tessivo::registerBundledFonts();
  // Qt by itself would put another family in place of an unknown one. The lookup has to return
  // nothing instead, so that the caller can tell that the face is missing.
  EXPECT_FALSE(tessivo::fontWithName(QStringLiteral("NoSuchFace-Regular"), 12));
  EXPECT_FALSE(tessivo::fontWithName(QString(), 12));
  EXPECT_FALSE(tessivo::fontWithName(QStringLiteral("NunitoSans-Regular"), 0));
  EXPECT_FALSE(tessivo::fontWithName(QStringLiteral("NunitoSans-Regular"), -3));
}

TEST(StyleManager, SharedIsOneManagerAndThemeNamesStayInTheThemesFolder) {
  EXPECT_EQ(&VLStyleManager::shared(), &VLStyleManager::shared());
  // Finding a colour shows that the shared manager has located and read a theme without being
  // given a path.
  EXPECT_TRUE(VLStyleManager::shared().color(ThemeColor::white100));
  EXPECT_TRUE(VLStyleManager::themePath(QStringLiteral("light")).endsWith(QStringLiteral("/themes/light.json")));
  // Names with a slash, a dot or a space get an empty path. That includes "light.json": the
  // function adds the folder and the suffix itself and expects the bare theme name.
  for (const char* name : {"", "../light", "/etc/passwd", "a/b", "light.json", "dark theme"}) {
    EXPECT_TRUE(VLStyleManager::themePath(QString::fromUtf8(name)).isEmpty()) << name;
  }
}

}  // namespace
