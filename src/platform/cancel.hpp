// The process's cancel flag. The cancel signals (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGXCPU) raise it once catch_cancel_signals (process.hpp) has
// run; the credential read and the key derivation stop waiting on it, the
// export checks it between notes and the document engine inside a note's
// long loops, so that a run asked to stop does so within a fraction of a
// second and cleans up after itself. Reading it is one relaxed atomic
// load: loops poll it once every kCancelPollEvery items, never per item.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The bytes a long byte loop (a hash, a copy) goes through between two
// polls of the flag: a few milliseconds of work.
inline constexpr std::size_t kCancelPollBytes = std::size_t{8} << 20;

// Appends `from` to `to` kCancelPollBytes at a time, polling the flag
// between pieces, and returns how much it appended: all of `from`, or less
// once the flag is raised. For copies of hundreds of MiB that a note can
// ask for: the caller keeps what it holds consistent with the length
// returned, and its next poll throws the work away.
inline std::size_t append_until_cancelled(std::vector<std::uint8_t>& to,
                                          std::span<const std::uint8_t> from) {
  to.reserve(to.size() + from.size());
  std::size_t done = 0;
  while (done < from.size()) {
    if (done > 0 && cancel_requested()) break;
    const std::size_t n = std::min(kCancelPollBytes, from.size() - done);
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(done),
              from.begin() + static_cast<std::ptrdiff_t>(done + n));
    done += n;
  }
  return done;
}

}  // namespace ulno::platform
