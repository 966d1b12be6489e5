// The recording file: groups "INFO", "MESH", "FRAME%04d" and "SETUPFRAME%04d" with a frame cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "utils/hdf5_group.h"

namespace vmo {

// Results: 0 success, 1 failure; NextFrame gives -1 at the end. Groups that cannot be obtained are
// reported with one "PLATFROM ERROR" line. Only CreateFrame raises (H5::Exception, when the library
// cannot create the group, for example because it exists). One thread at a time per file.
class Hdf5If {
public:
  using ModeType = Hdf5Group::ModeType;
  // MODE_READ opens an existing file read-only; any other value creates (replaces) the file.
  static constexpr ModeType MODE_READ = Hdf5Group::MODE_READ;
  static constexpr ModeType MODE_WRITE = Hdf5Group::MODE_WRITE;
  class Impl;

  Hdf5If();
  ~Hdf5If();
  Hdf5If(const Hdf5If&) = delete;
  Hdf5If& operator=(const Hdf5If&) = delete;

  // Opens or creates the file and gets "INFO" and "MESH"; compression is the deflate level (0..9,
  // 0 none) of image datasets. A failed Open keeps the file that was open before.
  int Open(const std::string& path, ModeType mode, unsigned compression);
  int Close();
  // Makes sure at least `needed` bytes of disk space lie ready past the file's end of allocation,
  // so that the writes that follow cannot run out of space half-way and leave the file's records
  // pointing past its end. When short it takes `ahead` bytes (at least `needed`), or just `needed`
  // when the disk has no more. 1 when the disk (or the file size limit) cannot give `needed`; 0
  // also where the file system cannot reserve space. Space left over goes back at Close.
  int Reserve(uint64_t needed, uint64_t ahead);

  // The current groups, owned by this object; null when there is none.
  Hdf5Group* Frame();
  Hdf5Group* SetupFrame();
  Hdf5Group* Info();
  // "MESH", or "INFO" when the file has no "MESH".
  Hdf5Group* Mesh();

  // A group of frame n for the caller (opened; created when missing in write mode); the current
  // groups and counters stay as they are.
  std::unique_ptr<Hdf5Group> Frame(unsigned n);
  std::unique_ptr<Hdf5Group> SetupFrame(unsigned n);
  bool FrameExists(unsigned n);
  bool SetupFrameExists(unsigned n);

  // Make frame n current (created when missing in write mode); the counter becomes n, so a
  // following NextFrame gives n again.
  int OpenFrame(unsigned n);
  int CreateFrame(unsigned n);
  int OpenSetupFrame(unsigned n);
  // Makes the counter's frame current and returns the counter, then steps it; -1 at the end.
  int NextFrame();
  int NextSetupFrame();
  // Makes FRAME0000 current.
  void Reset();

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo
