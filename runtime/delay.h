// The pause between steps of a long run.
//
// Delay is a seam: by default it blocks the calling thread; the window
// installs one that keeps its events flowing, and tests install a recorder
// that returns at once.
#pragma once

#include <functional>

using DelayFunction = std::function<void(int ms)>;

// Returns after ms milliseconds (ms <= 0: at once), by the installed function.
void Delay(int ms);

// Installs f as what Delay runs; an empty f restores the blocking default.
// Returns the function that was installed before. Not thread-safe: install
// before the run starts.
DelayFunction SetDelayFunction(DelayFunction f);
