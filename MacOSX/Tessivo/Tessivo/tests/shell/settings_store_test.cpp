// The settings store over its settings file: typed reads and writes, text keys, records, the
// sign-out reset, damaged files, restarts and two writing processes.
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLockFile>

#include <gtest/gtest.h>

#include <ostream>
#include <spdlog/sinks/ostream_sink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

#include "Services/ApplicationLog.h"
#include "Services/SettingsFile.h"
#include "Services/TQConfig.h"
#include "settings_env.h"

namespace {

using Key = TQConfig::Key;

// A record as the background and login records map themselves.
struct NamedRecord {
  QString name;
  qint64 size = 0;
  static std::optional<NamedRecord> fromJson(const QJsonObject& o) {
    // The name decides whether there is a record at all: without a text name the result is absent.
    // A missing size is no error and falls back to 0.
    if (!o.value("name").isString()) return std::nullopt;
    return NamedRecord{o.value("name").toString(), o.value("size").toInteger()};
  }
  QJsonObject toJson() const { return QJsonObject{{"name", name}, {"size", size}}; }
};

// Tests reach the store through this call while ScopedHome moves HOME and the XDG folders between
// them, so they rely on the settings path following the current environment rather than one fixed
// at first use.
const TQConfig& local() { return TQConfig::sharedOnLocal(); }

// One row of the table below. Both functions run inside the test body, after ScopedHome has
// switched the folders, so a row must not touch the store while the table itself is being built.
struct SettingsCase {
  const char* what;
  std::function<void()> write;
  std::function<void()> check;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the struct would be dumped as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << '"' << c.what << '"'; }

class SettingsEdgeCases : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsEdgeCases, ReadBackAsTheStoreDefines) {
  ScopedHome home;
  GetParam().write();
  GetParam().check();
}

// 2^63 - 1 needs 63 significant bits and a double holds 53, so the nearest double is 2^63, a
// different number. That makes it the value to show that an int is not silently rounded when read
// as a double.
constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();

