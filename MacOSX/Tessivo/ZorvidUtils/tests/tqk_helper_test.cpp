// Host information helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zorvid/tqk_helper.h"

namespace {

// Checks the host lookups that give the application name, the home folder and the user name. Tests
// that need a particular HOME hold a scope guard, whose destructor restores the earlier value or
// removes the variable, so no test leaks its environment into the next.
class HomeOverride {
public:
  explicit HomeOverride(const char* home) {
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("HOME")) saved_ = old, had_ = true;
    ::setenv("HOME", home, 1);
  }
  ~HomeOverride() {
    if (had_) ::setenv("HOME", saved_.c_str(), 1); else ::unsetenv("HOME");
  }

private:
  std::string saved_;
  bool had_ = false;
};

TEST(TQKHelper, AppInfoWithoutBundle) {
  std::string name, identifier;
  TQKHelper::getAppInfo(name, identifier);
  EXPECT_EQ(identifier, "None");
  EXPECT_EQ(name, "zorvidutils_tests");
}

TEST(TQKHelper, HomeWithBlanksIsEscaped) {
  HomeOverride home("/home/Jane Q Doe");
  EXPECT_EQ(TQKHelper::homeDirectory(), "/home/Jane\\ Q\\ Doe");
  std::string path, user;
  TQKHelper::getHomePath(path);
  TQKHelper::getUser(user);
  EXPECT_EQ(path, "/home/Jane\\ Q\\ Doe");
  EXPECT_EQ(user, "Jane\\ Q\\ Doe");
}

TEST(TQKHelper, HomeFromPasswordDatabaseWhenUnset) {
  HomeOverride home("");
  EXPECT_FALSE(TQKHelper::homeDirectory().empty());
}

}  // namespace
