// The update installer: a signed package replaces the install tree in one swap; a package that
// fails its check or holds a refused entry changes nothing and leaves nothing behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Helpers/VLInstallUtils.h"
#include "update_package_maker.h"

namespace update_install_test {

using update_test::Entry;
using update_test::EntryKind;
using update_test::fifo;
using update_test::file;
using update_test::folder;
using update_test::link;
using update_test::InstallSandbox;
using update_test::makeTarXz;
using update_test::treeListing;

const std::vector<std::string> kOldTree = {"bin/", "bin/Tessivo", "share/", "share/tessivo/", "share/tessivo/old.txt"};

std::vector<Entry> newTreeEntries() {
  return {folder("./"),
          folder("./bin/"),
          file("./bin/Tessivo", "new program", 04777),
          file("./lib/libvmo.so.2", "library"),
          link("./lib/libvmo.so", "libvmo.so.2"),
          file("./share/tessivo/deployment.json", "{}", 0600),
          link("./share/tessivo/lib", "../../lib")};
}

TEST(UpdateShellQuoting, QuotesAnyTextAsOneWord) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {{"/tmp/a b", "'/tmp/a b'"}, {"/tmp/it's", "'/tmp/it'\\''s'"}, {"", "''"}};
  for (const auto& c : cases) {
    EXPECT_EQ(VLInstallUtils::shellQuoted(QString::fromUtf8(c.text)), QString::fromUtf8(c.quoted)) << c.text;
  }
}

TEST(UpdateInstall, ASignedPackageReplacesTheTreeWithNoLeftovers) {
  InstallSandbox sandbox;
  const auto expected = sandbox.writePackage(makeTarXz(newTreeEntries()));
  const VLInstallUtils::Result result = sandbox.install(expected);
  ASSERT_TRUE(result.installed) << result.reason;
  EXPECT_TRUE(result.errorKey.isEmpty());
  EXPECT_EQ(treeListing(sandbox.prefix()),
            (std::vector<std::string>{"bin/", "bin/Tessivo", "lib/", "lib/libvmo.so -> libvmo.so.2", "lib/libvmo.so.2",
                                      "share/", "share/tessivo/", "share/tessivo/deployment.json",
                                      "share/tessivo/lib -> ../../lib"}));
  // The old tree, the unpack folder and the package are gone.
  EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{"tessivo", "update.pem"}));
  struct stat st {};
  ASSERT_EQ(::stat((sandbox.prefix() + "/bin/Tessivo").c_str(), &st), 0);
  // No setuid bit and no write for others, whatever the archive said.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((sandbox.prefix() + "/share/tessivo/deployment.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtime, 1700000000);
  ASSERT_EQ(::stat((sandbox.prefix() + "/share/tessivo/lib/libvmo.so").c_str(), &st), 0);
}

// What the feed says does not match what was downloaded: nothing is read beyond the check.
TEST(UpdateInstall, APackageThatFailsItsCheckChangesNothing) {
  const struct {
    const char* name;
    void (*spoil)(QByteArray& package, VLInstallUtils::Expected& expected, const InstallSandbox& sandbox);
  } cases[] = {
      {"one flipped byte",
       [](QByteArray& package, VLInstallUtils::Expected&, const InstallSandbox&) { package[package.size() / 2] ^= 0x01; }},
      {"a wrong key",
       [](QByteArray& package, VLInstallUtils::Expected& expected, const InstallSandbox&) {
         expected.signature = update_test::sign(update_test::makeKey().get(), package);
       }},
      {"a missing signature",
       [](QByteArray&, VLInstallUtils::Expected& expected, const InstallSandbox&) { expected.signature.clear(); }},
      {"a wrong length", [](QByteArray&, VLInstallUtils::Expected& expected, const InstallSandbox&) { expected.length += 1; }},
      {"a key file others may change",
       [](QByteArray&, VLInstallUtils::Expected&, const InstallSandbox& sandbox) {
         ::chmod(sandbox.keyPath().c_str(), 0666);
       }},
      {"no key file",
       [](QByteArray&, VLInstallUtils::Expected&, const InstallSandbox& sandbox) {
         std::filesystem::remove(sandbox.keyPath());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSandbox sandbox;
    QByteArray package = makeTarXz(newTreeEntries());
    VLInstallUtils::Expected expected{static_cast<std::uint64_t>(package.size()),
                                      update_test::sign(sandbox.key.get(), package)};
    c.spoil(package, expected, sandbox);
    update_test::writeFile(sandbox.package(), package);
    const VLInstallUtils::Result result = sandbox.install(expected);
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.errorKey, QStringLiteral("update_verify_failed"));
    EXPECT_EQ(treeListing(sandbox.prefix()), kOldTree);
    EXPECT_FALSE(std::filesystem::exists(sandbox.package()));
    for (const std::string& name : sandbox.topLevel()) EXPECT_TRUE(name == "tessivo" || name == "update.pem") << name;
  }
}

// Signed, so it passes the check, yet an entry would reach outside the new tree or is no plain
// file, folder or inward link.
TEST(UpdateInstall, ASignedArchiveWithARefusedEntryChangesNothing) {
  const QByteArray data = "x";
  const struct {
    const char* name;
    std::vector<Entry> entries;
  } cases[] = {
      {"a parent step", {file("bin/Tessivo", data), file("../x", data)}},
      {"a parent step inside", {file("bin/../../x", data)}},
      {"an absolute path", {file("/tmp/x", data)}},
      {"an empty component", {file("bin//x", data)}},
      {"an absolute link", {link("bin/sh", "/bin/sh")}},
      {"an outward link", {link("bin/up", "../../outside")}},
      {"a link climbing after a name", {link("bin/up", "lib/../../..")}},
      {"a write through a link", {link("bin", "share"), file("bin/x", data)}},
      {"a hard link", {file("bin/a", data), link("bin/b", "bin/a", EntryKind::hardlink)}},
      {"a FIFO", {fifo("bin/pipe")}},
      {"a name given twice", {file("bin/a", data), file("bin/a", data)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSandbox sandbox;
    const VLInstallUtils::Result result = sandbox.install(sandbox.writePackage(makeTarXz(c.entries)));
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.errorKey, QStringLiteral("update_install_failed"));
    EXPECT_EQ(treeListing(sandbox.prefix()), kOldTree);
    EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{"tessivo", "update.pem"}));
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() + "/x"));
  }
}