INSTANTIATE_TEST_SUITE_P(
    TQConfig, SettingsEdgeCases,
    testing::Values(
        SettingsCase{"fresh user", [] {},
                     [] {
                       // The two ways of reading differ on a missing entry: by Key the result is
                       // an empty optional, by text it is a plain 0, false or 0.0. A caller who
                       // must tell "unset" from "zero" has to read by Key.
                       EXPECT_FALSE(local().stored(Key::language));
                       EXPECT_FALSE(local().storedInt(Key::fpsLevel));
                       EXPECT_EQ(local().storedInt("fpsLevel"), 0);
                       EXPECT_FALSE(local().storedBool("letStart"));
                       EXPECT_EQ(local().storedDouble("blurLevel"), 0.0);
                       EXPECT_FALSE(local().appConfigurationFor("language"));
                     }},
        SettingsCase{"text that differs in case names no key",
                     [] {
                       // Lookup by text is exact, so a wrong capital makes the write return false
                       // instead of creating an entry under the misspelt name.
                       EXPECT_FALSE(local().storeInt(30, "FPSLevel"));
                       EXPECT_FALSE(local().store(QString("x"), "Language"));
                     },
                     [] {
                       // The misspelt name reads as the plain default, and the two reads by Key
                       // show that the refused writes did not land on the correctly spelt keys
                       // either.
                       EXPECT_EQ(local().storedInt("FPSLevel"), 0);
                       EXPECT_FALSE(local().storedInt(Key::fpsLevel));
                       EXPECT_FALSE(local().stored(Key::language));
                     }},
        SettingsCase{"int 20 reads as the double 20.0", [] { EXPECT_TRUE(local().storeInt(20, Key::fpsLevel)); },
                     [] {
                       // A number crosses between the numeric types when the target holds it
                       // exactly. 20 fits int, double and float alike, so these reads succeed,
                       // while a text read of the same entry is absent because numbers are not
                       // turned into text.
                       EXPECT_EQ(local().storedInt(Key::fpsLevel), 20);
                       EXPECT_EQ(local().storedDouble(Key::fpsLevel), 20.0);
                       EXPECT_EQ(local().storedFloat(Key::fpsLevel), 20.0f);
                       EXPECT_EQ(local().storedInt("fpsLevel"), 20);
                       EXPECT_FALSE(local().stored(Key::fpsLevel));
                     }},
        SettingsCase{"double 10.5 is no int", [] { EXPECT_TRUE(local().storeDouble(10.5, Key::blurLevel)); },
                     [] {
                       // 10.5 is not cut down to 10: by Key the int is absent, by text it becomes
                       // the default 0. The float read works because 10.5 is 21/2, which binary
                       // floating point holds exactly.
                       EXPECT_FALSE(local().storedInt(Key::blurLevel));
                       EXPECT_EQ(local().storedInt("blurLevel"), 0);
                       EXPECT_EQ(local().storedDouble(Key::blurLevel), 10.5);
                       EXPECT_EQ(local().storedFloat(Key::blurLevel), 10.5f);
                     }},
        SettingsCase{"a double a float cannot hold", [] { EXPECT_TRUE(local().storeDouble(0.1, Key::blurLevel)); },
                     [] {
                       // The double nearest to 0.1 has more significant bits than a float keeps,
                       // so narrowing would change it. The read is absent rather than rounded.
                       EXPECT_FALSE(local().storedFloat(Key::blurLevel));
                       EXPECT_EQ(local().storedDouble(Key::blurLevel), 0.1);
                     }},
        SettingsCase{"a float keeps its value", [] { EXPECT_TRUE(local().storeFloat(0.1f, "blurLevel")); },
                     [] {
                       // Widening a float to a double loses nothing, but the result is the double
                       // value of 0.1f, about 0.1000000015, and not the double 0.1. Comparing with
                       // a bare 0.1 would fail here.
                       EXPECT_EQ(local().storedFloat(Key::blurLevel), 0.1f);
                       EXPECT_EQ(local().storedDouble(Key::blurLevel), static_cast<double>(0.1f));
                     }},
        SettingsCase{"the largest int is exact, and no double", [] { EXPECT_TRUE(local().storeInt(kInt64Max, Key::bgOfUser)); },
                     [] {
                       EXPECT_EQ(local().storedInt(Key::bgOfUser), kInt64Max);
                       EXPECT_FALSE(local().storedDouble(Key::bgOfUser));
                     }},
        SettingsCase{"a Bool is no text", [] { EXPECT_TRUE(local().storeBool(true, Key::letStart)); },
                     [] {
                       // Reading a Bool as text gives nothing instead of a word such as "true".
                       EXPECT_FALSE(local().stored(Key::letStart));
                       EXPECT_EQ(local().storedBool(Key::letStart), true);
                       EXPECT_TRUE(local().storedBool("letStart"));
                     }},
        SettingsCase{"a text is no number", [] { EXPECT_TRUE(local().store(QString("20"), Key::fpsLevel)); },
                     [] {
                       // The digits are not parsed: the text "20" stays text, and both the int and
                       // the Bool read are absent.
                       EXPECT_FALSE(local().storedInt(Key::fpsLevel));
                       EXPECT_FALSE(local().storedBool(Key::fpsLevel));
                       EXPECT_EQ(local().stored(Key::fpsLevel), QString("20"));
                     }},
        SettingsCase{"bytes keep every byte", [] { EXPECT_TRUE(local().storeData(QByteArray("\0\xff\n", 3), Key::video)); },
                     [] {
                       // The length 3 is given explicitly because the data starts with a zero
                       // byte; taken as a C string it would be empty. The 0xff byte is not valid
                       // UTF-8 and shows that the bytes do not pass through a text conversion.
                       EXPECT_EQ(local().storedData(Key::video), QByteArray("\0\xff\n", 3));
                       EXPECT_FALSE(local().stored(Key::video));
                     }},
        SettingsCase{"an absent int removes the key",
                     [] {
                       // Passing no value is a deletion and counts as a successful write, so a
                       // true result does not mean that the key now holds something.
                       EXPECT_TRUE(local().storeInt(5, Key::backgroundMode));
                       EXPECT_TRUE(local().storeInt(std::nullopt, Key::backgroundMode));
                     },
                     [] { EXPECT_FALSE(local().storedInt(Key::backgroundMode)); }},
        SettingsCase{"a record round-trips as compact JSON text",
                     [] { EXPECT_TRUE(local().storeObject(std::optional(NamedRecord{"Free/free_001", 3}), Key::backgroundName)); },
                     [] {
                       // A record is kept as an ordinary text entry, which is why the same key can
                       // also be read with stored(). The exact string can be compared because
                       // QJsonObject keeps its members sorted by name, so "name" comes before
                       // "size".
                       const auto r = local().storedObject<NamedRecord>(Key::backgroundName);
                       ASSERT_TRUE(r);
                       EXPECT_EQ(r->name, "Free/free_001");
                       EXPECT_EQ(r->size, 3);
                       EXPECT_EQ(local().stored(Key::backgroundName), QString(R"({"name":"Free/free_001","size":3})"));
                     }},
        SettingsCase{"an absent record removes the key",
                     [] {
                       EXPECT_TRUE(local().storeObject(std::optional(NamedRecord{"a", 1}), Key::backgroundName));
                       EXPECT_TRUE(local().storeObject(std::optional<NamedRecord>(), Key::backgroundName));
                     },
                     [] { EXPECT_FALSE(local().storedObject<NamedRecord>(Key::backgroundName)); }},
        SettingsCase{"JSON that is no object is no record", [] { EXPECT_TRUE(local().store(QString("[1]"), Key::backgroundName)); },
                     [] { EXPECT_FALSE(local().storedObject<NamedRecord>(Key::backgroundName)); }},
        SettingsCase{"storeValue by text; not on the Secret Service store",
                     [] {
                       // Three different numbers are offered, so the check can tell which write
                       // took effect: 7 is accepted, 8 is refused by the shared() store, and 9 is
                       // refused because "fps" is not a key's text.
                       EXPECT_TRUE(local().storeValue(tessivo::SettingValue{qint64{7}}, "position"));
                       EXPECT_FALSE(TQConfig::shared().storeValue(tessivo::SettingValue{qint64{8}}, "position"));
                       EXPECT_FALSE(local().storeValue(tessivo::SettingValue{qint64{9}}, "fps"));
                     },
                     [] {
                       EXPECT_EQ(local().storedInt(Key::position), 7);
                       // The benchmark's value lives beside the keys under its own pair of
                       // methods. The refused "fps" write above must not have reached it by the
                       // back door.
                       EXPECT_FALSE(TQConfig::storedBenchmarkFps());
                     }},
        SettingsCase{"no finite number, nothing written",
                     [] {
                       // A valid 3.0 goes in first, so the check proves that a refused NaN or
                       // infinity leaves the earlier value standing instead of removing or
                       // replacing it. JSON has no notation for either.
                       EXPECT_TRUE(local().storeDouble(3.0, Key::blurLevel));
                       EXPECT_FALSE(local().storeDouble(std::nan(""), Key::blurLevel));
                       EXPECT_FALSE(local().storeFloat(INFINITY, Key::blurLevel));
                     },
                     [] { EXPECT_EQ(local().storedDouble(Key::blurLevel), 3.0); }},
        SettingsCase{"the benchmark's class is an int beside the keys", [] { EXPECT_TRUE(TQConfig::storeBenchmarkFps(20)); },
                     [] {
                       EXPECT_EQ(TQConfig::storedBenchmarkFps(), 20);
                       EXPECT_EQ(local().storedInt("fps"), 0);  // no key of the vocabulary
                     }}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return "Case" + std::to_string(info.index); });

