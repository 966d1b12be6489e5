// The update installer: OpenSSL's Ed25519 check over the mapped package, libarchive's reader for
// the .tar.xz, and our own writing of its entries (libarchive's disk writer would follow the
// archive's ownership, attributes and links; here only plain files, folders and inward links are
// made, with the permission bits we allow).
#include "Helpers/VLInstallUtils.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Services/ApplicationLog.h"
#include "Services/Deployment.h"
#include "utils/os.h"

namespace {

// The permission bits an unpacked entry keeps: no setuid, setgid or sticky bit and no write for
// group or others, so the installed program cannot be changed by another user.
constexpr mode_t kInstallModeMask = 0755;
constexpr std::size_t kEd25519SignatureBytes = 64;

bool installRefusal(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

std::string installQuoted(std::string_view name) { return "entry \"" + std::string(name) + "\""; }

struct ArchiveReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct EvpKeyCloser {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpContextCloser {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioCloser {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The file descriptor of a plain file, or -1 with `error` set. O_NONBLOCK: a FIFO is refused,
// not waited on; O_NOFOLLOW: a link put in the file's place is not followed.
int openInstallFile(const std::string& path, struct stat* st, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    installRefusal(error, "cannot open " + path + ": " + std::strerror(errno));
    return -1;
  }
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    installRefusal(error, path + " is not a regular file");
    return -1;
  }
  return fd;
}

// An entry's path inside the tree: one leading "./" is the tree itself and is dropped; then a
// relative path of real components (no empty, "." or ".." one), one trailing "/" allowed. Empty
// for the tree's own entry, none when refused.
std::optional<std::string> installEntryPath(std::string_view name, std::string* error) {
  const std::string quoted = installQuoted(name);
  if (name.empty() || name.front() == '/') {
    installRefusal(error, quoted + " leaves the install folder");
    return std::nullopt;
  }
  if (name == "." || name == "./") return std::string();
  if (name.substr(0, 2) == "./") name.remove_prefix(2);
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      installRefusal(error, quoted + " leaves the install folder");
      return std::nullopt;
    }
    if (part.empty() || part == ".") {
      installRefusal(error, quoted + " has an empty or \".\" path component");
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::string(name);
}

// A link target that stays inside the tree when read from the link's own folder: relative, its
// ".." components only at the front (after a name, a ".." would climb out of whatever that name
// is a link to) and never above the tree. Every link in the tree obeys this, so following any
// chain of them stays inside.
bool installLinkStaysInside(std::string_view entryPath, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = 0;
  for (const char c : entryPath) depth += c == '/';
  bool afterName = false;
  std::size_t start = 0;
  while (start <= target.size()) {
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
bool makeInstallFolders(const std::string& root, std::string_view relative, std::string* error) {
  std::string path = root;
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    path += '/';
    path += relative.substr(start, end - start);
    start = end + 1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return installRefusal(error, path + " exists and is not a folder");
      continue;
    }
    if (::mkdir(path.c_str(), 0700) != 0)
      return installRefusal(error, "cannot make " + path + ": " + std::strerror(errno));
  }
  return true;
}

bool makeInstallParentFolders(const std::string& root, const std::string& relative, std::string* error) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string::npos || makeInstallFolders(root, std::string_view(relative).substr(0, slash), error);
}

// Writes one file entry's data as a new file; the tree is fresh, so an existing name means the
// archive gives it twice.
bool writeInstallFile(archive* a, archive_entry* entry, const std::string& path, std::uint64_t* budget,
                      std::string* error) {
  const std::string quoted = installQuoted(archive_entry_pathname(entry));
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
    return installRefusal(error, quoted + " gives no size");
  const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
  if (size > *budget)
    return installRefusal(error, "the package unpacks to more than " +
                                     std::to_string(VLInstallUtils::kMaxUnpackedBytes) + " bytes");
  *budget -= size;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return installRefusal(error, quoted + " appears twice");
    return installRefusal(error, "cannot write " + path + ": " + std::strerror(errno));
  }
  std::vector<char> buffer(1 << 16);
  std::uint64_t written = 0;
  std::string reason;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) {
      reason = quoted + " is damaged: " + std::string(archive_error_string(a) ? archive_error_string(a) : "");
      break;
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > size - written) {
      reason = quoted + " is larger than its header says";
      break;
    }
    for (la_ssize_t done = 0; done < n;) {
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
  if (reason.empty() && written != size) reason = quoted + " is smaller than its header says";
  if (reason.empty()) {
    const timespec times[2] = {{archive_entry_mtime(entry), 0}, {archive_entry_mtime(entry), 0}};
    ::futimens(fd, times);
    ::fchmod(fd, archive_entry_perm(entry) & kInstallModeMask);
  }
  ::close(fd);
  return reason.empty() || installRefusal(error, reason);
}

// Removes a folder with everything in it unless released.
class InstallFolderGuard {
 public:
  explicit InstallFolderGuard(std::string path) : path_(std::move(path)) {}
  ~InstallFolderGuard() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  InstallFolderGuard(const InstallFolderGuard&) = delete;
  InstallFolderGuard& operator=(const InstallFolderGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// The package's bytes, mapped read-only: what is checked is what is unpacked.
class MappedPackage {
 public:
  MappedPackage(int fd, std::size_t size) : size_(size) {
    if (size_ > 0) data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data_ == MAP_FAILED) data_ = nullptr;
  }
  ~MappedPackage() {
    if (data_) ::munmap(data_, size_);
  }
  MappedPackage(const MappedPackage&) = delete;
  MappedPackage& operator=(const MappedPackage&) = delete;
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

VLInstallUtils::Result installFailure(const char* key, std::string reason) {
  TQ_APPLOG(error, "The update was not installed: " + reason);
  return {false, QString::fromLatin1(key), std::move(reason)};
}

// The Ed25519 key of a PEM public key; none for anything else.
std::unique_ptr<EVP_PKEY, EvpKeyCloser> ed25519Key(const QByteArray& pem) {
  std::unique_ptr<BIO, BioCloser> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  std::unique_ptr<EVP_PKEY, EvpKeyCloser> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

// A path as the tree's checks compare it: links resolved, no trailing separator.
std::filesystem::path installCanonical(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path out = std::filesystem::weakly_canonical(path, ignored).lexically_normal();
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool installWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

std::string installHome() {
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty()) return home.toStdString();
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_dir ? entry->pw_dir : "/";
}

// The XDG base folder named by `variable`, else `fallback` under the home folder.
std::filesystem::path installXdgFolder(const char* variable, const char* fallback, const std::string& home) {
  const QString value = qEnvironmentVariable(variable);
  return value.startsWith(QLatin1Char('/')) ? std::filesystem::path(value.toStdString())
                                            : std::filesystem::path(home) / fallback;
}

// Why `tree` is a folder other programs or the user's own files share; empty when it is none.
std::string installSharedFolderReason(const std::filesystem::path& tree) {
  const std::string home = installHome();
  for (const std::filesystem::path& shared : {std::filesystem::path("/usr"), std::filesystem::path("/usr/local"),
                                              std::filesystem::path("/opt"), std::filesystem::path(home) / ".local"}) {
    if (tree == installCanonical(shared)) return tree.string() + " is a prefix other programs share";
  }
  if (installWithin(installCanonical(home), tree)) return tree.string() + " holds the home folder";
  // The application's own data: settings, logs, backgrounds and the downloaded package.
  for (const auto& [variable, fallback] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                                           std::pair{"XDG_STATE_HOME", ".local/state"},
                                           std::pair{"XDG_DATA_HOME", ".local/share"}}) {
    const std::filesystem::path data = installCanonical(installXdgFolder(variable, fallback, home) / "Tessivo");
    if (installWithin(data, tree) || installWithin(tree, data))
      return tree.string() + " holds or lies in the user's data folder " + data.string();
  }
  return {};
}

// A folder the update may delete: this user's, writable by no one else.
bool installFolderOwned(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The paths the manifest of the tree at `prefix` lists; none, with `error` set, when there is no
// manifest of this user's or it is not one the install writes.
std::optional<std::set<std::string>> readInstallManifest(const std::string& prefix, std::string* error) {
  const std::string path = prefix + "/" + VLInstallUtils::kManifestPath;
  struct stat st {};
  std::string reason;
  const int fd = openInstallFile(path, &st, &reason);
  if (fd < 0) {
    installRefusal(error, prefix + " has no install manifest (" + reason + ")");
    return std::nullopt;
  }
  std::string text;
  if (st.st_uid != ::geteuid() || st.st_size > VLInstallUtils::kMaxManifestBytes) {
    reason = "is not this user's or is too large";
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    if (::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) reason = "cannot be read";
  }
  ::close(fd);
  if (!reason.empty()) {
    installRefusal(error, "the install manifest " + path + " " + reason);
    return std::nullopt;
  }
  const std::string header = std::string(VLInstallUtils::kManifestHeader) + "\n";
  if (text.compare(0, header.size(), header) != 0) {
    installRefusal(error, path + " is not an install manifest");
    return std::nullopt;
  }
  std::set<std::string> listed;
  std::string_view rest = std::string_view(text).substr(header.size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A line names a path inside the tree, as an archive entry would.
    const std::optional<std::string> relative = installEntryPath(line, nullptr);
    if (!relative || relative->empty() || listed.size() >= VLInstallUtils::kMaxEntries) {
      installRefusal(error, "the install manifest " + path + " lists a path that is not one of the tree's");
      return std::nullopt;
    }
    listed.insert(*relative);
  }
  return listed;
}

// Whether the tree at `prefix` holds nothing its manifest does not list, every folder in it this
// user's alone.
bool installTreeHoldsOnlyListed(const std::string& prefix, const std::set<std::string>& listed, std::string* error) {
  // The folders on the way to every listed path and to the manifest itself.
  std::set<std::string> folders;
  const auto addFolders = [&folders](const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      folders.insert(path.substr(0, slash));
  };
  addFolders(VLInstallUtils::kManifestPath);
  for (const std::string& path : listed) addFolders(path);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(prefix, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(prefix).string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0)
      return installRefusal(error, "cannot read " + it->path().string() + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      if (!folders.count(relative) && !listed.count(relative))
        return installRefusal(error, prefix + " holds the folder " + relative + ", which its manifest does not list");
      if (!installFolderOwned(st))
        return installRefusal(error, "the folder " + it->path().string() + " is not writable by this user alone");
    } else if (relative != VLInstallUtils::kManifestPath && !listed.count(relative)) {
      return installRefusal(error, prefix + " holds " + relative + ", which its manifest does not list");
    }
  }
  return !ec || installRefusal(error, "cannot read " + prefix + ": " + ec.message());
}

}  // namespace

QString VLInstallUtils::shellQuoted(const QString& text) {
  QString inner = text;
  inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QStringLiteral("'%1'").arg(inner);
}

bool VLInstallUtils::isReplaceableTree(const std::string& prefix, std::string* reason) {
  struct stat st {};
  if (prefix.empty() || prefix.front() != '/' || ::lstat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return installRefusal(reason, "the install tree " + prefix + " is not a real folder");
  if (!installFolderOwned(st))
    return installRefusal(reason, "the install tree " + prefix + " is not writable by this user alone");
  const std::string shared = installSharedFolderReason(installCanonical(prefix));
  if (!shared.empty()) return installRefusal(reason, shared);
  const auto listed = readInstallManifest(prefix, reason);
  return listed && installTreeHoldsOnlyListed(prefix, *listed, reason);
}

std::string VLInstallUtils::installPrefixFor(const std::string& programDir, const std::optional<std::string>& named,
                                             std::string* reason) {
  if (!named || named->empty() || named->front() != '/') {
    installRefusal(reason, "the deployment names no install folder");
    return {};
  }
  const std::filesystem::path tree = installCanonical(*named);
  if (installCanonical(programDir) != tree / "bin") {
    installRefusal(reason, "the program does not run from the bin folder of " + tree.string());
    return {};
  }
  if (!isReplaceableTree(tree.string(), reason)) return {};
  return tree.string();
}

std::string VLInstallUtils::installPrefix() {
  const auto& named = tessivo::Deployment::current().installPrefix;
  std::string reason;
  std::string prefix = installPrefixFor(vmo::os::ExecutableDir(),
                                        named ? std::optional<std::string>(named->toStdString()) : std::nullopt, &reason);
  if (prefix.empty()) TQ_APPLOG(info, "Updates are not configured: " + reason);
  return prefix;
}

int VLInstallUtils::removeInterruptedInstalls(const std::string& installPrefix) {
  if (installPrefix.empty()) return 0;
  const std::filesystem::path prefix = std::filesystem::path(installPrefix).lexically_normal();
  const std::filesystem::path target = prefix.has_filename() ? prefix : prefix.parent_path();
  // What mkdtemp makes of ".<name>.update-XXXXXX".
  const std::string stem = "." + target.filename().string() + ".update-";
  int removed = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
    if (ignored) {
      TQ_APPLOG(error, "Cannot remove what an interrupted update left: " + entry.path().string() + ": " + ignored.message());
      continue;
    }
    TQ_APPLOG(info, "Removed what an interrupted update left: " + entry.path().string());
    ++removed;
  }
  return removed;
}

QByteArray VLInstallUtils::readPublicKey(const std::string& keyPath, std::string* error) {
  struct stat st {};
  const int fd = openInstallFile(keyPath, &st, error);
  if (fd < 0) return {};
  QByteArray pem;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    installRefusal(error, "the public key " + keyPath + " is writable by others");
  } else if (st.st_size > kMaxKeyFileBytes) {
    installRefusal(error, "the public key " + keyPath + " is too large");
  } else {
    pem.resize(static_cast<qsizetype>(st.st_size));
    const ssize_t n = ::read(fd, pem.data(), static_cast<std::size_t>(pem.size()));
    if (n != static_cast<ssize_t>(pem.size())) {
      installRefusal(error, "cannot read the public key " + keyPath);
      pem.clear();
    }
  }
  ::close(fd);
  if (pem.isEmpty()) return {};
  if (!ed25519Key(pem)) {
    installRefusal(error, "the public key " + keyPath + " is no Ed25519 key");
    return {};
  }
  return pem;
}

bool VLInstallUtils::verifySignature(const void* data, std::size_t size, const QByteArray& signature,
                                     const QByteArray& publicKeyPem, std::string* error) {
  if (static_cast<std::size_t>(signature.size()) != kEd25519SignatureBytes)
    return installRefusal(error, "the signature is not 64 bytes");
  const auto key = ed25519Key(publicKeyPem);
  if (!key) return installRefusal(error, "no Ed25519 public key");
  std::unique_ptr<EVP_MD_CTX, EvpContextCloser> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return installRefusal(error, "cannot start the signature check");
  const int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                       kEd25519SignatureBytes, static_cast<const unsigned char*>(data), size);
  return verdict == 1 || installRefusal(error, "the signature does not match the package");
}

