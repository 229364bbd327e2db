#!/usr/bin/env bash
# Runs the programs that nobody here wrote (Python's test suite, pigz, bzip2, lzop, ...) on the
# drop-in libraries of a build. Each library folder has a clients.sh that takes the build
# folder and fails on any difference from the system library's results.
# Usage: tests/compat/run_clients.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
ran=0
for lib in zlib bzip2 lz4 lzo; do
  if [ -f "$here/$lib/clients.sh" ]; then
    echo "--- compat clients: $lib"
    bash "$here/$lib/clients.sh" "$build"
    ran=$((ran + 1))
  fi
done
echo "compat clients: $ran libraries checked"
