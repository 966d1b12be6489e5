// The application's command line: its own options, Qt's passed to Qt, every other option refused
// with the usage and status 2; "--help" and "--version" answered before Qt starts, display or not.
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "Application/TQCommandLine.h"
#include "Services/QBaseService.h"
#include "program_env.h"

namespace {

using Outcome = tessivo::TQCommandLine::Outcome;

TEST(CommandLine, OwnOptionsQtOptionsAndTheRest) {
  const struct {
    QStringList words;  // after the program's name
    Outcome beforeQt;
    Outcome afterQt;  // the same words once Qt has read them (none of Qt's are left then)
    QString word;
  } cases[] = {
      {{}, Outcome::run, Outcome::run, {}},
      {{"--help"}, Outcome::help, Outcome::help, "--help"},
      {{"-h"}, Outcome::help, Outcome::help, "-h"},
      {{"--version"}, Outcome::version, Outcome::version, "--version"},
      {{"--mode", "2"}, Outcome::run, Outcome::run, {}},
      {{"--mode", "x"}, Outcome::run, Outcome::run, {}},
      {{"--mode"}, Outcome::run, Outcome::run, {}},
      // The word after "--mode" is its value, whatever it looks like.
      {{"--mode", "--help"}, Outcome::run, Outcome::run, {}},
      {{"tessivo://checkupdate"}, Outcome::run, Outcome::run, {}},
      {{"com.example:/oauthredirect?code=1", "--mode", "0"}, Outcome::run, Outcome::run, {}},
      {{"--", "--help", "-x"}, Outcome::run, Outcome::run, {}},
      {{"-"}, Outcome::run, Outcome::run, {}},
      {{"--bogus"}, Outcome::undecided, Outcome::refused, "--bogus"},
      {{"--mode", "2", "-x"}, Outcome::undecided, Outcome::refused, "-x"},
      {{"--Help"}, Outcome::undecided, Outcome::refused, "--Help"},
      {{"--help=1"}, Outcome::undecided, Outcome::refused, "--help=1"},
      // An unknown word first, then help: the unknown one is refused once Qt has read the words.
      {{"--bogus", "--help"}, Outcome::undecided, Outcome::refused, "--bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.join(' ').toStdString());
    const QStringList arguments = QStringList{"Tessivo"} + c.words;
    const auto before = tessivo::parseCommandLine(arguments, true);
    EXPECT_EQ(before.outcome, c.beforeQt);
    const auto after = tessivo::parseCommandLine(arguments, false);
    EXPECT_EQ(after.outcome, c.afterQt);
    if (c.afterQt == Outcome::refused) {
      EXPECT_EQ(after.word, c.word);
    }
  }
  // Qt's own, with their values, are stepped over before Qt has read them.
  const struct {
    QStringList words;
    Outcome beforeQt;
  } qt[] = {
      {{"-platform", "offscreen", "--version"}, Outcome::version},
      {{"--platform", "offscreen", "--help"}, Outcome::help},
      {{"-style", "--help"}, Outcome::run},  // "--help" is the style's name here
      {{"-style=fusion", "--version"}, Outcome::version},
      {{"-display", ":7", "-reverse", "-qwindowgeometry", "640x480+0+0"}, Outcome::run},
      {{"-stylesheet", "a.qss", "-widgetcount", "-qmljsdebugger=port:1234"}, Outcome::run},
  };
  for (const auto& c : qt) {
    SCOPED_TRACE(c.words.join(' ').toStdString());
    EXPECT_EQ(tessivo::parseCommandLine(QStringList{"Tessivo"} + c.words, true).outcome, c.beforeQt);
  }
}

// The installed program itself.
TEST(CommandLine, TheProgramPrintsItsUsageOrVersionOrRefusesAnUnknownOption) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString usage = tessivo::usageText();
  const QString version = "Tessivo " + QBaseService::applicationVersion() + "\n";
  const struct {
    QStringList arguments;
    bool display;  // Qt's offscreen platform; without it there is no display at all
    int status;
    QString out, err;
  } cases[] = {
      {{"--help"}, false, 0, usage, {}},
      {{"-h"}, true, 0, usage, {}},
      {{"--version"}, false, 0, version, {}},
      {{"-platform", "offscreen", "--version"}, false, 0, version, {}},
      {{"--bogus"}, true, 2, {}, "Tessivo: unknown option --bogus\n" + usage},
      {{"--mode", "2", "--no-such-option"}, true, 2, {}, "Tessivo: unknown option --no-such-option\n" + usage},
      // Qt's options go to Qt, which takes them out: what is left is judged.
      {{"-platform", "offscreen", "-style", "fusion", "-x\x1b[2J"},
       false,
       2,
       {},
       "Tessivo: unknown option -x\\x1b[2J\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcessEnvironment env = privateProgramEnvironment(home.path());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (!c.display) env.remove("QT_QPA_PLATFORM");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(installedProgramPath(), c.arguments);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status);
    EXPECT_EQ(QString::fromLocal8Bit(program.readAllStandardOutput()), c.out);
    EXPECT_EQ(QString::fromLocal8Bit(program.readAllStandardError()), c.err);
  }
}

}  // namespace
