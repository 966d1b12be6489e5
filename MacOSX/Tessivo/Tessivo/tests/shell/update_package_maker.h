// Update packages for the installer's tests and benchmarks: an Ed25519 key pair made with OpenSSL,
// .tar.xz archives from a list of entries (the platform's archive makers), signatures, and appcast
// feeds.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Services/VLInstallUtils.h"
#include "archive_makers.h"

namespace update_test {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline Key makeKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

inline QByteArray publicKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  QByteArray pem(data, static_cast<qsizetype>(size));
  BIO_free(bio);
  return pem;
}

// The detached Ed25519 signature of `data`: 64 bytes.
inline QByteArray sign(EVP_PKEY* key, const QByteArray& data) {
  QByteArray signature(64, '\0');
  std::size_t size = static_cast<std::size_t>(signature.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(data.constData()), static_cast<std::size_t>(data.size()));
  EVP_MD_CTX_free(ctx);
  signature.resize(static_cast<qsizetype>(size));
  return signature;
}

// `size` bytes that hardly compress, the same for the same seed.
inline QByteArray noise(qsizetype size, std::uint64_t seed = 1) {
  QByteArray out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (qsizetype i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

using archive_test::EntryKind;
using Entry = archive_test::MadeEntry;

inline Entry file(std::string name, const QByteArray& content, int mode = 0644) {
  return archive_test::file(std::move(name), content.toStdString(), static_cast<unsigned>(mode));
}
inline Entry folder(std::string name, int mode = 0755) {
  return archive_test::folder(std::move(name), static_cast<unsigned>(mode));
}
using archive_test::link;
inline Entry fifo(std::string name) { return archive_test::special(std::move(name), EntryKind::fifo); }

// The entries as a pax .tar.xz, compressed at `level` (0 fastest).
inline QByteArray makeTarXz(const std::vector<Entry>& entries, int level = 6) {
  return QByteArray::fromStdString(archive_test::tarXzOf(entries, level));
}

// `bytes` as they stand in an xz stream (a hand-made tar, for headers no writer would make).
inline QByteArray xzOf(const QByteArray& bytes) { return QByteArray::fromStdString(archive_test::xzOf(bytes.toStdString())); }

// A ustar header of a plain file that says it holds `size` bytes, with no data after it.
inline QByteArray tarHeaderOnly(const char* name, std::uint64_t size) {
  return QByteArray::fromStdString(archive_test::tarHeaderOnly(name, size));
}

// One appcast item as RSS; empty texts leave their part out.
struct FeedItem {
  QString version;
  QString displayVersion;
  QString url;
  QString length;
  QString signature;  // base64
};

inline QByteArray appcastFeed(const std::vector<FeedItem>& items) {
  QByteArray feed =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:upd=\"http://example.invalid/xml-namespaces/updates\">\n<channel>\n"
      "<title>Tessivo</title>\n";
  for (const FeedItem& item : items) {
    feed += "<item>\n<title>Version " + item.displayVersion.toUtf8() + "</title>\n";
    if (!item.version.isEmpty()) feed += "<upd:version>" + item.version.toUtf8() + "</upd:version>\n";
    if (!item.displayVersion.isEmpty())
      feed += "<upd:shortVersionString>" + item.displayVersion.toUtf8() + "</upd:shortVersionString>\n";
    feed += "<enclosure";
    if (!item.url.isEmpty()) feed += " url=\"" + item.url.toUtf8() + "\"";
    if (!item.length.isEmpty()) feed += " length=\"" + item.length.toUtf8() + "\"";
    if (!item.signature.isEmpty()) feed += " upd:edSignature=\"" + item.signature.toUtf8() + "\"";
    feed += " type=\"application/octet-stream\"/>\n</item>\n";
  }
  feed += "</channel>\n</rss>\n";
  return feed;
}

inline void writeFile(const std::string& path, const QByteArray& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  QFile file(QString::fromStdString(path));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

// Every path under `root`, relative and sorted; folders end in "/", links show their target.
inline std::vector<std::string> treeListing(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) name += " -> " + std::filesystem::read_symlink(it->path()).string();
    else if (it->is_directory()) name += "/";
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The install's manifest listing `paths`: its first line, then one path a line.
inline QByteArray manifestText(const std::vector<std::string>& paths) {
  QByteArray text = QByteArray(VLInstallUtils::kManifestHeader) + "\n";
  for (const std::string& path : paths) text += QByteArray::fromStdString(path) + "\n";
  return text;
}

inline void writeManifest(const std::string& prefix, const std::vector<std::string>& paths) {
  writeFile(prefix + "/" + VLInstallUtils::kManifestPath, manifestText(paths));
}

// Every folder from `root` down writable by its owner alone, as the install leaves them whatever
// the umask.
inline void ownerOnlyFolders(const std::string& root) {
  ::chmod(root.c_str(), 0755);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0755);
  }
}

// A temporary folder with an installed tree ("tessivo/", marked by its manifest), the public key of a fresh key pair
// ("update.pem", read-only for others) and room for the package ("update.pkg").
struct InstallSandbox {
  InstallSandbox() {
    writeFile(prefix() + "/bin/Tessivo", "old program");
    writeFile(prefix() + "/share/tessivo/old.txt", "old resource");
    writeManifest(prefix(), {"bin/Tessivo", "share/tessivo/old.txt"});
    ownerOnlyFolders(prefix());
    writeFile(keyPath(), publicKeyPem(key.get()));
    ::chmod(keyPath().c_str(), 0644);
  }
  std::string root() const { return dir.path().toStdString(); }
  std::string prefix() const { return root() + "/tessivo"; }
  std::string keyPath() const { return root() + "/update.pem"; }
  std::string package() const { return root() + "/update.pkg"; }
  // Writes `bytes` as the package and gives what a feed would say of it, signed with `signer`
  // (none: the sandbox's key).
  VLInstallUtils::Expected writePackage(const QByteArray& bytes, EVP_PKEY* signer = nullptr) const {
    writeFile(package(), bytes);
    return {static_cast<std::uint64_t>(bytes.size()), sign(signer ? signer : key.get(), bytes)};
  }
  VLInstallUtils::Result install(const VLInstallUtils::Expected& expected) const {
    return VLInstallUtils::installPackage(package(), expected, keyPath(), prefix());
  }
  // The names in the sandbox's own folder.
  std::vector<std::string> topLevel() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  QTemporaryDir dir;
  Key key = makeKey();
};

}  // namespace update_test
