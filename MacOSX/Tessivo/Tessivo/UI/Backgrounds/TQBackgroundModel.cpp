// The background record and its store.
#include "UI/Backgrounds/TQBackgroundModel.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonValue>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUrl>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "Helpers/Resources.h"
#include "Services/QQelvoWrapper.h"
#include "Services/TQConfig.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Backgrounds/VLImageUtils.h"
#include "UI/Styles/VLStyleManager.h"
#include "tools/picture_file.h"
#include "utils/os.h"

namespace {

// Keeps the list of backgrounds and turns records into files and pictures. A built-in record holds
// asset names relative to the built-in folder, while a user record holds absolute paths in the
// user folder; both are checked before they become a file to read or remove. Importing decodes and
// crops a picture, writes it in full under temporary names and then links it in, so listing the
// folder finds whole pictures. Deleting removes a user record's files, but merely notes a built-in
// name in the configuration, which allBackgrounds() later leaves out.
const QString kBgUserFolderName = QStringLiteral("custom_background");
const QString kBgThumbsFolderName = QStringLiteral("thumbs");
// Used for membership only: the order shown comes from the numbering of the sets, not from this
// list.
const QStringList kBgFeaturedNames = {QStringLiteral("paid_002"), QStringLiteral("paid_003"),
                                      QStringLiteral("paid_004"), QStringLiteral("paid_005"),
                                      QStringLiteral("free_002"), QStringLiteral("free_009")};
constexpr QSize kBgImageSize(TQBackgroundModel::kImageWidth, TQBackgroundModel::kImageHeight);
// Twice the tile's 158 x 100.
constexpr QSize kBgPlaceholderSize(316, 200);

// Read on import workers, set by tests before they start any.
QMutex gBgEnvironmentLock;
TQBackgroundModel::Environment gBgEnvironment;

TQBackgroundModel::Environment bgEnvironment() {
  // Hands out a copy, so callers use the folder and the clock function without holding the lock.
  QMutexLocker lock(&gBgEnvironmentLock);
  return gBgEnvironment;
}

void bgLogInfo(const QString& message, const char* function) {
  QQelvoWrapper::logInfo(message.toStdString(), __FILE__, function, __LINE__);
}
void bgLogError(const QString& message, const char* function) {
  QQelvoWrapper::logError(message.toStdString(), __FILE__, function, __LINE__);
}

// A built-in asset name: letters, digits and "_" in "/"-separated components, so that it stays
// inside the built-in folder whatever a stored record says.
bool bgIsAssetName(const QString& name) {
  // Dots are not in the pattern, so "../x" fails, as do an empty name, a leading "/" and "a//b";
  // "Free/thumbs/free_000" passes.
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)*$"));
  return pattern.match(name).hasMatch();
}

std::optional<QString> bgBuiltInFile(const std::optional<QString>& name) {
  if (!name || !bgIsAssetName(*name)) return std::nullopt;
  return TQBackgroundModel::builtInFolder() + QLatin1Char('/') + *name + QStringLiteral(".png");
}

// `path` when it names an entry directly inside `folder` (no "..", no other folder); else none.
std::optional<QString> bgInsideFolder(const std::optional<QString>& path, const QString& folder) {
  if (!path || path->isEmpty()) return std::nullopt;
  const QString cleaned = QDir::cleanPath(*path);
  const QFileInfo info(cleaned);
  // The ".." tests look at the path as given, because cleaning has already folded it away:
  // "/store/a/../b.png" becomes "/store/b.png" and would otherwise pass.
  if (!info.isAbsolute() || info.fileName().isEmpty() || info.fileName() == QLatin1String("..") ||
      info.fileName() == QLatin1String(".") || path->contains(QLatin1String("/../")) ||
      path->endsWith(QLatin1String("/.."))) {
    return std::nullopt;
  }
  // A comparison of text: the entry need not exist, and one in a subfolder fails because its
  // parent is the subfolder.
  if (info.path() != QDir::cleanPath(folder)) return std::nullopt;
  return cleaned;
}

