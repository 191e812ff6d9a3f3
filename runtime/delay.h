// The pause between steps of a long run: a wait on the run's cancel token.
//
// The wait runs to an absolute deadline on the steady clock, so it is never
// shorter than asked, whatever wakes the thread meanwhile, and it ends the
// moment the token is cancelled.
//
//   CancelToken token;
//   if (!Delay(token, 8000)) return;   // cancelled during the pause
#pragma once

#include <functional>

#include "runtime/cancel.h"

// Returns after ms milliseconds (ms <= 0: at once) with true, or as soon as
// token is cancelled with false.
bool Delay(CancelToken& token, int ms);

// What a run calls for its pause: Delay by default; a test records the
// pauses with a function of its own.
using DelayFunction = std::function<bool(CancelToken& token, int ms)>;
