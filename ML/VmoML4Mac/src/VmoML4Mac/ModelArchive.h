// Unpacks a zipped compiled model into a folder. Archives are outside input: the whole central
// directory is checked before anything is written.
#pragma once

#include <cstdint>
#include <string>

namespace vmo::coreml {

// Caps on what one model archive may unpack.
constexpr uint64_t kModelArchiveMaxEntries = 4096;
constexpr uint64_t kModelArchiveMaxUnpackedBytes = uint64_t{1} << 30;

// Unpacks every entry of `archivePath` under `destination` (made when missing), overwriting files
// that exist and keeping the entries' dates and permission bits (without setuid, setgid and
// sticky). Refuses the whole archive, writing nothing, when an entry has an absolute path, a ".."
// component, a symbolic link or device type, encryption or an unknown compression, or when the
// entry count or the unpacked size passes the caps. Fails when an entry unpacks to another size
// than its header gives or fails its checksum, and never writes through an existing symbolic link.
bool extractModelArchive(const std::string& archivePath, const std::string& destination, std::string* error);

}  // namespace vmo::coreml
