// The background record, its JSON form and the store: order of the built-in sets, hidden
// built-ins, imports into the user's folder, listing and removal, and names that try to leave
// their folder.
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QtEndian>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include "Services/TQConfig.h"
#include "backgrounds_fixture.h"

namespace {

using BGType = TQBackgroundModel::BGType;

// Eight featured pictures lead: free 000, 001, 002 and 009, then paid 002 to 005. The remaining
// free ones follow by index, then the remaining paid ones, 18 in all, matching the fixture's 11
// free and 7 paid files. Names carry no ".png".
const std::vector<std::string> kBgAllBuiltInOrder = {
    "Free/free_000", "Free/free_001", "Free/free_002", "Free/free_009", "Paid/paid_002", "Paid/paid_003",
    "Paid/paid_004", "Paid/paid_005", "Free/free_003", "Free/free_004", "Free/free_005", "Free/free_006",
    "Free/free_007", "Free/free_008", "Free/free_010", "Paid/paid_000", "Paid/paid_001", "Paid/paid_006"};

// The list is taken by value, so the shared expected order stays intact and calls can be nested to
// leave out several names.
std::vector<std::string> bgWithout(std::vector<std::string> list, const std::string& name) {
  std::erase(list, name);
  return list;
}

// The bitwise CRC-32 that PNG chunks carry: it starts from all ones and is complemented at the
// end. A wrong value would let a reader refuse the file for its checksum before the claimed size
// counts.
quint32 bgCrc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<quint8>(c);
    // 0u - (crc & 1u) is a mask: all ones if the lowest bit is set, otherwise zero. The polynomial
    // is thus applied only when a 1 is shifted out, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims width x height and whose pixel data never follows.
QByteArray bgPngHeaderOnly(quint32 width, quint32 height) {
  // The chunk type goes into the same buffer as the data because the CRC covers both, but not the
  // length field written before them.
  QByteArray ihdr("IHDR");
  quint32 be[2] = {qToBigEndian(width), qToBigEndian(height)};
  ihdr.append(reinterpret_cast<const char*>(be), 8);
  // The explicit count of 5 is needed because the bytes contain zeros, which would end a C string
  // early. With the 8 bytes of width and height they make up the 13 given as the chunk's length.
  ihdr.append("\x08\x02\x00\x00\x00", 5);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  const quint32 length = qToBigEndian<quint32>(13);
  const quint32 crc = qToBigEndian(bgCrc32(ihdr));
  png.append(reinterpret_cast<const char*>(&length), 4).append(ihdr).append(reinterpret_cast<const char*>(&crc), 4);
  return png;
}

// A 24-bit BMP whose header claims width x height and which holds no pixels.
QByteArray bgBmpHeaderOnly(qint32 width, qint32 height) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so the pixel data would
  // start right at the end of the file. Fields not set below stay zero.
  QByteArray bmp(54, '\0');
  const auto put32 = [&bmp](int at, quint32 v) { qToLittleEndian(v, bmp.data() + at); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  // The arithmetic is unsigned on purpose: 30000 x 30000 at 3 bytes is 2,700,000,054 with the
  // header, which fits in 32 unsigned bits but not in a signed int.
  put32(2, 54 + 3u * static_cast<quint32>(width) * static_cast<quint32>(height));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<quint32>(width));
  put32(22, static_cast<quint32>(height));
  qToLittleEndian<quint16>(1, bmp.data() + 26);
  qToLittleEndian<quint16>(24, bmp.data() + 28);
  return bmp;
}

