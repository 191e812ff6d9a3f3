#!/usr/bin/env bash
# Builds the Debian package: a Release build (no tests, no benchmarks) in
# build-package/, with Debian's hardening flags, then CPack's DEB generator.
# The last line on standard output is the path of the .deb:
#   build-package/doi-harvest_<version>_amd64.deb
#   BUILD_DIR=dir   build folder (default: build-package)
#   WERROR=1        treat warnings in our own code as errors
# Set CMAKE_CXX_COMPILER_LAUNCHER=ccache in the environment to build through ccache.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package >&2
build_dir=${BUILD_DIR:-build-package}
werror=OFF
if [ "${WERROR:-0}" = 1 ]; then werror=ON; fi

# Debian's own compiler and linker flags (stack protector, _FORTIFY_SOURCE,
# read-only relocations bound at start), as a package of the archive gets
# them; no -g, since the package ships the program stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Progress to standard error: standard output is the package's path alone.
{
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOI_HARVEST_TESTS=OFF -DDOI_HARVEST_BENCH=OFF \
    -DDOI_HARVEST_WERROR="$werror" -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  cmake --build "$build_dir"
  (cd "$build_dir" && cpack -G DEB)
} >&2

deb="$build_dir/$(cat "$build_dir/package-file-name")"
if [ ! -f "$deb" ]; then
  echo "package.sh: CPack made no $deb" >&2
  exit 1
fi
realpath "$deb"
