// One background (built-in picture, the user's imported picture, or the panel's add tile), its
// JSON form, and the store: the built-in sets installed with the application, the user's folder
// of imported pictures, the hidden built-ins and the panel's order.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TQBackgroundModel;
using TQBackgroundRecord = std::shared_ptr<TQBackgroundModel>;
using TQBackgroundRecords = std::vector<TQBackgroundRecord>;

class TQBackgroundModel {
 public:
  enum class BGType { free, paid, user };
  // The value kept under "backgroundMode".
  enum class Mode : int { blur = 0, image = 1 };

  // "Free", "Paid", "user"; any other text gives no kind.
  static QString rawValue(BGType type);
  static std::optional<BGType> typeFromRaw(const QString& raw);
  static std::optional<Mode> modeFromRaw(qint64 raw);

  // Built-in pictures and thumbnails are <built-in folder>/<name>.png; names are made of
  // letters, digits and "_" in "/"-separated components.
  static constexpr int kImageWidth = 960;
  static constexpr int kImageHeight = 540;

  // Where the store looks; every empty member takes its default. Tests and benchmarks set it.
  struct Environment {
    // Default: the installed share/tessivo/backgrounds.
    QString builtInFolder;
    // Whole seconds since 1970, for imported file names; default the system clock.
    std::function<qint64()> secondsNow;
  };
  static void setEnvironment(Environment environment);

  TQBackgroundModel() = delete;
  TQBackgroundModel(std::optional<QString> name, std::optional<QString> thumb, std::optional<BGType> type);

  std::optional<QString> name;
  std::optional<QString> thumb;
  std::optional<BGType> type;
  // The thumbnail once loaded; never serialised.
  std::optional<QImage> cacheThumb;

  // Same background: equal names (two absent names are equal); nothing else counts.
  bool isEqual(const TQBackgroundModel& other) const { return name == other.name; }

  // {"name": ..., "thumb": ..., "type": ...}, absent fields left out. Reading takes each key
  // holding a text; an unknown type text leaves the kind absent.
  QJsonObject toJson() const;
  static std::optional<TQBackgroundModel> fromJson(const QJsonObject& object);

  // The thumbnail, loaded once. One that cannot be loaded (missing, not a picture, or a name
  // that leaves its folder) shows the placeholder.
  QImage thumbImage();
  // User background: deletes its image and thumbnail (failures ignored). Any other: hides it
  // from the list for good ("bgDeleteds").
  void deleteBackground() const;
  // The absolute path of the picture to hand to the camera engine: the installed file of a
  // built-in, the stored file of a user background. None when the name would reach outside
  // its folder.
  std::optional<QString> imageFileURL() const;

  // The picture of the record stored under "backgroundName"; none when nothing readable is
  // stored or its name leaves its folder.
  static std::optional<QString> storedImageFile();

  // $XDG_DATA_HOME/Tessivo, created when missing.
  static QString applicationSupportDirectory();
  // Built-in name prefixes; for `user` the store's folder (created with its parents).
  static QString namePrefix(BGType type);
  static QString thumbPrefix(BGType type);
  static QString builtInFolder();
  static QStringList deletedNames();
  static TQBackgroundRecords builtInBackgrounds(BGType type, const QStringList& excluding);
  static TQBackgroundRecords userBackgrounds();
  // The panel's order: free_000, free_001, the featured ones, the other built-ins, the user's.
  static TQBackgroundRecords allBackgrounds();
  // Copies the picture at `path` into the store (960 x 540 image and thumbnail, PNG), named
  // <base>_<seconds>.png, or <base>_<seconds>_<n>.png when that name is taken. None, with a log
  // line, when it cannot be read, is larger than the engine takes, or cannot be written. Runs
  // on any thread.
  static TQBackgroundRecord importBG(const QString& path);

  // What a tile shows for a thumbnail that cannot be loaded.
  static QImage placeholderImage();
};
