// Archive entries for tests and benchmarks, and .tar.xz bytes written from them with libarchive,
// hostile ones included (links, devices, lying headers); zip_maker.h writes zip files of them.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace archive_test {

enum class EntryKind { file, folder, symlink, hardlink, fifo, device };

struct MadeEntry {
  std::string name;
  EntryKind kind = EntryKind::file;
  std::string data;    // a file's bytes
  std::string target;  // a link's target
  unsigned perm = 0644;
  std::uint64_t declaredSize = ~0ull;  // zip: stored raw with this uncompressed size when set
};

inline MadeEntry file(std::string name, std::string data, unsigned perm = 0644) {
  return {std::move(name), EntryKind::file, std::move(data), {}, perm};
}
inline MadeEntry folder(std::string name, unsigned perm = 0755) { return {std::move(name), EntryKind::folder, {}, {}, perm}; }
inline MadeEntry link(std::string name, std::string target, EntryKind kind = EntryKind::symlink) {
  return {std::move(name), kind, {}, std::move(target), 0777};
}
inline MadeEntry special(std::string name, EntryKind kind) { return {std::move(name), kind, {}, {}, 0644}; }

// A writer whose output is appended to `out`.
inline void openIntoString(archive* a, std::string* out) {
  archive_write_open(
      a, out, nullptr,
      [](archive*, void* client, const void* buffer, std::size_t length) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
}

// The entries as a pax .tar.xz dated 1700000000, compressed at `level` (0 fastest).
inline std::string tarXzOf(const std::vector<MadeEntry>& entries, int level = 6) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_xz(a);
  archive_write_set_filter_option(a, "xz", "compression-level", std::to_string(level).c_str());
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);
  openIntoString(a, &out);
  for (const MadeEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case EntryKind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case EntryKind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case EntryKind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case EntryKind::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case EntryKind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case EntryKind::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        break;
    }
    archive_entry_set_perm(entry, static_cast<mode_t>(e.perm));
    archive_write_header(a, entry);
    if (e.kind == EntryKind::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// `bytes` as they stand in an xz stream (a hand-made tar, for headers no writer would make).
inline std::string xzOf(const std::string& bytes) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_xz(a);
  archive_write_set_format_raw(a);
  openIntoString(a, &out);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "raw");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A ustar header of a plain file that says it holds `size` bytes, with no data after it.
inline std::string tarHeaderOnly(const char* name, std::uint64_t size) {
  std::string header(512, '\0');
  std::snprintf(header.data(), 100, "%s", name);
  std::snprintf(header.data() + 100, 8, "%07o", 0644);
  std::snprintf(header.data() + 108, 8, "%07o", 0);
  std::snprintf(header.data() + 116, 8, "%07o", 0);
  std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(header.data() + 136, 12, "%011o", 1700000000);
  header[156] = '0';
  std::memcpy(header.data() + 257, "ustar\0" "00", 8);
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  return header + std::string(1024, '\0');
}

}  // namespace archive_test
