// Hdf5If: file modes, the fixed groups, frame numbering and the frame cursor.
#include <H5Cpp.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hdf5_test_files.h"
#include "utils/hdf5_if.h"

using h5test::Children;
using h5test::PrintedLines;
using h5test::TempFile;
using vmo::Hdf5Group;
using vmo::Hdf5If;
using vmo::HetMem;

namespace {

// Compared whole with what WithoutLineNumber returns, which puts N where the report has its source
// line number. The spelling here must therefore match the printed text character for character.
const char kMissingGroup[] = "PLATFROM ERROR: hdf5_if_impl.cpp:N:OpenH5Group() Unable to open the frame group.";

// A recording with `frames` frame groups, each holding its number.
void WriteFrames(const std::string& path, unsigned frames) {
  // The file object lives only as long as this helper, so the recording is closed before a test
  // reopens it. A failed ASSERT leaves just the helper; the calling test carries on. With `frames`
  // 0 the file still gets INFO and MESH.
  Hdf5If file;
  ASSERT_EQ(file.Open(path, Hdf5If::MODE_WRITE, 9), 0);
  for (unsigned n = 0; n < frames; ++n) {
    ASSERT_EQ(file.OpenFrame(n), 0);
    ASSERT_EQ(file.Frame()->WriteData("N", std::vector<uint32_t>{n}), 0);
  }
}

// Accepts null, so a test can pass Frame() unchecked. A missing group, a failed read or a count
// other than one gives ~0u, which matches no frame number used here, and the comparison fails
// instead of crashing.
uint32_t FrameNumber(Hdf5Group* group) {
  std::vector<uint32_t> n;
  if (!group || group->ReadData("N", n) != 0 || n.size() != 1) return ~0u;
  return n[0];
}

}  // namespace

TEST(Hdf5If, WriteModeReplacesTheFileWithInfoAndMesh) {
  TempFile tmp;
  {
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // Open replaces it.
    std::ofstream(tmp.str()) << "not a recording";
  }
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
    ASSERT_EQ(file.CreateFrame(0), 0);
    ASSERT_EQ(file.OpenSetupFrame(0), 0);
    EXPECT_NE(file.Info(), file.Mesh());
  }
  // Frame numbers are padded to four digits, and setup frames have a prefix of their own, so
  // number 0 can exist in both series.
  EXPECT_EQ(Children(tmp.str()), (std::vector<std::string>{"FRAME0000", "INFO", "MESH", "SETUPFRAME0000"}));
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::ModeType(7), 0), 0);  // any mode but 0 writes
  }
  // The frames written above are gone: a valid recording is replaced just like the junk text, not
  // extended.
  EXPECT_EQ(Children(tmp.str()), (std::vector<std::string>{"INFO", "MESH"}));
}

// A missing file or folder is the caller's to report; a file that is there but no recording gets a line.
TEST(Hdf5If, FilesThatCannotBeOpenedAreRefused) {
  // TempFile builds its name from the running test, so three files in one test need different
  // tags. Nothing is ever written under `other`, which makes it the missing file.
  TempFile tmp, other("_other"), junk("_junk");
  WriteFrames(tmp.str(), 1);
  {
    std::ofstream(junk.str()) << "not a recording";
  }
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  const std::vector<std::string> lines = PrintedLines([&] {
    EXPECT_EQ(file.Open(other.str(), Hdf5If::MODE_READ, 9), 1);
    EXPECT_EQ(file.Open(junk.str(), Hdf5If::MODE_READ, 9), 1);
    EXPECT_EQ(file.Open("/nonexistent-folder/x.h5", Hdf5If::MODE_WRITE, 9), 1);
  });
  // Three opens fail but only the junk file prints; the missing file and the missing folder show
  // up in the return value alone.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Recording refused: " + junk.str() + ": not an HDF5 file"), std::string::npos) << lines[0];
  // The file that was open stays open, still read-only.
  ASSERT_NE(file.Info(), nullptr);
  EXPECT_EQ(file.OpenFrame(0), 0);
  EXPECT_EQ(FrameNumber(file.Frame()), 0u);
  // The last failed Open asked for write mode, so a refused write shows that the failed call did
  // not change the mode either.
  EXPECT_EQ(file.Info()->WriteString("CAMERA", "DS5"), 1);
}