TEST(UpdateInstall, DamagedOrForeignSignedBytesAreRefused) {
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {
      {"not an archive", QByteArray(4096, 'z'), "no .tar.xz"},
      {"a cut archive", makeTarXz({file("bin/Tessivo", update_test::noise(200000))}, 0).left(100000), "damaged"},
      // Refused from its header, before any of the 5 GiB is read.
      {"over 4 GiB unpacked", update_test::xzOf(update_test::tarHeaderOnly("bin/huge", std::uint64_t{5} << 30)),
       "unpacks to more than 4294967296 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSandbox sandbox;
    const VLInstallUtils::Result result = sandbox.install(sandbox.writePackage(c.bytes));
    EXPECT_EQ(result.errorKey, QStringLiteral("update_install_failed"));
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    EXPECT_EQ(treeListing(sandbox.prefix()), kOldTree);
    EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{"tessivo", "update.pem"}));
  }
}

TEST(UpdateInstall, AnInstallThatIsNoRealFolderIsNotReplaced) {
  InstallSandbox sandbox;
  std::filesystem::rename(sandbox.prefix(), sandbox.root() + "/real");
  std::filesystem::create_directory_symlink("real", sandbox.prefix());
  const VLInstallUtils::Result result = sandbox.install(sandbox.writePackage(makeTarXz(newTreeEntries())));
  EXPECT_EQ(result.errorKey, QStringLiteral("update_install_failed"));
  EXPECT_EQ(treeListing(sandbox.root() + "/real"), kOldTree);
  EXPECT_TRUE(std::filesystem::is_symlink(sandbox.prefix()));
}

// What an installation killed half-way left beside the install goes at the next start: only the
// installer's own unpacking folders, never a link, a look-alike name or the install itself.
TEST(UpdateInstall, LeftoversOfAnInterruptedInstallAreRemoved) {
  InstallSandbox sandbox;
  const std::string root = sandbox.root();
  update_test::writeFile(root + "/.tessivo.update-a1B2c3/bin/Tessivo", "half unpacked");
  update_test::writeFile(root + "/.tessivo.update-Zz9Yy8/share/tessivo/x.txt", "half unpacked");
  update_test::writeFile(root + "/kept/inside.txt", "the link's target");
  std::filesystem::create_directory_symlink("kept", root + "/.tessivo.update-link00");
  update_test::writeFile(root + "/.tessivo.update-short/x", "not the installer's name");
  update_test::writeFile(root + "/.other.update-a1B2c3/x", "another install's");
  EXPECT_EQ(VLInstallUtils::removeInterruptedInstalls(sandbox.prefix()), 2);
  EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{".other.update-a1B2c3", ".tessivo.update-link00",
                                                          ".tessivo.update-short", "kept", "tessivo", "update.pem"}));
  EXPECT_TRUE(std::filesystem::exists(root + "/kept/inside.txt"));
  EXPECT_EQ(treeListing(sandbox.prefix()), kOldTree);
  EXPECT_EQ(VLInstallUtils::removeInterruptedInstalls(sandbox.prefix()), 0);
}

}  // namespace update_install_test