QString bgUserFolder() {
  return TQBackgroundModel::applicationSupportDirectory() + QLatin1Char('/') + kBgUserFolderName;
}
QString bgUserThumbsFolder() { return bgUserFolder() + QLatin1Char('/') + kBgThumbsFolderName; }

// Decodes a regular file whose header claims at most the engine's largest picture; the
// dimensions are read before any pixel memory is taken. None, with the reason, otherwise.
std::optional<QImage> bgReadCapped(const QString& path, QString* why) {
  const QFileInfo info(path);
  // `why` may be null, unlike the `error` argument of the writing helpers below.
  if (!info.isFile()) {
    if (why) *why = QStringLiteral("not a regular file");
    return std::nullopt;
  }
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) {
    if (why) *why = reader.errorString();
    return std::nullopt;
  }
  // Widened before multiplying: 60000 x 60000 is 3.6 billion, which does not fit an int.
  if (static_cast<quint64>(size.width()) * static_cast<quint64>(size.height()) > vmo::PictureFile::kMaxPixels) {
    if (why) *why = QStringLiteral("%1x%2 is larger than the largest picture taken").arg(size.width()).arg(size.height());
    return std::nullopt;
  }
  // Only a 960 x 540 picture is made of it: a large one is decoded scaled (JPEG scales while it
  // decodes), its short side kept at least 960 whichever way it turns. Formats that cannot scale
  // decode whole, which Qt allows up to the size cap instead of its default 128 MB.
  const int shortSide = std::min(size.width(), size.height());
  const int needed = std::max(kBgImageSize.width(), kBgImageSize.height());
  // A 6000 x 4000 picture has a short side of 4000, so the scale is 0.24 and it is decoded at 1440
  // x 960. Rounding up and the max() keep either side from slipping to 959. Smaller pictures are
  // decoded as they are.
  if (shortSide > needed) {
    const double scale = static_cast<double>(needed) / shortSide;
    reader.setScaledSize(QSize(std::max(needed, static_cast<int>(std::ceil(size.width() * scale))),
                               std::max(needed, static_cast<int>(std::ceil(size.height() * scale)))));
  }
  // Four bytes per pixel, expressed in megabytes; the added one makes up for the division rounding
  // down. It has to be set before read().
  reader.setAllocationLimit(static_cast<int>(vmo::PictureFile::kMaxPixels * 4 / (1024 * 1024)) + 1);
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    if (why) *why = reader.errorString();
    return std::nullopt;
  }
  return image;
}

// The most of a chosen file's name kept in the stored one, in UTF-8 bytes: with "_", the seconds,
// a counter and ".png" it stays within the 255 bytes a file name may have.
constexpr qsizetype kBgMaxBaseBytes = 200;

QString bgShortenedBase(const QString& base) {
  QString kept = base;
  // Measured again after every cut, since one character may take several bytes: 100 characters of
  // three bytes each shrink to 66, which is 198 bytes. A full 200 plus "_", ten digits, "_9999"
  // and ".png" makes 220.
  while (kept.toUtf8().size() > kBgMaxBaseBytes) {
    kept.chop(1);
    // Never half a surrogate pair.
    if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
  }
  return kept;
}

// A file written whole and synced under a temporary name in `folder`, which the listing of the
// store does not see; removed again when it goes out of scope.
std::unique_ptr<QTemporaryFile> bgWriteTemporary(const QString& folder, const QByteArray& bytes, QString* error) {
  auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/.import-XXXXXX"));
  // flush() hands Qt's buffer to the system and fsync() sends it on to the disk, so the order
  // matters: syncing first would miss bytes still held in the buffer.
  if (!file->open() || file->write(bytes) != bytes.size() || !file->flush() || ::fsync(file->handle()) != 0) {
    *error = QStringLiteral("Cannot write %1: %2").arg(file->fileName(), file->errorString());
    // Returning drops the QTemporaryFile, which deletes what was written so far.
    return nullptr;
  }
  return file;
}

