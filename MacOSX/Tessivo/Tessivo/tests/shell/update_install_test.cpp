// The update installer: a signed package replaces the install tree in one swap; a package that
// fails its check or holds a refused entry changes nothing and leaves nothing behind. Only the
// tree the install marked, and that the deployment names, is ever replaced.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Services/VLInstallUtils.h"
#include "settings_env.h"
#include "update_package_maker.h"

namespace update_install_test {

using update_test::Entry;
using update_test::fifo;
using update_test::file;
using update_test::folder;
using update_test::link;
using update_test::InstallSandbox;
using update_test::makeTarXz;
using update_test::treeListing;

// What treeListing gives for a fresh InstallSandbox, in its byte order. The sandbox's constructor
// and this list must change together, since the tests compare the two exactly.
const std::vector<std::string> kOldTree = {"bin/",           "bin/Tessivo",
                                           "share/",         "share/tessivo/",
                                           "share/tessivo/install-manifest.txt", "share/tessivo/old.txt"};

// The package leaves out old.txt and the manifest, so a merge with the old tree would show up as
// extra names. No entry names "lib/" itself, so the unpacking has to make that folder from the
// paths below it. The last link stands in share/tessivo, from where "../../lib" climbs to the top
// of the tree and stays inside it.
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
  // A single quote can't be escaped inside single quotes, so the quoting closes the word, adds \'
  // and opens it again: it's becomes 'it'\''s'. Empty text has to give '' because nothing at all
  // would make the argument vanish from the command.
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
  // Asserted rather than expected, because the checks below read files that exist only after a
  // successful install.
  ASSERT_TRUE(result.installed) << result.reason;
  EXPECT_TRUE(result.errorKey.isEmpty());
  // The link to libvmo.so.2 sorts before the library because its listed name goes on with a space,
  // which is lower than the dot of ".so.2".
  EXPECT_EQ(treeListing(sandbox.prefix()),
            (std::vector<std::string>{"bin/", "bin/Tessivo", "lib/", "lib/libvmo.so -> libvmo.so.2", "lib/libvmo.so.2",
                                      "share/", "share/tessivo/", "share/tessivo/deployment.json",
                                      "share/tessivo/lib -> ../../lib"}));
  // The old tree, the unpack folder and the package are gone.
  EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{"tessivo", "update.pem"}));
  struct stat st {};
  // The entry was packed as 04777; 0755 is what remains once the setuid bit and the write bits of
  // group and others are taken away.
  ASSERT_EQ(::stat((sandbox.prefix() + "/bin/Tessivo").c_str(), &st), 0);
  // No setuid bit and no write for others, whatever the archive said.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The mode is narrowed but not widened: a file packed as 0600 stays private to its owner.
  ASSERT_EQ(::stat((sandbox.prefix() + "/share/tessivo/deployment.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A fixed time in the past, so a file stamped with the moment of unpacking would fail here.
  EXPECT_EQ(st.st_mtime, 1700000000);
  // stat follows links, so this succeeds only if both resolve in the final tree: share/tessivo/lib
  // leads to lib, and libvmo.so there leads to libvmo.so.2.
  ASSERT_EQ(::stat((sandbox.prefix() + "/share/tessivo/lib/libvmo.so").c_str(), &st), 0);
}

// What the feed says does not match what was downloaded: nothing is read beyond the check.
TEST(UpdateInstall, APackageThatFailsItsCheckChangesNothing) {
  const struct {
    const char* name;
    // Each case changes one of the three things the check relies on: the package bytes, the
    // announced length and signature, or the key file on disk. The lambdas capture nothing, which
    // is what lets them convert to this plain function pointer.
    void (*spoil)(QByteArray& package, VLInstallUtils::Expected& expected, const InstallSandbox& sandbox);
  } cases[] = {
      {"one flipped byte",
       [](QByteArray& package, VLInstallUtils::Expected&, const InstallSandbox&) { package[package.size() / 2] ^= 0x01; }},
      {"a wrong key",
       [](QByteArray& package, VLInstallUtils::Expected& expected, const InstallSandbox&) {
         // The bytes are untouched and the signature is a genuine one, but from a fresh key pair
         // that does not match update.pem. The temporary key lives until the end of this
         // statement, so the raw pointer stays valid while signing.
         expected.signature = update_test::sign(update_test::makeKey().get(), package);
       }},
      {"a missing signature",
       [](QByteArray&, VLInstallUtils::Expected& expected, const InstallSandbox&) { expected.signature.clear(); }},
      {"a wrong length", [](QByteArray&, VLInstallUtils::Expected& expected, const InstallSandbox&) { expected.length += 1; }},
      {"longer than announced",
       [](QByteArray& package, VLInstallUtils::Expected&, const InstallSandbox&) { package.append(4096, 'x'); }},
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
    // A new sandbox for each case, since a case may alter or remove the key file and the install
    // consumes the package.
    InstallSandbox sandbox;
    QByteArray package = makeTarXz(newTreeEntries());
    // Length and signature are taken from the intact package before it is spoiled, so changed
    // bytes no longer fit them.
    VLInstallUtils::Expected expected{static_cast<std::uint64_t>(package.size()),
                                      update_test::sign(sandbox.key.get(), package)};
    c.spoil(package, expected, sandbox);
    // Written directly instead of through writePackage, which would measure and sign the spoiled
    // bytes and so make them pass.
    update_test::writeFile(sandbox.package(), package);
    const VLInstallUtils::Result result = sandbox.install(expected);
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.errorKey, QStringLiteral("update_verify_failed"));
    EXPECT_EQ(treeListing(sandbox.prefix()), kOldTree);
    // A package that fails its check is deleted too, not kept for another try.
    EXPECT_FALSE(std::filesystem::exists(sandbox.package()));
    // Allowed names are checked one by one instead of comparing the whole list, because the case
    // without a key file has no update.pem left.
    for (const std::string& name : sandbox.topLevel()) EXPECT_TRUE(name == "tessivo" || name == "update.pem") << name;
  }
}

// Signed, so it passes the check, yet the unpacking refuses it (every refused entry and damaged
// archive is the platform's archive tests): the install answers "update_install_failed" with the
// unpacking's reason, and the tree and what lies beside it stay as they were.
TEST(UpdateInstall, ASignedPackageTheUnpackingRefusesChangesNothing) {
  const struct {
    const char* name;
    QByteArray bytes;
    // Only a fragment of the message: it is searched for within result.reason, which may also name
    // the entry.
    const char* reason;
  } cases[] = {
      {"a parent step", makeTarXz({file("bin/Tessivo", "x"), file("../x", "x")}),
       "entry \"../x\" leaves the install folder"},
      {"an outward link", makeTarXz({link("bin/up", "../../outside")}), "links outside the install folder"},
      {"a FIFO", makeTarXz({fifo("bin/pipe")}), "is not a file, folder or link"},
      {"not an archive", QByteArray(4096, 'z'), "the package is no .tar.xz"},
      // Refused from its header, before any of the 5 GiB is read.
      {"over 4 GiB unpacked", update_test::xzOf(update_test::tarHeaderOnly("bin/huge", std::uint64_t{5} << 30)),
       "the package unpacks to more than 4294967296 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallSandbox sandbox;
    // writePackage signs exactly these bytes with the sandbox's key, so length and signature match
    // and the refusal has to come from the unpacking.
    const VLInstallUtils::Result result = sandbox.install(sandbox.writePackage(c.bytes));
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.errorKey, QStringLiteral("update_install_failed"));
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    EXPECT_EQ(treeListing(sandbox.prefix()), kOldTree);
    EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{"tessivo", "update.pem"}));
    // Where "../x" would land if it were followed from the install folder or from a folder beside
    // it.
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() + "/x"));
  }
}

