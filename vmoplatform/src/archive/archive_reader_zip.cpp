// The zip reader of the unpacking, on minizip.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "archive/archive_reader.h"

namespace vmo::archive {
namespace {

// Reads a zip through minizip, in the order of its central directory. openZipFile checks the
// opened file and lets minizip work on that same descriptor; the reader then owns the minizip
// handle. next() selects an entry, and beginData(), read() and endData() work on the selected one,
// so the unpacking can walk the headers once, call rewind() and walk them again with the data.
constexpr unsigned kZipHostUnix = 3, kZipHostMac = 19;

bool zipRefusal(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

int zipFailure(std::string* error, const std::string& reason) {
  zipRefusal(error, reason);
  return -1;
}

// Zip dates are local time.
std::time_t zipEntryTime(const tm_unz& date) {
  std::tm t{};
  t.tm_sec = int(date.tm_sec);
  t.tm_min = int(date.tm_min);
  t.tm_hour = int(date.tm_hour);
  t.tm_mday = int(date.tm_mday);
  t.tm_mon = int(date.tm_mon);
  // minizip gives the full year, while std::tm counts from 1900: 2024 becomes 124. The month
  // already counts from 0 in both.
  t.tm_year = int(date.tm_year) - 1900;
  // Lets mktime find out whether summer time applied on that date.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// minizip opens the archive through the descriptor that was checked, not by its name again.
voidpf openCheckedZipDescriptor(voidpf opaque, const void* /*filename*/, int /*mode*/) {
  // minizip closes its stream itself, so it gets a duplicate and openZipFile can close its own
  // descriptor. The stream must be a FILE*, because the other file functions are minizip's stdio
  // ones.
  const int fd = ::fcntl(*static_cast<const int*>(opaque), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "rb");
  if (!file) ::close(fd);
  return file;
}

class ZipReader : public EntryReader {
 public:
  ZipReader(unzFile zip, std::uint64_t bytes, std::uint64_t count) : zip_(zip), bytes_(bytes), count_(count) {}
  ~ZipReader() override { unzClose(zip_); }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool listsAhead() const override { return true; }
  // Only marks the start; the following next() does the move.
  void rewind() override { first_ = true; }
  std::optional<std::uint64_t> entryCount() const override { return count_; }
  std::uint64_t archiveBytes() const override { return bytes_; }

  int next(Entry* entry, std::string* error) override {
    const int rc = first_ ? unzGoToFirstFile(zip_) : unzGoToNextFile(zip_);
    first_ = false;
    if (rc == UNZ_END_OF_LIST_OF_FILE) return 0;
    if (rc != UNZ_OK) return zipFailure(error, "unreadable central directory");
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      return zipFailure(error, "unreadable entry header");
    // The first call gave the name's length, the second fills it in. Keeping the full length
    // preserves a NUL inside the name, which the unpacking refuses.
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip_, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
      return zipFailure(error, "unreadable entry name");
    Entry e;
    if (info.flag & 1) e.unreadable = quotedEntry(name) + " is encrypted";
    else if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
      e.unreadable = quotedEntry(name) + " uses an unknown compression";
    e.type = !name.empty() && name.back() == '/' ? Entry::Type::folder : Entry::Type::file;
    // The upper byte tells the system that made the entry. For Unix and Mac the upper 16 bits of
    // the external attributes are a file mode: 0x81A40000 gives 0100644, a regular file with mode
    // 0644.
    const unsigned host = unsigned(info.version >> 8) & 0xff;
    if (host == kZipHostUnix || host == kZipHostMac) {
      const mode_t mode = mode_t(info.external_fa >> 16);
      const mode_t type = mode & S_IFMT;
      // The mode's type overrides the guess from the trailing slash. A link's target stays unset
      // here, since a zip keeps it in the entry's data.
      if (type == S_IFLNK) e.type = Entry::Type::symlink;
      else if (type == S_IFDIR) e.type = Entry::Type::folder;
      else if (type != 0 && type != S_IFREG) e.type = Entry::Type::other;
      // Tools that write no permissions leave them 0: the defaults then, as for other hosts.
      if (mode & 0755) e.mode = mode & 07777;
    }
    e.size = info.uncompressed_size;
    e.compressedSize = info.compressed_size;
    e.mtime = zipEntryTime(info.tmu_date);
    e.name = std::move(name);
    *entry = std::move(e);
    return 1;
  }

  bool beginData(const Entry& entry, std::string* error) override {
    return unzOpenCurrentFile(zip_) == UNZ_OK || zipRefusal(error, "cannot read " + quotedEntry(entry.name));
  }

  long read(const Entry& entry, char* buffer, std::size_t size, std::string* error) override {
    // The size is narrowed to unsigned, so a buffer must stay below 4 GiB; the unpacking asks for
    // 65536 bytes at a time.
    const int n = unzReadCurrentFile(zip_, buffer, unsigned(size));
    if (n < 0) return zipFailure(error, quotedEntry(entry.name) + " is damaged");
    return n;
  }

  bool endData(const Entry& entry, bool ok, std::string* error) override {
    // The entry is closed in either case, because the call comes first in the condition. A
    // checksum failure matters only if the data was wanted to the end.
    if (unzCloseCurrentFile(zip_) == UNZ_CRCERROR && ok) return zipRefusal(error, quotedEntry(entry.name) + " fails its checksum");
    return ok;
  }

 private:
  unzFile zip_;
  std::uint64_t bytes_, count_;
  bool first_ = true;
};

}  // namespace

std::unique_ptr<EntryReader> openZipFile(const std::string& path, const std::string& what, std::string* error) {
  // O_NONBLOCK: a FIFO must be refused, not waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    zipRefusal(error, "cannot open " + what + ": " + std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    zipRefusal(error, what + " is not a regular file");
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  zlib_filefunc64_def files{};
  fill_fopen64_filefunc(&files);
  files.zopen64_file = openCheckedZipDescriptor;
  // Points to a local variable, which is enough because minizip opens the file within the call
  // below.
  files.opaque = &fd;
  unzFile zip = unzOpen2_64(path.c_str(), &files);
  ::close(fd);
  unz_global_info64 global{};
  if (zip && unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    zipRefusal(error, "unreadable central directory");
    return nullptr;
  }
  if (!zip) {
    zipRefusal(error, "cannot read " + what);
    return nullptr;
  }
  // The file's size becomes the limit for the sum of compressed sizes, and the announced count is
  // checked before the first header is read.
  return std::make_unique<ZipReader>(zip, std::uint64_t(st.st_size), global.number_entry);
}

}  // namespace vmo::archive