// Gives the two whole files their names, the thumbnail first and the picture last, each linked
// in without replacing anything: <base>_<secs>.png, then <base>_<secs>_1.png and so on. A name is
// never listed before its picture is whole, whenever the process ends. None when no name can be
// had.
std::optional<QString> bgPlaceFiles(const QString& folder, const QString& thumbs, const QString& base, qint64 seconds,
                                     const QString& picture, const QString& thumbnail, QString* error) {
  const QString stem = base + QLatin1Char('_') + QString::number(seconds);
  const auto link = [error](const QString& from, const QString& to) {
    // link() fails when the target exists, where a rename would replace it. It cannot cross file
    // systems, which is met by keeping the temporary files in the thumbnails' folder inside the
    // user folder.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return 0;
    // Saved at once, because building the message could change errno. A taken name is not reported
    // as an error, since the loop goes on to the next one.
    const int code = errno;
    if (code != EEXIST) *error = QStringLiteral("Cannot create %1: %2").arg(to, QString::fromLocal8Bit(std::strerror(code)));
    return code;
  };
  for (int n = 0; n < 10000; ++n) {
    const QString fileName = n == 0 ? stem + QStringLiteral(".png") : QStringLiteral("%1_%2.png").arg(stem).arg(n);
    const QString thumbPath = thumbs + QLatin1Char('/') + fileName;
    int code = link(thumbnail, thumbPath);
    // An existing thumbnail is left alone, even if no picture goes with it, and the next number is
    // tried.
    if (code == EEXIST) continue;
    if (code != 0) return std::nullopt;
    code = link(picture, folder + QLatin1Char('/') + fileName);
    if (code == 0) return fileName;
    // The picture's name could not be had, so the thumbnail just linked is taken away again;
    // otherwise it would stay behind without a picture. The loop continues only if the name was
    // taken.
    QFile::remove(thumbPath);
    if (code != EEXIST) return std::nullopt;
  }
  *error = QStringLiteral("No free file name for %1 in %2").arg(stem, folder);
  return std::nullopt;
}

}  // namespace

void TQBackgroundModel::setEnvironment(Environment environment) {
  QMutexLocker lock(&gBgEnvironmentLock);
  gBgEnvironment = std::move(environment);
}

QString TQBackgroundModel::rawValue(BGType type) {
  switch (type) {
    // These strings are what toJson() writes and typeFromRaw() compares case-sensitively, so
    // changing one leaves stored records without a type.
    case BGType::free: return QStringLiteral("Free");
    case BGType::paid: return QStringLiteral("Paid");
    case BGType::user: return QStringLiteral("user");
  }
  return {};
}

std::optional<TQBackgroundModel::BGType> TQBackgroundModel::typeFromRaw(const QString& raw) {
  // Searches through rawValue(), which keeps the strings in one place; a new type has to be added
  // to this list too.
  for (BGType type : {BGType::free, BGType::paid, BGType::user})
    if (raw == rawValue(type)) return type;
  return std::nullopt;
}

std::optional<TQBackgroundModel::Mode> TQBackgroundModel::modeFromRaw(qint64 raw) {
  if (raw == 0) return Mode::blur;
  if (raw == 1) return Mode::image;
  return std::nullopt;
}

TQBackgroundModel::TQBackgroundModel(std::optional<QString> name, std::optional<QString> thumb,
                                     std::optional<BGType> type)
    : name(std::move(name)), thumb(std::move(thumb)), type(type) {}

QJsonObject TQBackgroundModel::toJson() const {
  QJsonObject object;
  // Absent fields are left out, and fromJson() reads a missing key back as absent, so the
  // difference between no name and an empty one survives.
  if (name) object.insert(QStringLiteral("name"), *name);
  if (thumb) object.insert(QStringLiteral("thumb"), *thumb);
  if (type) object.insert(QStringLiteral("type"), rawValue(*type));
  return object;
}

