// The processor benchmark: rows read from a scripted child (whole lines, however the writes fall),
// the class they earn, the saved class, a child that is missing or silent, and the real program.
#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Application/VLBenchmarkUtils.h"
#include "Services/Localization.h"
#include "Services/TQConfig.h"
#include "UI/Dialogs/VLNotificationWindowController.h"
#include "event_spin.h"
#include "settings_env.h"

namespace {

// The default limit of 10 s is shorter than the 20 s setup() gives a run. A child that never
// delivers two rows therefore shows up as a missing callback and not as a late low.
bool benchmarkSpinUntil(const std::function<bool()>& done, int limitMs = 10000) {
  return spinEventsUntil(done, limitMs);
}

// Prints one line of eight fields as the real program does. The speed comes first in the arguments
// but the time comes first in the row; both are doubles, so swapping them at a call compiles
// without a word.
QString benchmarkRow(double gflops, double seconds, const char* check = "pass") {
  return QString::asprintf("%-6i %-6i %-3i    %-10.3f %-8.4f %-10e %-10e   %s\n", 1000, 1000, 4, seconds, gflops,
                           1.5e-12, 3.2e-2, check);
}

QString benchmarkLinpackPath() { return QStringLiteral(TESSIVO_BINARY_DIR "/bin/linpack_cd64"); }

// A private home (the settings file) and a folder for a scripted child and its input.
class BenchmarkRun : public ::testing::Test {
 protected:
  // The input has to exist, since a run without it ends at once with low and starts no child. The
  // scripted children never read it; the tests of the real program overwrite it.
  void SetUp() override {
    input_ = dir_.filePath(QStringLiteral("lininput"));
    QFile file(input_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("100 100 1 4\n");
  }

  // A child that runs `body` (sh), then stays until it is stopped.
  QString script(const QString& body) {
    // The counter gives each script of a test its own file, so a new one never overwrites one that
    // may still be running.
    const QString path = dir_.filePath(QStringLiteral("child-%1.sh").arg(++scripts_));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // exec puts sleep in the shell's own process, so the pid stays the same and stopping it leaves
    // no second process behind. The 30 s outlast the longest timeout, so the child does not end by
    // itself unless the body exits.
    file.write(("#!/bin/sh\n" + body + "\nexec sleep 30\n").toUtf8());
    // Writes out the buffered text before anyone runs the script; the owner's execute bit set next
    // is needed to start it.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }
  // printf of a text, escaped for sh's single quotes and printf's format.
  static QString print(QString text) {
    // The order matters: percent signs and backslashes are doubled first, because the next two
    // steps add backslashes that must stay single. A text of 5% and a line end becomes printf
    // '5%%\n'.
    text.replace(QLatin1Char('%'), QStringLiteral("%%")).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("printf '") + text + QStringLiteral("'\n");
  }

  // Points a run at the given program and the fixture's input. Tests that wait for the time-out
  // pass a short one.
  VLBenchmarkUtils::Setup setup(const QString& program, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    VLBenchmarkUtils::Setup s;
    s.program = program;
    s.input = input_;
    s.timeout = timeout;
    return s;
  }

  // Runs one request to its callback; none when it never comes.
  std::optional<VLFPS> runToEnd(VLBenchmarkUtils& utils) {
    std::optional<VLFPS> got;
    utils.benchmark([&](VLFPS fps) { got = fps; });
    // Also returns at once when benchmark() has already called back, as it does for a saved class
    // or a missing program.
    benchmarkSpinUntil([&] { return got.has_value(); });
    return got;
  }

  ScopedHome home_;
  QTemporaryDir dir_;
  QString input_;
  int scripts_ = 0;
};

}  // namespace

TEST(BenchmarkClasses, NumbersAndGflopsMapToClasses) {
  EXPECT_EQ(vlfpsFromValue(15), VLFPS::low);
  EXPECT_EQ(vlfpsFromValue(20), VLFPS::medium);
  EXPECT_EQ(vlfpsFromValue(30), VLFPS::high);
  // The match is exact and not by range: 25 lies between two classes and 16 is next to one, yet
  // neither gives a class.
  for (qint64 other : {0, 25, -15, 16}) EXPECT_FALSE(vlfpsFromValue(other)) << other;

  const struct {
    float gflops;
    // Both limits belong to the lower class: 25 is still low and 34 still medium.
    VLFPS fps;
  } cases[] = {{0.0f, VLFPS::low}, {25.0f, VLFPS::low}, {25.1f, VLFPS::medium}, {34.0f, VLFPS::medium},
               {34.1f, VLFPS::high}};
  for (const auto& c : cases) EXPECT_EQ(vlfpsForGflops(c.gflops), c.fps) << c.gflops;
}

TEST(BenchmarkEntity, PiecesReadWholeAsTheirNumbersElseZero) {
  const auto row = VLBenchmarkEntity::fromPieces(
      {"2000", "2008", "4", "0.512", "10.4521", "1.2e-12", "3.5e-02", "pass"});
  EXPECT_EQ(row.size, 2000);
  EXPECT_EQ(row.lda, 2008);
  EXPECT_EQ(row.align, 4);
  EXPECT_DOUBLE_EQ(row.time, 0.512);
  EXPECT_FLOAT_EQ(row.gflops, 10.4521f);
  EXPECT_DOUBLE_EQ(row.fesidual, 1.2e-12);
  EXPECT_DOUBLE_EQ(row.residual, 3.5e-2);
  EXPECT_EQ(row.check, "pass");
  EXPECT_EQ(VLBenchmarkEntity(1, 1, 1, 1.5, 25.1f, 0, 0, "pass").description(), "Time: 1.5\tGFlops: 25.1");

  // Trailing text, a tab inside a piece, a comma decimal, overflow and non-finite values all read 0.
  const auto bad = VLBenchmarkEntity::fromPieces(
      {"12abc", "3.0", "99999999999999999999", "1,5", "nan", "1e999", "inf", "pass\t"});
  EXPECT_EQ(bad.size, 0);
  EXPECT_EQ(bad.lda, 0);
  EXPECT_EQ(bad.align, 0);
  EXPECT_EQ(bad.time, 0.0);
  EXPECT_EQ(bad.gflops, 0.0f);
  EXPECT_EQ(bad.fesidual, 0.0);
  EXPECT_EQ(bad.residual, 0.0);
  // The check text is kept as it is, tab included, so it is neither trimmed nor compared while
  // reading.
  EXPECT_EQ(bad.check, "pass\t");
  EXPECT_EQ(VLBenchmarkEntity::fromPieces({"20.5\t", "-3"}).size, 0);
  // Two pieces are enough to read the first two fields, and a negative number is read as such, not
  // turned into 0.
  EXPECT_EQ(VLBenchmarkEntity::fromPieces({"20", "-3"}).lda, -3);
}

TEST(BenchmarkEntity, OnlyASlowerAndLongerRowComesFirst) {
  const VLBenchmarkEntity fastShort(1, 1, 1, 1.0, 30, 0, 0, "pass");
  const VLBenchmarkEntity slowLong(1, 1, 1, 1.2, 20, 0, 0, "pass");
  const VLBenchmarkEntity fastLong(1, 1, 1, 1.2, 30, 0, 0, "pass");
  const VLBenchmarkEntity slowShort(1, 1, 1, 1.0, 20, 0, 0, "pass");
  // Both conditions must hold: 20 GFLOPS is below 30 and 1.2 s is above 1.0 s. When just one
  // holds, as for the pair below, neither row comes before the other.
  EXPECT_TRUE(VLBenchmarkEntity::comesBefore(slowLong, fastShort));
  EXPECT_FALSE(VLBenchmarkEntity::comesBefore(fastShort, slowLong));
  EXPECT_FALSE(VLBenchmarkEntity::comesBefore(fastLong, slowShort));
  EXPECT_FALSE(VLBenchmarkEntity::comesBefore(slowShort, fastLong));

  // For a pair the order does separate, the result is the same whichever row was given first.
  EXPECT_EQ(VLBenchmarkEntity::lastInOrder({fastShort, slowLong}).gflops, 30.0f);
  EXPECT_EQ(VLBenchmarkEntity::lastInOrder({slowLong, fastShort}).gflops, 30.0f);
  // Rows it does not separate keep their order: the later one stays last.
  EXPECT_EQ(VLBenchmarkEntity::lastInOrder({fastLong, slowShort}).gflops, 20.0f);
  EXPECT_EQ(VLBenchmarkEntity::lastInOrder({slowShort, fastLong}).gflops, 30.0f);
}

TEST(BenchmarkEntity, ArchivedUnderTheFieldNamesWithTheirKinds) {
  const VLBenchmarkEntity row(5000, 5008, 4, 2.75, 31.5f, 1.5e-12, 3.2e-2, "pass\n");
  QByteArray bytes;
  {
    // Passing the map through bytes shows that the kinds survive being written and read, not just
    // that the map holds them in memory.
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << row.archived();
  }
  QVariantMap archive;
  QDataStream in(bytes);
  in >> archive;
  // A QVariantMap keeps its keys sorted, so the list is alphabetical and not in the order of the
  // fields.
  EXPECT_EQ(archive.keys(),
            (QStringList{"align", "check", "fesidual", "gflops", "lda", "residual", "size", "time"}));
  EXPECT_EQ(archive["size"].metaType(), QMetaType::fromType<qint64>());
  EXPECT_EQ(archive["gflops"].metaType(), QMetaType::fromType<float>());
  EXPECT_EQ(archive["time"].metaType(), QMetaType::fromType<double>());
  EXPECT_EQ(archive["check"].metaType(), QMetaType::fromType<QString>());
  const auto back = VLBenchmarkEntity::fromArchive(archive);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size, 5000);
  EXPECT_EQ(back->lda, 5008);
  EXPECT_EQ(back->align, 4);
  // Compared exactly, since the numbers travel in binary and lose nothing on the way.
  EXPECT_EQ(back->time, 2.75);
  EXPECT_EQ(back->gflops, 31.5f);
  EXPECT_EQ(back->fesidual, 1.5e-12);
  EXPECT_EQ(back->residual, 3.2e-2);
  EXPECT_EQ(back->check, "pass\n");

