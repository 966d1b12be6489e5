// The model folder out of a zip archive: the platform's checked unpacking with the runner's caps.
#include "VmoML4Mac/ModelArchive.h"

#include "VmoML4Mac/ConsoleLine.h"
#include "archive/archive_unpack.h"
#include "utils/printable.h"

namespace vmo::coreml {

// Unpacks one model folder from a zip in three steps: open the archive, describe what may come out
// and how it goes into place, then let unpackBesideThenSwap do the work. The folder name built
// from the model name ties the steps together, since it is both the subtree taken from the archive
// and the name the result gets in the destination. An archive that can't be opened returns early,
// before any rule is set up.
bool extractModelArchive(const std::string& archivePath, const std::string& destination, const std::string& modelName,
                         std::string* error) {
  const auto reader = vmo::archive::openZipFile(archivePath, "the archive " + archivePath, error);
  if (!reader) return false;
  const std::string folderName = modelName + ".mlmodelc";
  const std::string target = destination + "/" + folderName;
  vmo::archive::UnpackRules rules;
  rules.subtree = folderName;
  rules.maxEntries = kModelArchiveMaxEntries;
  rules.maxUnpackedBytes = kModelArchiveMaxUnpackedBytes;
  rules.maxEntryBytes = kModelArchiveMaxEntryBytes;
  rules.maxRatio = kModelArchiveMaxRatio;
  rules.ratioFloorBytes = kModelArchiveRatioFloorBytes;
  rules.folderName = "unpack folder";
  rules.tooManyEntries = "too many entries";
  rules.tooLarge = "the archive unpacks to more than the allowed size (" + std::to_string(kModelArchiveMaxUnpackedBytes) +
                   " bytes)";
  // The target may be missing, and a file system without the exchange still gets the model.
  vmo::archive::SwapRules swap;
  swap.scratchTag = ".unpack-";
  swap.makeFolder = true;
  swap.cannotMakeScratch = "cannot make a folder in " + destination;
  swap.cannotMoveIn = "cannot move the model folder to " + target;
  swap.cannotReplace = "cannot replace " + target;
  vmo::archive::UnpackReport report;
  const bool unpacked = vmo::archive::unpackBesideThenSwap(*reader, destination, folderName, rules, swap, &report, error);
  // Reported whether or not the unpacking succeeded, so a refused archive still shows what was
  // passed over. The entry name comes from the archive, hence the escaping before it reaches the
  // console.
  if (report.skipped) {
    printLine("Model archive " + archivePath + ": skipped " + std::to_string(report.skipped) + " entries outside " +
              folderName + "/, the first \"" + vmo::EscapeControlCharacters(report.firstSkipped) + "\"");
  }
  return unpacked;
}

}  // namespace vmo::coreml
