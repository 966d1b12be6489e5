// Non-blocking open, fstat and a bounded read of a file that comes from outside the program.
#include "Helpers/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessivo {

// Opens the path first and judges the descriptor afterwards, so the type check and the read
// concern the same file even if the path is replaced meanwhile. Each return after a successful
// open closes the descriptor, and only the read state leaves bytes filled.
OutsideFileRead readOutsideFile(const QString& path, qint64 maxBytes) {
  OutsideFileRead result;
  const QByteArray native = path.toLocal8Bit();
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ENOTDIR means a parent in the path is no folder, so it counts as missing too.
    result.state = errno == ENOENT || errno == ENOTDIR ? OutsideFileRead::State::missing
                                                      : OutsideFileRead::State::unreadable;
    result.problem = QString::fromLocal8Bit(std::strerror(errno));
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    result.state = OutsideFileRead::State::notRegular;
    result.problem = QStringLiteral("is not a regular file");
    return result;
  }
  // One byte extra reveals an oversized file: with maxBytes 10, a 25-byte file yields 11.
  const qint64 want = maxBytes + 1;
  result.bytes.resize(want);
  qint64 got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, result.bytes.data() + got, static_cast<std::size_t>(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      result.state = OutsideFileRead::State::unreadable;
      result.problem = QString::fromLocal8Bit(std::strerror(errno));
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    got += n;
  }
  ::close(fd);
  // Drops the unfilled tail, so size() equals the bytes read.
  result.bytes.resize(got);
  result.state = OutsideFileRead::State::read;
  return result;
}

}  // namespace tessivo
