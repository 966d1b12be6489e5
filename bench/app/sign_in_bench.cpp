// The sign-in window's costs: loading and first painting the window, and one whole e-mail
// sign-in (button to the main window's request) against a local account server.
#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>

#include "Helpers/VLFonts.h"
#include "Services/QUserService.h"
#include "UI/SignIn/VLLoginWindowController.h"
#include "http_test_server.h"

namespace {

// Measures the sign-in window's first paint and a full e-mail sign-in, both with controllers wired
// up by this helper. It stores plain pointers to the service and the client, so callers declare
// those two before the controller, which is then destroyed first. The link opener just reports
// success, so no browser starts during a run.
VLLoginEnvironment signInBenchEnvironment(QUserService& service, tessivo::HttpClient& client) {
  VLLoginEnvironment environment;
  environment.userService = &service;
  environment.httpClient = &client;
  environment.deployment = tessivo::Deployment{};
  environment.openUrl = [](const QUrl&) { return true; };
  return environment;
}

void BM_SignInWindowFirstPaint(benchmark::State& state) {
  tessivo::registerBundledFonts();
  tessivo::HttpClient client;
  QUserService service(QServiceAddresses{}, QDeviceInfo{}, client, std::nullopt);
  for (auto _ : state) {
    // Built and destroyed inside the timed loop, so the figure covers the window's whole life and
    // not just the painting.
    VLLoginWindowController controller(signInBenchEnvironment(service, client));
    QWidget* window = controller.window();
    QImage picture(window->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    window->render(&picture);
    benchmark::DoNotOptimize(picture.constBits());
  }
}
BENCHMARK(BM_SignInWindowFirstPaint)->Unit(benchmark::kMillisecond);

void BM_SignInEmailAgainstLocalServer(benchmark::State& state) {
  tessivo::registerBundledFonts();
  TestHttpServer server;
  // Gives the same success answer to whatever request arrives, so the outcome does not depend on
  // the e-mail or password typed below.
  server.script = [](const RecordedHttpRequest&) {
    ScriptedHttpAnswer answer;
    answer.body = "<response><status>SUCCESS</status><username>ada</username></response>";
    return answer;
  };
  tessivo::HttpClient client;
  QUserService service(QServiceAddresses{server.base(), std::nullopt}, QDeviceInfo{}, client, std::nullopt);
  VLLoginWindowController controller(signInBenchEnvironment(service, client));
  int signedIn = 0;
  // Connected once, before the loop; connecting inside it would add a further count per sign-in
  // with each iteration.
  QObject::connect(&controller, &VLLoginWindowController::mainWindowRequested, [&](const QUserInfo&) { ++signedIn; });
  controller.window()->show();
  for (auto _ : state) {
    // The counter is never reset, so each round waits for it to pass its own starting value: the
    // third begins at 2 and ends at 3.
    const int before = signedIn;
    // Both fields are filled again each time, so a round does not rely on what the previous
    // sign-in left in them.
    controller.userTextField()->setText(QStringLiteral("ada@example.com"));
    controller.passwordTextField()->setText(QStringLiteral("secret1"));
    controller.loginAction();
    if (!TestHttpServer::runUntil([&] { return signedIn > before; })) {
      state.SkipWithError("the sign-in did not complete");
      break;
    }
  }
}
BENCHMARK(BM_SignInEmailAgainstLocalServer)->Unit(benchmark::kMillisecond);

}  // namespace