std::optional<TQBackgroundModel> TQBackgroundModel::fromJson(const QJsonObject& object) {
  const auto text = [&](const char* key) -> std::optional<QString> {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
  };
  const std::optional<QString> rawType = text("type");
  // Missing or non-string fields do not fail the record, they are just absent. An unknown type
  // also becomes absent, and such a record is then resolved as a built-in one.
  return TQBackgroundModel(text("name"), text("thumb"), rawType ? typeFromRaw(*rawType) : std::nullopt);
}

QImage TQBackgroundModel::placeholderImage() {
  QImage image(kBgPlaceholderSize, QImage::Format_ARGB32_Premultiplied);
  const VLStyleManager& style = VLStyleManager::shared();
  image.fill(style.color(VLColorStyleEnum::black10).value_or(QColor(230, 230, 230)));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = 48;
  const tessivo::Ctx ctx = tessivo::beginDestination(painter, image.height(), false);
  // Centres the 48-unit icon: (316 - 48) / 2 = 134 across and (200 - 48) / 2 = 76 up.
  const QRectF frame((image.width() - side) / 2, (image.height() - side) / 2, side, side);
  tessivo::StyleKitBrevast::drawPictureCanvasWithFrame(ctx, frame, 0, style.color(VLColorStyleEnum::mainGreen).value_or(Qt::green),
                                              style.color(VLColorStyleEnum::black60).value_or(Qt::gray), false);
  return image;
}

QImage TQBackgroundModel::thumbImage() {
  if (cacheThumb) return *cacheThumb;
  // A user thumbnail is an absolute path that must lie in the thumbnails' folder; otherwise it is
  // an asset name.
  const std::optional<QString> file =
      type == BGType::user ? bgInsideFolder(thumb, bgUserThumbsFolder()) : bgBuiltInFile(thumb);
  std::optional<QImage> loaded = file ? bgReadCapped(*file, nullptr) : std::nullopt;
  // A failure is cached as well: the placeholder stays with this record, so a missing file is not
  // tried again on every paint.
  cacheThumb = loaded ? std::move(*loaded) : placeholderImage();
  return *cacheThumb;
}

void TQBackgroundModel::deleteBackground() const {
  if (type == BGType::user) {
    // Only files of the store go: a record naming anything else removes nothing.
    if (const auto image = bgInsideFolder(name, bgUserFolder())) QFile::remove(*image);
    // The thumbnail goes after the picture. Stopping in between leaves a thumbnail that nothing
    // lists, not a listed picture without one.
    if (const auto thumbFile = bgInsideFolder(thumb, bgUserThumbsFolder())) QFile::remove(*thumbFile);
    return;
  }
  QStringList names = deletedNames();
  // The name joins a comma-separated list. With nothing stored before, removing Free/free_003
  // stores ",Free/free_003", as the list begins with an empty entry.
  names.append(name.value_or(QString()));
  TQConfig::sharedOnLocal().store(names.join(QLatin1Char(',')), TQConfig::Key::bgDeleteds);
}

std::optional<QString> TQBackgroundModel::imageFileURL() const {
  // Gives the checked path, not a promise that the file is there.
  if (type == BGType::user) return bgInsideFolder(name, bgUserFolder());
  return bgBuiltInFile(name);
}

std::optional<QString> TQBackgroundModel::storedImageFile() {
  const auto stored = TQConfig::sharedOnLocal().storedObject<TQBackgroundModel>(TQConfig::Key::backgroundName);
  return stored ? stored->imageFileURL() : std::nullopt;
}

QString TQBackgroundModel::applicationSupportDirectory() {
  const QString folder = QString::fromStdString(vmo::os::DataDir());
  // Created on every call, so callers can build paths below it at once.
  QDir().mkpath(folder);
  return folder;
}

