#include "platform/argon2.hpp"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>

#include "platform/cpus.hpp"
#include "platform/crypto.hpp"

namespace ulno::platform {

std::expected<void, Argon2Error> argon2id_sodium(std::span<std::uint8_t, 32> out,
                                                 std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t, 16> salt,
                                                 const Argon2Params& params) {
  crypto_init();
  if (params.lanes != 1) return std::unexpected(Argon2Error::Refused);
  const int rc = crypto_pwhash(
      out.data(), out.size(), reinterpret_cast<const char*>(password.data()), password.size(),
      salt.data(), params.iterations, static_cast<std::size_t>(params.memory_kib) * 1024,
      crypto_pwhash_ALG_ARGON2ID13);
  if (rc != 0) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(Argon2Error::Refused);
  }
  return {};
}

std::expected<void, Argon2Error> argon2id_libargon2(std::span<std::uint8_t, 32> out,
                                                    std::span<const std::uint8_t> password,
                                                    std::span<const std::uint8_t, 16> salt,
                                                    const Argon2Params& params,
                                                    std::uint32_t threads) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 takes non-const pointers but only reads them without the
  // clear-password flag.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = std::max<std::uint32_t>(1, std::min(threads, params.lanes));
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (password.size() > 0xffffffffu) return std::unexpected(Argon2Error::Refused);
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(Argon2Error::Refused);
  }
  return {};
}

std::expected<void, Argon2Error> argon2id(std::span<std::uint8_t, 32> out,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t, 16> salt,
                                          const Argon2Params& params) {
  if (params.lanes == 1) return argon2id_sodium(out, password, salt, params);
  const unsigned cores = usable_cpus();
  return argon2id_libargon2(out, password, salt, params, std::min(params.lanes, cores));
}

}  // namespace ulno::platform
