// Gives every test of the executable one QApplication; the offscreen
// platform is used unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings the tests save, and the list file of the windows they start,
    // go to a folder of their own, never the user's.
    std::string config = (std::filesystem::temp_directory_path() / "dh-config-XXXXXX").string();
    if (::mkdtemp(config.data()) != nullptr) {
      config_ = config;
      qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
      qputenv("XDG_DATA_HOME", QByteArray::fromStdString(config + "/data"));
    }
    // No notification or file manager of the user's desktop: a test that
    // wants a bus starts one of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/doi-harvest-test-bus");
    app_ = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
    if (!config_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(config_, ignored);
    }
  }

 private:
  int argc_ = 1;
  char name_[32] = "doi_harvest_test";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
  std::string config_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
