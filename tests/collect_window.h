// The window as the collection tests drive it: a HarvestWindow whose jobs'
// pauses are recorded and take no time, a list dropped on it, 采链接 chosen
// from its menu, and a poll that acts on what comes (a question).
//
//   TEST_F(CollectTest, X) { Drop("10.1000/x1\r\n"); ChooseCollect(); EXPECT_EQ(LinkCells(), ...); }
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/batch/settings.h"
#include "app/window/harvest_window.h"
#include "collect_recorder.h"
#include "deadline.h"
#include "drag_and_drop.h"
#include "engine/export.h"
#include "gui/harvest_model.h"
#include "gui/window.h"
#include "runtime/files.h"
#include "temp_folder.h"
#include "modal_dialog.h"

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pauses are recorded, on the run's thread, and take no time.
    window_.SetRunSeams({.clock = pauses_.Clock()});
    QApplication::setQuitOnLastWindowClosed(false);
    ASSERT_TRUE(SaveMirror(""));  // an empty setting counts as none
    unsetenv("DOI_HARVEST_MIRROR");
    LoadStartWindow(&window_, [this] { window_.OnWindowCreated(); });
  }

  void Drop(std::string_view lines) {
    ASSERT_TRUE(DropFiles(&window_, {folder_.Write("dois.txt", lines)}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.takingIn(); }, kDeadlineMs)) << "the intake did not end";
  }

  // Chooses "采链接" in the pop-up menu and returns once the run is over,
  // keeping the window's events flowing meanwhile. On a list with results
  // the question that comes is answered with the button whose text begins
  // with answer.
  void ChooseCollect(const char* answer = nullptr) {
    QAction* collect = window_.menu()->actions().at(0);
    ASSERT_EQ(collect->text(), QStringLiteral("采链接"));
    std::optional<WhenModal<QMessageBox>> reply;
    if (answer != nullptr) {
      reply.emplace([answer](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons()) {
          if (button->text().startsWith(QString::fromUtf8(answer))) button->click();
        }
      });
    }
    collect->trigger();
    QCoreApplication::processEvents();  // the queued handler starts the run in here
    if (reply) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return reply->acted(); }, kDeadlineMs)) << "no question came";
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.running(); }, kDeadlineMs)) << "the run did not end";
  }

  std::vector<int> Pauses() { return pauses_.Taken(); }

  // Polls every 5 ms, with a deadline, until ready() holds, then runs act
  // once; a poll that never sees ready() fails the test.
  void WhenReady(std::function<bool()> ready, std::function<void()> act) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    QObject::connect(&poll_, &QTimer::timeout, [this, deadline, ready = std::move(ready), act = std::move(act)] {
      if (ready()) {
        poll_.stop();
        act();
      } else if (std::chrono::steady_clock::now() > deadline) {
        poll_.stop();
        ADD_FAILURE() << "the state polled for never came";
      }
    });
    poll_.start(5);
  }

  TextList LinkCells() {
    TextList cells;
    for (int row = 0; row < GetRowCount(window_.list()); ++row) cells.push_back(GetCellText(window_.list(), row, 1));
    return cells;
  }
  // The link cells as the window shows them: a row being asked says so.
  TextList ShownLinkCells() {
    TextList cells;
    HarvestTableModel& model = window_.list();
    for (int row = 0; row < GetRowCount(model); ++row) {
      cells.push_back(model.data(model.index(row, kLinkColumn)).toString().toStdString());
    }
    return cells;
  }

  std::pair<Bytes, Bytes> Export() {
    EXPECT_TRUE(ExportLinks(window_.list().list(), folder_.path().string()).empty());
    return {ReadFileBytes(folder_.Path(kCollectedFileName)), ReadFileBytes(folder_.Path(kUncollectedFileName))};
  }

  TempFolder folder_;
  PauseRecorder pauses_;
  HarvestWindow window_;
  QTimer poll_;
};