TEST(Hdf5If, MissingMeshFallsBackToInfo) {
  TempFile tmp;
  {
    // Built with the HDF5 library directly, because a file made through Hdf5If's write mode gets a
    // MESH group as well.
    H5::H5File f(tmp.str(), H5F_ACC_TRUNC);
    f.createGroup("INFO");
  }
  Hdf5If file;
  std::vector<std::string> lines = PrintedLines([&] { EXPECT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(h5test::WithoutLineNumber(lines[0]), kMissingGroup);
  ASSERT_NE(file.Info(), nullptr);
  // Both calls return the same pointer, so data read through Mesh() comes from INFO in such a
  // file.
  EXPECT_EQ(file.Mesh(), file.Info());
}

TEST(Hdf5If, OpenFrameCreatesInWriteModeAndReportsInReadMode) {
  TempFile tmp;
  {
    Hdf5If file;
    EXPECT_EQ(file.Frame(), nullptr);
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
    ASSERT_EQ(file.OpenFrame(3), 0);
    EXPECT_NE(file.Frame(), nullptr);
    EXPECT_TRUE(file.FrameExists(3));
    EXPECT_FALSE(file.FrameExists(4));
    // Opening frame 3 in an empty file creates that one group and does not fill in 0 to 2.
    EXPECT_FALSE(file.FrameExists(0));
    // The cursor sits on 3, so the next frame is 3 again.
    EXPECT_EQ(file.NextFrame(), 3);
    EXPECT_EQ(file.NextFrame(), 4);
    ASSERT_EQ(file.OpenFrame(12345), 0);
    ASSERT_EQ(file.OpenFrame(7), 0);
  }
  // Sorted by name, not by creation: 12345 was made before 7 but comes after it, since '0' sorts
  // before '1'. Four digits is a minimum width, so 12345 is kept whole.
  EXPECT_EQ(Children(tmp.str()),
            (std::vector<std::string>{"FRAME0003", "FRAME0004", "FRAME0007", "FRAME12345", "INFO", "MESH"}));

  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  EXPECT_TRUE(file.FrameExists(12345));
  ASSERT_EQ(file.OpenFrame(3), 0);
  std::vector<std::string> lines = PrintedLines([&] { EXPECT_EQ(file.OpenFrame(5), 1); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(h5test::WithoutLineNumber(lines[0]), kMissingGroup);
  // A failed OpenFrame drops the current frame. Frame 3 was open before the call, and keeping it
  // would let a caller read old data as if it were frame 5.
  EXPECT_EQ(file.Frame(), nullptr);
  // Reading never creates.
  EXPECT_FALSE(file.FrameExists(5));
}

TEST(Hdf5If, NextFrameWalksToTheEnd) {
  TempFile tmp;
  WriteFrames(tmp.str(), 2);
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  EXPECT_EQ(file.Frame(), nullptr);
  // With no frame opened yet the first step lands on 0, not 1.
  EXPECT_EQ(file.NextFrame(), 0);
  EXPECT_EQ(FrameNumber(file.Frame()), 0u);
  EXPECT_EQ(file.NextFrame(), 1);
  EXPECT_EQ(FrameNumber(file.Frame()), 1u);
  std::vector<std::string> lines = PrintedLines([&] {
    EXPECT_EQ(file.NextFrame(), -1);
    EXPECT_EQ(file.NextFrame(), -1);  // the counter stays at the end
  });
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(file.Frame(), nullptr);

  // Seeking sets the counter to the frame itself; Reset goes back to the first frame.
  ASSERT_EQ(file.OpenFrame(1), 0);
  EXPECT_EQ(file.NextFrame(), 1);
  file.Reset();
  // Reset opens frame 0 itself, and the next NextFrame returns 0 again, so a NextFrame loop
  // started after Reset does not skip the first frame.
  EXPECT_EQ(FrameNumber(file.Frame()), 0u);
  EXPECT_EQ(file.NextFrame(), 0);
  EXPECT_EQ(file.NextFrame(), 1);
}

TEST(Hdf5If, ResetWithoutFramesLeavesNoCurrentFrame) {
  TempFile tmp;
  WriteFrames(tmp.str(), 0);
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  // Reset's result is not looked at here; a failure shows in the printed line and in Frame() being
  // null.
  const std::vector<std::string> lines = PrintedLines([&] { file.Reset(); });
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(file.Frame(), nullptr);
}

TEST(Hdf5If, SetupFramesHaveTheirOwnCursor) {
  TempFile tmp;
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
    EXPECT_EQ(file.NextSetupFrame(), 0);
    EXPECT_EQ(file.NextSetupFrame(), 1);
    ASSERT_EQ(file.OpenFrame(5), 0);
    ASSERT_EQ(file.OpenSetupFrame(9), 0);
    EXPECT_NE(file.SetupFrame(), nullptr);
    // The setup cursor is at 9 by now; getting 5 shows that the two counters do not share a value.
    EXPECT_EQ(file.NextFrame(), 5);
  }
  EXPECT_EQ(Children(tmp.str()), (std::vector<std::string>{"FRAME0005", "INFO", "MESH", "SETUPFRAME0000",
                                                           "SETUPFRAME0001", "SETUPFRAME0009"}));
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  EXPECT_TRUE(file.SetupFrameExists(9));
  EXPECT_FALSE(file.SetupFrameExists(2));
  EXPECT_FALSE(file.FrameExists(9));
  EXPECT_EQ(file.NextSetupFrame(), 0);
  EXPECT_EQ(file.NextSetupFrame(), 1);
  PrintedLines([&] {
    // The walk stops at the first gap: 2 is missing, so -1 comes back although setup frame 9
    // exists. Frame 9 is reached only by its number, as below.
    EXPECT_EQ(file.NextSetupFrame(), -1);
    EXPECT_EQ(file.OpenSetupFrame(2), 1);
  });
  EXPECT_EQ(file.SetupFrame(), nullptr);
  EXPECT_EQ(file.OpenSetupFrame(9), 0);
  EXPECT_NE(file.SetupFrame(), nullptr);
}

TEST(Hdf5If, FrameGroupsForTheCallerLeaveTheCursorAlone) {
  TempFile tmp;
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
    ASSERT_EQ(file.OpenFrame(0), 0);
    Hdf5Group* current = file.Frame();
    // The numbered overload hands the caller a group of its own and, in write mode, creates it
    // when missing.
    std::unique_ptr<Hdf5Group> later = file.Frame(2);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->WriteData("N", std::vector<uint32_t>{2}), 0);
    EXPECT_NE(file.SetupFrame(4), nullptr);
    EXPECT_EQ(file.Frame(), current);
    // OpenFrame(0) left the counter on 0. Had Frame(2) moved it, this would return 2.
    EXPECT_EQ(file.NextFrame(), 0);
  }
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  EXPECT_EQ(FrameNumber(file.Frame(2).get()), 2u);
  EXPECT_TRUE(file.SetupFrameExists(4));
  PrintedLines([&] { EXPECT_EQ(file.Frame(1), nullptr); });
}

TEST(Hdf5If, CreateFrameRefusesAnExistingGroup) {
  TempFile tmp;
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
  ASSERT_EQ(file.CreateFrame(1), 0);
  // CreateFrame sets the counter as OpenFrame does, so the next step returns the frame just
  // created.
  EXPECT_EQ(file.NextFrame(), 1);
  // Unlike OpenFrame, which opens an existing group, CreateFrame lets the library's exception
  // through to the caller. Afterwards no frame is current.
  EXPECT_THROW(file.CreateFrame(1), H5::Exception);
  EXPECT_EQ(file.Frame(), nullptr);
  EXPECT_EQ(Hdf5If().CreateFrame(0), 1);  // no file open
}

TEST(Hdf5If, ReadOnlyFileRefusesWrites) {
  TempFile tmp;
  WriteFrames(tmp.str(), 1);
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  EXPECT_THROW(file.CreateFrame(1), H5::Exception);
  ASSERT_EQ(file.OpenFrame(0), 0);
  // Refused writes are silent: the return value 1 is the only sign, so callers have to check it.
  EXPECT_TRUE(PrintedLines([&] {
                EXPECT_EQ(file.Frame()->WriteData("N", std::vector<uint32_t>{9}), 1);
                EXPECT_EQ(file.Frame()->WriteImage("BGR", HetMem(64, 64, HetMem::FMT_8UC3)), 1);
                EXPECT_EQ(file.Info()->WriteString("CAMERA", "DS5"), 1);
              }).empty());
  file.Close();
  EXPECT_EQ(Children(tmp.str()), (std::vector<std::string>{"FRAME0000", "INFO", "MESH"}));
  // Only N is left, so the refused WriteImage did not leave a partly made BGR behind.
  EXPECT_EQ(Children(tmp.str(), "FRAME0000"), std::vector<std::string>{"N"});
}

TEST(Hdf5If, ClosedFileAnswersWithNothing) {
  TempFile tmp;
  WriteFrames(tmp.str(), 1);
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  ASSERT_EQ(file.OpenFrame(0), 0);
  // A group handed out earlier outlives the file object's Close.
  std::unique_ptr<Hdf5Group> kept = file.Frame(0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Info(), nullptr);
  EXPECT_EQ(file.Mesh(), nullptr);
  EXPECT_EQ(file.Frame(), nullptr);
  EXPECT_FALSE(file.FrameExists(0));
  PrintedLines([&] {
    EXPECT_EQ(file.OpenFrame(0), 1);
    EXPECT_EQ(file.NextFrame(), -1);
  });
  EXPECT_EQ(FrameNumber(kept.get()), 0u);
}

TEST(Hdf5If, DumpLayoutRoundTrip) {
  TempFile tmp;
  HetMem bgr(640, 480, HetMem::FMT_8UC3), mode(1, 1, HetMem::FMT_8UC1);
  // Three different channel values, so a swapped channel order would show in the comparison.
  bgr.Mat().setTo(cv::Scalar(10, 20, 30));
  mode.Mat().setTo(cv::Scalar(0));
  {
    Hdf5If file;
    ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_WRITE, 9), 0);
    ASSERT_EQ(file.Info()->WriteString("CAMERA", "CAMSOURCE"), 0);
    ASSERT_EQ(file.Info()->WriteData("VERSION", std::vector<float>{4.0f}), 0);
    for (unsigned n = 0; n < 3; ++n) {
      ASSERT_EQ(file.OpenFrame(n), 0);
      std::unique_ptr<Hdf5Group> raw = file.Frame()->Group("RAW");
      ASSERT_EQ(raw->WriteImage("BGR", bgr), 0);
      ASSERT_EQ(raw->WriteImage("MODE", mode), 0);
    }
    ASSERT_EQ(file.Info()->WriteData("COUNT", std::vector<uint32_t>{3}), 0);
  }
  Hdf5If file;
  ASSERT_EQ(file.Open(tmp.str(), Hdf5If::MODE_READ, 9), 0);
  std::vector<uint32_t> count;
  ASSERT_EQ(file.Info()->ReadData("COUNT", count), 0);
  EXPECT_EQ(count, std::vector<uint32_t>{3});
  unsigned frames = 0;
  for (unsigned n = 0; file.OpenFrame(n) == 0; ++n) {
    std::unique_ptr<Hdf5Group> raw = file.Frame()->Group("RAW");
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->DataExists("BGR", HetMem::FMT_8UC3));
    // NORM_INF is the largest absolute difference, so 0 means every channel of every pixel came
    // back unchanged.
    EXPECT_EQ(cv::norm(raw->ReadImage("BGR", HetMem::FMT_8UC3).Mat(), bgr.Mat(), cv::NORM_INF), 0);
    ++frames;
    // Looks ahead so the loop ends without a failing OpenFrame, which would print a report. After
    // n = 2, frame 3 does not exist and the count stays at 3.
    if (!file.FrameExists(n + 1)) break;
  }
  EXPECT_EQ(frames, 3u);
}

