// The start of the application: "--mode" actions, the arguments as logged, one instance per user
// with hand-over of a reopen or a URL, and termination signals reaching the main thread.
#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Application/TQSingleInstance.h"
#include "Application/TQStartAction.h"
#include "Application/TQTerminationSignal.h"
#include "event_spin.h"
#include "program_env.h"

namespace {

// Returns what the spin returns, which callers assert as "the condition came true in time". With a
// condition that is always false it serves as a fixed wait with events running, and the result is
// then ignored.
bool lifetimeSpinUntil(const std::function<bool()>& done, int limitMs = 5000) {
  return spinEventsUntil(done, limitMs);
}

// A private runtime folder, as the checked per-user one is (owner only).
class LifetimeRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on an invalid
    // folder.
    ASSERT_TRUE(dir_.isValid());
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // Each test gets a fresh fixture and so its own folder: locks and sockets of one test can't meet
  // those of another. As a fixture member it also outlives the instances declared in the test
  // bodies.
  QTemporaryDir dir_;
};

}  // namespace

TEST(StartAction, ModeArgumentSelectsTheAction) {
  using tessivo::TQStartAction;
  // A number picks the action: 0 and -5 both give installNotice, while 7 gives none. The text must
  // be a whole integer, as "2.0" gives none and not benchmarkOnly. The flag is found at any
  // position after the program name and is case-sensitive.
  const struct {
    QStringList arguments;
    TQStartAction action;
  } cases[] = {
      {{"Tessivo", "--mode", "1"}, TQStartAction::updateNotice},
      {{"Tessivo", "--mode", "0"}, TQStartAction::installNotice},
      {{"Tessivo", "--mode", "-5"}, TQStartAction::installNotice},
      {{"Tessivo", "--mode", "2"}, TQStartAction::benchmarkOnly},
      {{"Tessivo", "--mode", "7"}, TQStartAction::none},
      {{"Tessivo", "--mode", "x"}, TQStartAction::none},
      {{"Tessivo", "--mode", "2.0"}, TQStartAction::none},
      {{"Tessivo", "--mode"}, TQStartAction::none},                            // last argument: skipped
      {{"Tessivo", "--mode", "x", "--mode", "2"}, TQStartAction::none},        // the first decides
      {{"Tessivo", "--other", "--mode", "2"}, TQStartAction::benchmarkOnly},
      {{"Tessivo"}, TQStartAction::none},
      {{"Tessivo", "--MODE", "2"}, TQStartAction::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tessivo::startActionFromArguments(c.arguments), c.action) << c.arguments.join(' ').toStdString();
  }
}

TEST(StartAction, LoggedArgumentsAreQuotedAndURLsLoseTheirQuery) {
  EXPECT_EQ(tessivo::argumentsForLog({"/usr/bin/Tessivo", "--mode", "0"}),
            R"(["/usr/bin/Tessivo", "--mode", "0"])");
  // The cut is at the "?", so the sign-in code, the state and the fragment all stay out of the
  // log; scheme and path remain.
  EXPECT_EQ(tessivo::argumentsForLog({"Tessivo", "com.example.app:/oauth2redirect?code=secret&state=s#frag"}),
            R"(["Tessivo", "com.example.app:/oauth2redirect"])");
  EXPECT_EQ(tessivo::argumentsForLog({}), "[]");
}

TEST(SingleInstance, URLArgumentsAreCheckedBeforeTheyAreHandedOver) {
  EXPECT_TRUE(TQSingleInstance::urlFromArgument("tessivo://checkupdate"));
  EXPECT_TRUE(TQSingleInstance::urlFromArgument("com.example.app:/oauth2redirect?code=1"));
  // The last entry is a well-formed URL refused for its length alone: 12 + 9000 = 9012 characters.
  // The default QString() stands for a null argument.
  for (const QString& bad : {QString("--mode"), QString("/home/user/file"), QString("not a url"), QString(),
                             QString("http://exa mple.com"), "tessivo://x?" + QString(9000, 'a')}) {
    EXPECT_FALSE(TQSingleInstance::urlFromArgument(bad)) << bad.left(40).toStdString();
  }
}

