// A process-wide switch that cancels every transfer of the request layer.
//
// Meant for a worker thread's owner or a signal handler: setting the switch
// stores a lock-free atomic flag and writes to an eventfd, both
// async-signal-safe. While it is on, a transfer in progress fails at once
// (woken from its wait) and a new one fails before it starts
// (HttpSendRequestA returns false with ERROR_INTERNET_OPERATION_CANCELLED).
// It stays on until it is turned off again.
//
//   SetInternetAbort(true);   // e.g. from a SIGINT handler
//   worker.join();            // its RequestPage returns an empty body soon
//   SetInternetAbort(false);
#pragma once

void SetInternetAbort(bool on) noexcept;
bool InternetAbortRequested() noexcept;

// For the transfer's wait: a descriptor that is readable while the switch
// is on; -1 when none could be made (the wait then looks at the switch
// every 50 ms).
int InternetAbortWakeFd() noexcept;
