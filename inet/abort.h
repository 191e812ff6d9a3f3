// A process-wide switch that cancels every transfer of the request layer.
//
// Meant for a worker thread's owner or a signal handler: setting the switch
// only stores a lock-free atomic flag, so it is async-signal-safe. While it is
// on, a transfer in progress fails within about 100 ms and a new one fails at
// once (HttpSendRequestA returns false with ERROR_INTERNET_OPERATION_CANCELLED).
// It stays on until it is turned off again.
//
//   SetInternetAbort(true);   // e.g. from a SIGINT handler
//   worker.join();            // its RequestPage returns an empty body soon
//   SetInternetAbort(false);
#pragma once

void SetInternetAbort(bool on) noexcept;
bool InternetAbortRequested() noexcept;
