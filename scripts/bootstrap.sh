#!/usr/bin/env bash
# Installs every Debian package that the build, tests, benchmarks, the cross build and the
# interop tests need. Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

native_pkgs=(
  build-essential cmake ninja-build pkg-config clang lld libclang-rt-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libisal-dev liblz4-dev liblzo2-dev libbz2-dev libzfp-dev libzstd-dev
  libxxhash-dev
  gzip pigz bzip2 pbzip2 lbzip2 lz4 lzop zfp binutils python3 bc
)
# The clients that the drop-in libraries are tested under (tests/compat/<library>/packages.txt).
here=$(cd "$(dirname "$0")/.." && pwd)
for f in "$here"/tests/compat/*/packages.txt; do
  [ -f "$f" ] || continue
  while read -r p _; do
    case "$p" in ''|'#'*) continue ;; esac
    native_pkgs+=("$p")
  done <"$f"
done
cross_pkgs=(g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 googletest)
wine_pkgs=(wine wine32:i386)

want_cross=1
[ "${KELDC_NO_CROSS:-0}" = 1 ] && want_cross=0

missing=()
for p in "${native_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$want_cross" = 1 ]; then
  for p in "${cross_pkgs[@]}" "${wine_pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$want_cross" = 1 ] && ! dpkg --print-foreign-architectures | grep -q i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "bootstrap: all packages present"
fi
