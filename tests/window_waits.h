// Waiting for the window's work off its thread: the list file's restore and
// the export.
#pragma once

#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "app/window/harvest_window.h"

// OpenListFile, then the restore's end (a minute at most).
inline ::testing::AssertionResult OpenAndRestore(HarvestWindow& window, const std::string& dataFolder) {
  if (!window.OpenListFile(dataFolder)) return ::testing::AssertionFailure() << "another window holds " << dataFolder;
  if (!QTest::qWaitFor([&] { return !window.restoring(); }, 60000)) {
    return ::testing::AssertionFailure() << "the restore of " << dataFolder << " did not end";
  }
  return ::testing::AssertionSuccess();
}

// The export under way has ended and its result is shown (a minute at most).
inline ::testing::AssertionResult ExportEnded(HarvestWindow& window) {
  if (!QTest::qWaitFor([&] { return !window.exporting(); }, 60000)) {
    return ::testing::AssertionFailure() << "the export did not end";
  }
  return ::testing::AssertionSuccess();
}
