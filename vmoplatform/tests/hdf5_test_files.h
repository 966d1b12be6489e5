// Helpers of the HDF5 tests: a temporary file per test, captured report lines, raw file inspection.
#pragma once

#include <H5Cpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace h5test {

// A file name of its own for the running test, removed before and after.
class TempFile {
public:
  explicit TempFile(const std::string& tag = "") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vmo_h5_") + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" +
                       info->name() + tag + ".h5";
    for (char& ch : name)
      if (ch == '/') ch = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove(path_);
  }
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string str() const { return path_.string(); }

private:
  std::filesystem::path path_;
};

// Standard output of `fn`, split into lines.
template <typename Fn>
std::vector<std::string> PrintedLines(Fn&& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  std::istringstream in(::testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A report line with its source line number replaced by "N", so that tests can compare it whole.
inline std::string WithoutLineNumber(const std::string& line) {
  const size_t file = line.find(": ");
  const size_t start = file == std::string::npos ? file : line.find(':', file + 2);
  if (start == std::string::npos) return line;
  size_t end = start + 1;
  while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
  if (end == start + 1 || end == line.size() || line[end] != ':') return line;
  return line.substr(0, start + 1) + "N" + line.substr(end);
}

// Names directly under a group of the file, in the library's order.
inline std::vector<std::string> Children(const std::string& file, const std::string& group = "/") {
  H5::H5File f(file, H5F_ACC_RDONLY);
  H5::Group g = f.openGroup(group);
  std::vector<std::string> names;
  for (hsize_t i = 0; i < g.getNumObjs(); ++i) names.push_back(g.getObjnameByIdx(i));
  return names;
}

}  // namespace h5test
