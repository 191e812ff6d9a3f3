// The window at a hold, left to go on by itself.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>
#include <string>
#include <vector>

#include "app/batch/settings.h"
#include "app/window/status_panel.h"
#include "collect_window.h"
#include "http_servers.h"

// Ticked in the hold question, "遇到连续失败时自动等待后继续" makes the job go
// on by itself: each later hold waits (5, then 10 minutes…) instead of
// asking, the choice is saved, and 设置 shows it.
TEST_F(CollectTest, TheHoldQuestionCanLetTheJobWaitByItself) {
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  window_.SetMirrorOption(closed);
  std::string lines;
  for (int i = 1; i <= 11; ++i) lines += "10.1000/x" + std::to_string(i) + "\r\n";
  Drop(lines);
  int asked = 0;
  QString panel;
  WhenReady([&] { return window_.holdQuestion() != nullptr; }, [&] {
    ++asked;
    panel = window_.statusPanel()->text();
    QMessageBox* box = window_.holdQuestion();
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), QStringLiteral("遇到连续失败时自动等待后继续"));
    box->checkBox()->setChecked(true);
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == QStringLiteral("继续采集")) button->click();
    }
  });
  ChooseCollect();
  QObject::disconnect(&poll_, nullptr, nullptr, nullptr);
  EXPECT_EQ(asked, 1);
  // At the hold the rows answered and the errors agree.
  EXPECT_TRUE(panel.startsWith(QStringLiteral("5/11 行 · 找到 0 · 出错 5"))) << panel.toStdString();
  // Going on, the count starts over: rows 6-10 hold again, and the job
  // waits 5 minutes; row 11 holds at once and it waits 10, a second at a
  // time, beside the 8 s gaps.
  const std::vector<int> pauses = Pauses();
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 1000), 300 + 600);
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(QStringLiteral("采集完成")))
      << window_.statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(LoadHoldWaits());
  QAction* setting = nullptr;
  for (QAction* action : window_.findChildren<QAction*>()) {
    if (action->text() == QStringLiteral("遇到连续失败时自动等待后继续")) setting = action;
  }
  ASSERT_NE(setting, nullptr);
  setting->trigger();  // unticks it, for the tests after this one
  EXPECT_FALSE(LoadHoldWaits());
}
