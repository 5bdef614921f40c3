// A fresh LUMAVEX_HOME per test: config, data and documents land in a temporary folder that is
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TemporaryHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumavex-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("LUMAVEX_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("LUMAVEX_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  const std::string& home() const { return home_; }

 private:
  std::string home_;
};
