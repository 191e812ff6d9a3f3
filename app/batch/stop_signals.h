// The signals that stop `doi-harvest collect`: Ctrl-C (SIGINT), a polite
// kill (SIGTERM) and the terminal going away (SIGHUP), read from a signalfd.
//
// They are blocked in every thread from the start of main on
// (BlockStopSignals, before any thread exists), so no handler ever runs:
// the command reads them from the descriptor when it looks, during intake,
// the job and the export alike. A signal that comes while the files are
// written waits there until the writing is done.
//
//   BlockStopSignals();            // first thing in main
//   StopSignals signals;           // in the command
//   int signal = signals.Wait(1000, otherFd);   // 0: none within the time
#pragma once

#include <csignal>
#include <string>

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and the threads
// it starts from now on); the mask before goes to *before when not null.
void BlockStopSignals(sigset_t* before = nullptr);
// Sets the calling thread's mask back to what BlockStopSignals saved.
void RestoreSignalMask(const sigset_t& before);

class StopSignals {
 public:
  // Blocks the stop signals in this thread (they should be blocked in every
  // thread already: BlockStopSignals in main) and opens the descriptor.
  StopSignals();
  // Reads what came and closes the descriptor; the mask is set back to the
  // one before.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Why the signals cannot be read; "" when they can.
  const std::string& error() const { return error_; }
  // Waits up to timeoutMs (-1: no limit) for a stop signal or for wake (a
  // descriptor that becomes readable, -1 for none). The first stop signal
  // that came so far, or 0.
  int Wait(int timeoutMs, int wake = -1);
  // The first stop signal that came so far, looking once more without
  // waiting; 0 when none did.
  int Check();

 private:
  void Read();

  int fd_ = -1;
  int first_ = 0;
  sigset_t before_;
  std::string error_;
};

// "SIGINT", "SIGTERM", "SIGHUP"; the number otherwise.
std::string SignalName(int signal);
