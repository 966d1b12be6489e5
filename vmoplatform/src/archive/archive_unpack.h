// Unpacking archives from outside, whatever their format: one set of entry rules, and a fresh
// folder beside the target that takes the target's place only once it is complete.
//
// Every entry is refused, and with it the whole archive, for: an empty or absolute name, a NUL
// byte, a ".." component, an empty or "." component; data the reader cannot give; a hard link, a
// device, FIFO or socket; a symbolic link unless inward links are allowed and it stays inside; a
// folder with data; passing a cap. Files and folders are made new (a name given twice, or a path
// through anything but a real folder, is refused), with the archive's dates and permission bits
// without setuid, setgid, sticky and group or other write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"

namespace vmo::archive {

struct UnpackRules {
  // When set, only the entries under "<subtree>/" are unpacked, that folder being the target;
  // the others are skipped (after the name and type checks), and an archive without it is
  // refused.
  std::string subtree;
  // "." and "./" name the target itself and one leading "./" is dropped, as tar writes them.
  bool dotSlashNamesRoot = false;
  // Symbolic links are made when their target, read from the link's own folder, stays inside.
  bool inwardLinks = false;

  // Caps on what is unpacked (entries: every entry of the archive); 0 for no cap of one entry.
  std::uint64_t maxEntries = 0;
  std::uint64_t maxUnpackedBytes = 0;
  std::uint64_t maxEntryBytes = 0;
  // With a ratio: an entry, and the archive as a whole, that unpacks to more than
  // `ratioFloorBytes` may unpack to at most `maxRatio` times its compressed size.
  std::uint64_t maxRatio = 0;
  std::uint64_t ratioFloorBytes = 0;

  // The mode of a folder the archive does not list. Every folder keeps its owner's full access,
  // whatever the archive says: one the owner cannot list or write could never be replaced or
  // removed again.
  mode_t newFolderMode = 0755;

  // The words of the refusals: "leaves the <folderName>", and the two caps over the archive.
  std::string folderName;
  std::string tooManyEntries;
  std::string tooLarge;
};

struct SwapRules {
  // The fresh folder is "<folder>/.<name><scratchTag>XXXXXX".
  std::string scratchTag;
  // The folder that holds the target is made when missing.
  bool makeFolder = false;
  // The target must be there and is exchanged with the fresh folder in one step; otherwise a
  // missing target is moved into place and, where the file system cannot exchange, the earlier
  // folder steps aside for a moment.
  bool exchangeOnly = false;
  // The words of the refusals: the fresh folder cannot be made, the target cannot be moved into
  // place or replaced.
  std::string cannotMakeScratch;
  std::string cannotMoveIn;
  std::string cannotReplace;
  // Runs once the fresh folder is complete, before the swap; false (with the error set) stops it.
  std::function<bool(std::string* error)> beforeSwap;
};

// What an unpacking that passed its checks left out.
struct UnpackReport {
  std::uint64_t skipped = 0;
  std::string firstSkipped;
};

// The path under the target that the entry name `name` stands for (empty for the target itself),
// by the rules' name checks; none, with `error` set, when refused, and none when skipped.
std::optional<std::string> entryPath(std::string_view name, const UnpackRules& rules, std::string* error);

// Unpacks every entry into the existing, empty folder `root`; false with `error` set, leaving
// the folder to the caller.
bool unpackInto(EntryReader& reader, const std::string& root, const UnpackRules& rules, UnpackReport* report,
                std::string* error);

// Unpacks into a fresh folder beside "<folder>/<name>" and puts it there, replacing an earlier
// folder of that name, which then goes. A format that lists its entries ahead is checked whole
// before anything is made. Any refusal removes the fresh folder and leaves the target as it was.
bool unpackBesideThenSwap(EntryReader& reader, const std::string& folder, const std::string& name,
                          const UnpackRules& rules, const SwapRules& swap, UnpackReport* report, std::string* error);

}  // namespace vmo::archive