// Green everywhere the import should keep, red beyond it, and a dark bar of `bar` pixels at
// `inset` inside each kept edge along the cut axis.
QImage bgMarkerPicture(QSize size, bool cutColumns, double keptFraction, int inset, int bar) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(0, 200, 0));
  QPainter p(&image);
  const int along = cutColumns ? size.width() : size.height();
  // Both divisions round down. For a 4000-pixel width with 1777.78 kept, kept is 1777 and cut is
  // (4000 - 1777) / 2 = 1111.
  const int kept = static_cast<int>(along * keptFraction);
  const int cut = (along - kept) / 2;
  // Fills a stripe across the full picture at a position along the cut axis, so the same calls
  // serve side cuts and top and bottom cuts.
  const auto band = [&](int from, int length, const QColor& color) {
    if (cutColumns) p.fillRect(from, 0, length, size.height(), color);
    else p.fillRect(0, from, size.width(), length, color);
  };
  // Red stops 2 pixels short of the cut on both sides. That margin keeps rounding of the crop
  // window and smoothing while scaling from bringing red into a correct result.
  band(0, cut - 2, QColor(220, 0, 0));
  band(along - cut + 2, cut - 2, QColor(220, 0, 0));
  band(cut + inset, bar, QColor(0, 0, 0));
  // Mirrors the bar before it. With cut 1111, inset 40 and bar 12, the bars start at 1151 and
  // 2837, and each lies 1151 pixels from its end of a 4000-pixel picture.
  band(along - cut - inset - bar, bar, QColor(0, 0, 0));
  return image;
}

}  // namespace

class BackgroundStore : public BackgroundStoreFixture {};

TEST_F(BackgroundStore, OrderOfTheBuiltInSetsAndHiddenOnes) {
  EXPECT_EQ(names(TQBackgroundModel::allBackgrounds()), kBgAllBuiltInOrder);
  // Listing alone must not write the setting; it first appears when a built-in is removed.
  EXPECT_FALSE(TQConfig::sharedOnLocal().stored(TQConfig::Key::bgDeleteds).has_value());

  // A removed built-in (of another kind than listed: equality goes by name) is hidden for good.
  TQBackgroundModel(QStringLiteral("Paid/paid_003"), std::nullopt, BGType::paid).deleteBackground();
  // Each removal appends a comma and the name, so the stored text begins with a comma and keeps
  // the order of removal.
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(TQConfig::Key::bgDeleteds), QStringLiteral(",Paid/paid_003"));
  EXPECT_EQ(names(TQBackgroundModel::allBackgrounds()), bgWithout(kBgAllBuiltInOrder, "Paid/paid_003"));
  // Neither thumbnail nor kind is given here: the name alone is enough to hide a built-in.
  TQBackgroundModel(QStringLiteral("Free/free_004"), std::nullopt, std::nullopt).deleteBackground();
  EXPECT_EQ(TQConfig::sharedOnLocal().stored(TQConfig::Key::bgDeleteds),
            QStringLiteral(",Paid/paid_003,Free/free_004"));
  EXPECT_EQ(names(TQBackgroundModel::allBackgrounds()),
            bgWithout(bgWithout(kBgAllBuiltInOrder, "Paid/paid_003"), "Free/free_004"));

  // A missing index ends its set: free_009 and free_010 go with free_006.
  ASSERT_TRUE(QFile::remove(builtInFolder() + QStringLiteral("/Free/free_006.png")));
  // The hidden names are passed in by the caller, here none, so free_004 is back although the
  // settings still hide it. This list is in index order, without the featured ones first.
  EXPECT_EQ(names(TQBackgroundModel::builtInBackgrounds(BGType::free, {})),
            (std::vector<std::string>{"Free/free_000", "Free/free_001", "Free/free_002", "Free/free_003",
                                      "Free/free_004", "Free/free_005"}));
  // Hiding index 0 does not end the set the way a missing file does: the other six of seven
  // remain, and paid_001 comes first.
  const auto paid = TQBackgroundModel::builtInBackgrounds(BGType::paid, {QStringLiteral("Paid/paid_000")});
  ASSERT_EQ(paid.size(), 6u);
  EXPECT_EQ(paid.front()->thumb, QStringLiteral("Paid/thumbs/paid_001"));
  EXPECT_EQ(paid.front()->type, BGType::paid);
}

TEST_F(BackgroundStore, EmptyStoreListsBuiltInsAndMakesItsFolder) {
  // Checked before listing, so the folder found afterwards can only come from the listing itself.
  ASSERT_FALSE(QFileInfo::exists(storeFolder()));
  EXPECT_EQ(names(TQBackgroundModel::allBackgrounds()), kBgAllBuiltInOrder);
  EXPECT_TRUE(QFileInfo(storeFolder()).isDir());
}