TEST(TQConfigKeys, TwentySevenKeysByTagAndText) {
  // Pins nine pairs of number and text by hand, in both directions. Changing a number or a
  // spelling on either side breaks one of them, which the round trip further down could not notice
  // by itself.
  const std::vector<std::pair<int, const char*>> table = {
      {0, "language"}, {1, "theme"}, {9, "multipleRedevur"}, {13, "selectedCamera"}, {17, "saveLoginInfo"},
      {18, "backgroundMode"}, {20, "blurLevel"}, {23, "fpsLevel"}, {26, "hideWhyMirror"}};
  for (const auto& [tag, text] : table) {
    EXPECT_EQ(TQConfig::rawText(static_cast<Key>(tag)), text);
    EXPECT_EQ(TQConfig::keyFromText(text), static_cast<Key>(tag));
  }
  // Walks the full key list and goes from key to text and back. Two keys that shared one text
  // would fail here, because the text can lead back to one of them at most.
  for (const Key k : TQConfig::allKeys()) EXPECT_EQ(TQConfig::keyFromText(TQConfig::rawText(k)), k);
  // Matching is on the whole text: the empty string, a changed capital and a trailing space all
  // name no key.
  for (const char* other : {"", "fps", "Language", "language ", "blurlevel"}) EXPECT_FALSE(TQConfig::keyFromText(other)) << other;
  EXPECT_EQ(TQConfig::configurationName(), "Tessivo");
  EXPECT_TRUE(TQConfig::sharedOnLocal().storeUserDefault());
  EXPECT_FALSE(TQConfig::shared().storeUserDefault());
}

