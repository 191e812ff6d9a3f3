// The saved proxy, on the real settings file of the test program's own
// settings folder (config_environment.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QSettings>
#include <fstream>
#include <sstream>
#include <string>

#include "app/batch/settings.h"

namespace {

std::string SettingsFile() {
  return QSettings(QStringLiteral("doi-harvest"), QStringLiteral("doi-harvest")).fileName().toStdString();
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The password stays only when the user asked for it, and the file that
// may hold it is the user's alone, also when it was readable by others
// before.
TEST(ProxySettingsTest, ThePasswordOnlyWhenRememberedInAFileOfTheUsersAlone) {
  const std::string file = SettingsFile();
  ASSERT_TRUE(SaveMirror("127.0.0.1:1"));
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  const ProxySetting manual{.mode = ProxyMode::kManual, .url = "http://127.0.0.1:3128", .user = "reader",
                            .password = "pa55;w=rd"};
  std::string error;
  ASSERT_TRUE(SaveProxy(manual, true, &error)) << error;
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(LoadSavedProxy(), manual);

  ASSERT_TRUE(SaveProxy(manual, false, &error)) << error;
  EXPECT_EQ(Contents(file).find("pa55"), std::string::npos) << Contents(file);
  ProxySetting withoutPassword = manual;
  withoutPassword.password.clear();
  EXPECT_EQ(LoadSavedProxy(), withoutPassword);
  EXPECT_EQ(LoadSavedMirror(), "127.0.0.1:1");  // the other settings stay

  ASSERT_TRUE(SaveProxy({.mode = ProxyMode::kNone, .url = "http://127.0.0.1:3128", .user = "u"}, true));
  EXPECT_EQ(LoadSavedProxy(), ProxySetting{.mode = ProxyMode::kNone});
  EXPECT_EQ(Contents(file).find("3128"), std::string::npos);
  ASSERT_TRUE(SaveProxy({}, false));
  EXPECT_EQ(LoadSavedProxy(), ProxySetting{});
  EXPECT_EQ(ModeOf(file), 0600u);

  // A URL edited by hand into no proxy counts as no setting.
  QSettings(QStringLiteral("doi-harvest"), QStringLiteral("doi-harvest")).setValue("proxy/mode", "manual");
  QSettings(QStringLiteral("doi-harvest"), QStringLiteral("doi-harvest")).setValue("proxy/url", "ftp://proxy:3128");
  EXPECT_EQ(LoadSavedProxy(), std::nullopt);
  ASSERT_TRUE(SaveProxy({}, false));
  ASSERT_TRUE(SaveMirror(""));
}

}  // namespace