TEST_F(BackgroundStore, EveryFileInTheStoreIsListedAndANonPictureShowsThePlaceholder) {
  // Making the thumbs folder creates the store folder above it too, so both test files can be
  // written straight away.
  QDir().mkpath(thumbsFolder());
  for (const char* name : {"notes.txt", ".hidden"}) {
    QFile file(storeFolder() + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
  }
  const auto user = TQBackgroundModel::userBackgrounds();
  ASSERT_EQ(user.size(), 2u) << "the thumbs folder is no background";
  const QImage placeholder = TQBackgroundModel::placeholderImage();
  for (const auto& record : user) {
    EXPECT_EQ(record->type, BGType::user);
    const QString file = QFileInfo(*record->name).fileName();
    EXPECT_EQ(record->thumb, thumbsFolder() + QLatin1Char('/') + file);
    // The thumbnail path is derived from the file name although no such thumbnail exists, so
    // loading falls back to the placeholder.
    EXPECT_EQ(record->thumbImage(), placeholder) << file.toStdString();
    // The placeholder is cached like a real thumbnail after the call above.
    ASSERT_TRUE(record->cacheThumb.has_value());
  }
  const auto all = TQBackgroundModel::allBackgrounds();
  EXPECT_EQ(all.size(), kBgAllBuiltInOrder.size() + 2);
}

TEST_F(BackgroundStore, BuiltInThumbnailsAndFilesComeFromTheInstalledFolder) {
  TQBackgroundModel record(QStringLiteral("Free/free_002"), QStringLiteral("Free/thumbs/free_002"), BGType::free);
  EXPECT_EQ(record.imageFileURL(), builtInFolder() + QStringLiteral("/Free/free_002.png"));
  const QImage thumb = record.thumbImage();
  EXPECT_EQ(thumb.size(), QSize(16, 9));
  // Loaded once: the cached picture answers even when the file is gone.
  QFile::remove(builtInFolder() + QStringLiteral("/Free/thumbs/free_002.png"));
  // The file has just been removed, so an equal picture here can only come from the record's
  // cache.
  EXPECT_EQ(record.thumbImage(), thumb);
  // The add tile's picture is a built-in of its own name; a missing one shows the placeholder.
  TQBackgroundModel add(QString(), QStringLiteral("addBGIcon"), BGType::free);
  EXPECT_EQ(add.thumbImage(), TQBackgroundModel::placeholderImage());
}

TEST_F(BackgroundStore, ImportScalesAndCropsEquallyOnTheCutAxis) {
  struct Case {
    const char* what;
    QSize source;
    bool cutColumns;
    // The expected share follows from scaling to cover 960x540. A 4000x1000 source shrinks by
    // 0.54, so 960 / 0.54 = 1777.78 columns stay; a 500x2000 source grows by 1.92, so 540 / 1.92 =
    // 281.25 rows stay.
    double keptFraction;  // of the cut axis
    const char* fileName;
    const char* format;
  };
  const std::vector<Case> cases = {
      {"4000x1000: height 540, left and right cut", {4000, 1000}, true, 1777.78 / 4000, "wide.png", "PNG"},
      {"500x2000: width 960, top and bottom cut", {500, 2000}, false, 281.25 / 2000, "tall.bmp", "BMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Moves the import clock, so each case has a time of its own in its file name: 1700000010,
    // then 1700000020.
    seconds_ += 10;
    const QString source =
        writePicture(c.fileName, bgMarkerPicture(c.source, c.cutColumns, c.keptFraction, 40, 12), c.format);
    const TQBackgroundRecord record = TQBackgroundModel::importBG(source);
    ASSERT_NE(record, nullptr) << logged();
    // The stored name is the source's base name, an underscore and the clock's seconds, with
    // ".png" whatever the source format: tall.bmp becomes tall_1700000020.png.
    const QString fileName = QFileInfo(source).completeBaseName() + QStringLiteral("_%1.png").arg(seconds_.load());
    EXPECT_EQ(record->name, storeFolder() + QLatin1Char('/') + fileName);
    EXPECT_EQ(record->thumb, thumbsFolder() + QLatin1Char('/') + fileName);
    EXPECT_EQ(record->type, BGType::user);
    EXPECT_EQ(record->imageFileURL(), record->name);
    for (const QString& path : {*record->name, *record->thumb}) {
      QImage stored(path);
      ASSERT_EQ(stored.size(), QSize(960, 540)) << path.toStdString();
      stored = stored.convertToFormat(QImage::Format_RGB32);
      // Along the cut axis through the middle: the two bars lie equally far from both ends, and
      // nothing beyond the kept part shows.
      const int along = c.cutColumns ? 960 : 540;
      // Reads along the middle line of the stored picture, row 270 for side cuts and column 480
      // for top and bottom cuts, so i runs along the cut axis in both cases.
      const auto at = [&](int i) {
        return QColor(c.cutColumns ? stored.pixel(i, 270) : stored.pixel(480, i));
      };
      std::vector<int> dark;
      // Both channels must be low, which only the black bars satisfy: the kept area has green 200
      // and the cut area red 220.
      for (int i = 0; i < along; ++i)
        if (at(i).green() < 60 && at(i).red() < 60) dark.push_back(i);
      ASSERT_FALSE(dark.empty());
      const int first = dark.front();
      // Distance of the last dark pixel from the far end, counted the same way as first, so a
      // centred crop gives two nearly equal numbers.
      const int last = along - 1 - dark.back();
      // The crop window is whole source pixels: up to one of them (1.92 here) off centre.
      EXPECT_NEAR(first, last, 2) << "bars at " << dark.front() << " and " << dark.back();
      // The bar's inset of 40 source pixels grows or shrinks with the picture: 40 x 0.54 = 21.6
      // for the wide one, 40 x 1.92 = 76.8 for the tall one.
      EXPECT_NEAR(first, 40 * (c.cutColumns ? 0.54 : 1.92), 3);
      // Red has no green at all, so a high green value at both ends shows that the crop stayed
      // inside the kept part.
      EXPECT_GT(at(0).green(), 150) << "a red edge was kept";
      EXPECT_GT(at(along - 1).green(), 150) << "a red edge was kept";
    }
  }
}

// Inside the size cap whatever Qt's own decoding limit, and whatever the length of its name, a
// picture is imported; the stored name keeps what fits of the chosen one.
TEST_F(BackgroundStore, LargePicturesAndLongNamesAreImported) {
  // 48 million pixels, about 192 MB at four bytes each, yet below the 8192 x 8193 header that a
  // later test expects to be refused.
  QImage large(8000, 6000, QImage::Format_RGB888);
  large.fill(Qt::green);
  // With ".png" the name takes 254 bytes, just under the usual limit of 255. The time suffix would
  // not fit behind all of it, so 100 of the 125 characters are kept: 200 bytes plus the 15 of
  // "_1700000020.png".
  const QString longBase = QString(125, QChar(0x00e9));  // 250 bytes in UTF-8
  struct Case {
    const char* what;
    QString fileName;
    const QImage* image;
    const char* format;
    QString storedBase;
  };
  QImage small(64, 48, QImage::Format_RGB32);
  small.fill(Qt::green);
  const std::vector<Case> cases = {
      {"8000x6000 JPEG", QStringLiteral("large.jpg"), &large, "JPEG", QStringLiteral("large")},
      {"a 254-byte name", longBase + QStringLiteral(".png"), &small, "PNG", QString(100, QChar(0x00e9))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seconds_ += 10;
    const TQBackgroundRecord record = TQBackgroundModel::importBG(writePicture(c.fileName, *c.image, c.format));
    ASSERT_NE(record, nullptr) << logged();
    const QString expected = c.storedBase + QStringLiteral("_%1.png").arg(seconds_);
    EXPECT_EQ(QFileInfo(*record->name).fileName(), expected);
    EXPECT_EQ(QFileInfo(*record->thumb).fileName(), expected);
    const QImage stored(*record->name);
    EXPECT_EQ(stored.size(), QSize(960, 540));
    EXPECT_GT(QColor(stored.pixel(480, 270)).green(), 200);
  }
  // Only the pictures and thumbnails: nothing of the writing stays.
  EXPECT_EQ(filesIn(storeFolder()).size(), 2);
  // Hidden files are counted as well, so a temporary file left by an import would show up here.
  EXPECT_EQ(QDir(thumbsFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(BackgroundStore, TwoImportsOfOneNameInOneSecondKeepBoth) {
  QImage red(64, 48, QImage::Format_RGB32);
  red.fill(Qt::red);
  QImage blue(64, 48, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  const TQBackgroundRecord first = TQBackgroundModel::importBG(writePicture("photo.jpeg", red, "JPEG"));
  // The second picture overwrites the source file under the same path, and the clock stands still,
  // so both imports ask for the same stored name. The later one gets "_1" behind the time.
  const TQBackgroundRecord second = TQBackgroundModel::importBG(writePicture("photo.jpeg", blue, "JPEG"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const QStringList expected = {QStringLiteral("photo_1700000000.png"), QStringLiteral("photo_1700000000_1.png")};
  EXPECT_EQ(filesIn(storeFolder()), expected);
  EXPECT_EQ(filesIn(thumbsFolder()), expected);
  // The first file must still be red: a second import that reused its name would have turned it
  // blue.
  EXPECT_GT(QColor(QImage(*first->name).pixel(480, 270)).red(), 200);
  EXPECT_GT(QColor(QImage(*second->name).pixel(480, 270)).blue(), 200);
  EXPECT_GT(QColor(QImage(*second->thumb).pixel(480, 270)).blue(), 200);
  // Both appear in the list, after the built-ins.
  const auto all = TQBackgroundModel::allBackgrounds();
  ASSERT_EQ(all.size(), kBgAllBuiltInOrder.size() + 2);
}

TEST_F(BackgroundStore, PicturesThatCannotBeTakenGiveNoRecordAndNoFile) {
  struct Case {
    const char* what;
    QString fileName;
    QByteArray bytes;
  };
  // The oversized pictures are only headers, so the test needs no large files; a real 30000 x
  // 30000 bitmap would take 2.7 GB. The "tall" one has a single row more than 8192 x 8192 and so
  // marks the edge of the cap.
  const std::vector<Case> cases = {
      {"not a picture", QStringLiteral("broken.png"), QByteArray("this is text, not a PNG")},
      {"empty file", QStringLiteral("empty.jpg"), QByteArray()},
      {"PNG header claiming 100000 x 100000", QStringLiteral("huge.png"), bgPngHeaderOnly(100000, 100000)},
      {"PNG header one row over the cap", QStringLiteral("tall.png"), bgPngHeaderOnly(8192, 8193)},
      {"BMP header claiming 30000 x 30000", QStringLiteral("huge.bmp"), bgBmpHeaderOnly(30000, 30000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = writeBytes(c.fileName, c.bytes);
    EXPECT_EQ(TQBackgroundModel::importBG(path), nullptr);
    // The log text builds up over the cases, but each message contains its own path, so a case
    // can't pass on the line of an earlier one.
    EXPECT_NE(logged().find("Cannot load image to import with url file://" + path.toStdString()), std::string::npos)
        << logged();
  }
  EXPECT_EQ(TQBackgroundModel::importBG(picturesFolder() + QStringLiteral("/missing.png")), nullptr);
  EXPECT_EQ(TQBackgroundModel::importBG(picturesFolder()), nullptr) << "a folder";
  // An absent folder also lists as empty, so this holds whether or not a refused import has
  // created the store.
  EXPECT_TRUE(filesIn(storeFolder()).isEmpty());
  EXPECT_TRUE(filesIn(thumbsFolder()).isEmpty());
}

TEST_F(BackgroundStore, DeletingAUserBackgroundRemovesBothFilesAndNothingOutside) {
  QImage image(32, 18, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const TQBackgroundRecord record = TQBackgroundModel::importBG(writePicture("beach.png", image, "PNG"));
  ASSERT_NE(record, nullptr);
  record->deleteBackground();
  EXPECT_FALSE(QFileInfo::exists(*record->name));
  EXPECT_FALSE(QFileInfo::exists(*record->thumb));
  record->deleteBackground();  // again: nothing left to remove, nothing else changes
  // Only removed built-ins are remembered by name. An imported picture is gone with its files, so
  // the setting stays unset.
  EXPECT_FALSE(TQConfig::sharedOnLocal().stored(TQConfig::Key::bgDeleteds).has_value());

  // Records naming files outside the store, as a stored setting might: nothing is removed or handed on.
  const QString outside = home_.path() + QStringLiteral("/.local/share/Tessivo/x");
  const QString keep = picturesFolder() + QStringLiteral("/keep.png");
  // Both files must really exist, or the checks for survival would prove nothing. The file beside
  // the store can be created because the import above has already made its parent folder.
  for (const QString& path : {outside, keep}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* what;
    TQBackgroundModel record;
  };
  // The first pair climbs out of the store by "..": custom_background/../x and
  // custom_background/thumbs/../../x both end at the file x beside it.
  const std::vector<Case> cases = {
      {"../x beside the store", TQBackgroundModel(storeFolder() + QStringLiteral("/../x"),
                                                  thumbsFolder() + QStringLiteral("/../../x"), BGType::user)},
      {"relative ../x", TQBackgroundModel(QStringLiteral("../x"), QStringLiteral("../x"), BGType::user)},
      {"another folder", TQBackgroundModel(keep, keep, BGType::user)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.record.deleteBackground();
    EXPECT_EQ(c.record.imageFileURL(), std::nullopt);
    // thumbImage fills the record's cache, so it is called on a copy; the case itself is const.
    EXPECT_EQ(TQBackgroundModel(c.record).thumbImage(), TQBackgroundModel::placeholderImage());
  }
  EXPECT_TRUE(QFileInfo::exists(outside));
  EXPECT_TRUE(QFileInfo::exists(keep));
  // Built-in names stay inside the installed folder.
  for (const char* name : {"Free/../../x", "/etc/passwd", "Free/free_000/..", ""}) {
    SCOPED_TRACE(name);
    const TQBackgroundModel builtIn{QString::fromLatin1(name), QString::fromLatin1(name), BGType::free};
    // No file is given even for "Free/free_000/..", which resolves to the Free folder inside the
    // installed one, nor for an empty name.
    EXPECT_EQ(builtIn.imageFileURL(), std::nullopt);
  }
}

TEST(BackgroundRecord, JsonFormAndEquality) {
  struct Case {
    const char* json;
    std::optional<QString> name;
    std::optional<QString> thumb;
    std::optional<TQBackgroundModel::BGType> type;
  };
  // The kinds are spelled "Free", "Paid" and "user", and case counts: "User" and "free" give no
  // kind. A field of the wrong JSON type is read as absent and does not spoil the rest of the
  // record.
  const std::vector<Case> cases = {
      {R"({"name":"Free/free_000","thumb":"Free/thumbs/free_000","type":"Free"})", QStringLiteral("Free/free_000"),
       QStringLiteral("Free/thumbs/free_000"), BGType::free},
      {R"({"name":"/u/a_1.png","thumb":"/u/thumbs/a_1.png","type":"user"})", QStringLiteral("/u/a_1.png"),
       QStringLiteral("/u/thumbs/a_1.png"), BGType::user},
      {R"({"type":"Paid"})", std::nullopt, std::nullopt, BGType::paid},
      {R"({"name":"x","type":"User"})", QStringLiteral("x"), std::nullopt, std::nullopt},
      {R"({"name":"x","type":"free"})", QStringLiteral("x"), std::nullopt, std::nullopt},
      {R"({"name":7,"thumb":null,"type":["Free"]})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto record = TQBackgroundModel::fromJson(QJsonDocument::fromJson(c.json).object());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, c.name);
    EXPECT_EQ(record->thumb, c.thumb);
    EXPECT_EQ(record->type, c.type);
    // Written back: only the fields present, compactly.
    const auto again = TQBackgroundModel::fromJson(record->toJson());
    EXPECT_EQ(again->name, c.name);
    EXPECT_EQ(again->thumb, c.thumb);
    EXPECT_EQ(again->type, c.type);
  }
  TQBackgroundModel free0(QStringLiteral("Free/free_000"), QStringLiteral("Free/thumbs/free_000"), BGType::free);
  // QJsonObject keeps its keys sorted, so the text has a fixed order whatever the order in which
  // the fields were inserted.
  EXPECT_EQ(QJsonDocument(free0.toJson()).toJson(QJsonDocument::Compact),
            QByteArray(R"({"name":"Free/free_000","thumb":"Free/thumbs/free_000","type":"Free"})"));
  // Equality looks at the name only: another kind and a missing thumbnail don't matter, while the
  // same thumbnail under another name does not make records equal. Two records without names are
  // equal.
  EXPECT_TRUE(free0.isEqual(TQBackgroundModel(QStringLiteral("Free/free_000"), std::nullopt, BGType::user)));
  EXPECT_FALSE(free0.isEqual(TQBackgroundModel(QStringLiteral("Free/free_001"), QStringLiteral("Free/thumbs/free_000"),
                                               BGType::free)));
  EXPECT_TRUE(TQBackgroundModel(std::nullopt, QStringLiteral("a"), BGType::free)
                  .isEqual(TQBackgroundModel(std::nullopt, QStringLiteral("b"), BGType::paid)));
  EXPECT_EQ(TQBackgroundModel::modeFromRaw(0), TQBackgroundModel::Mode::blur);
  EXPECT_EQ(TQBackgroundModel::modeFromRaw(1), TQBackgroundModel::Mode::image);
  // Raw values other than the known modes give no mode instead of a default, so a caller has to
  // handle that case.
  EXPECT_EQ(TQBackgroundModel::modeFromRaw(2), std::nullopt);
}

TEST_F(BackgroundStore, StoredRecordRoundTripsThroughTheSettings) {
  const TQBackgroundModel record(QStringLiteral("Paid/paid_004"), QStringLiteral("Paid/thumbs/paid_004"), BGType::paid);
  ASSERT_TRUE(TQConfig::sharedOnLocal().storeObject(std::optional(record), TQConfig::Key::backgroundName));
  const auto back = TQConfig::sharedOnLocal().storedObject<TQBackgroundModel>(TQConfig::Key::backgroundName);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->isEqual(record));
  // isEqual compares names only, so the thumbnail and the kind need checks of their own to prove
  // that the whole record came back.
  EXPECT_EQ(back->thumb, record.thumb);
  EXPECT_EQ(back->type, record.type);
}

TEST_F(BackgroundStore, StoredRecordNamesThePictureHandedToTheEngine) {
  QImage image(32, 18, QImage::Format_RGB32);
  image.fill(Qt::gray);
  const TQBackgroundRecord imported = TQBackgroundModel::importBG(writePicture("room.png", image, "PNG"));
  ASSERT_NE(imported, nullptr);
  struct Case {
    const char* what;
    std::optional<QString> json;  // none: nothing stored
    std::optional<QString> file;
  };
  // The imported picture's path depends on the test's temporary folder, so its JSON is built from
  // the record and not written out as a literal.
  const QString userJson = QString::fromUtf8(QJsonDocument(imported->toJson()).toJson(QJsonDocument::Compact));
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt},
      {"a built-in", QStringLiteral(R"({"name":"Free/free_009","type":"Free"})"),
       builtInFolder() + QStringLiteral("/Free/free_009.png")},
      {"an imported picture", userJson, *imported->name},
      {"a user record outside the store", QStringLiteral(R"({"name":"/etc/passwd","type":"user"})"), std::nullopt},
      {"a built-in name leaving its folder", QStringLiteral(R"({"name":"../../x","type":"Paid"})"), std::nullopt},
      {"not JSON", QStringLiteral("Free/free_001"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass replaces the value left by the one before, and the first case runs while nothing
    // is stored.
    TQConfig::sharedOnLocal().store(c.json, TQConfig::Key::backgroundName);
    EXPECT_EQ(TQBackgroundModel::storedImageFile(), c.file);
  }
}

TEST_F(BackgroundStore, InstalledSetsShowTheFeaturedOrderWithPicturesAndThumbnails) {
  // Undoes the fixture's environment, so the installed pictures are listed in place of the small
  // generated ones. The user's store still lies in the private home and adds nothing to the list.
  TQBackgroundModel::setEnvironment({});
  const auto all = TQBackgroundModel::allBackgrounds();
  EXPECT_EQ(names(all), kBgAllBuiltInOrder);
  for (const auto& record : all) {
    SCOPED_TRACE(record->name->toStdString());
    const std::optional<QString> file = record->imageFileURL();
    ASSERT_TRUE(file.has_value());
    // The reader takes the size from the file without decoding the whole picture. Installed
    // backgrounds must already have the 960x540 that imports are scaled to.
    EXPECT_EQ(QImageReader(*file).size(), QSize(960, 540));
    // A missing or unreadable thumbnail would come back as the placeholder, so being different
    // from it shows that the file was loaded.
    EXPECT_NE(record->thumbImage(), TQBackgroundModel::placeholderImage());
  }
  TQBackgroundModel add(QString(), QStringLiteral("addBGIcon"), BGType::free);
  EXPECT_NE(add.thumbImage(), TQBackgroundModel::placeholderImage());
}