TEST_F(LifetimeRuntime, ASecondInstanceHandsOverAReopenOrItsURLAndTheFirstKeepsRunning) {
  TQSingleInstance first(dir_.path());
  ASSERT_EQ(first.claim(), TQSingleInstance::Role::primary);
  int reopens = 0;
  std::vector<QUrl> urls;
  QObject::connect(&first, &TQSingleInstance::reopenRequested, [&] { ++reopens; });
  QObject::connect(&first, &TQSingleInstance::urlReceived, [&](const QUrl& url) { urls.push_back(url); });

  // Both instances live in this one process, so the role follows from who holds the folder, not
  // from the process.
  TQSingleInstance second(dir_.path());
  EXPECT_EQ(second.claim(), TQSingleInstance::Role::secondary);
  EXPECT_TRUE(second.forward(std::nullopt));
  // The return value of forward() speaks for the sender only. Arrival shows in the first
  // instance's signal, which needs this thread's events to run.
  ASSERT_TRUE(lifetimeSpinUntil([&] { return reopens == 1; }));

  const QUrl redirect("com.example.app:/oauth2redirect?code=abc&state=xyz");
  EXPECT_TRUE(second.forward(redirect));
  ASSERT_TRUE(lifetimeSpinUntil([&] { return urls.size() == 1; }));
  EXPECT_EQ(urls[0], redirect);  // the instance that resumes the sign-in needs the query
  // Still one: a URL is reported by its own signal and doesn't count as a reopen too.
  EXPECT_EQ(reopens, 1);
}

TEST_F(LifetimeRuntime, BadMessagesAreDroppedAndTheServerStaysUp) {
  TQSingleInstance first(dir_.path());
  ASSERT_EQ(first.claim(), TQSingleInstance::Role::primary);
  int received = 0;
  QObject::connect(&first, &TQSingleInstance::reopenRequested, [&] { ++received; });
  QObject::connect(&first, &TQSingleInstance::urlReceived, [&] { ++received; });

  // In order: an invalid URL, a plain path, an unknown word, a known word with text after it, a
  // URL line of 9017 bytes, and 20000 bytes with no line end.
  const QByteArray bad[] = {"url not a url\n", "url /etc/passwd\n", "quit\n", "reopen please\n",
                            "url tessivo://x?" + QByteArray(9000, 'a') + "\n", QByteArray(20000, 'r')};
  for (const QByteArray& message : bad) {
    QLocalSocket socket;
    // A raw socket is used because forward() takes only a QUrl or nothing and so can't be made to
    // send words such as "quit".
    socket.connectToServer(dir_.path() + "/Tessivo.instance");
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(message);
    socket.flush();
    // The result is not checked: it is also false when flush() has already written everything.
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
  }
  // Nothing can be waited for when no signal is expected, so the server gets a fixed 300 ms to
  // read all the messages before the count is checked.
  lifetimeSpinUntil([] { return false; }, 300);
  EXPECT_EQ(received, 0);

  TQSingleInstance second(dir_.path());
  EXPECT_TRUE(second.forward(std::nullopt));
  EXPECT_TRUE(lifetimeSpinUntil([&] { return received == 1; }));
}

// A socket that is gone (closed by Qt after a failed accept, or its file removed) is made again, so
// that a later start can still reach this instance.
TEST_F(LifetimeRuntime, AStoppedServerListensAgain) {
  TQSingleInstance first(dir_.path());
  ASSERT_EQ(first.claim(), TQSingleInstance::Role::primary);
  // A short interval, so that the check comes round many times within the 5 s limit of the wait
  // below.
  first.setListenCheckInterval(std::chrono::milliseconds(20));
  int reopens = 0;
  QObject::connect(&first, &TQSingleInstance::reopenRequested, [&] { ++reopens; });
  const QString socketPath = dir_.path() + "/Tessivo.instance";
  // Removing the file takes away only the name: the listening socket stays open and reports no
  // error, so the periodic check has to notice the loss.
  ASSERT_TRUE(QFile::remove(socketPath));
  ASSERT_TRUE(lifetimeSpinUntil([&] { return QFileInfo::exists(socketPath); }));
  TQSingleInstance second(dir_.path());
  EXPECT_TRUE(second.forward(std::nullopt));
  EXPECT_TRUE(lifetimeSpinUntil([&] { return reopens == 1; }));
}

TEST_F(LifetimeRuntime, TheLockPassesOnWhenTheFirstInstanceEnds) {
  {
    TQSingleInstance first(dir_.path());
    ASSERT_EQ(first.claim(), TQSingleInstance::Role::primary);
  }
  TQSingleInstance next(dir_.path());
  EXPECT_EQ(next.claim(), TQSingleInstance::Role::primary);
  // No folder to hold the lock: nothing can be checked and the start goes on.
  TQSingleInstance nowhere(dir_.path() + "/missing");
  EXPECT_EQ(nowhere.claim(), TQSingleInstance::Role::unavailable);
}

