// Font lookup by PostScript or full name through fontconfig, and the bundled faces' registration.
#include "Helpers/VLFonts.h"

#include <QtCore/QDir>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

#include "Helpers/Resources.h"

namespace tessivo {

namespace {

struct FcPatternRelease {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcObjectSetRelease {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FcFontSetRelease {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

struct FontconfigFace {
  QString family;
  QString style;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
};

// The first face whose `property` (FC_POSTSCRIPT_NAME or FC_FULLNAME) is `name`. Qt adds its
// application fonts to fontconfig's application set, which FcFontList searches too.
std::optional<FontconfigFace> findFontconfigFace(const char* property, const QByteArray& name) {
  std::unique_ptr<FcPattern, FcPatternRelease> pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), property, reinterpret_cast<const FcChar8*>(name.constData()))) {
    return std::nullopt;
  }
  std::unique_ptr<FcObjectSet, FcObjectSetRelease> objects(
      FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, nullptr));
  if (!objects) return std::nullopt;
  std::unique_ptr<FcFontSet, FcFontSetRelease> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!fonts || fonts->nfont < 1) return std::nullopt;
  FcPattern* match = fonts->fonts[0];
  FcChar8* family = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr) {
    return std::nullopt;
  }
  FontconfigFace face;
  face.family = QString::fromUtf8(reinterpret_cast<const char*>(family));
  FcChar8* style = nullptr;
  if (FcPatternGetString(match, FC_STYLE, 0, &style) == FcResultMatch && style != nullptr) {
    face.style = QString::fromUtf8(reinterpret_cast<const char*>(style));
  }
  FcPatternGetInteger(match, FC_WEIGHT, 0, &face.weight);
  FcPatternGetInteger(match, FC_SLANT, 0, &face.slant);
  return face;
}

// Qt's points are 1/72 of the screen's logical inch (96 per inch on X11 and offscreen).
qreal fontLogicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96;
  return dpi > 0 ? dpi : 96;
}

}  // namespace

void registerBundledFonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    const QDir dir(resourcePath(u"fonts"));
    for (const QString& file : dir.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
      QFontDatabase::addApplicationFont(dir.filePath(file));
    }
  });
}

std::optional<QFont> fontWithName(const QString& name, qreal pointSize) {
  if (name.isEmpty() || !(pointSize > 0)) return std::nullopt;
  const QByteArray utf8 = name.toUtf8();
  auto face = findFontconfigFace(FC_POSTSCRIPT_NAME, utf8);
  if (!face) face = findFontconfigFace(FC_FULLNAME, utf8);
  if (!face) return std::nullopt;
  QFont font(face->family);
  font.setFamilies({face->family});
  // The style name picks the very face (SemiBold is a face of its own, not a synthetic weight).
  if (!face->style.isEmpty()) font.setStyleName(face->style);
  font.setWeight(static_cast<QFont::Weight>(FcWeightToOpenType(face->weight)));
  font.setItalic(face->slant != FC_SLANT_ROMAN);
  font.setPointSizeF(pointSize * 72 / fontLogicalDpi());
  return font;
}

qreal designPointSize(const QFont& font) {
  return font.pointSizeF() * fontLogicalDpi() / 72;
}

}  // namespace tessivo
