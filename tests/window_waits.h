// Waiting for the window's work off its thread: the list file's restore and
// the export.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "app/window/harvest_window.h"
#include "deadline.h"

// OpenListFile, then the restore's end (kDeadline at most).
inline ::testing::AssertionResult OpenAndRestore(HarvestWindow& window, const std::string& dataFolder) {
  if (!window.OpenListFile(dataFolder)) return ::testing::AssertionFailure() << "another window holds " << dataFolder;
  if (!QTest::qWaitFor([&] { return !window.restoring(); }, kDeadlineMs)) {
    return ::testing::AssertionFailure() << "the restore of " << dataFolder << " did not end";
  }
  return ::testing::AssertionSuccess();
}

// The export under way has ended and its result is shown (kDeadline at most).
inline ::testing::AssertionResult ExportEnded(HarvestWindow& window) {
  if (!QTest::qWaitFor([&] { return !window.exporting(); }, kDeadlineMs)) {
    return ::testing::AssertionFailure() << "the export did not end";
  }
  return ::testing::AssertionSuccess();
}
