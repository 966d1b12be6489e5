// Installing a downloaded update: the package is a signed .tar.xz of the per-user install tree.
// Only a tree that the application's own install laid out (its manifest lists everything in it)
// and that the deployment names is ever replaced. The package is checked (length and detached
// Ed25519 signature under the installed public key) before anything else reads it, unpacked into a
// fresh folder beside the install and swapped in with one rename, so the install is either the old
// tree or the whole new one.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class VLInstallUtils {
 public:
  // Caps on what one package may unpack; passing either refuses the whole package.
  static constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;
  static constexpr std::uint64_t kMaxEntries = 65536;
  // The largest public key file read.
  static constexpr qint64 kMaxKeyFileBytes = 8192;
  // The install's manifest, relative to the install tree, and its first line. The lines after it
  // are the tree-relative paths of every file and link the install laid out.
  static constexpr char kManifestPath[] = "share/tessivo/install-manifest.txt";
  static constexpr char kManifestHeader[] = "tessivo-install-manifest 1";
  static constexpr qint64 kMaxManifestBytes = 4 << 20;

  // One shell word that stands for `text` exactly: single quotes around it, each single quote
  // inside written as '\''. Kept for callers that build shell commands; the installer runs none.
  static QString shellQuoted(const QString& text);

  // How an installation ended. `errorKey` is the localisation key to show, empty on success;
  // `reason` is for the log.
  struct Result {
    bool installed = false;
    QString errorKey;
    std::string reason;
  };

  // What the feed said of the package.
  struct Expected {
    std::uint64_t length = 0;
    QByteArray signature;  // the raw 64-byte Ed25519 signature
  };

  // Checks the package at `packagePath` against `expected` and the PEM public key file `keyPath`,
  // then unpacks it beside `installPrefix` and swaps the new tree in; the old tree is removed. The
  // package is removed in every case. An empty prefix or a tree that may not be replaced
  // (isReplaceableTree) answers "not_configured" and changes nothing. A package that fails the
  // check ("update_verify_failed") is not read any further; one that the unpacking refuses
  // ("update_install_failed") leaves the install untouched and nothing beside it.
  static Result installPackage(const std::string& packagePath, const Expected& expected, const std::string& keyPath,
                               const std::string& installPrefix);

  // The public key in a PEM file: a regular file, not writable by group or others, holding an
  // Ed25519 SubjectPublicKeyInfo. Empty with `error` set otherwise.
  static QByteArray readPublicKey(const std::string& keyPath, std::string* error);
  // Whether `signature` is a valid Ed25519 signature of the bytes under the PEM key `publicKeyPem`.
  static bool verifySignature(const void* data, std::size_t size, const QByteArray& signature,
                              const QByteArray& publicKeyPem, std::string* error);
  // Unpacks a .tar.xz held in memory into the existing, empty folder `destination`. Refuses an
  // entry with an absolute path, a ".." or empty component, a link that points outside the tree,
  // a hard link, a device, FIFO or socket, a name given twice, and passing a cap; then false with
  // `error` set, and the caller removes the folder.
  static bool unpackArchive(const void* data, std::size_t size, const std::string& destination, std::string* error);
  // Whether an update may replace the tree at `prefix`: a real folder owned by this user, with no
  // folder in it writable by others, holding the manifest and nothing it does not list, and none
  // of the shared prefixes (/usr, /usr/local, /opt, the home folder, ~/.local) nor a folder that
  // holds or lies in the user's data. False with `reason` set otherwise.
  static bool isReplaceableTree(const std::string& prefix, std::string* reason);
  // The install tree an update may replace: the deployment's "installPrefix" when the program runs
  // from its bin/ and the tree is replaceable; empty otherwise (updates are then not configured).
  static std::string installPrefix();
  // The same for the program's folder and the deployment's install folder.
  static std::string installPrefixFor(const std::string& programDir, const std::optional<std::string>& named,
                                      std::string* reason);
  // Removes the folders an installation cut short (the process killed) left beside
  // `installPrefix`: real folders of this user named as the installer names its unpacking
  // folders. Runs at start, before any installation can. Returns how many were removed.
  static int removeInterruptedInstalls(const std::string& installPrefix);
};
