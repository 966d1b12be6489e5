// Checked unpacking of model archives with minizip.
#include "VmoML4Mac/ModelArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "VmoML4Mac/ConsoleLine.h"

namespace vmo::coreml {
namespace {

struct ArchiveEntry {
  std::string name;      // as the archive gives it
  std::string relative;  // inside the model folder, without a trailing "/"; empty for the folder itself
  bool inModelFolder = false;
  bool directory = false;
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  mode_t mode = 0;  // permission bits to apply, 0 for the defaults
  tm_unz date{};
};

struct UnzipArchiveCloser {
  void operator()(void* zip) const { unzClose(zip); }
};
using UnzipArchive = std::unique_ptr<void, UnzipArchiveCloser>;

bool archiveRefusal(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

std::string quotedEntry(const std::string& name) { return "entry \"" + name + "\""; }

// A relative path of real components: no leading "/", no empty, "." or ".." component (one
// trailing "/" marks a folder). Empty and "." components are refused too: "./" names the unpack
// folder itself.
bool archiveEntryNameIsSafe(std::string_view name, std::string* error) {
  const std::string quoted = quotedEntry(std::string(name));
  if (name.empty() || name.front() == '/') return archiveRefusal(error, quoted + " leaves the unpack folder");
  if (name.find('\0') != std::string_view::npos) return archiveRefusal(error, quoted + " holds a NUL byte");
  if (name.back() == '/') name.remove_suffix(1);
  bool emptyOrDot = false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return archiveRefusal(error, quoted + " leaves the unpack folder");
    if (part.empty() || part == ".") emptyOrDot = true;
    start = end + 1;
  }
  return !emptyOrDot || archiveRefusal(error, quoted + " has an empty or \".\" path component");
}

constexpr unsigned kZipHostUnix = 3, kZipHostMac = 19;
// What an entry's permission bits may keep: no setuid, setgid or sticky bit, and no write for
// group or others, as the loaded model must not change under the runner.
constexpr mode_t kUnpackedModeMask = 0755;

// Reads and checks the whole central directory; nothing is written.
bool scanArchiveDirectory(unzFile zip, const std::string& modelFolderPrefix, uint64_t archiveBytes,
                          std::vector<ArchiveEntry>* entries, std::string* error) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return archiveRefusal(error, "unreadable central directory");
  if (global.number_entry > kModelArchiveMaxEntries) return archiveRefusal(error, "too many entries");
  uint64_t total = 0, compressedTotal = 0;
  for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
    if (rc != UNZ_OK) return archiveRefusal(error, "unreadable central directory");
    if (entries->size() >= kModelArchiveMaxEntries) return archiveRefusal(error, "too many entries");
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      return archiveRefusal(error, "unreadable entry header");
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
      return archiveRefusal(error, "unreadable entry name");
    if (!archiveEntryNameIsSafe(name, error)) return false;
    const std::string quoted = quotedEntry(name);
    if (info.flag & 1) return archiveRefusal(error, quoted + " is encrypted");
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
      return archiveRefusal(error, quoted + " uses an unknown compression");
    ArchiveEntry e;
    e.directory = name.back() == '/';
    const unsigned host = unsigned(info.version >> 8) & 0xff;
    if (host == kZipHostUnix || host == kZipHostMac) {
      const mode_t mode = mode_t(info.external_fa >> 16);
      const mode_t type = mode & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) return archiveRefusal(error, quoted + " is not a plain file");
      if (type == S_IFDIR) e.directory = true;
      e.mode = mode & kUnpackedModeMask;
    }
    if (e.directory && info.uncompressed_size != 0) return archiveRefusal(error, "directory " + quoted + " holds data");
    e.size = info.uncompressed_size;
    e.compressedSize = info.compressed_size;
    e.date = info.tmu_date;
    e.inModelFolder = name.compare(0, modelFolderPrefix.size(), modelFolderPrefix) == 0;
    if (e.inModelFolder) {
      e.relative = name.substr(modelFolderPrefix.size());
      if (!e.relative.empty() && e.relative.back() == '/') e.relative.pop_back();
      if (e.relative.empty()) e.directory = true;
      // Entries may share compressed bytes (a zip bomb's trick); honest ones never add up to more
      // than the file.
      if (e.compressedSize > archiveBytes - compressedTotal)
        return archiveRefusal(error, quoted + " is said to hold more compressed bytes than the archive has left");
      compressedTotal += e.compressedSize;
      if (e.size > kModelArchiveMaxEntryBytes)
        return archiveRefusal(error, quoted + " unpacks to more than the allowed size of one entry (" +
                                         std::to_string(kModelArchiveMaxEntryBytes) + " bytes)");
      if (e.size > kModelArchiveMaxUnpackedBytes - total)
        return archiveRefusal(error, "the archive unpacks to more than the allowed size (" +
                                         std::to_string(kModelArchiveMaxUnpackedBytes) + " bytes)");
      total += e.size;
      if (e.size > kModelArchiveRatioFloorBytes && e.size / kModelArchiveMaxRatio > e.compressedSize)
        return archiveRefusal(error, quoted + " unpacks to more than " + std::to_string(kModelArchiveMaxRatio) +
                                         " times its compressed size");
    }
    e.name = std::move(name);
    entries->push_back(std::move(e));
  }
  if (total > kModelArchiveRatioFloorBytes && total / kModelArchiveMaxRatio > archiveBytes)
    return archiveRefusal(error, "the archive unpacks to more than " + std::to_string(kModelArchiveMaxRatio) +
                                     " times its size");
  return true;
}