TEST(UpdateInstall, AnInstallThatIsNoRealFolderIsNotReplaced) {
  InstallSandbox sandbox;
  // The tree itself stays complete and marked under another name; the only difference is that the
  // install path is now a relative link to it.
  std::filesystem::rename(sandbox.prefix(), sandbox.root() + "/real");
  std::filesystem::create_directory_symlink("real", sandbox.prefix());
  const VLInstallUtils::Result result = sandbox.install(sandbox.writePackage(makeTarXz(newTreeEntries())));
  EXPECT_EQ(result.errorKey, QStringLiteral("update_install_failed"));
  EXPECT_EQ(treeListing(sandbox.root() + "/real"), kOldTree);
  // A swap by renaming could replace the link itself and leave the real folder intact, so the link
  // is checked as well as the tree behind it.
  EXPECT_TRUE(std::filesystem::is_symlink(sandbox.prefix()));
}

// The user's own files in the folders the application keeps them in.
void writeUserData(const std::string& home) {
  // Two of these three paths lie under .local, which a later test uses as the install prefix, so
  // its listings there depend on them.
  update_test::writeFile(home + "/.config/Tessivo/settings.json", "{}");
  update_test::writeFile(home + "/.local/state/Tessivo/logs/2026-01-01 10-00.log", "log");
  update_test::writeFile(home + "/.local/share/Tessivo/backgrounds/mine.png", "picture");
}