TEST(TerminationSignal, SignalsReachTheMainThreadAndTheOldHandlerReturns) {
  struct sigaction before {};
  // A null new action only reads the current one, kept here for the comparison at the end.
  sigaction(SIGTERM, nullptr, &before);
  {
    TQTerminationSignal termination;
    // Must be fatal: without the handler, the default action of the signals raised below would end
    // the whole test program.
    ASSERT_TRUE(termination.installed());
    TQTerminationSignal second;  // one at a time
    EXPECT_FALSE(second.installed());
    std::vector<int> got;
    QObject::connect(&termination, &TQTerminationSignal::terminationRequested, [&](int n) { got.push_back(n); });
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
      ASSERT_EQ(::raise(number), 0);
      ASSERT_TRUE(lifetimeSpinUntil([&] { return !got.empty(); }));
      EXPECT_EQ(got.back(), number);
      // Emptied so that the next wait can't pass on the signal of the round before.
      got.clear();
    }
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(TerminationSignal, WithNoEngineTheExitRunsOnceOnTheMainThread) {
  // The exit itself is the application's: QCoreApplication::exit would end every later loop here.
  int runs = 0;
  // The callback holds a reference to the local counter, so it must have run before this test
  // returns.
  TQTerminationSignal::stopEngineThen(nullptr, std::chrono::milliseconds(200), [&] { ++runs; });
  EXPECT_EQ(runs, 0);  // queued, not run inside the call
  ASSERT_TRUE(lifetimeSpinUntil([&] { return runs == 1; }));
  // 400 ms is twice the 200 ms bound, so a timer still armed for the bound would fire within this
  // wait and make the count 2.
  lifetimeSpinUntil([] { return false; }, 400);  // past the bound: still once
  EXPECT_EQ(runs, 1);
}

namespace {

// The program started with a private home and runtime folder.
class LifetimeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    env_ = privateProgramEnvironment(home_.path());
  }
  // WriteOnly alone truncates, so the file holds just this entry; 20 gives {"fps": {"kind": "int",
  // "value": 20}}.
  void saveFps(int fps) {
    QDir().mkpath(home_.path() + "/.config/Tessivo");
    QFile file(home_.path() + "/.config/Tessivo/settings.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"fps": {"kind": "int", "value": %1}})").arg(fps).toUtf8());
  }
  // A file that can't be opened reads as a null string, which compares equal to an empty one.
  QString settings() const {
    QFile file(home_.path() + "/.config/Tessivo/settings.json");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  // The primary instance of that runtime folder, held by this test.
  TQSingleInstance& holdInstance() {
    QDir().mkpath(home_.path() + "/zorvid");
    QFile::setPermissions(home_.path() + "/zorvid",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // This has to be the folder the program finds through env_. Otherwise the started program
    // would become primary itself and nothing would be handed over.
    instance_ = std::make_unique<TQSingleInstance>(home_.path() + "/zorvid");
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns a reference.
    EXPECT_EQ(instance_->claim(), TQSingleInstance::Role::primary);
    return *instance_;
  }

  // Declared before instance_ and so destroyed after it: the instance lets go of its lock and
  // socket while the folder still exists.
  QTemporaryDir home_;
  QProcessEnvironment env_;
  std::unique_ptr<TQSingleInstance> instance_;
};

}  // namespace

TEST_F(LifetimeProgram, ModeTwoWithASavedClassQuitsAtOnceAlsoBesideARunningInstance) {
  saveFps(20);
  const QString before = settings();
  holdInstance();
  QProcess program;
  program.setProcessEnvironment(env_);
  program.start(programUnderTestPath(), {"--mode", "2"});
  // A start that went the way of the hand-over would stay open on its message, as in the next
  // test, and fail here after 60 s.
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_EQ(settings(), before);  // nothing measured, nothing else set up
}

TEST_F(LifetimeProgram, ASecondStartHandsItsURLOrAReopenToTheRunningInstance) {
  TQSingleInstance& first = holdInstance();
  // Both signals write to one list, so its front shows which kind of message came first.
  std::vector<QString> got;
  QObject::connect(&first, &TQSingleInstance::reopenRequested, [&] { got.push_back("reopen"); });
  QObject::connect(&first, &TQSingleInstance::urlReceived, [&](const QUrl& url) { got.push_back(url.toString()); });
  const struct {
    QStringList arguments;
    QString handedOver;
  } cases[] = {
      {{}, "reopen"},
      {{"--mode", "7"}, "reopen"},
      {{"com.example.app:/oauth2redirect?code=abc"}, "com.example.app:/oauth2redirect?code=abc"},
      {{"tessivo://x?" + QString(9000, 'a')}, "reopen"},  // over 8 KiB: not handed over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').left(60).toStdString());
    got.clear();
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(programUnderTestPath(), c.arguments);
    // Spinning and not waiting on the process: the primary instance lives in this thread and can
    // take the message only while events run. The 30 s include the program's start.
    ASSERT_TRUE(lifetimeSpinUntil([&] { return !got.empty(); }, 30000));
    EXPECT_EQ(got.front(), c.handedOver);
    // It then waits on its "another copy" message: nobody answers it here.
    second.kill();
    // kill() doesn't wait for the end. This does, so that the process is gone before its QProcess
    // is destroyed and the next round starts.
    second.waitForFinished(10000);
  }
}
