// Reading a small file the user or an installer may have put anything in place of: opened without
// blocking (a FIFO or device never holds up the caller) and read only when it is a regular file.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace tessivo {

struct OutsideFileRead {
  enum class State {
    missing,     // no such file
    unreadable,  // there, but it cannot be opened (permissions)
    notRegular,  // a folder, FIFO, socket or device
    read,        // `bytes` holds the content, at most `maxBytes` + 1 bytes of it
  };
  State state = State::missing;
  QByteArray bytes;
  QString problem;  // for the log
};

// Reads up to `maxBytes` + 1 bytes, so that a caller sees a file that is too large. Links are
// followed; what they name must be a regular file.
OutsideFileRead readOutsideFile(const QString& path, qint64 maxBytes);

}  // namespace tessivo