QString TQBackgroundModel::namePrefix(BGType type) {
  switch (type) {
    case BGType::free: return QStringLiteral("Free/free_");
    case BGType::paid: return QStringLiteral("Paid/paid_");
    case BGType::user: break;
  }
  // For user backgrounds the result is the folder itself, with no trailing slash, and asking for
  // it creates it; the other types return a name prefix to which a number is added.
  const QString folder = bgUserFolder();
  QDir().mkpath(folder);
  return folder;
}

QString TQBackgroundModel::thumbPrefix(BGType type) {
  switch (type) {
    case BGType::free: return QStringLiteral("Free/thumbs/free_");
    case BGType::paid: return QStringLiteral("Paid/thumbs/paid_");
    case BGType::user: break;
  }
  const QString folder = bgUserThumbsFolder();
  QDir().mkpath(folder);
  return folder;
}

QString TQBackgroundModel::builtInFolder() {
  const QString configured = bgEnvironment().builtInFolder;
  return configured.isEmpty() ? tessivo::resourcePath(u"backgrounds") : configured;
}

QStringList TQBackgroundModel::deletedNames() {
  // Splitting an empty string yields one empty entry, which matches no built-in name.
  return TQConfig::sharedOnLocal().stored(TQConfig::Key::bgDeleteds).value_or(QString()).split(QLatin1Char(','));
}

TQBackgroundRecords TQBackgroundModel::builtInBackgrounds(BGType type, const QStringList& excluding) {
  TQBackgroundRecords records;
  // Leaves before namePrefix() is asked, which for this type would create a folder.
  if (type == BGType::user) return records;
  const QString folder = builtInFolder();
  const QString prefix = namePrefix(type);
  const QString thumbs = thumbPrefix(type);
  for (int i = 0;; ++i) {
    // Padded to three digits: 7 becomes "007".
    const QString index = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
    const QString name = prefix + index;
    // The first missing number ends the set, so the files must be numbered without gaps. Excluded
    // names are tested afterwards, so a removed background does not cut off those behind it.
    if (!QFileInfo(folder + QLatin1Char('/') + name + QStringLiteral(".png")).isFile()) break;
    if (!excluding.contains(name)) records.push_back(std::make_shared<TQBackgroundModel>(name, thumbs + index, type));
  }
  return records;
}

TQBackgroundRecords TQBackgroundModel::userBackgrounds() {
  TQBackgroundRecords records;
  const QString folder = bgUserFolder();
  if (!QDir().mkpath(folder)) {
    bgLogError(QStringLiteral("Cannot create the folder ") + folder, "userBackgrounds()");
    return records;
  }
  QDir dir(folder);
  if (!dir.isReadable()) {
    bgLogError(QStringLiteral("Cannot list the folder ") + folder, "userBackgrounds()");
    return records;
  }
  const QStringList entries =
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  const QString thumbs = bgUserThumbsFolder();
  bool thumbsMade = false;
  for (const QString& entry : entries) {
    const QString path = folder + QLatin1Char('/') + entry;
    const QFileInfo info(path);
    // Skips dangling links and folders, among them the thumbnails' own folder, which lies in the
    // one being listed.
    if (!info.exists() || info.isDir()) continue;
    // Made when the first file turns up; after a failure it is tried again for the next file.
    if (!thumbsMade) thumbsMade = QDir().mkpath(thumbs);
    // A thumbnail is found by having the picture's file name, as bgPlaceFiles() arranges. Its
    // existence is not checked here; thumbImage() falls back to the placeholder.
    records.push_back(std::make_shared<TQBackgroundModel>(path, thumbs + QLatin1Char('/') + entry, BGType::user));
  }
  return records;
}

