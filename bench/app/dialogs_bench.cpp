// The question dialog's costs: making, filling and first painting one dialog, and styling and laying
// out a 2 KB marked-up message at the dialog's text width.
#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QTextDocument>
#include <QtWidgets/QWidget>

#include <memory>

#include "Helpers/VLFonts.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/Styles/VLAttributedText.h"

namespace {

// About 2 KB: a header, a sub-header and body paragraphs with stray angle brackets.
QString dialogsBenchMessage() {
  QString text = QStringLiteral("<header>A new version is ready</header>\n<subHeader>What changed</subHeader>\n");
  while (text.size() < 2048) {
    text += QStringLiteral("The background now follows you more closely; a <b> tag stays text. ");
  }
  return text;
}

void BM_DialogCreateToFirstPaint(benchmark::State& state) {
  tessivo::registerBundledFonts();
  const QString message = dialogsBenchMessage();
  for (auto _ : state) {
    TQAlertDialog dialog;
    QWidget* window = dialog.window();
    dialog.configure(QStringLiteral("Software update"), message,
                     std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::black, "cancel"),
                     std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green, "update"));
    QImage picture(window->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    window->render(&picture);
    benchmark::DoNotOptimize(picture.constBits());
  }
}

void BM_MarkupLayout_2KB(benchmark::State& state) {
  tessivo::registerBundledFonts();
  const QString message = dialogsBenchMessage();
  for (auto _ : state) {
    const auto document = TQAlertDialog::styledMessage(message).toDocument();
    document->setTextWidth(456);
    benchmark::DoNotOptimize(document->size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * message.size() * 2);
}

}  // namespace

BENCHMARK(BM_DialogCreateToFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkupLayout_2KB)->Unit(benchmark::kMillisecond);