// A dump writer and the workers' output files run on threads of their own, each with its own file.
// Stored without deflate: the compressing workers hand over through the task library, which is not
// instrumented, so the thread checker would only wade through reports it has to suppress.
TEST(Hdf5Concurrent, FilesOfSeveralThreadsStayApart) {
  constexpr unsigned kThreads = 3, kFrames = 6;
  std::vector<std::unique_ptr<TempFile>> files;
  for (unsigned t = 0; t < kThreads; ++t) files.push_back(std::make_unique<TempFile>(std::to_string(t)));
  // One slot per thread, sized before the threads start, so the threads add to it without a lock.
  // Nonzero return codes add up here and are checked after the join.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      HetMem frame(640, 480, HetMem::FMT_8UC3);
      Hdf5If out;
      failures[t] += out.Open(files[t]->str(), Hdf5If::MODE_WRITE, 0);
      for (unsigned n = 0; n < kFrames; ++n) {
        // The colour names its origin: thread 2, frame 5 writes (2, 5, 7), so an image from
        // another thread or another frame cannot compare equal.
        frame.Mat().setTo(cv::Scalar(t, n, 7));
        failures[t] += out.OpenFrame(n);
        failures[t] += out.Frame()->Group("RAW")->WriteImage("BGR", frame);
      }
      out.Close();
      Hdf5If in;
      failures[t] += in.Open(files[t]->str(), Hdf5If::MODE_READ, 9);
      for (unsigned n = 0; n < kFrames; ++n) {
        failures[t] += in.OpenFrame(n);
        HetMem back = in.Frame()->Group("RAW")->ReadImage("BGR", HetMem::FMT_8UC3);
        // Repainted for each n, since the writing loop left the colour of the last frame in it.
        frame.Mat().setTo(cv::Scalar(t, n, 7));
        // The empty check comes first because cv::norm throws on images of different size.
        if (back.empty() || cv::norm(back.Mat(), frame.Mat(), cv::NORM_INF) != 0) ++failures[t];
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}