TEST(UpdateInstallTree, TheMarkedTreeTheDeploymentNamesIsReplacedAndNothingBesideIt) {
  ScopedHome home;
  writeUserData(home.path().toStdString());
  InstallSandbox sandbox;
  update_test::writeFile(sandbox.root() + "/other/keep.txt", "a sibling");
  // Taken after the user's files are written and before the install, so the comparison at the end
  // covers the whole home folder.
  const auto dataBefore = treeListing(home.path().toStdString());
  std::string reason;
  // The deployment's name carries a trailing slash here, yet the answer must be the canonical path
  // without one. The temporary folder may itself be reached through a link, hence the comparison
  // with canonical.
  const std::string prefix = VLInstallUtils::installPrefixFor(sandbox.prefix() + "/bin", sandbox.prefix() + "/", &reason);
  ASSERT_EQ(prefix, std::filesystem::canonical(sandbox.prefix()).string()) << reason;
  // The prefix handed on is the one installPrefixFor gave, so the two calls are tried in sequence.
  // writePackage runs while the arguments are evaluated, so the file is in place before the
  // install starts.
  const VLInstallUtils::Result result = VLInstallUtils::installPackage(
      sandbox.package(), sandbox.writePackage(makeTarXz(newTreeEntries())), sandbox.keyPath(), prefix);
  ASSERT_TRUE(result.installed) << result.reason;
  EXPECT_TRUE(std::filesystem::exists(sandbox.prefix() + "/lib/libvmo.so.2"));
  EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{"other", "tessivo", "update.pem"}));
  EXPECT_EQ(treeListing(sandbox.root() + "/other"), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(treeListing(home.path().toStdString()), dataBefore);
}

TEST(UpdateInstallTree, OnlyTheDeploymentsFolderRunningThisProgramIsOffered) {
  InstallSandbox sandbox;
  const std::string tree = sandbox.prefix();
  const struct {
    const char* name;
    std::string programDir;
    // The folder the deployment names, or nullopt if it names none. A tree is offered only when
    // this is an absolute path and the program runs from that tree's own bin folder; each case
    // breaks one of these conditions.
    std::optional<std::string> named;
  } cases[] = {
      {"nothing named", tree + "/bin", std::nullopt},
      {"a relative name", tree + "/bin", std::string("tessivo")},
      {"run from a build tree", sandbox.root() + "/build/bin", tree},
      {"run from another folder of the tree", tree + "/share/tessivo", tree},
      {"named above the tree", tree + "/bin", sandbox.root()},
  };
  for (const auto& c : cases) {
    std::string reason;
    // An empty string is the refusal, and the reason must then be filled. It is declared inside
    // the loop so that text from an earlier case can't satisfy the check.
    EXPECT_EQ(VLInstallUtils::installPrefixFor(c.programDir, c.named, &reason), "") << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
  }
  // The counterpart to the refusals: the same tree, named correctly and run from its bin folder,
  // is accepted.
  std::string reason;
  EXPECT_EQ(VLInstallUtils::installPrefixFor(tree + "/bin", tree, &reason), std::filesystem::canonical(tree).string())
      << reason;
  // A tree whose manifest lists nothing beside itself in its folder.
  std::filesystem::remove(tree + "/share/tessivo/old.txt");
  // The file and its line in the manifest go together, as a file left unlisted would count as the
  // user's. The manifest does not list itself and is still accepted, so neither it nor its folder
  // may be taken for a stranger.
  update_test::writeManifest(tree, {"bin/Tessivo"});
  EXPECT_EQ(VLInstallUtils::installPrefixFor(tree + "/bin", tree, &reason), std::filesystem::canonical(tree).string())
      << reason;
}

