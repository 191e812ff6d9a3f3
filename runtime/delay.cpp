#include "runtime/delay.h"

#include <chrono>

bool Delay(CancelToken& token, int ms) {
  if (ms <= 0) return !token.IsCancelled();
  // The deadline is taken once: a wake-up before it waits again for the rest.
  return token.WaitUntil(CancelToken::Clock::now() + std::chrono::milliseconds(ms));
}