// Reads the file directly, past the store, so a test can see what is really on disk. A missing or
// unparsable file gives an empty object, and the caller's comparisons then fail on the missing
// values.
QJsonObject settingsFileObject(const ScopedHome& home) {
  QFile f(home.settingsPath());
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

TEST(TQConfigFile, EachEntryCarriesItsKindAndTheFileIsWrittenAtOnce) {
  ScopedHome home;
  ASSERT_TRUE(local().storeInt(20, Key::fpsLevel));
  // The argument is a whole number on purpose of the check below: JSON writes 20 and 20.0 alike,
  // so the kind beside the value is what keeps a double from coming back as an int entry.
  ASSERT_TRUE(local().storeDouble(20, Key::blurLevel));
  ASSERT_TRUE(local().store(QString("en"), Key::language));
  // The file is read right after the last store call with no flush or close between, so a store
  // that delayed its writes would fail here.
  const QJsonObject o = settingsFileObject(home);
  EXPECT_EQ(o.value("fpsLevel").toObject().value("kind").toString(), "int");
  EXPECT_EQ(o.value("blurLevel").toObject().value("kind").toString(), "double");
  EXPECT_EQ(o.value("language").toObject().value("value").toString(), "en");
  // The lock file lasts no longer than the write that took it. One left behind would make the next
  // writer wait.
  EXPECT_FALSE(QFile::exists(home.settingsPath() + ".lock"));
}

// Creates the folder first, because a new ScopedHome starts without .config/Tessivo. A failed
// ASSERT here leaves this helper but not the calling test.
void writeRaw(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// The settings file was moved aside once, and what was moved is `content`.
void expectOneMovedAsideHolding(const ScopedHome& home, const QByteArray& content) {
  const QDir folder(QFileInfo(home.settingsPath()).absolutePath());
  const QStringList aside = folder.entryList({"settings.json.corrupt-*"});
  // This has to be an ASSERT: with no match, front() on the empty list below would be undefined
  // behaviour.
  ASSERT_EQ(aside.size(), 1);
  QFile kept(folder.filePath(aside.front()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), content);
}

TEST(TQConfigFile, EntriesOfTheWrongShapeReadAsAbsentAndStay) {
  ScopedHome home;
  // The file as a whole is valid JSON, but four entries do not fit their kind: an int given as
  // text, a bare number without kind and value, an int of 1.5, and bytes given as "@@". "theme" is
  // well formed and must stay readable among them.
  const QByteArray content =
      R"({"fpsLevel": {"kind": "int", "value": "20"}, "blurLevel": 12, "theme": {"kind": "text", "value": "dark"},)"
      R"( "position": {"kind": "int", "value": 1.5}, "video": {"kind": "bytes", "value": "@@"}})";
  writeRaw(home.settingsPath(), content);
  EXPECT_FALSE(local().storedInt(Key::fpsLevel));
  EXPECT_FALSE(local().storedDouble(Key::blurLevel));
  EXPECT_FALSE(local().storedInt(Key::position));
  EXPECT_FALSE(local().storedData(Key::video));
  EXPECT_EQ(local().stored(Key::theme), QString("dark"));
  // A write puts the whole file back, not just its own entry. Entries the store cannot interpret
  // must therefore be carried through unchanged, or setting one key would erase another.
  ASSERT_TRUE(local().storeBool(true, Key::letStart));
  // The other entries are kept as they were, the file was not taken for damaged.
  EXPECT_EQ(settingsFileObject(home).value("blurLevel").toInt(), 12);
  EXPECT_EQ(QDir(QFileInfo(home.settingsPath()).absolutePath()).entryList({"*.corrupt-*"}).size(), 0);
}

struct DamagedCase {
  const char* what;
  QByteArray content;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << '"' << c.what << '"'; }

class DamagedSettingsFile : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedSettingsFile, ReadsAsAbsentIsMovedAsideOnceAndNeverOverwritten) {
  ScopedHome home;
  std::ostringstream logged;
  // Sends the log into a string so its lines can be counted. The sink keeps a reference to the
  // stream, which is why the destinations are emptied again before the stream goes out of scope.
  tessivo::applog::setDestinations({std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
  writeRaw(home.settingsPath(), GetParam().content);

  // Two reads and a write come to the damaged path in turn. The checks below still allow just one
  // moved file and one log line, so the damage must be dealt with once and not by each call.
  EXPECT_FALSE(local().stored(Key::theme));
  EXPECT_FALSE(local().stored(Key::theme));
  ASSERT_TRUE(local().storeInt(15, Key::fpsLevel));
  tessivo::applog::setDestinations({});

  // The copy moved aside must equal the original byte for byte, so the user's data can still be
  // recovered after a new file has taken its place.
  ASSERT_NO_FATAL_FAILURE(expectOneMovedAsideHolding(home, GetParam().content));
  EXPECT_EQ(local().storedInt(Key::fpsLevel), 15);
  EXPECT_FALSE(local().stored(Key::theme));

  const std::string log = logged.str();
  std::size_t lines = 0;
  // Counts the matches by searching on from one character past the last hit.
  for (std::size_t at = log.find("moved aside"); at != std::string::npos; at = log.find("moved aside", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

// Valid JSON with a well-formed entry, so size alone makes it unacceptable: 1,048,576 letters plus
// 40 bytes of wrapping give 1,048,616 bytes, just over 1 MiB.
QByteArray oversizedSettings() {
  QByteArray big = R"({"theme": {"kind": "text", "value": ")";
  big += QByteArray(1024 * 1024, 'a');
  big += R"("}})";
  return big;
}

// Covers text cut off in mid-object, valid JSON whose top level is an array, a file of zero bytes,
// and one that is merely too large. The empty file counts as damaged and is moved aside too,
// although it holds nothing.
INSTANTIATE_TEST_SUITE_P(
    TQConfigFile, DamagedSettingsFile,
    testing::Values(DamagedCase{"not JSON", "{\"theme\": {\"kind\": \"text\", "},
                    DamagedCase{"no object", "[{\"theme\": 1}]"}, DamagedCase{"empty", ""},
                    DamagedCase{"over 1 MiB", oversizedSettings()}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return "Case" + std::to_string(info.index); });

// Something other than a file in the settings file's place neither blocks a read nor takes a
// write: reads are absent and the first write moves it aside and stores the value.
TEST(TQConfigFile, AFifoOrFolderInPlaceOfTheFileNeitherBlocksNorStays) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    ScopedHome home;
    const QDir folder(QFileInfo(home.settingsPath()).absolutePath());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    if (fifo) {
      // Opening a FIFO for reading normally blocks until some process opens it for writing. No
      // writer ever comes here, so a store that simply opened the path would hang the test instead
      // of failing it.
      ASSERT_EQ(::mkfifo(QFile::encodeName(home.settingsPath()).constData(), 0600), 0);
    } else {
      ASSERT_TRUE(QDir().mkdir(home.settingsPath()));
    }
    EXPECT_FALSE(local().stored(Key::theme));
    ASSERT_TRUE(local().storeInt(15, Key::fpsLevel));
    EXPECT_EQ(local().storedInt(Key::fpsLevel), 15);
    // The path must now be a regular file: writing the value into the FIFO or keeping the folder
    // would not do.
    EXPECT_TRUE(QFileInfo(home.settingsPath()).isFile());
    // QDir lists FIFOs only when the System filter is set, so without it the moved FIFO would be
    // missed and the count would be 0.
    EXPECT_EQ(folder.entryList({"settings.json.corrupt-*"}, QDir::AllEntries | QDir::System).size(), 1);
  }
}

