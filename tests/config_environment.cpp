// Settings the tests save go to a folder of their own, never the user's:
// XDG_CONFIG_HOME points into a temp folder for the whole test program.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class ConfigEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string config = (std::filesystem::temp_directory_path() / "dh-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(config.data()), nullptr);
    config_ = config;
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!config_.empty()) std::filesystem::remove_all(config_, ignored);
  }

 private:
  std::string config_;
};

[[maybe_unused]] ::testing::Environment* const kConfigEnvironment =
    ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

}  // namespace
