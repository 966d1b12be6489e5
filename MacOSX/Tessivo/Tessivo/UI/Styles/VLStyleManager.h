// The theme's text and colour styles: one process-wide manager holding the two tables read once
// from the theme file (<resources>/themes/<name>.json).
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <array>
#include <memory>
#include <optional>

#include "UI/Styles/VLStyleEnums.h"

class QJsonObject;

// Base of a style table built from one JSON object; only create() makes one, and it never fails.
class VLStyle {
 public:
  virtual ~VLStyle() = default;
  VLStyle(const VLStyle&) = delete;
  VLStyle& operator=(const VLStyle&) = delete;

  // Starts the subclass's table empty, then runs its mapping step on the object.
  template <class T>
  static std::unique_ptr<T> create(const QJsonObject& json) {
    std::unique_ptr<T> style(new T());
    static_cast<VLStyle*>(style.get())->mapping(json);
    return style;
  }

 protected:
  VLStyle() = default;
  // Reads the object into the subclass's table.
  virtual void mapping(const QJsonObject& json) = 0;
};

// A table from the style cases of Enum to their values; a case without a value has no entry.
template <class Enum, class Value, std::size_t N>
class VLStyleTable : public VLStyle {
 public:
  const std::optional<Value>& operator[](Enum style) const { return styles[static_cast<std::size_t>(style)]; }
  std::array<std::optional<Value>, N> styles;

 protected:
  VLStyleTable() = default;
};

// "Text Styles": a font per text style. A section with any member that is not an object is not
// read; a member without a string "name" and a positive number "size", or naming a font that is
// not installed, gets no entry.
class VLTextStyle : public VLStyleTable<VLTextStyleEnum, QFont, kVLTextStyleCount> {
 protected:
  friend class VLStyle;
  VLTextStyle() = default;
  void mapping(const QJsonObject& json) override;
};

// "Color Styles": a colour per colour style, from a hexadecimal "color" text.
class VLColorStyle : public VLStyleTable<VLColorStyleEnum, QColor, kVLColorStyleCount> {
 protected:
  friend class VLStyle;
  VLColorStyle() = default;
  void mapping(const QJsonObject& json) override;
};

// One section of the theme file and the style object built from it.
template <class T>
class VLStyleComponent {
 public:
  explicit VLStyleComponent(const QJsonObject& section) : styles(VLStyle::create<T>(section)) {}
  std::unique_ptr<T> styles;
};

class VLStyleManager {
 public:
  // The process-wide manager; the first call loads the theme, once, also when two threads arrive
  // together. The tables never change afterwards.
  static VLStyleManager& shared();
  // The theme that shared() loads: set before its first call (the "theme" setting); "light"
  // when never set. Later calls have no effect on a manager already made.
  static void setThemeName(const QString& name);
  // The name set for shared() to load.
  static QString themeName();
  // The file a theme name stands for; empty for a name that is not a plain file stem.
  static QString themePath(const QString& name);

  // Loads the theme file at `path`. A file that is missing, unreadable, larger than 1 MiB, not
  // JSON or not a JSON object leaves both components absent; a section that is absent or not an
  // object leaves its own component absent.
  explicit VLStyleManager(const QString& path);

  std::optional<QFont> font(VLTextStyleEnum style) const;
  std::optional<QColor> color(VLColorStyleEnum style) const;

  std::unique_ptr<VLStyleComponent<VLTextStyle>> textStyle;
  std::unique_ptr<VLStyleComponent<VLColorStyle>> colorStyle;
};

// The largest theme file read.
inline constexpr qint64 kVLThemeFileLimit = 1024 * 1024;