// Gives a file or folder a change time `seconds` ago: a lock that changed within the last seconds
// may be one a writer is taking right now, and is never replaced.
void backdate(const QString& path, int seconds) {
  timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= seconds;
  // utimensat takes the access time first and the modification time second; both get the same
  // moment in the past. The flag at the call makes it act on a symbolic link itself and not on its
  // target.
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A lock file no writer of this host holds does not stop writes for good: the first write waits
// it out and replaces it, the later ones no longer meet it. One that changed within the last
// seconds is left alone, whatever it holds: QLockFile creates its file before it writes it.
TEST(TQConfigFile, ALockNoWriterOfThisHostHoldsIsReplacedUnlessItIsFresh) {
  // The stale rows must end with the lock replaced, the fresh ones with it untouched. The other
  // host's row is well formed, but a process number from another machine cannot be checked against
  // the processes running here.
  const struct {
    const char* what;
    QByteArray content;  // none: a folder
    bool folder;
    bool fresh;
  } cases[] = {
      {"garbage", "\x01 not a lock \n\n", false, false},
      {"another host's", "4242\nTessivo\nanother-host.example\n", false, false},
      {"a folder", {}, true, false},
      {"empty", "", false, false},
      // QLockFile creates the file, then writes it whole in one write.
      {"empty and fresh: a lock being taken", "", false, true},
      {"garbage but fresh", "\x01 not a lock", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The wait is a setting of the whole process, not of one store, so it is set per row and
    // raised again after the loop. The fresh rows are expected to run out of time, and a short
    // wait keeps them quick.
    tessivo::SettingsFile::setLockWait(std::chrono::milliseconds(c.fresh ? 10 : 100));
    ScopedHome home;
    const QString lockPath = home.settingsPath() + ".lock";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath).absolutePath()));
    if (c.folder) {
      ASSERT_TRUE(QDir().mkdir(lockPath));
    } else {
      writeRaw(lockPath, c.content);
    }
    // Must come after the lock is created and filled, since writing to it would set its
    // modification time back to now. 15 seconds puts it outside the span that counts as fresh.
    if (!c.fresh) backdate(lockPath, 15);
    if (c.fresh) {
      // A fresh lock makes the write fail with false. The lock keeps its content, and the value
      // must not have been written in spite of the refusal.
      EXPECT_FALSE(local().storeInt(15, Key::fpsLevel));
      QFile lock(lockPath);
      ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
      EXPECT_EQ(lock.readAll(), c.content);
      EXPECT_FALSE(local().stored(Key::fpsLevel));
      continue;
    }
    ASSERT_TRUE(local().storeInt(15, Key::fpsLevel));
    // The second write shows that the takeover leaves a normal state behind, with no remains of
    // the old lock in its way.
    ASSERT_TRUE(local().storeInt(20, Key::fpsLevel));
    EXPECT_EQ(local().storedInt(Key::fpsLevel), 20);
    EXPECT_FALSE(QFileInfo::exists(lockPath));
  }
  tessivo::SettingsFile::setLockWait(std::chrono::milliseconds(10000));
}

// A lock file no writer could have written, older than any fresh lock.
void leaveOldGarbageLock(const QString& lockPath) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(lockPath).absolutePath()));
  writeRaw(lockPath, "\x01 not a lock");
  backdate(lockPath, 15);
}

// Two writers waited out the same garbage lock; the other one moved it aside and took the lock
// while this one was about to move it. This one must not move or remove the other's lock.
TEST(TQConfigFile, ATakeoverNeverRemovesALockTakenSinceItWasJudged) {
  // The other writer below holds its lock until the checks are done, so the refused write uses up
  // this wait. 20 ms keeps that short.
  tessivo::SettingsFile::setLockWait(std::chrono::milliseconds(20));
  ScopedHome home;
  const QString lockPath = home.settingsPath() + ".lock";
  ASSERT_NO_FATAL_FAILURE(leaveOldGarbageLock(lockPath));

  QLockFile other(lockPath);
  struct stat taken {};
  int seamRuns = 0;
  // The callback stands in for the second writer and runs inside the store's takeover, after the
  // old lock was judged. It removes the garbage lock, takes a real one and notes its inode. The
  // counter makes the swap happen on the first call only; a further call would just be counted and
  // fail the check below.
  tessivo::SettingsFile::setLockTakeoverSeam([&] {
    if (seamRuns++ > 0) return;
    ASSERT_TRUE(QFile::remove(lockPath));
    ASSERT_TRUE(other.tryLock(0));
    ASSERT_EQ(::stat(QFile::encodeName(lockPath).constData(), &taken), 0);
  });
  EXPECT_FALSE(local().storeInt(15, Key::fpsLevel));
  // The callback captures local variables by reference, so it must be gone before they are.
  tessivo::SettingsFile::setLockTakeoverSeam(nullptr);

  EXPECT_EQ(seamRuns, 1);
  struct stat now {};
  ASSERT_EQ(::stat(QFile::encodeName(lockPath).constData(), &now), 0);
  // Comparing inodes tells whether this is still the very file the other writer created. A lock
  // that was removed and made anew could look the same by name and content.
  EXPECT_EQ(now.st_ino, taken.st_ino);
  const QDir folder(QFileInfo(lockPath).absolutePath());
  // Also rules out that the other writer's lock was moved aside under the name used for broken
  // ones. Hidden and System widen the listing so that no kind of entry is overlooked.
  EXPECT_EQ(folder.entryList({"settings.json.lock.broken-*"}, QDir::AllEntries | QDir::Hidden | QDir::System).size(), 0);
  EXPECT_FALSE(local().stored(Key::fpsLevel));

  // unlock() releases the lock and removes its file, so the same write that was refused now
  // succeeds. The refusal came from the held lock and left no lasting harm.
  other.unlock();
  EXPECT_TRUE(local().storeInt(16, Key::fpsLevel));
  EXPECT_EQ(local().storedInt(Key::fpsLevel), 16);
  tessivo::SettingsFile::setLockWait(std::chrono::milliseconds(10000));
}

