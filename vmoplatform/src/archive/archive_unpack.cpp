// Checked unpacking of archive entries into a fresh folder, and its swap into place.
#include "archive/archive_unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace vmo::archive {
namespace {

// What an entry's permission bits may keep: no setuid, setgid or sticky bit and no write for
// group or others, so that what was unpacked cannot be changed by another user.
constexpr mode_t kKeptModeBits = 0755;

bool unpackRefusal(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// Where an entry goes: `relative` under the target (empty for the target itself), or skipped.
struct Placement {
  bool inside = false;
  std::string relative;
};

// A relative path of real components, no ".." anywhere and no empty or "." component (one
// trailing "/" marks a folder).
bool placeEntry(std::string_view name, const UnpackRules& rules, Placement* place, std::string* error) {
  const std::string quoted = quotedEntry(name);
  const std::string leaves = quoted + " leaves the " + rules.folderName;
  if (name.empty() || name.front() == '/') return unpackRefusal(error, leaves);
  if (name.find('\0') != std::string_view::npos) return unpackRefusal(error, quoted + " holds a NUL byte");
  if (rules.dotSlashNamesRoot) {
    if (name == "." || name == "./") {
      place->inside = rules.subtree.empty();
      place->relative.clear();
      return true;
    }
    if (name.substr(0, 2) == "./") name.remove_prefix(2);
  }
  std::string_view path = name;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  bool emptyOrDot = false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return unpackRefusal(error, leaves);
    if (part.empty() || part == ".") emptyOrDot = true;
    start = end + 1;
  }
  if (emptyOrDot) return unpackRefusal(error, quoted + " has an empty or \".\" path component");
  if (rules.subtree.empty()) {
    place->inside = true;
    place->relative = std::string(path);
    return true;
  }
  const std::string prefix = rules.subtree + "/";
  place->inside = name.compare(0, prefix.size(), prefix) == 0;
  place->relative = place->inside ? std::string(path.substr(std::min(prefix.size(), path.size()))) : std::string();
  return true;
}

// A link target that stays inside the tree when read from the link's own folder: relative, its
// ".." components only at the front (after a name, a ".." would climb out of whatever that name
// is a link to) and never above the tree. Every link in the tree obeys this, so following any
// chain of them stays inside.
bool linkStaysInside(std::string_view entryPath, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = 0;
  for (const char c : entryPath) depth += c == '/';
  bool afterName = false;
  for (std::size_t start = 0; start <= target.size();) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (afterName || depth == 0) return false;
      --depth;
    } else {
      afterName = true;
      ++depth;
    }
  }
  return true;
}

// Makes each missing folder of `relative` (a folder path) under `root`; an existing component must
// be a real folder, so nothing is ever written through a link.
bool makeFolders(const std::string& root, std::string_view relative, mode_t mode, std::string* error) {
  std::string path = root;
  for (std::size_t start = 0; start < relative.size();) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    path += '/';
    path += relative.substr(start, end - start);
    start = end + 1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return unpackRefusal(error, path + " exists and is not a folder");
      continue;
    }
    if (::mkdir(path.c_str(), mode) != 0) return unpackRefusal(error, "cannot make " + path + ": " + std::strerror(errno));
  }
  return true;
}

bool makeParentFolders(const std::string& root, const std::string& relative, mode_t mode, std::string* error) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos || makeFolders(root, std::string_view(relative).substr(0, slash), mode, error);
}

// Gives the owner full access to the folder `name` in `parent` and every folder under it, so that
// the tree can be removed: an earlier unpacking may have left folders the owner cannot list.
// Links are never followed.
void grantOwnerFolderAccess(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // Not a link (that would be ELOOP), so the mode change reaches the folder itself.
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    if (::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0) != 0) return;
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) grantOwnerFolderAccess(::dirfd(dir), entry->d_name);
  }
  ::closedir(dir);
}