// Whatever holds more than the install laid out, or is not this user's alone, is not replaced:
// the update is "not configured" and every file stays.
TEST(UpdateInstallTree, AnyOtherTreeIsNotConfiguredAndKeepsEveryFile) {
  const struct {
    const char* name;
    void (*spoil)(const std::string& prefix);
  } cases[] = {
      {"no manifest (a build tree)",
       [](const std::string& prefix) { std::filesystem::remove(prefix + "/" + VLInstallUtils::kManifestPath); }},
      {"another first line",
       [](const std::string& prefix) {
         update_test::writeFile(prefix + "/" + VLInstallUtils::kManifestPath, "tessivo-install-manifest 2\nbin/Tessivo\n");
       }},
      {"a listed path leaving the tree",
       [](const std::string& prefix) { update_test::writeManifest(prefix, {"bin/Tessivo", "../other/keep.txt"}); }},
      {"a file the user put in the tree",
       [](const std::string& prefix) { update_test::writeFile(prefix + "/share/tessivo/notes.txt", "mine"); }},
      {"a folder the user made in the tree",
       [](const std::string& prefix) { std::filesystem::create_directory(prefix + "/projects"); }},
      {"a folder others may write", [](const std::string& prefix) { ::chmod((prefix + "/bin").c_str(), 0777); }},
      {"a tree others may write", [](const std::string& prefix) { ::chmod(prefix.c_str(), 0775); }},
      {"a manifest that is a link",
       [](const std::string& prefix) {
         const std::string manifest = prefix + "/" + VLInstallUtils::kManifestPath;
         // The other folder exists by now because the loop writes keep.txt before it calls spoil;
         // the rename would throw without it.
         std::filesystem::rename(manifest, prefix + "/../other/manifest.txt");
         // The target is read from the link's own folder, share/tessivo: three steps up lead past
         // share and the install to the sandbox's root, then down into other. The link therefore
         // resolves to the original manifest text, and being a link is what rules it out.
         std::filesystem::create_symlink("../../../other/manifest.txt", manifest);
       }},
      {"the user's data folder inside the tree",
       [](const std::string& prefix) { qputenv("XDG_DATA_HOME", QByteArray::fromStdString(prefix + "/share")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHome home;
    InstallSandbox sandbox;
    update_test::writeFile(sandbox.root() + "/other/keep.txt", "a sibling");
    c.spoil(sandbox.prefix());
    // Taken after spoil, because the spoiled state is what must survive, and before the package is
    // written.
    const auto before = treeListing(sandbox.root());
    std::string reason;
    EXPECT_EQ(VLInstallUtils::installPrefixFor(sandbox.prefix() + "/bin", sandbox.prefix(), &reason), "");
    // Called even though the prefix was just refused: installPackage must reach the same verdict
    // by itself and not count on its caller having asked first.
    const VLInstallUtils::Result result = sandbox.install(sandbox.writePackage(makeTarXz(newTreeEntries())));
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.errorKey, QStringLiteral("not_configured")) << result.reason;
    auto after = treeListing(sandbox.root());
    // The package was written after the first listing, so its name is dropped before comparing.
    // The line has no effect if the package is already gone.
    after.erase(std::remove(after.begin(), after.end(), "update.pkg"), after.end());
    EXPECT_EQ(after, before);
  }
}

// Installed as ~/.local/bin/Tessivo beside other programs and the user's own files.
TEST(UpdateInstallTree, ASharedPrefixSuchAsLocalIsNeverReplaced) {
  ScopedHome home;
  const std::string local = home.path().toStdString() + "/.local";
  writeUserData(home.path().toStdString());
  update_test::writeFile(local + "/bin/Tessivo", "program");
  update_test::writeFile(local + "/bin/other-tool", "another program");
  update_test::writeFile(local + "/share/keyrings/login.keyring", "secrets");
  update_test::writeFile(local + "/lib/python3/site.py", "library");
  // Sets the folders to 0755 so that the umask of the test run can't make folder permissions the
  // cause of the refusal.
  update_test::ownerOnlyFolders(home.path().toStdString());
  // Supplies only the package and the key here; the install is aimed at the .local folder, not at
  // the sandbox's own tree.
  InstallSandbox sandbox;
  const struct {
    const char* name;
    std::vector<std::string> listed;  // none: no manifest
  } cases[] = {
      {"without a manifest", {}},
      {"with a manifest of the program alone", {"bin/Tessivo"}},
      {"with a manifest listing everything",
       {"bin/Tessivo", "bin/other-tool", "lib/python3/site.py", "share/Tessivo/backgrounds/mine.png",
        "share/keyrings/login.keyring", "state/Tessivo/logs/2026-01-01 10-00.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The home folder is shared by the cases and a manifest stays once written, so the case
    // without one has to come first. Later cases overwrite it. The last lists every file placed
    // under .local, which shows that a complete manifest is not enough to make a shared folder
    // replaceable.
    if (!c.listed.empty()) update_test::writeManifest(local, c.listed);
    const auto before = treeListing(home.path().toStdString());
    std::string reason;
    EXPECT_EQ(VLInstallUtils::installPrefixFor(local + "/bin", local, &reason), "");
    // The package lies in the sandbox, outside the home folder, so the listings of the home folder
    // can be compared without leaving anything out.
    const VLInstallUtils::Result result = VLInstallUtils::installPackage(
        sandbox.package(), sandbox.writePackage(makeTarXz(newTreeEntries())), sandbox.keyPath(), local);
    EXPECT_EQ(result.errorKey, QStringLiteral("not_configured")) << result.reason;
    EXPECT_EQ(treeListing(home.path().toStdString()), before);
    EXPECT_EQ(update_test::treeListing(home.path().toStdString() + "/.local/share/keyrings"),
              std::vector<std::string>{"login.keyring"});
  }
}

// What an installation killed half-way left beside the install goes at the next start: only the
// installer's own unpacking folders, never a link, a look-alike name or the install itself.
TEST(UpdateInstall, LeftoversOfAnInterruptedInstallAreRemoved) {
  InstallSandbox sandbox;
  const std::string root = sandbox.root();
  // The names that count are a dot, the install folder's name, ".update-" and six letters or
  // digits. The entries below each miss in one way: link00 has the right form but is a link, short
  // has five letters, and .other belongs to a different install folder.
  update_test::writeFile(root + "/.tessivo.update-a1B2c3/bin/Tessivo", "half unpacked");
  update_test::writeFile(root + "/.tessivo.update-Zz9Yy8/share/tessivo/x.txt", "half unpacked");
  update_test::writeFile(root + "/kept/inside.txt", "the link's target");
  std::filesystem::create_directory_symlink("kept", root + "/.tessivo.update-link00");
  update_test::writeFile(root + "/.tessivo.update-short/x", "not the installer's name");
  update_test::writeFile(root + "/.other.update-a1B2c3/x", "another install's");
  // The result is the number of folders removed: the two real unpacking folders.
  EXPECT_EQ(VLInstallUtils::removeInterruptedInstalls(sandbox.prefix()), 2);
  EXPECT_EQ(sandbox.topLevel(), (std::vector<std::string>{".other.update-a1B2c3", ".tessivo.update-link00",
                                                          ".tessivo.update-short", "kept", "tessivo", "update.pem"}));
  // Removing through the link would have emptied this folder.
  EXPECT_TRUE(std::filesystem::exists(root + "/kept/inside.txt"));
  EXPECT_EQ(treeListing(sandbox.prefix()), kOldTree);
  // A second run finds nothing to do, so the entries kept are not counted either and the call can
  // be repeated at each start.
  EXPECT_EQ(VLInstallUtils::removeInterruptedInstalls(sandbox.prefix()), 0);
}

}  // namespace update_install_test