// Four processes meet the same garbage lock at once: one replaces it, the others wait for it in
// turn, and every key is stored.
TEST(TQConfigFile, FourWritersMeetingAGarbageLockLoseNoKey) {
  tessivo::SettingsFile::setLockWait(std::chrono::milliseconds(300));
  ScopedHome home;
  const QString lockPath = home.settingsPath() + ".lock";
  ASSERT_NO_FATAL_FAILURE(leaveOldGarbageLock(lockPath));
  // The pipe works as a starting gate. The children block in read() until the last write end is
  // closed, which then returns end of file to all of them together. Each child first closes its
  // own copy of the write end, or it would keep the gate shut for itself.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  constexpr int kWriters = 4;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // all start when the gate closes
      // _exit skips destructors and exit handlers. A normal return would run ScopedHome's
      // destructor in the child and delete the folder the parent and the other writers still use.
      // The result travels as the exit code, because a failed expectation in a child would not
      // reach the parent. Writer 2, for example, stores 102 under key number 2.
      _exit(local().storeInt(100 + w, static_cast<Key>(w)) ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    writers.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t pid : writers) {
    int status = 0;
    // Waits for every writer before any value is read. WIFEXITED comes first because the exit code
    // has no meaning for a child killed by a signal.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A writer that worked from an outdated copy of the file would wipe out another's key, and that
  // key would be absent here.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(local().storedInt(static_cast<Key>(w)), 100 + w) << w;
  tessivo::SettingsFile::setLockWait(std::chrono::milliseconds(10000));
}

// Small on disk but over 1 MiB once written back (deep nesting): moved aside like a damaged file
// instead of failing every later write.
TEST(TQConfigFile, AFileThatGrowsBeyondTheCapWhenWrittenBackIsMovedAside) {
  ScopedHome home;
  QByteArray nested;
  // On disk this is about 6 KB: 1000 levels of 5 bytes, the digit and 1000 closing braces. Written
  // back with an indent of 4 spaces per level, the opening and closing lines together need about 8
  // x (1 + 2 + ... + 1000), some 4 million bytes. With the outer object the depth is 1001, still
  // within the 1024 levels Qt's parser accepts.
  for (int i = 0; i < 1000; ++i) nested += "{\"a\":";
  nested += "1";
  for (int i = 0; i < 1000; ++i) nested += "}";
  const QByteArray content = R"({"theme": {"kind": "text", "value": "dark"}, "junk": )" + nested + "}";
  ASSERT_LT(content.size(), 8 * 1024);
  writeRaw(home.settingsPath(), content);
  // Reading works, because the file is small and valid as it stands. The problem first appears
  // when a write has to put the whole content back.
  EXPECT_EQ(local().stored(Key::theme), QString("dark"));
  ASSERT_TRUE(local().storeInt(15, Key::fpsLevel));
  // The second write meets the new small file, so it must go through without moving anything aside
  // again.
  ASSERT_TRUE(local().storeInt(16, Key::fpsLevel));
  EXPECT_EQ(local().storedInt(Key::fpsLevel), 16);
  ASSERT_NO_FATAL_FAILURE(expectOneMovedAsideHolding(home, content));
}

// A file just under 1 MiB that one more entry takes over the cap: moved aside like a damaged file,
// with the entry that did not fit named, instead of refusing that entry at every start. An entry
// too large on its own is refused and leaves the file as it was.
TEST(TQConfigFile, AFileANewEntryWouldTakeOverTheCapIsMovedAside) {
  ScopedHome home;
  std::ostringstream logged;
  tessivo::applog::setDestinations({std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
  // Exactly 1 MiB as the store writes it: one more entry does not fit.
  const auto written = [](qsizetype length) {
    // Each letter adds exactly one byte to the output, so the size is written(0).size() plus the
    // length. Subtracting the empty size from 1,048,576 below gives the length that lands exactly
    // on the cap.
    const QJsonObject theme{{"kind", "text"}, {"value", QString(length, 'a')}};
    return QJsonDocument(QJsonObject{{"theme", theme}}).toJson(QJsonDocument::Indented);
  };
  const QByteArray content = written(1024 * 1024 - written(0).size());
  ASSERT_EQ(content.size(), 1024 * 1024);
  writeRaw(home.settingsPath(), content);
  // Makes sure the starting point is a readable file, so that what follows is caused by the size
  // of the new entry and not by damage.
  ASSERT_TRUE(settingsFileObject(home).contains("theme"));

  // The text alone is 1 MiB, so with its wrapping it would not fit even into an empty file. Moving
  // the old file aside could not help, and the content must stay the same to the byte.
  EXPECT_FALSE(local().store(QString(1024 * 1024, 'b'), Key::language));
  QFile same(home.settingsPath());
  ASSERT_TRUE(same.open(QIODevice::ReadOnly));
  EXPECT_EQ(same.readAll(), content);

  // This small entry would fit into a new file, so the full one is moved aside and the write
  // succeeds. The next write joins it there, and both values are read back.
  ASSERT_TRUE(local().storeInt(15, Key::fpsLevel));
  ASSERT_TRUE(local().storeInt(16, Key::blurLevel));
  tessivo::applog::setDestinations({});
  EXPECT_EQ(local().storedInt(Key::fpsLevel), 15);
  EXPECT_EQ(local().storedInt(Key::blurLevel), 16);
  ASSERT_NO_FATAL_FAILURE(expectOneMovedAsideHolding(home, content));
  EXPECT_NE(logged.str().find("would exceed 1 MiB with fpsLevel; moved aside to"), std::string::npos) << logged.str();
}

TEST(TQConfigReset, SignOutResetsInOrderAndKeepsTheRest) {
  ScopedHome home;
  // The values are chosen to differ from what the reset leaves behind: 42.5 against 0, 30 against
  // 15, true against false. A step that was left out would show up in the checks.
  ASSERT_TRUE(local().storeDouble(42.5, Key::blurLevel));
  ASSERT_TRUE(local().store(QString("Camera A"), Key::selectedCamera));
  ASSERT_TRUE(local().store(QString("{\"name\":\"x\"}"), Key::backgroundName));
  ASSERT_TRUE(local().storeBool(true, Key::showBackground));
  ASSERT_TRUE(local().storeInt(1, Key::backgroundMode));
  ASSERT_TRUE(local().storeInt(30, Key::fpsLevel));
  ASSERT_TRUE(local().storeBool(true, Key::autoFPS));
  ASSERT_TRUE(local().storeBool(true, Key::hideWhyMirror));
  ASSERT_TRUE(local().storeBool(true, Key::letStart));
  ASSERT_TRUE(local().store(QString("de"), Key::language));
  ASSERT_TRUE(local().store(QString("Free/free_002"), Key::bgDeleteds));
  ASSERT_TRUE(TQConfig::storeBenchmarkFps(30));

  int cookieCalls = 0;
  std::optional<qint64> fpsWhenCookiesWent;
  TQConfig::setCookieReset([&] {
    ++cookieCalls;
    // Reads the store from inside the callback. Seeing 15 and not the 30 stored above proves that
    // the frame rate was already reset at that moment, so the order is checked and not just the
    // final state.
    fpsWhenCookiesWent = local().storedInt(Key::fpsLevel);
  });
  TQConfig::resetUserSettings();
  TQConfig::setCookieReset(nullptr);

  EXPECT_EQ(local().storedDouble(Key::blurLevel), 0.0);
  // The level is stored as 0.0, a whole number, so it can be read as an int as well.
  EXPECT_EQ(local().storedInt(Key::blurLevel), 0);
  EXPECT_FALSE(local().stored(Key::selectedCamera));
  EXPECT_FALSE(local().stored(Key::backgroundName));
  // The form of the check matters here. EXPECT_EQ with false or 0 demands an entry that holds that
  // value, whereas EXPECT_FALSE on the optional, as for hideWhyMirror, demands that there is no
  // entry.
  EXPECT_EQ(local().storedBool(Key::showBackground), false);
  EXPECT_EQ(local().storedInt(Key::backgroundMode), 0);
  EXPECT_EQ(local().storedInt(Key::fpsLevel), 15);
  EXPECT_EQ(local().storedBool(Key::autoFPS), false);
  EXPECT_FALSE(local().storedBool(Key::hideWhyMirror));
  // From here on the entries must survive the sign-out: letStart, the language, bgDeleteds and the
  // benchmark's result keep what was stored before the reset.
  EXPECT_EQ(local().storedBool(Key::letStart), true);
  EXPECT_EQ(local().stored(Key::language), QString("de"));
  EXPECT_EQ(local().stored(Key::bgDeleteds), QString("Free/free_002"));
  EXPECT_EQ(TQConfig::storedBenchmarkFps(), 30);
  EXPECT_EQ(cookieCalls, 1);
  EXPECT_EQ(fpsWhenCookiesWent, 15);  // the cookies go last
}

// Runs `work` in a child process and waits for it; true when it exited with 0.
bool inChildProcess(const std::function<bool()>& work) {
  const pid_t pid = fork();
  // _exit keeps the child from running the parent's destructors, which would delete the shared
  // temporary folder. The outcome of the work becomes the exit code, 0 for success.
  if (pid == 0) _exit(work() ? 0 : 1);
  // A failed fork counts as failed work, and there is then no child to wait for.
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(TQConfigFile, ValuesSurviveARestart) {
  ScopedHome home;
  // The values are written in a separate process that has ended before the reads below. They
  // cannot come from this process's memory, so they must have come through the file.
  ASSERT_TRUE(inChildProcess([] {
    return local().store(QString("fr"), Key::language) && local().storeInt(30, Key::fpsLevel) &&
           local().storeDouble(12.25, Key::blurLevel) && local().storeBool(true, Key::letStart) &&
           TQConfig::storeBenchmarkFps(15);
  }));
  EXPECT_EQ(local().stored(Key::language), QString("fr"));
  EXPECT_EQ(local().storedInt(Key::fpsLevel), 30);
  EXPECT_EQ(local().storedDouble(Key::blurLevel), 12.25);
  EXPECT_EQ(local().storedBool(Key::letStart), true);
  EXPECT_EQ(TQConfig::storedBenchmarkFps(), 15);
  // And the other way round: what this process writes, the next one reads.
  ASSERT_TRUE(local().storeInt(20, Key::fpsLevel));
  EXPECT_TRUE(inChildProcess([] { return local().storedInt(Key::fpsLevel) == 20 && local().storedDouble(Key::fpsLevel) == 20.0; }));
}

TEST(TQConfigFile, TwoProcessesWritingDifferentKeysAtOnceLoseNone) {
  ScopedHome home;
  constexpr int kRounds = 4;
  // Each writer owns half of the keys and writes each of them several times over.
  const auto writer = [](int first, int last) {
    // The inner function captures both bounds by value, because it is called after the outer one
    // has returned and its parameters are gone.
    return [first, last] {
      for (int round = 0; round < kRounds; ++round)
        for (int k = first; k < last; ++k)
          if (!local().storeInt(k * 100 + round, static_cast<Key>(k))) return false;
      return true;
    };
  };
  const pid_t a = fork();
  // The ranges are half open: this child takes keys 0 to 12, the other one 13 up to the last. No
  // key has two writers, so the final value of each is certain.
  if (a == 0) _exit(writer(0, 13)() ? 0 : 1);
  const pid_t b = fork();
  // Besides its keys this child stores the benchmark's value, which checks that an entry outside
  // the key list survives the competing writes as well.
  if (b == 0) _exit(writer(13, TQConfig::kKeyCount)() && TQConfig::storeBenchmarkFps(30) ? 0 : 1);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int statusA = 0;
  int statusB = 0;
  // Both children must have ended before the values are read, or a round still in progress would
  // be taken for a lost write.
  waitpid(a, &statusA, 0);
  waitpid(b, &statusB, 0);
  ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
  ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
  // The last round is number 3, so key 5 must hold 503. A lower number would mean that one process
  // had put back an older copy of the other's entry.
  for (int k = 0; k < TQConfig::kKeyCount; ++k)
    EXPECT_EQ(local().storedInt(static_cast<Key>(k)), k * 100 + kRounds - 1) << TQConfig::rawText(static_cast<Key>(k)).toStdString();
  EXPECT_EQ(TQConfig::storedBenchmarkFps(), 30);
}

TEST(TQConfigSecretService, WithoutABusNothingIsStoredAndNoFileAppears) {
  ScopedHome home;
  // Closes the usual ways to a session bus: the address itself, an automatic start by way of the X
  // display, and a socket in the runtime folder, which is replaced by an empty one. ScopedHome
  // saved these variables and restores them.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DISPLAY");
  const QString runtime = home.path() + "/run";
  QDir().mkpath(runtime);
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

  const TQConfig& secrets = TQConfig::shared();
  // With no bus the writes report false and the reads are absent. Nothing may throw, hang or fall
  // back to the local file.
  EXPECT_FALSE(secrets.storeInt(20, Key::fpsLevel));
  EXPECT_FALSE(secrets.store(QString("no-bus-secret-1234"), Key::saveLoginInfo));
  EXPECT_FALSE(secrets.storeObject(std::optional(NamedRecord{"no-bus-secret-5678", 1}), Key::saveLoginInfo));
  EXPECT_FALSE(secrets.storedInt(Key::fpsLevel));
  EXPECT_FALSE(secrets.stored(Key::saveLoginInfo));
  EXPECT_FALSE(secrets.storedObject<NamedRecord>(Key::saveLoginInfo));
  // rmdir removes the folder only if it is empty. Anything left inside would keep it in place and
  // be found by the search that follows.
  QDir().rmdir(runtime);
  // Hidden is essential: the settings and log folders lie under .config and .local, and the search
  // would not enter them without it. Any file at all fails the test, so a secret cannot have been
  // written to disk under another name.
  QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  QStringList files;
  while (it.hasNext()) files << it.next();
  EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
}

}  // namespace
