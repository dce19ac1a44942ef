# Debian packages of the build, and their installation; sourced by
# scripts/test.sh and scripts/ulno-decrypt.
#
#   ulno_build_packages   what building the tool alone needs
#   ulno_test_packages    everything scripts/test.sh needs (tests, benchmarks,
#                         fuzzers)
#
#   ulno_install_packages <tag> <package>...
#       installs the packages that `dpkg -s` reports missing: as root, or
#       through sudo, `apt-get update` once, then `apt-get install -y`. Prints
#       what it installs as "<tag>: installing ..." on standard output; on a
#       failure it prints "<tag>: <reason>" on standard error and returns 1.

ulno_build_packages=(cmake ninja-build g++ pkg-config libsodium-dev libssl-dev libargon2-dev
  zlib1g-dev libutf8proc-dev)
ulno_test_packages=("${ulno_build_packages[@]}" libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  exfat-fuse exfatprogs fusefat dosfstools ntfs-3g encfs)

ulno_install_packages() {
  local tag="$1"
  shift
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  local as_root=()
  if [[ "$(id -u)" != 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
      as_root=(sudo)
    else
      echo "$tag: missing packages: ${missing[*]}; run as root (or with sudo) to install them" >&2
      return 1
    fi
  fi
  echo "$tag: installing ${missing[*]}"
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update; then
    echo "$tag: apt-get update failed" >&2
    return 1
  fi
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"; then
    echo "$tag: could not install: ${missing[*]}" >&2
    return 1
  fi
}
