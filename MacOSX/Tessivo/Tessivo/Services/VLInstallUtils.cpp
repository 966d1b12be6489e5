// The update installer: OpenSSL's Ed25519 check over the mapped package, then the platform's
// checked unpacking of the .tar.xz beside the install tree (plain files, folders and inward links,
// with the permission bits it allows) and its swap into place.
#include "Services/VLInstallUtils.h"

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
#include "archive/archive_unpack.h"
#include "utils/os.h"

namespace {

constexpr std::size_t kEd25519SignatureBytes = 64;

bool installRefusal(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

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

// What an update package may unpack: the whole tree as tar writes it ("./" is the tree), inward
// links, and folders the owner can always replace.
vmo::archive::UnpackRules installRules() {
  vmo::archive::UnpackRules rules;
  rules.dotSlashNamesRoot = true;
  rules.inwardLinks = true;
  rules.maxEntries = VLInstallUtils::kMaxEntries;
  rules.maxUnpackedBytes = VLInstallUtils::kMaxUnpackedBytes;
  rules.newFolderMode = 0700;
  rules.folderName = "install folder";
  rules.tooManyEntries = "the package holds too many entries";
  rules.tooLarge = "the package unpacks to more than " + std::to_string(VLInstallUtils::kMaxUnpackedBytes) + " bytes";
  return rules;
}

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
  const vmo::archive::UnpackRules rules = installRules();
  std::string_view rest = std::string_view(text).substr(header.size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A line names a path inside the tree, as an archive entry would.
    const std::optional<std::string> relative = vmo::archive::entryPath(line, rules, nullptr);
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
  const auto reader = vmo::archive::openTarXz(data, size, "the package", error);
  return reader && vmo::archive::unpackInto(*reader, destination, installRules(), nullptr, error);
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

  const auto reader = vmo::archive::openTarXz(package.data(), package.size(), "the package", &reason);
  if (!reader) return installFailure("update_install_failed", reason);
  const std::filesystem::path targetPath(target);
  // Checked again before the swap: what was put in the tree while the package unpacked must not
  // go with it.
  bool replaceable = true;
  // One exchange from the old tree to the new, or nothing.
  vmo::archive::SwapRules swap;
  swap.scratchTag = ".update-";
  swap.exchangeOnly = true;
  swap.cannotMakeScratch = "cannot make a folder beside " + target;
  swap.cannotReplace = "cannot swap the new tree in";
  swap.beforeSwap = [&](std::string* why) { return replaceable = isReplaceableTree(target, why); };
  if (!vmo::archive::unpackBesideThenSwap(*reader, targetPath.parent_path().string(), targetPath.filename().string(),
                                          installRules(), swap, nullptr, &reason))
    return installFailure(replaceable ? "update_install_failed" : tessivo::kNotConfigured, reason);
  TQ_APPLOG(info, "Installed the update into " + target + "; it runs from the next start");
  return {true, {}, {}};
}