// Makes each missing folder of `relative` under `root`; an existing component must be a real
// folder, so nothing is written through a symbolic link.
bool makeArchiveFolders(const std::string& root, std::string_view relative, std::string* error) {
  std::string path = root;
  size_t start = 0;
  while (start < relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    path += "/";
    path += relative.substr(start, end - start);
    start = end + 1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return archiveRefusal(error, path + " exists and is not a folder");
      continue;
    }
    if (::mkdir(path.c_str(), 0755) != 0) return archiveRefusal(error, "cannot make " + path + ": " + std::strerror(errno));
  }
  return true;
}

timespec archiveEntryTime(const tm_unz& date) {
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

// Writes one file entry as a new file at `path`: the folder is fresh, so an existing file means
// the archive names it twice.
bool writeArchiveEntry(unzFile zip, const ArchiveEntry& e, const std::string& path, std::string* error) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return archiveRefusal(error, "cannot read " + quotedEntry(e.name));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    unzCloseCurrentFile(zip);
    if (err == EEXIST) return archiveRefusal(error, quotedEntry(e.name) + " appears twice");
    return archiveRefusal(error, "cannot write " + path + ": " + std::strerror(err));
  }
  std::vector<char> buffer(1 << 16);
  uint64_t written = 0;
  bool ok = true;
  std::string reason;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
    if (n < 0) {
      ok = false, reason = quotedEntry(e.name) + " is damaged";
      break;
    }
    if (n == 0) break;
    if (uint64_t(n) > e.size - written) {
      ok = false, reason = quotedEntry(e.name) + " is larger than its header says";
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
  if (unzCloseCurrentFile(zip) == UNZ_CRCERROR && ok) ok = false, reason = quotedEntry(e.name) + " fails its checksum";
  if (ok && written != e.size) ok = false, reason = quotedEntry(e.name) + " is smaller than its header says";
  if (ok) {
    const timespec times[2] = {archiveEntryTime(e.date), archiveEntryTime(e.date)};
    ::futimens(fd, times);
    ::fchmod(fd, e.mode ? e.mode : 0644);
  }
  ::close(fd);
  return ok || archiveRefusal(error, reason);
}