TQBackgroundRecords TQBackgroundModel::allBackgrounds() {
  const QStringList hidden = deletedNames();
  const TQBackgroundRecords freeSet = builtInBackgrounds(BGType::free, hidden);
  const TQBackgroundRecords paidSet = builtInBackgrounds(BGType::paid, hidden);
  // The first two free backgrounds lead the list; min() covers a set with fewer.
  TQBackgroundRecords list(freeSet.begin(), freeSet.begin() + std::min<std::size_t>(2, freeSet.size()));
  const auto contains = [&list](const TQBackgroundRecord& record) {
    return std::any_of(list.begin(), list.end(), [&](const TQBackgroundRecord& r) { return r->isEqual(*record); });
  };
  const auto featured = [](const TQBackgroundRecord& record) {
    // Compares the last part of the name, so "Paid/paid_002" matches "paid_002".
    return kBgFeaturedNames.contains(record->name.value_or(QString()).section(QLatin1Char('/'), -1));
  };
  // The first pass adds the featured ones, free before paid, and the second adds the rest.
  // contains() keeps the second pass from repeating the two leading entries and the featured ones.
  for (const bool onlyFeatured : {true, false}) {
    for (const TQBackgroundRecords* set : {&freeSet, &paidSet}) {
      for (const auto& record : *set)
        if ((!onlyFeatured || featured(record)) && !contains(record)) list.push_back(record);
    }
  }
  // User backgrounds come last, in whatever order the folder gives them.
  for (auto& record : userBackgrounds()) list.push_back(std::move(record));
  return list;
}

TQBackgroundRecord TQBackgroundModel::importBG(const QString& path) {
  const char* function = "importBG(url:)";
  const QString urlText = QUrl::fromLocalFile(path).toString();
  QString why;
  const std::optional<QImage> picture = bgReadCapped(path, &why);
  if (!picture) {
    bgLogInfo(QStringLiteral("Cannot load image to import with url ") + urlText + QStringLiteral(" (") + why +
                  QLatin1Char(')'),
              function);
    return nullptr;
  }
  const std::optional<QImage> scaled = tessivo::resizedToFill(*picture, kBgImageSize);
  if (!scaled) {
    bgLogInfo(QStringLiteral("Cannot crop image to (960.0, 540.0)"), function);
    return nullptr;
  }
  // The thumbnail has the picture's own size: one encoding serves both files.
  const std::optional<QByteArray> imagePng = tessivo::pngRepresentation(*scaled);
  if (!imagePng) {
    bgLogError(QStringLiteral("unwrappingPNGRepresentationFailed"), function);
    return nullptr;
  }

  // Must come before the writing below, because these two calls create the folders.
  const QString folder = namePrefix(BGType::user);
  const QString thumbs = thumbPrefix(BGType::user);
  const Environment env = bgEnvironment();
  // The environment can supply the clock, which makes the generated file names predictable.
  const qint64 seconds = env.secondsNow ? env.secondsNow() : QDateTime::currentSecsSinceEpoch();
  QString error;
  // Written in full before any name is taken: a process that ends half-way leaves no picture
  // listed, only a temporary file in the thumbnails' folder, which nothing lists.
  const auto pictureFile = bgWriteTemporary(thumbs, *imagePng, &error);
  // Both handles have to live until the links are made, since their destructors delete the
  // temporary names. Once linked, the data stays under its new name. If the first write failed
  // this one is skipped, and `error` still holds the first reason.
  const auto thumbnailFile = pictureFile ? bgWriteTemporary(thumbs, *imagePng, &error) : nullptr;
  const std::optional<QString> fileName =
      thumbnailFile ? bgPlaceFiles(folder, thumbs, bgShortenedBase(QFileInfo(path).completeBaseName()), seconds,
                                   pictureFile->fileName(), thumbnailFile->fileName(), &error)
                : std::nullopt;
  if (!fileName) {
    bgLogError(error, function);
    return nullptr;
  }
  // The same paths that userBackgrounds() would build for this file name.
  return std::make_shared<TQBackgroundModel>(folder + QLatin1Char('/') + *fileName, thumbs + QLatin1Char('/') + *fileName,
                                             BGType::user);
}