bool VLInstallUtils::unpackArchive(const void* data, std::size_t size, const std::string& destination,
                                   std::string* error) {
  std::unique_ptr<archive, ArchiveReadCloser> a(archive_read_new());
  if (!a) return installRefusal(error, "cannot start reading the package");
  archive_read_support_filter_xz(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), data, size) != ARCHIVE_OK)
    return installRefusal(error, "the package is no .tar.xz");

  struct FolderStamp {
    std::string path;
    mode_t mode;
    time_t mtime;
  };
  std::vector<FolderStamp> folders;
  std::uint64_t budget = kMaxUnpackedBytes;
  std::uint64_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* what = archive_error_string(a.get());
      return installRefusal(error, std::string("the package is damaged: ") + (what ? what : "unreadable header"));
    }
    if (++count > kMaxEntries) return installRefusal(error, "the package holds too many entries");
    const char* rawName = archive_entry_pathname(entry);
    if (!rawName) return installRefusal(error, "an entry has no name");
    const std::optional<std::string> relative = installEntryPath(rawName, error);
    if (!relative) return false;
    const std::string quoted = installQuoted(rawName);
    if (archive_entry_hardlink(entry)) return installRefusal(error, quoted + " is a hard link");
    const std::string path = relative->empty() ? destination : destination + "/" + *relative;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (!relative->empty() && !makeInstallFolders(destination, *relative, error)) return false;
        folders.push_back({path, archive_entry_perm(entry), archive_entry_mtime(entry)});
        break;
      case AE_IFREG:
        if (relative->empty()) return installRefusal(error, quoted + " is not a folder");
        if (!makeInstallParentFolders(destination, *relative, error)) return false;
        if (!writeInstallFile(a.get(), entry, path, &budget, error)) return false;
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (relative->empty() || !target || !installLinkStaysInside(*relative, target))
          return installRefusal(error, quoted + " links outside the install folder");
        if (!makeInstallParentFolders(destination, *relative, error)) return false;
        if (::symlink(target, path.c_str()) != 0) {
          if (errno == EEXIST) return installRefusal(error, quoted + " appears twice");
          return installRefusal(error, "cannot make the link " + path + ": " + std::strerror(errno));
        }
        break;
      }
      default:
        return installRefusal(error, quoted + " is not a file, folder or link");
    }
  }
  // Folder modes and dates last: writing into a folder changes its date. The owner keeps full
  // access, so the tree can be replaced by the next update.
  ::chmod(destination.c_str(), 0755);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const timespec times[2] = {{it->mtime, 0}, {it->mtime, 0}};
    ::utimensat(AT_FDCWD, it->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::chmod(it->path.c_str(), (it->mode & kInstallModeMask) | S_IRWXU);
  }
  return true;
}

