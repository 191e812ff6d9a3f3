#include "runtime/delay.h"

#include <chrono>
#include <thread>
#include <utility>

namespace {

void BlockingDelay(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DelayFunction& Installed() {
  static DelayFunction f = BlockingDelay;
  return f;
}

}  // namespace

void Delay(int ms) { Installed()(ms); }

DelayFunction SetDelayFunction(DelayFunction f) {
  if (!f) f = BlockingDelay;
  return std::exchange(Installed(), std::move(f));
}
