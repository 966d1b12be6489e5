// Checked unpacking of model archives with minizip.
#include "VmoML4Mac/ModelArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace vmo::coreml {
namespace {

struct Entry {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
  mode_t mode = 0;  // permission bits to apply, 0 for the defaults
  tm_unz date{};
};

struct UnzCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using Unz = std::unique_ptr<void, UnzCloser>;

bool fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

// A relative path whose every component stays inside the destination.
bool safeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

constexpr unsigned kHostUnix = 3, kHostMac = 19;

bool scan(unzFile zip, std::vector<Entry>* entries, std::string* error) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return fail(error, "unreadable central directory");
  if (global.number_entry > kModelArchiveMaxEntries) return fail(error, "too many entries");
  uint64_t total = 0;
  for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
    if (rc != UNZ_OK) return fail(error, "unreadable central directory");
    if (entries->size() >= kModelArchiveMaxEntries) return fail(error, "too many entries");
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      return fail(error, "unreadable entry header");
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
      return fail(error, "unreadable entry name");
    if (!safeName(name)) return fail(error, "entry \"" + name + "\" leaves the unpack folder");
    if (info.flag & 1) return fail(error, "entry \"" + name + "\" is encrypted");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
      return fail(error, "entry \"" + name + "\" uses an unknown compression");
    Entry e;
    e.directory = name.back() == '/';
    const unsigned host = unsigned(info.version >> 8) & 0xff;
    if (host == kHostUnix || host == kHostMac) {
      const mode_t mode = mode_t(info.external_fa >> 16);
      const mode_t type = mode & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) return fail(error, "entry \"" + name + "\" is not a plain file");
      if (type == S_IFDIR) e.directory = true;
      e.mode = mode & 0777;  // no setuid, setgid or sticky bits
    }
    if (e.directory && info.uncompressed_size != 0) return fail(error, "directory entry \"" + name + "\" holds data");
    if (info.uncompressed_size > kModelArchiveMaxUnpackedBytes - total)
      return fail(error, "the archive unpacks to more than the allowed size");
    total += info.uncompressed_size;
    e.name = std::move(name);
    e.size = info.uncompressed_size;
    e.date = info.tmu_date;
    entries->push_back(std::move(e));
  }
  return true;
}

// Makes each missing folder of `relative` under `root`; an existing component must be a real
// folder, so an earlier symbolic link cannot redirect the writes.
bool makeFolders(const std::string& root, std::string_view relative, std::string* error) {
  std::string path = root;
  size_t start = 0;
  while (start < relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    path += "/";
    path += part;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(error, path + " exists and is not a folder");
      continue;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return fail(error, "cannot make " + path + ": " + std::strerror(errno));
  }
  return true;
}

timespec entryTime(const tm_unz& date) {
  std::tm t{};
  t.tm_sec = int(date.tm_sec);
  t.tm_min = int(date.tm_min);
  t.tm_hour = int(date.tm_hour);
  t.tm_mday = int(date.tm_mday);
  t.tm_mon = int(date.tm_mon);
  t.tm_year = int(date.tm_year) - 1900;
  t.tm_isdst = -1;  // zip dates are local time
  return timespec{std::mktime(&t), 0};
}

bool writeEntry(unzFile zip, const Entry& e, const std::string& path, std::string* error) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return fail(error, "cannot read entry \"" + e.name + "\"");
  // Overwriting replaces the file, as a fresh unpack would; unlink never follows a link.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    unzCloseCurrentFile(zip);
    return fail(error, "cannot replace " + path + ": " + std::strerror(errno));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    unzCloseCurrentFile(zip);
    return fail(error, "cannot write " + path + ": " + std::strerror(errno));
  }
  std::vector<char> buffer(1 << 16);
  uint64_t written = 0;
  bool ok = true;
  std::string reason;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
    if (n < 0) {
      ok = false, reason = "entry \"" + e.name + "\" is damaged";
      break;
    }
    if (n == 0) break;
    if (uint64_t(n) > e.size - written) {
      ok = false, reason = "entry \"" + e.name + "\" is larger than its header says";
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false, reason = "cannot write " + path + ": " + std::strerror(errno);
        break;
      }
      done += w;
    }
    if (!ok) break;
    written += uint64_t(n);
  }
  if (unzCloseCurrentFile(zip) == UNZ_CRCERROR && ok) ok = false, reason = "entry \"" + e.name + "\" fails its checksum";
  if (ok && written != e.size) ok = false, reason = "entry \"" + e.name + "\" is smaller than its header says";
  if (ok) {
    const timespec times[2] = {entryTime(e.date), entryTime(e.date)};
    ::futimens(fd, times);
    ::fchmod(fd, e.mode ? e.mode : 0644);
  }
  ::close(fd);
  return ok || fail(error, reason);
}

}  // namespace

bool extractModelArchive(const std::string& archivePath, const std::string& destination, std::string* error) {
  Unz zip(unzOpen64(archivePath.c_str()));
  if (!zip) return fail(error, "cannot open the archive " + archivePath);
  std::vector<Entry> entries;
  if (!scan(zip.get(), &entries, error)) return false;

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return fail(error, "cannot make " + destination + ": " + ec.message());
  // Entries come in central-directory order, which scan() walked; read them again in step.
  size_t index = 0;
  for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK && index < entries.size(); rc = unzGoToNextFile(zip.get()), ++index) {
    const Entry& e = entries[index];
    const std::string path = destination + "/" + e.name;
    if (e.directory) {
      if (!makeFolders(destination, e.name, error)) return false;
      continue;
    }
    const size_t slash = e.name.rfind('/');
    if (slash != std::string::npos && !makeFolders(destination, std::string_view(e.name).substr(0, slash), error)) return false;
    if (!writeEntry(zip.get(), e, path, error)) return false;
  }
  if (index != entries.size()) return fail(error, "the archive changed while it was read");
  // Folder dates and modes last: writing into a folder changes its date, and a read-only mode
  // would stop the writes.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->directory) continue;
    std::string path = destination + "/" + it->name;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const timespec times[2] = {entryTime(it->date), entryTime(it->date)};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (it->mode) ::chmod(path.c_str(), it->mode);
  }
  return true;
}

}  // namespace vmo::coreml
