// The update window checks and unpacks the package on a worker thread while its own thread keeps
// serving events; the outcome comes back to the window's thread. The window is made but never
// shown: what runs here is the hand-over, not painting.
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UI/Update/TQDAUWindowController.h"
#include "event_pump.h"
#include "update_package_maker.h"

namespace update_install_concurrent_test {

TEST(UpdateWindowInstall, ConcurrentInstallReportsToTheWindowThread) {
  update_test::InstallSandbox sandbox;
  const auto expected = sandbox.writePackage(
      update_test::makeTarXz({update_test::file("bin/Tessivo", update_test::noise(1 << 20), 0755)}, 0));
  std::atomic<bool> installedOnWorker{false};
  TQDAUWindowController::Environment env;
  env.download = [](const QUrl&, std::uint64_t, std::function<void(double)>, std::function<void(std::optional<QString>)>) {
    return tessivo::HttpHandle();
  };
  const auto mainThread = std::this_thread::get_id();
  env.install = [&](const QString& package, const TQAppcastItem&) {
    installedOnWorker = std::this_thread::get_id() != mainThread;
    return VLInstallUtils::installPackage(package.toStdString(), expected, sandbox.keyPath(), sandbox.prefix());
  };
  TQDAUWindowController controller(std::move(env));
  ASSERT_NE(controller.window(), nullptr);
  controller.configureViews();
  controller.updateWith({QStringLiteral("60"), QStringLiteral("2.2.0"), QUrl(QStringLiteral("https://u.example/p")),
                         expected.length, expected.signature});
  // The download ends with the sandbox's package.
  controller.setFileUpdateURL(QString::fromStdString(sandbox.package()));
  controller.installAction();
  EXPECT_TRUE(controller.installing());
  // A second press and a close while the worker runs change nothing.
  controller.installAction();
  controller.closeAction();
  EXPECT_TRUE(controller.installing());
  ASSERT_TRUE(ui_test::pumpUntil([&] { return !controller.installing(); }));
  EXPECT_TRUE(installedOnWorker);
  EXPECT_EQ(update_test::treeListing(sandbox.prefix()), (std::vector<std::string>{"bin/", "bin/Tessivo"}));
  EXPECT_FALSE(std::filesystem::exists(sandbox.package()));
}

}  // namespace update_install_concurrent_test
