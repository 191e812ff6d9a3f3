// How long a test waits for what it expects to happen: a job's or an
// intake's end, a child's exit, a request reaching a server, a dialog
// opening. Far longer than any of it takes, so that a sanitizer build on a
// loaded two-core machine passes; reaching it is the failure. Every such
// wait in the tests takes this one figure.
//
//   ASSERT_TRUE(QTest::qWaitFor([&] { return !window.running(); }, kDeadlineMs));
//   const std::optional<int> status = child.WaitFor(kDeadline);
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds kDeadline{180};
// The same in milliseconds, as QTest::qWaitFor takes it.
inline constexpr int kDeadlineMs = static_cast<int>(std::chrono::milliseconds(kDeadline).count());