  // A missing key or one of another kind restores nothing and names the key.
  const struct {
    const char* key;
    // 31.5 as a double is refused although the number is right, because the archive holds a float
    // there. The text "2.75" for the time is refused as well, not converted.
    std::optional<QVariant> value;  // none: removed
  } broken[] = {{"size", std::nullopt}, {"gflops", QVariant(31.5)}, {"check", QVariant(7)}, {"time", QVariant("2.75")}};
  for (const auto& c : broken) {
    QVariantMap damaged = row.archived();
    if (c.value) {
      damaged[c.key] = *c.value;
    } else {
      damaged.remove(c.key);
    }
    QString why;
    EXPECT_FALSE(VLBenchmarkEntity::fromArchive(damaged, &why)) << c.key;
    EXPECT_TRUE(why.contains(c.key)) << why.toStdString();
  }
}

TEST_F(BenchmarkRun, ACancelledRunStopsTheProgramStoresNothingAndCallsNoOneBack) {
  const QString pidFile = dir_.filePath(QStringLiteral("child.pid"));
  // The pid is written before the row, and one row does not finish a run, so the child is still
  // alive when it is cancelled.
  VLBenchmarkUtils utils(setup(script("echo $$ > '" + pidFile + "'\n" + print(benchmarkRow(40, 1.0)))));
  bool called = false;
  utils.benchmark([&](VLFPS) { called = true; });
  ASSERT_TRUE(utils.running());
  QFile pid(pidFile);
  // Waits for content and not for the file, because the shell creates the file before echo writes
  // to it.
  ASSERT_TRUE(benchmarkSpinUntil([&] { return pid.size() > 0; }));
  ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
  const pid_t child = static_cast<pid_t>(pid.readAll().trimmed().toLongLong());
  // Needed before kill(): 0 or a negative number there addresses a whole group of processes
  // instead of one.
  ASSERT_GT(child, 0);
  utils.cancel();
  EXPECT_FALSE(utils.running());
  // Reaped by the utility: no such process any more.
  EXPECT_NE(::kill(child, 0), 0);
  // The popup may need some turns of the event loop to close, so it is waited for and not checked
  // at once.
  EXPECT_TRUE(benchmarkSpinUntil([&] { return !utils.loadingPopup()->window()->isVisible(); }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(TQConfig::storedBenchmarkFps());
}

TEST_F(BenchmarkRun, TwoRowsFromTheChildGiveTheClassOfTheRowThatSortsLast) {
  const struct {
    double firstGflops, firstSeconds, secondGflops, secondSeconds;
    VLFPS fps;
  } cases[] = {
      {30, 1.0, 20, 1.2, VLFPS::medium},  // the second is slower and longer: the first is last
      {30, 1.2, 20, 1.0, VLFPS::low},     // not separated: the second stays last
      {25.0, 1.0, 25.0, 1.0, VLFPS::low},      {25.1, 1.0, 25.1, 1.0, VLFPS::medium},
      {34.0, 1.0, 34.0, 1.0, VLFPS::medium},   {34.1, 1.0, 34.1, 1.0, VLFPS::high},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstGflops << "/" << c.firstSeconds << " then " << c.secondGflops << "/"
                                    << c.secondSeconds);
    // Clears the class the round before has saved; otherwise benchmark() would answer with that
    // and never start the child.
    ASSERT_TRUE(TQConfig::storeBenchmarkFps(std::nullopt));
    // The pause makes the two rows arrive as separate writes.
    VLBenchmarkUtils utils(setup(script(print(benchmarkRow(c.firstGflops, c.firstSeconds)) + "sleep 0.1\n" +
                                        print(benchmarkRow(c.secondGflops, c.secondSeconds)))));
    EXPECT_EQ(runToEnd(utils), c.fps);
    // The number of the class is what is saved, for example 20 for medium, not the measured speed.
    EXPECT_EQ(TQConfig::storedBenchmarkFps(), static_cast<qint64>(c.fps));
    EXPECT_EQ(utils.entities().size(), 2u);
    EXPECT_FALSE(utils.running());
  }
}

TEST_F(BenchmarkRun, RowsCountHoweverTheWritesFall) {
  // 40 GFLOPS is above 34, so two such rows give high. Were one of them lost, the run would not
  // end in high.
  const QString a = benchmarkRow(40, 1.0);
  const QString b = benchmarkRow(40, 1.0);
  // The first three fields with their padding take 21 characters, so a cut at 20 falls in the
  // spaces before the time. In the last case exit 0 ends the child, and the end of the output must
  // then complete the row; the usual sleep would hold it open.
  const struct {
    const char* name;
    QString body;
  } cases[] = {
      {"two rows in one write", print(a + b)},
      {"a row split over two writes", print(a) + print(b.left(20)) + "sleep 0.3\n" + print(b.mid(20))},
      {"the last row without a line end", print(a + b.chopped(1)) + "exit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(TQConfig::storeBenchmarkFps(std::nullopt));
    VLBenchmarkUtils utils(setup(script(c.body)));
    EXPECT_EQ(runToEnd(utils), VLFPS::high);
    ASSERT_EQ(utils.entities().size(), 2u);
    EXPECT_EQ(utils.entities()[1].check, "pass");
    EXPECT_EQ(utils.entities()[1].size, 1000);
  }
}

TEST_F(BenchmarkRun, FailRowsAndNoiseAddNoRow) {
  // Each noise line (a failing row, a line over 4 KiB, one that is no UTF-8) would make a row of
  // 40 GFLOPS in 1 s were it read: faster and shorter than the rows that follow, it would sort last
  // and give high.
  const QByteArray longLine(5000, 'x');
  // The line with bytes 377 and 376 is written out by hand, because print() would double its
  // backslashes and send digits instead of bytes. The two real rows give 20 GFLOPS, hence low.
  const QString body = print("Size   LDA    Align. Time(s)    GFlops   Residual     Residual(norm) Check\n") +
                       print(benchmarkRow(40, 1.0, "FAIL")) + print("pass but only five pieces\n") +
                       print(QString::fromLatin1(longLine) + benchmarkRow(40, 1.0)) +
                       "printf '\\377\\376 1 1 1.0 40 0 0 pass\\n'\n" + print(benchmarkRow(20, 1.2)) +
                       print(benchmarkRow(20, 1.2));
  VLBenchmarkUtils utils(setup(script(body)));
  EXPECT_EQ(runToEnd(utils), VLFPS::low);
  ASSERT_EQ(utils.entities().size(), 2u);
  for (const auto& row : utils.entities()) {
    EXPECT_EQ(row.gflops, 20.0f);
    EXPECT_EQ(row.check, "pass");
  }
}

TEST_F(BenchmarkRun, SilenceOrOneRowEndsAtTheTimeOutWithLow) {
  // One row of 40 GFLOPS would mean high if a single row were enough, so the low shows that two
  // are needed.
  for (const QString& body : {QString(), print(benchmarkRow(40, 1.0))}) {
    ASSERT_TRUE(TQConfig::storeBenchmarkFps(std::nullopt));
    // 600 ms is far below the child's 30 s sleep, so the time-out is what ends the run.
    VLBenchmarkUtils utils(setup(script(body), std::chrono::milliseconds(600)));
    std::optional<VLFPS> got;
    utils.benchmark([&](VLFPS fps) { got = fps; });
    EXPECT_TRUE(utils.running());
    ASSERT_NE(utils.loadingPopup(), nullptr);
    EXPECT_TRUE(utils.loadingPopup()->window()->isVisible());
    ASSERT_TRUE(benchmarkSpinUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got, VLFPS::low);
    // A time-out counts as a result and saves 15, unlike a program that could not be started,
    // which saves nothing.
    EXPECT_EQ(TQConfig::storedBenchmarkFps(), 15);
    EXPECT_FALSE(utils.running());
    EXPECT_TRUE(benchmarkSpinUntil([&] { return !utils.loadingPopup()->window()->isVisible(); }));
  }
}

TEST_F(BenchmarkRun, ASavedClassAnswersAtOnceAndAnyOtherValueRuns) {
  ASSERT_TRUE(TQConfig::storeBenchmarkFps(20));
  // Two rows of 40 would give high, so the medium below can only come from the saved 20.
  VLBenchmarkUtils utils(setup(script(print(benchmarkRow(40, 1.0) + benchmarkRow(40, 1.0)))));
  std::optional<VLFPS> got;
  utils.benchmark([&](VLFPS fps) { got = fps; });
  // Checked without turning the event loop: the callback has already run when benchmark() returns.
  EXPECT_EQ(got, VLFPS::medium);
  EXPECT_FALSE(utils.running());
  EXPECT_EQ(VLBenchmarkUtils::savedFPS(), VLFPS::medium);

  ASSERT_TRUE(TQConfig::storeBenchmarkFps(25));
  EXPECT_FALSE(VLBenchmarkUtils::savedFPS());
  // Without this the old answer would satisfy the wait below at once.
  got.reset();
  utils.benchmark([&](VLFPS fps) { got = fps; });
  EXPECT_TRUE(utils.running());
  // A second request while the run goes on is dropped.
  int dropped = 0;
  utils.benchmark([&](VLFPS) { ++dropped; });
  ASSERT_TRUE(benchmarkSpinUntil([&] { return got.has_value(); }));
  EXPECT_EQ(got, VLFPS::high);
  EXPECT_EQ(TQConfig::storedBenchmarkFps(), 30);
  // Checked after the run has ended, so a dropped request is neither answered at once nor kept for
  // later.
  EXPECT_EQ(dropped, 0);
}

TEST_F(BenchmarkRun, AMissingProgramOrInputCallsBackLowAndStoresNothing) {
  // This child works and would give high, so in the case without input the low comes from the
  // missing file and not from the program.
  const QString child = script(print(benchmarkRow(40, 1.0) + benchmarkRow(40, 1.0)));
  const QString notExecutable = dir_.filePath(QStringLiteral("plain"));
  {
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
  }
  const struct {
    const char* name;
    QString program, input;
  } cases[] = {
      {"no program", dir_.filePath(QStringLiteral("missing")), input_},
      {"a program that is not executable", notExecutable, input_},
      {"a folder as the program", dir_.path(), input_},
      {"no input", child, dir_.filePath(QStringLiteral("missing-input"))},
      {"no place at all", QString(), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VLBenchmarkUtils::Setup s = setup(c.program);
    s.input = c.input;
    VLBenchmarkUtils utils(s);
    for (int attempt = 0; attempt < 2; ++attempt) {  // nothing stays pending: a later request answers too
      std::optional<VLFPS> got;
      utils.benchmark([&](VLFPS fps) { got = fps; });
      // No event loop is turned before this, so the answer comes from within benchmark() itself,
      // before any popup is made.
      EXPECT_EQ(got, VLFPS::low);
      EXPECT_FALSE(utils.running());
      EXPECT_EQ(utils.loadingPopup(), nullptr);
    }
    // Nothing is saved, so the low is not taken for a measured class and a later request tries
    // again.
    EXPECT_FALSE(TQConfig::storedBenchmarkFps());
  }
}

TEST_F(BenchmarkRun, TheRealProgramPrintsTwoPassingRowsInTheRowLayout) {
  QFile file(input_);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The comment and the blank line are skipped, which leaves two systems: size 60 with lda 60, and
  // size 80 with lda 96.
  file.write("# two small systems\n60 60 1 4\n\n80 96 1 0\n");
  file.close();

  QProcess linpack;
  linpack.start(benchmarkLinpackPath(), {input_});
  ASSERT_TRUE(linpack.waitForFinished(60000));
  EXPECT_EQ(linpack.exitCode(), 0) << linpack.readAllStandardError().toStdString();
  const QString out = QString::fromUtf8(linpack.readAllStandardOutput());
  // A row is the one its own numbers print in the row layout again.
  std::vector<QStringList> rows;
  for (const QString& line : out.split(QLatin1Char('\n'))) {
    const QStringList p = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Eight pieces ending in pass make a row; headings and other text are passed over here.
    if (p.size() != 8 || p[7] != "pass") continue;
    // Printing the parsed numbers again must give the same line, which checks widths and decimals
    // together. The line end is left out because split() removed it.
    const QString again = QString::asprintf("%-6i %-6i %-3i    %-10.3f %-8.4f %-10e %-10e   pass", p[0].toInt(),
                                            p[1].toInt(), p[2].toInt(), p[3].toDouble(), p[4].toDouble(),
                                            p[5].toDouble(), p[6].toDouble());
    EXPECT_EQ(line, again);
    // Time, speed and residuals vary from machine to machine, so just the three fields set by the
    // input are kept.
    rows.push_back({p[0], p[1], p[2]});
  }
  ASSERT_EQ(rows.size(), 2u) << out.toStdString();
  EXPECT_EQ(rows[0], QStringList({"60", "60", "4"}));
  EXPECT_EQ(rows[1], QStringList({"80", "96", "0"}));
  // The word may not occur anywhere else in the output, for instance in a summary.
  EXPECT_EQ(out.count(QStringLiteral("pass")), 2) << out.toStdString();

  // Read by the application: a class is earned and saved.
  VLBenchmarkUtils utils(setup(benchmarkLinpackPath()));
  const auto fps = runToEnd(utils);
  ASSERT_TRUE(fps);
  EXPECT_EQ(TQConfig::storedBenchmarkFps(), static_cast<qint64>(*fps));
}

TEST_F(BenchmarkRun, TheRealProgramRefusesBadInputNamingTheLine) {
  const struct {
    const char* content;
    const char* said;
  } cases[] = {
      {"100 50 1 4\n", "line 1"},         // lda below the size
      {"# c\n100 100 1\n", "line 2"},     // a field missing
      {"100 100 1 3\n", "line 1"},        // alignment no power of two
      {"100 100 1 4 extra\n", "line 1"},  // a field too many
      {"# nothing\n", "no test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    QFile file(input_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.content);
    file.close();
    QProcess linpack;
    linpack.start(benchmarkLinpackPath(), {input_});
    ASSERT_TRUE(linpack.waitForFinished(30000));
    EXPECT_EQ(linpack.exitCode(), 1);
    // Nothing may reach standard output, not even a heading: the input is refused before any
    // result is printed, and the reason goes to standard error.
    EXPECT_TRUE(linpack.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(linpack.readAllStandardError().contains(c.said));
  }
}
