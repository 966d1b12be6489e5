// The application's command line, judged before and after Qt takes its own options.
#include "Application/TQCommandLine.h"

#include <cstdio>

#include "Services/QBaseService.h"
#include "utils/printable.h"

namespace tessivo {

namespace {

// Qt's own options (its application classes and the X platform's), and whether the word after
// each is its value. Qt also takes them with two dashes, and some with "=value".
struct QtOption {
  const char* name;
  bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowtitle", true},
    {"title", true},
    {"qwindowicon", true},
    {"icon", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
    {"testability", false},
};

// The Qt option `word` is, if any; `inlineValue` when it carries "=value".
const QtOption* qtOption(const QString& word, bool& inlineValue) {
  if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-") || word == QLatin1String("--")) return nullptr;
  QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
  const qsizetype equals = name.indexOf(QLatin1Char('='));
  inlineValue = equals >= 0;
  if (inlineValue) name.truncate(equals);
  for (const QtOption& option : kQtOptions)
    if (name == QLatin1String(option.name)) return &option;
  return nullptr;
}

}  // namespace

TQCommandLine parseCommandLine(const QStringList& arguments, bool qtOptionsIn) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& word = arguments[i];
    if (word == QLatin1String("--")) break;  // the rest are URLs, whatever they look like
    if (word == QLatin1String("--mode")) {
      ++i;
      continue;
    }
    if (word == QLatin1String("--help") || word == QLatin1String("-h")) return {TQCommandLine::Outcome::help, word};
    if (word == QLatin1String("--version")) return {TQCommandLine::Outcome::version, word};
    // A handed-over URL (or anything else that is no option) is the single-instance rule's to judge.
    if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-")) continue;
    if (qtOptionsIn) {
      bool inlineValue = false;
      if (const QtOption* option = qtOption(word, inlineValue)) {
        if (option->takesValue && !inlineValue) ++i;
        continue;
      }
      // Perhaps an option of a Qt plug-in: Qt reads the words first, and what it leaves is judged then.
      return {TQCommandLine::Outcome::undecided, word};
    }
    return {TQCommandLine::Outcome::refused, word};
  }
  return {};
}

QString usageText() {
  return QStringLiteral(
      "usage: Tessivo [--mode N] [URL]\n"
      "       Tessivo --help | --version\n"
      "Blur or replace the background behind you in any program that uses a camera.\n"
      "  --mode N    start with a notice or a task: 0 or less the installation notice, 1 the update\n"
      "              notice, 2 only rates the processor and quits\n"
      "  URL         handed to the copy already running (a sign-in redirect)\n"
      "  --help      prints this text\n"
      "  --version   prints the version\n"
      "Qt's own options (-platform, -display, -style, ...) go to Qt.\n");
}

QString versionText() { return QStringLiteral("Tessivo ") + QBaseService::applicationVersion() + QLatin1Char('\n'); }

int answerCommandLine(const TQCommandLine& line) {
  switch (line.outcome) {
    case TQCommandLine::Outcome::help:
      std::fputs(usageText().toLocal8Bit().constData(), stdout);
      return 0;
    case TQCommandLine::Outcome::version:
      std::fputs(versionText().toLocal8Bit().constData(), stdout);
      return 0;
    case TQCommandLine::Outcome::refused:
      std::fprintf(stderr, "Tessivo: unknown option %s\n%s",
                   vmo::EscapeControlCharacters(line.word.toLocal8Bit().toStdString()).c_str(),
                   usageText().toLocal8Bit().constData());
      return 2;
    case TQCommandLine::Outcome::run:
    case TQCommandLine::Outcome::undecided:
      break;
  }
  return -1;
}

}  // namespace tessivo
