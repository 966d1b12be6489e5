// Zip files of archive entries, written with minizip, hostile ones included (lying sizes, links,
// devices).
#pragma once

#include <zip.h>

#include "archive_makers.h"

namespace archive_test {

// The Unix mode a zip's external attributes carry for the entry.
inline unsigned zipUnixMode(const MadeEntry& e) {
  switch (e.kind) {
    case EntryKind::folder: return 040000 | e.perm;
    case EntryKind::symlink: return 0120000 | e.perm;
    case EntryKind::fifo: return 010000 | e.perm;
    case EntryKind::device: return 020000 | e.perm;
    default: return 0100000 | e.perm;
  }
}

// Writes the entries as a zip made on a Unix host (so that the modes count), dated
// 15 June 2021, 12:30:00; a link's data is its target. False when minizip fails.
inline bool makeZip(const std::string& path, const std::vector<MadeEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const MadeEntry& e : entries) {
    zip_fileinfo info{};
    info.tmz_date = {0, 30, 12, 15, 5, 2021};
    info.external_fa = uLong(zipUnixMode(e)) << 16;
    const bool raw = e.declaredSize != ~0ull;
    const uLong madeBy = (3u << 8) | 20;
    const std::string& data = e.kind == EntryKind::symlink ? e.target : e.data;
    ok = ok &&
         zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, raw ? 0 : Z_DEFLATED,
                                 raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                 Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0) == ZIP_OK &&
         zipWriteInFileInZip(zip, data.data(), unsigned(data.size())) == ZIP_OK;
    if (!ok) break;
    if (raw) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
      ok = zipCloseFileInZipRaw64(zip, e.declaredSize, crc) == ZIP_OK;
    } else {
      ok = zipCloseFileInZip(zip) == ZIP_OK;
    }
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace archive_test