// The temporary model folder: removed with the object unless it was moved into place.
class UnpackFolderGuard {
 public:
  explicit UnpackFolderGuard(std::string path) : path_(std::move(path)) {}
  ~UnpackFolderGuard() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  UnpackFolderGuard(const UnpackFolderGuard&) = delete;
  UnpackFolderGuard& operator=(const UnpackFolderGuard&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Puts the finished folder at `target`, swapping it with an earlier unpacked folder there (which
// then goes) so that the name never points at a half-written folder.
bool moveUnpackedFolderIntoPlace(UnpackFolderGuard& unpacked, const std::string& target, std::string* error) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return archiveRefusal(error, "cannot inspect " + target + ": " + std::strerror(errno));
    if (::renameat2(AT_FDCWD, unpacked.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      return archiveRefusal(error, "cannot move the model folder to " + target + ": " + std::strerror(errno));
    unpacked.release();
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return archiveRefusal(error, target + " exists and is not a folder");
  if (::renameat2(AT_FDCWD, unpacked.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
    return true;  // the guard now removes the earlier folder
  if (errno != EINVAL && errno != ENOSYS)
    return archiveRefusal(error, "cannot replace " + target + ": " + std::strerror(errno));
  // A file system without the swap: the earlier folder steps aside for a moment.
  std::string aside = unpacked.path() + ".old";
  if (::rename(target.c_str(), aside.c_str()) != 0)
    return archiveRefusal(error, "cannot replace " + target + ": " + std::strerror(errno));
  UnpackFolderGuard earlier(aside);
  if (::rename(unpacked.path().c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (::rename(aside.c_str(), target.c_str()) == 0) earlier.release();
    return archiveRefusal(error, "cannot replace " + target + ": " + std::strerror(err));
  }
  unpacked.release();
  return true;
}

// minizip opens the archive through the descriptor that was checked, not by its name again.
voidpf openCheckedArchiveDescriptor(voidpf opaque, const void* /*filename*/, int /*mode*/) {
  const int fd = ::fcntl(*static_cast<const int*>(opaque), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "rb");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

bool extractModelArchive(const std::string& archivePath, const std::string& destination, const std::string& modelName,
                         std::string* error) {
  // O_NONBLOCK: a FIFO must be refused, not waited on.
  int fd = ::open(archivePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return archiveRefusal(error, "cannot open the archive " + archivePath + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return archiveRefusal(error, "the archive " + archivePath + " is not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  zlib_filefunc64_def files{};
  fill_fopen64_filefunc(&files);
  files.zopen64_file = openCheckedArchiveDescriptor;
  files.opaque = &fd;
  UnzipArchive zip(unzOpen2_64(archivePath.c_str(), &files));
  ::close(fd);
  if (!zip) return archiveRefusal(error, "cannot read the archive " + archivePath);

  const std::string folderName = modelName + ".mlmodelc";
  std::vector<ArchiveEntry> entries;
  if (!scanArchiveDirectory(zip.get(), folderName + "/", uint64_t(st.st_size), &entries, error)) return false;
  size_t skipped = 0, inside = 0;
  const ArchiveEntry* firstSkipped = nullptr;
  const ArchiveEntry* folderEntry = nullptr;
  for (const ArchiveEntry& e : entries) {
    if (e.inModelFolder) {
      ++inside;
      if (e.relative.empty()) folderEntry = &e;
    } else if (!skipped++) {
      firstSkipped = &e;
    }
  }
  if (!inside) return archiveRefusal(error, "the archive holds no " + folderName + "/ folder");
  if (skipped) {
    printLine("Model archive " + archivePath + ": skipped " + std::to_string(skipped) + " entries outside " + folderName +
              "/, the first \"" + firstSkipped->name + "\"");
  }

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return archiveRefusal(error, "cannot make " + destination + ": " + ec.message());
  std::string pattern = destination + "/." + folderName + ".unpack-XXXXXX";
  if (!::mkdtemp(pattern.data())) return archiveRefusal(error, "cannot make a folder in " + destination + ": " + std::strerror(errno));
  UnpackFolderGuard unpacked(pattern);

  // Entries come in central-directory order, which the scan walked; read them again in step.
  size_t index = 0;
  for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK && index < entries.size(); rc = unzGoToNextFile(zip.get()), ++index) {
    const ArchiveEntry& e = entries[index];
    if (!e.inModelFolder || e.relative.empty()) continue;
    if (e.directory) {
      if (!makeArchiveFolders(unpacked.path(), e.relative, error)) return false;
      continue;
    }
    const size_t slash = e.relative.rfind('/');
    if (slash != std::string::npos && !makeArchiveFolders(unpacked.path(), std::string_view(e.relative).substr(0, slash), error))
      return false;
    if (!writeArchiveEntry(zip.get(), e, unpacked.path() + "/" + e.relative, error)) return false;
  }
  if (index != entries.size()) return archiveRefusal(error, "the archive changed while it was read");
  // Folder dates and modes last: writing into a folder changes its date, and a read-only mode
  // would stop the writes.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->inModelFolder || !it->directory || it->relative.empty()) continue;
    const std::string path = unpacked.path() + "/" + it->relative;
    const timespec times[2] = {archiveEntryTime(it->date), archiveEntryTime(it->date)};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (it->mode) ::chmod(path.c_str(), it->mode);
  }
  ::chmod(unpacked.path().c_str(), folderEntry && folderEntry->mode ? folderEntry->mode : 0755);
  if (folderEntry) {
    const timespec times[2] = {archiveEntryTime(folderEntry->date), archiveEntryTime(folderEntry->date)};
    ::utimensat(AT_FDCWD, unpacked.path().c_str(), times, 0);
  }
  return moveUnpackedFolderIntoPlace(unpacked, destination + "/" + folderName, error);
}

}  // namespace vmo::coreml
