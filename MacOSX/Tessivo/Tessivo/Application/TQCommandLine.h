// The application's command line: its own options ("--mode N", a URL handed over, "--help",
// "--version"), Qt's own options, which pass to Qt, and every other option, which is refused.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace tessivo {

struct TQCommandLine {
  enum class Outcome {
    run,        // start the application
    help,       // print the usage on standard output, status 0
    version,    // print the version on standard output, status 0
    refused,    // print `word` and the usage on standard error, status 2
    undecided,  // a word that may be one of Qt's options: judged again once Qt has taken its own
  };
  Outcome outcome = Outcome::run;
  QString word;  // the refused (or undecided) word
};

// `arguments` from the program's name on. Before Qt has read them (`qtOptionsIn`), Qt's options
// are stepped over with their values and the first other unknown word leaves the outcome undecided;
// after (the application's arguments, Qt's own gone) an unknown word is refused. "--mode" takes
// the word after it, whatever it is (the start action judges it); "--" ends the options.
TQCommandLine parseCommandLine(const QStringList& arguments, bool qtOptionsIn);

QString usageText();
// "Tessivo <short version>.<build number>"
QString versionText();

// What the outcome asks before the start goes on: prints, and returns the exit status, or -1 to go
// on starting.
int answerCommandLine(const TQCommandLine& line);

}  // namespace tessivo