VLInstallUtils::Result VLInstallUtils::installPackage(const std::string& packagePath, const Expected& expected,
                                                      const std::string& keyPath, const std::string& installPrefix) {
  // The package goes whatever happens: a bad one must not be offered again, a good one is spent.
  struct PackageRemover {
    const std::string& path;
    ~PackageRemover() { ::unlink(path.c_str()); }
  } remover{packagePath};

  // Only the application's own install tree is ever replaced: anything else changes nothing.
  std::string reason;
  if (installPrefix.empty()) return installFailure(tessivo::kNotConfigured, "no install tree may be replaced");
  const std::filesystem::path prefix = std::filesystem::path(installPrefix).lexically_normal();
  const std::string target = (prefix.has_filename() ? prefix : prefix.parent_path()).string();
  struct stat installed {};
  if (::lstat(target.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return installFailure("update_install_failed", "the install folder " + target + " is not a real folder");
  if (!isReplaceableTree(target, &reason)) return installFailure(tessivo::kNotConfigured, reason);

  const QByteArray key = readPublicKey(keyPath, &reason);
  if (key.isEmpty()) return installFailure("update_verify_failed", reason);
  struct stat st {};
  const int fd = openInstallFile(packagePath, &st, &reason);
  if (fd < 0) return installFailure("update_verify_failed", reason);
  if (static_cast<std::uint64_t>(st.st_size) != expected.length) {
    ::close(fd);
    return installFailure("update_verify_failed", "the package holds " + std::to_string(st.st_size) +
                                                      " bytes, the feed said " + std::to_string(expected.length));
  }
  const MappedPackage package(fd, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  if (!package.data()) return installFailure("update_verify_failed", "cannot map the package");
  if (!verifySignature(package.data(), package.size(), expected.signature, key, &reason))
    return installFailure("update_verify_failed", reason);

  const std::filesystem::path targetPath(target);
  std::string pattern =
      (targetPath.parent_path() / ("." + targetPath.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return installFailure("update_install_failed", "cannot make a folder beside " + target + ": " + std::strerror(errno));
  InstallFolderGuard unpacked(pattern);
  if (!unpackArchive(package.data(), package.size(), pattern, &reason))
    return installFailure("update_install_failed", reason);
  // Checked again: what was put in the tree while the package unpacked must not go with it.
  if (!isReplaceableTree(target, &reason)) return installFailure(tessivo::kNotConfigured, reason);
  // One step from the old tree to the new: the guard then removes the old one.
  if (::renameat2(AT_FDCWD, pattern.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
    return installFailure("update_install_failed", "cannot swap the new tree in: " + std::string(std::strerror(errno)));
  TQ_APPLOG(info, "Installed the update into " + target + "; it runs from the next start");
  return {true, {}, {}};
}
