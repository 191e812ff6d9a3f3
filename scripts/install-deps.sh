#!/usr/bin/env bash
# Installs the Debian packages DOI Harvest needs, in two sets:
#
#   bash scripts/install-deps.sh            what building and running need
#   bash scripts/install-deps.sh --tests    that, and what the tests and benchmarks add
#   bash scripts/install-deps.sh --package  that, and what building and trying the .deb add
#
# Skips apt entirely when every package is already there. Run as root, or
# with sudo at hand; otherwise it names the missing packages and the command
# that installs them, and fails.
set -euo pipefail

# Building and running.
build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev  # QtDBus within: the desktop's notifications and file manager
  libqt6svg6  # the SVG image plugin that draws the window's icon
  qt6-translations-l10n  # Qt's own dialog texts in Chinese
  libcurl4-openssl-dev libssl-dev ca-certificates
  libsqlite3-dev libsqlitecpp-dev
  fonts-wqy-microhei  # the window's texts are Chinese
)

# Tests and benchmarks, on top of the build set.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev openssl
  curl  # the download benchmark's baseline
  qpdf  # the download tests: real multi-page PDFs
  tinyproxy
  microsocks  # the SOCKS5 proxy of the proxy tests
  xvfb xauth xdotool libx11-dev
  clang libclang-rt-14-dev  # the fuzz targets: clang and its libFuzzer runtime
  groff-base  # the manual page's check
  python3-pyatspi at-spi2-core dbus  # the window's accessibility check (scripts/window-check.sh), the notification tests
  imagemagick  # the window's screenshots (scripts/window-check.sh)
  python3-pybtex  # the write-back test reads the written BibTeX with a parser of its own
)

# The Debian package (scripts/package.sh) and its test (scripts/package-test.sh),
# on top of the build set.
package_packages=(
  dpkg-dev file  # dpkg-buildflags, dpkg-shlibdeps; CPack finds the programs with file
  lintian desktop-file-utils appstream man-db groff-base
  python3  # the test's loopback mirror
  qt6-qpa-plugins qt6-wayland  # the package's dependencies that the build set lacks
  xvfb xauth xdotool  # the installed window on an X server of the test
)

packages=("${build_packages[@]}")
case "${1:-}" in
  --tests) packages+=("${test_packages[@]}") ;;
  --package) packages+=("${package_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests | --package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them as root with:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
