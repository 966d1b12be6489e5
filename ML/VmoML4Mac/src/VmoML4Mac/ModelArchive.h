// Unpacks a zipped compiled model into a folder, through the platform's checked unpacking with the
// runner's caps. Archives are outside input: the whole central directory is checked before
// anything is written, only the model's own folder is unpacked, and that folder appears in place
// only once it is complete.
#pragma once

#include <cstdint>
#include <string>

namespace vmo::coreml {

// Caps on what one model archive may unpack; passing any of them refuses the whole archive.
constexpr uint64_t kModelArchiveMaxEntries = 4096;
constexpr uint64_t kModelArchiveMaxUnpackedBytes = uint64_t{1} << 30;
// One entry: as large as the largest model file the loader reads.
constexpr uint64_t kModelArchiveMaxEntryBytes = uint64_t{1} << 30;
// An entry, and the archive as a whole, that unpacks to more than kModelArchiveRatioFloorBytes may
// unpack to at most kModelArchiveMaxRatio times its compressed size: model weights hardly
// compress, while a zip bomb reaches 1000:1.
constexpr uint64_t kModelArchiveMaxRatio = 200;
constexpr uint64_t kModelArchiveRatioFloorBytes = uint64_t{4} << 20;

// Unpacks the entries under "<modelName>.mlmodelc/" of `archivePath` into
// "<destination>/<modelName>.mlmodelc" (`destination` is made when missing and is otherwise never
// changed), keeping the entries' dates and permission bits (without setuid, setgid, sticky and
// group or other write; folders always keep the owner's full access). Other entries are skipped, with one line on standard output. The model
// folder is written as a fresh temporary folder beside it and renamed into place, replacing an
// earlier unpacked folder of that name, only once every entry is written and checked; any refusal
// removes it. Refuses an archive that is not a regular file; an entry with an absolute path, an
// empty, "." or ".." component, a symbolic link or device type, encryption or an unknown
// compression; passing a cap above; compressed sizes that pass the archive's own size; an entry
// that unpacks to another size than its header gives or fails its checksum; an archive without
// the model folder; and an existing "<modelName>.mlmodelc" that is not a real folder.
bool extractModelArchive(const std::string& archivePath, const std::string& destination, const std::string& modelName,
                         std::string* error);

}  // namespace vmo::coreml