// Removes a folder with everything in it unless released.
class FolderGuard {
 public:
  explicit FolderGuard(std::string path) : path_(std::move(path)) {}
  ~FolderGuard() {
    if (path_.empty()) return;
    std::error_code ignored;
    if (std::filesystem::remove_all(path_, ignored) != static_cast<std::uintmax_t>(-1) && !ignored) return;
    grantOwnerFolderAccess(AT_FDCWD, path_.c_str());
    std::filesystem::remove_all(path_, ignored);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

class Unpacking {
 public:
  Unpacking(EntryReader& reader, const UnpackRules& rules) : reader_(reader), rules_(rules) {}

  // Checks every header of a format that lists them ahead, before anything is made.
  bool checkAhead(std::string* error) {
    if (!reader_.listsAhead()) return true;
    const bool checked = checkEach(error, [this](Entry& entry, Placement& place, std::string*) {
      checked_.push_back({std::move(entry), std::move(place)});
      return true;
    });
    if (!checked) return false;
    reader_.rewind();
    return true;
  }

  // Writes every entry under `root`, then the folders' dates and modes.
  bool write(const std::string& root, std::string* error) {
    if (reader_.listsAhead()) {
      // Entries come in the order the check walked; read them again in step.
      std::size_t index = 0;
      Entry again;
      std::string ignored;
      for (; index < checked_.size() && reader_.next(&again, &ignored) == 1; ++index) {
        if (!writeEntry(root, checked_[index].first, checked_[index].second, error)) return false;
      }
      if (index != checked_.size()) return unpackRefusal(error, "the archive changed while it was read");
    } else if (!checkEach(error, [this, &root](Entry& entry, Placement& place, std::string* why) {
                 return writeEntry(root, entry, place, why);
               })) {
      return false;
    }
    stampFolders(root);
    return true;
  }

  const UnpackReport& report() const { return report_; }

 private:
  // Reads and checks every entry, handing each that passes to `use`, then checks the whole.
  template <class Use>
  bool checkEach(std::string* error, Use use) {
    if (!checkCount(error)) return false;
    for (;;) {
      Entry entry;
      const int rc = reader_.next(&entry, error);
      if (rc < 0) return false;
      if (rc == 0) return checkWhole(error);
      Placement place;
      if (!checkEntry(entry, &place, error) || !use(entry, place, error)) return false;
    }
  }

  bool checkCount(std::string* error) {
    const auto announced = reader_.entryCount();
    return !announced || *announced <= rules_.maxEntries || unpackRefusal(error, rules_.tooManyEntries);
  }

  bool checkEntry(const Entry& e, Placement* place, std::string* error) {
    if (++count_ > rules_.maxEntries) return unpackRefusal(error, rules_.tooManyEntries);
    if (!placeEntry(e.name, rules_, place, error)) return false;
    const std::string quoted = quotedEntry(e.name);
    if (!e.unreadable.empty()) return unpackRefusal(error, e.unreadable);
    switch (e.type) {
      case Entry::Type::hardlink:
        return unpackRefusal(error, quoted + " is a hard link");
      case Entry::Type::symlink:
        if (!rules_.inwardLinks) return unpackRefusal(error, quoted + " is not a plain file");
        if (place->inside && (place->relative.empty() || !linkStaysInside(place->relative, e.linkTarget)))
          return unpackRefusal(error, quoted + " links outside the " + rules_.folderName);
        break;
      case Entry::Type::other:
        return unpackRefusal(error, quoted + (rules_.inwardLinks ? " is not a file, folder or link" : " is not a plain file"));
      case Entry::Type::folder:
        if (e.size != 0) return unpackRefusal(error, "directory " + quoted + " holds data");
        break;
      case Entry::Type::file:
        if (place->inside && place->relative.empty()) return unpackRefusal(error, quoted + " is not a folder");
        if (!e.sizeKnown) return unpackRefusal(error, quoted + " gives no size");
        break;
    }
    if (!place->inside) {
      if (!report_.skipped++) report_.firstSkipped = e.name;
      return true;
    }
    ++inside_;
    if (e.compressedSize) {
      // Entries may share compressed bytes (a zip bomb's trick); honest ones never add up to more
      // than the file.
      if (*e.compressedSize > reader_.archiveBytes() - compressedTotal_)
        return unpackRefusal(error, quoted + " is said to hold more compressed bytes than the archive has left");
      compressedTotal_ += *e.compressedSize;
    }
    if (rules_.maxEntryBytes && e.size > rules_.maxEntryBytes)
      return unpackRefusal(error, quoted + " unpacks to more than the allowed size of one entry (" +
                                      std::to_string(rules_.maxEntryBytes) + " bytes)");
    if (e.size > rules_.maxUnpackedBytes - total_) return unpackRefusal(error, rules_.tooLarge);
    total_ += e.size;
    if (rules_.maxRatio && e.compressedSize && e.size > rules_.ratioFloorBytes &&
        e.size / rules_.maxRatio > *e.compressedSize)
      return unpackRefusal(error, quoted + " unpacks to more than " + std::to_string(rules_.maxRatio) +
                                      " times its compressed size");
    return true;
  }

  // What only the archive as a whole shows.
  bool checkWhole(std::string* error) {
    if (rules_.maxRatio && total_ > rules_.ratioFloorBytes && total_ / rules_.maxRatio > reader_.archiveBytes())
      return unpackRefusal(error, "the archive unpacks to more than " + std::to_string(rules_.maxRatio) +
                                      " times its size");
    if (!rules_.subtree.empty() && !inside_)
      return unpackRefusal(error, "the archive holds no " + rules_.subtree + "/ folder");
    return true;
  }

  bool writeEntry(const std::string& root, const Entry& e, const Placement& place, std::string* error) {
    if (!place.inside) return true;
    const std::string path = place.relative.empty() ? root : root + "/" + place.relative;
    switch (e.type) {
      case Entry::Type::folder:
        if (!place.relative.empty() && !makeFolders(root, place.relative, rules_.newFolderMode, error)) return false;
        folders_.push_back({path, e.mode, e.mtime});
        return true;
      case Entry::Type::symlink:
        if (!makeParentFolders(root, place.relative, rules_.newFolderMode, error)) return false;
        if (::symlink(e.linkTarget.c_str(), path.c_str()) != 0) {
          if (errno == EEXIST) return unpackRefusal(error, quotedEntry(e.name) + " appears twice");
          return unpackRefusal(error, "cannot make the link " + path + ": " + std::strerror(errno));
        }
        return true;
      default:
        return makeParentFolders(root, place.relative, rules_.newFolderMode, error) && writeFile(e, path, error);
    }
  }

  // Writes one file entry as a new file: the folder is fresh, so an existing name means the
  // archive gives it twice.
  bool writeFile(const Entry& e, const std::string& path, std::string* error) {
    const std::string quoted = quotedEntry(e.name);
    if (!reader_.beginData(e, error)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      reader_.endData(e, false, nullptr);
      if (err == EEXIST) return unpackRefusal(error, quoted + " appears twice");
      return unpackRefusal(error, "cannot write " + path + ": " + std::strerror(err));
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t written = 0;
    std::string reason;
    for (;;) {
      const long n = reader_.read(e, buffer.data(), buffer.size(), &reason);
      if (n <= 0) break;  // the end, or a failure the reader has put in `reason`
      if (static_cast<std::uint64_t>(n) > e.size - written) {
        reason = quoted + " is larger than its header says";
        break;
      }
      for (long done = 0; done < n;) {
        const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          reason = "cannot write " + path + ": " + std::strerror(errno);
          break;
        }
        done += w;
      }
      if (!reason.empty()) break;
      written += static_cast<std::uint64_t>(n);
    }
    std::string failedCheck;
    if (!reader_.endData(e, reason.empty(), &failedCheck) && reason.empty()) reason = failedCheck;
    if (reason.empty() && written != e.size) reason = quoted + " is smaller than its header says";
    if (reason.empty()) {
      const timespec times[2] = {{e.mtime, 0}, {e.mtime, 0}};
      ::futimens(fd, times);
      ::fchmod(fd, e.mode ? (*e.mode & kKeptModeBits) : 0644);
    }
    ::close(fd);
    return reason.empty() || unpackRefusal(error, reason);
  }

  // Folder dates and modes last: writing into a folder changes its date, and a read-only mode
  // would stop the writes.
  void stampFolders(const std::string& root) {
    ::chmod(root.c_str(), 0755);
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      const timespec times[2] = {{it->mtime, 0}, {it->mtime, 0}};
      ::utimensat(AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
      if (it->mode) ::chmod(it->path.c_str(), (*it->mode & kKeptModeBits) | S_IRWXU);
    }
  }

  struct FolderStamp {
    std::string path;
    std::optional<mode_t> mode;
    std::time_t mtime;
  };

  EntryReader& reader_;
  const UnpackRules& rules_;
  std::vector<std::pair<Entry, Placement>> checked_;
  std::vector<FolderStamp> folders_;
  UnpackReport report_;
  std::uint64_t count_ = 0, inside_ = 0, total_ = 0, compressedTotal_ = 0;
};

// Puts the finished folder at `target`, swapping it with an earlier folder there (which the guard
// then removes), so that the name never points at a half-written folder.
bool swapIntoPlace(FolderGuard& fresh, const std::string& target, const SwapRules& swap, std::string* error) {
  if (swap.exchangeOnly) {
    if (::renameat2(AT_FDCWD, fresh.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
      return unpackRefusal(error, swap.cannotReplace + ": " + std::strerror(errno));
    return true;
  }
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return unpackRefusal(error, "cannot inspect " + target + ": " + std::strerror(errno));
    if (::renameat2(AT_FDCWD, fresh.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
      return unpackRefusal(error, swap.cannotMoveIn + ": " + std::strerror(errno));
    fresh.release();
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return unpackRefusal(error, target + " exists and is not a folder");
  if (::renameat2(AT_FDCWD, fresh.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return unpackRefusal(error, swap.cannotReplace + ": " + std::strerror(errno));
  // A file system without the exchange: the earlier folder steps aside for a moment.
  const std::string aside = fresh.path() + ".old";
  if (::rename(target.c_str(), aside.c_str()) != 0)
    return unpackRefusal(error, swap.cannotReplace + ": " + std::strerror(errno));
  FolderGuard earlier(aside);
  if (::rename(fresh.path().c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (::rename(aside.c_str(), target.c_str()) == 0) earlier.release();
    return unpackRefusal(error, swap.cannotReplace + ": " + std::strerror(err));
  }
  fresh.release();
  return true;
}

}  // namespace

std::optional<std::string> entryPath(std::string_view name, const UnpackRules& rules, std::string* error) {
  Placement place;
  if (!placeEntry(name, rules, &place, error) || !place.inside) return std::nullopt;
  return place.relative;
}

bool unpackInto(EntryReader& reader, const std::string& root, const UnpackRules& rules, UnpackReport* report,
                std::string* error) {
  Unpacking unpacking(reader, rules);
  if (!unpacking.checkAhead(error) || !unpacking.write(root, error)) return false;
  if (report) *report = unpacking.report();
  return true;
}

bool unpackBesideThenSwap(EntryReader& reader, const std::string& folder, const std::string& name,
                          const UnpackRules& rules, const SwapRules& swap, UnpackReport* report, std::string* error) {
  Unpacking unpacking(reader, rules);
  if (!unpacking.checkAhead(error)) return false;
  // What the checks ahead passed is reported also when writing or the swap fails.
  if (report && reader.listsAhead()) *report = unpacking.report();
  if (swap.makeFolder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return unpackRefusal(error, "cannot make " + folder + ": " + ec.message());
  }
  std::string pattern = folder + "/." + name + swap.scratchTag + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return unpackRefusal(error, swap.cannotMakeScratch + ": " + std::strerror(errno));
  FolderGuard fresh(pattern);
  if (!unpacking.write(fresh.path(), error)) return false;
  if (report) *report = unpacking.report();
  if (swap.beforeSwap && !swap.beforeSwap(error)) return false;
  return swapIntoPlace(fresh, folder + "/" + name, swap, error);
}

}  // namespace vmo::archive
