// The process's cancel flag. The cancel signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGXCPU) raise it once catch_cancel_signals (process.hpp) has
// run; the credential read and the key derivation stop waiting on it, the
// export checks it between notes and the document engine inside a note's
// long loops, so that a run asked to stop does so within a fraction of a
// second and cleans up after itself. Reading it is one relaxed atomic
// load: loops poll it once every kCancelPollEvery items, never per item.
#pragma once

#include <cstdint>

namespace ulno::platform {

// True once the flag is raised.
bool cancel_requested() noexcept;
// Raises the flag. Async-signal-safe.
void request_cancel() noexcept;
// Lowers the flag again. Only tests, which raise it on purpose, call this.
void withdraw_cancel_request() noexcept;

inline constexpr std::uint64_t kCancelPollEvery = 4096;

// Whether item `i` of a loop is one that polls the flag, and the flag is
// raised: items kCancelPollEvery - 1, 2 * kCancelPollEvery - 1, ... poll,
// so a loop shorter than kCancelPollEvery never does.
inline bool cancel_due(std::uint64_t i) noexcept {
  return i % kCancelPollEvery == kCancelPollEvery - 1 && cancel_requested();
}

}  // namespace ulno::platform
