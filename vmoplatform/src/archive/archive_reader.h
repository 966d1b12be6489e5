// What the unpacking reads of an archive: one entry's header at a time, then its data. One reader
// per format; what may be unpacked is decided by the unpacking's rules, never by a reader.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/printable.h"

namespace vmo::archive {

// "entry \"<name>\"" as refusals name an entry: its control characters (a NUL too) written as
// \xNN, so that the whole name reaches a log or terminal on one line.
inline std::string quotedEntry(std::string_view name) { return "entry \"" + vmo::EscapeControlCharacters(name) + "\""; }

struct Entry {
  enum class Type { file, folder, symlink, hardlink, other };
  std::string name;  // as the archive gives it
  Type type = Type::file;
  // Why the reader cannot give this entry's data (encryption, an unknown compression); the
  // unpacking refuses the entry with it once its name has passed.
  std::string unreadable;
  bool sizeKnown = true;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> compressedSize;  // where the format says it
  std::optional<mode_t> mode;                   // permission bits, where the format gives them
  std::time_t mtime = 0;
  std::string linkTarget;  // of a symbolic or hard link
};

class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Whether every header can be read ahead of the data and read again after rewind() (a zip's
  // central directory); a stream is read once.
  virtual bool listsAhead() const { return false; }
  virtual void rewind() {}
  // The number of entries the archive announces, where it does.
  virtual std::optional<std::uint64_t> entryCount() const { return std::nullopt; }
  // The archive's own size in bytes.
  virtual std::uint64_t archiveBytes() const = 0;
  // The next entry's header: 1 an entry, 0 the end, -1 unreadable with `error` set.
  virtual int next(Entry* entry, std::string* error) = 0;
  // The data of the entry next() gave last: begin, read until 0, end.
  virtual bool beginData(const Entry& entry, std::string* error) = 0;
  // Up to `size` bytes: how many, 0 at the end of the data, -1 with `error` set.
  virtual long read(const Entry& entry, char* buffer, std::size_t size, std::string* error) = 0;
  // `ok` false when the unpacking gave the data up. False, with `error` set when `ok` was true,
  // when the data fails the format's own check.
  virtual bool endData(const Entry& entry, bool ok, std::string* error) = 0;
};

// A zip file, opened once by path (a FIFO is refused, not waited on): null with `error` set when
// it is no regular file or no zip. `what` names the archive in refusals ("the archive <path>").
std::unique_ptr<EntryReader> openZipFile(const std::string& path, const std::string& what, std::string* error);
// A .tar.xz held in memory, which must outlive the reader.
std::unique_ptr<EntryReader> openTarXz(const void* data, std::size_t size, const std::string& what, std::string* error);

}  // namespace vmo::archive
