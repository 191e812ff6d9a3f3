// Acting on a modal dialog the code under test opens, for the window tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <functional>

#include "deadline.h"

// Watches for the next modal dialog of type T and runs act on it once it is
// open; then it stops. It stops too when it goes out of scope, so act never
// runs after the variables it refers to are gone, and when no such dialog
// has opened by the deadline, which fails the test.
//
//   WhenModal<QInputDialog> answer([&](QInputDialog* d) { d->reject(); });
//   window.OnCollectLinks();   // opens the dialog; answer rejects it
template <typename T>
class WhenModal {
 public:
  explicit WhenModal(std::function<void(T*)> act, std::chrono::milliseconds within = kDeadline)
      : act_(std::move(act)), deadline_(std::chrono::steady_clock::now() + within) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
  }
  WhenModal(const WhenModal&) = delete;
  WhenModal& operator=(const WhenModal&) = delete;

  bool acted() const { return acted_; }

 private:
  void Poll() {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer_.stop();
      acted_ = true;
      act_(dialog);
    } else if (std::chrono::steady_clock::now() > deadline_) {
      timer_.stop();
      ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " opened in time";
    }
  }

  std::function<void(T*)> act_;
  std::chrono::steady_clock::time_point deadline_;
  QTimer timer_;
  bool acted_ = false;
};
