// The .tar.xz reader of the unpacking, on libarchive's reader (its disk writer would follow the
// archive's ownership, attributes and links; the unpacking writes the entries itself).
#include <archive.h>
#include <archive_entry.h>

#include "archive/archive_reader.h"

namespace vmo::archive {
namespace {

// Turns libarchive's view of a .tar.xz in memory into the reader interface of the unpacking.
// openTarXz sets up the handle and passes it to the reader, which frees it. The stream runs
// forward only: next() moves to a header, and read() gives the data of that entry until the
// following next(). Failures are written to `error` when the caller gave one.
int tarFailure(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return -1;
}

class TarXzReader : public EntryReader {
 public:
  TarXzReader(::archive* a, std::uint64_t bytes, std::string what) : a_(a), bytes_(bytes), what_(std::move(what)) {}
  ~TarXzReader() override { archive_read_free(a_); }
  TarXzReader(const TarXzReader&) = delete;
  TarXzReader& operator=(const TarXzReader&) = delete;

  std::uint64_t archiveBytes() const override { return bytes_; }

  int next(Entry* entry, std::string* error) override {
    archive_entry* header = nullptr;
    const int rc = archive_read_next_header(a_, &header);
    if (rc == ARCHIVE_EOF) return 0;
    // Warnings count as failures too: anything but a plain OK ends the reading.
    if (rc != ARCHIVE_OK) {
      const char* why = archive_error_string(a_);
      return tarFailure(error, what_ + " is damaged: " + (why ? why : "unreadable header"));
    }
    const char* name = archive_entry_pathname(header);
    if (!name) return tarFailure(error, "an entry has no name");
    // Filled apart and moved out at the end, so a failure leaves the caller's entry as it was. The
    // strings are copied because libarchive reuses the header for the next entry.
    Entry e;
    e.name = name;
    // Asked before the file type, because a tar hard link can otherwise look like a regular file.
    if (const char* target = archive_entry_hardlink(header)) {
      e.type = Entry::Type::hardlink;
      e.linkTarget = target;
    } else {
      switch (archive_entry_filetype(header)) {
        case AE_IFREG:
          e.type = Entry::Type::file;
          break;
        case AE_IFDIR:
          e.type = Entry::Type::folder;
          break;
        case AE_IFLNK: {
          e.type = Entry::Type::symlink;
          const char* target = archive_entry_symlink(header);
          // A missing target becomes an empty one, which the unpacking's link check refuses.
          e.linkTarget = target ? target : "";
          break;
        }
        default:
          e.type = Entry::Type::other;
      }
    }
    // A negative size is treated like a missing one, so the cast below cannot turn it into a huge
    // number.
    e.sizeKnown = archive_entry_size_is_set(header) && archive_entry_size(header) >= 0;
    // A folder's or link's size says nothing here; only a file's data is read.
    e.size = e.sizeKnown && e.type == Entry::Type::file ? static_cast<std::uint64_t>(archive_entry_size(header)) : 0;
    e.mode = archive_entry_perm(header);
    e.mtime = archive_entry_mtime(header);
    *entry = std::move(e);
    return 1;
  }

  bool beginData(const Entry&, std::string*) override { return true; }

  long read(const Entry& entry, char* buffer, std::size_t size, std::string* error) override {
    const la_ssize_t n = archive_read_data(a_, buffer, size);
    if (n < 0) {
      const char* why = archive_error_string(a_);
      return tarFailure(error, quotedEntry(entry.name) + " is damaged: " + std::string(why ? why : ""));
    }
    return static_cast<long>(n);
  }

  // Tar has no checksum over an entry's data, so there is nothing to check here; damage in the
  // compressed stream shows up in read().
  bool endData(const Entry&, bool ok, std::string*) override { return ok; }

 private:
  ::archive* a_;
  std::uint64_t bytes_;
  std::string what_;
};

}  // namespace

std::unique_ptr<EntryReader> openTarXz(const void* data, std::size_t size, const std::string& what, std::string* error) {
  ::archive* a = archive_read_new();
  if (!a) {
    tarFailure(error, "cannot start reading " + what);
    return nullptr;
  }
  archive_read_support_filter_xz(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, data, size) != ARCHIVE_OK) {
    // No reader owns the handle yet, so it must be freed here; from the return below on, the
    // reader's destructor does it.
    archive_read_free(a);
    tarFailure(error, what + " is no .tar.xz");
    return nullptr;
  }
  return std::make_unique<TarXzReader>(a, size, what);
}

}  // namespace vmo::archive
