// Argon2id (version 0x13), 32-byte output, no secret and no associated data.
//
// One lane runs on libsodium's SIMD code. Two to sixteen lanes run on
// libargon2 with one thread per lane, up to the number of cores: lanes are
// independent within a pass, and the output is the same for any thread count.
// This is the only place in the program that starts threads.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

namespace ulno::platform {

struct Argon2Params {
  std::uint32_t memory_kib;
  std::uint32_t iterations;
  std::uint32_t lanes;
};

enum class Argon2Error : std::uint8_t {
  Refused,  // the library rejected the parameters or could not allocate
};

// Dispatches on the lane count as described above.
std::expected<void, Argon2Error> argon2id(std::span<std::uint8_t, 32> out,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t, 16> salt,
                                          const Argon2Params& params);

// The two back ends, exposed for tests and benchmarks.
// REQUIRES (sodium): params.lanes == 1.
std::expected<void, Argon2Error> argon2id_sodium(std::span<std::uint8_t, 32> out,
                                                 std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t, 16> salt,
                                                 const Argon2Params& params);
std::expected<void, Argon2Error> argon2id_libargon2(std::span<std::uint8_t, 32> out,
                                                    std::span<const std::uint8_t> password,
                                                    std::span<const std::uint8_t, 16> salt,
                                                    const Argon2Params& params,
                                                    std::uint32_t threads);

}  // namespace ulno::platform
