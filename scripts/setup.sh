#!/usr/bin/env bash
# Installs what building and testing Hourloom needs on Debian 12. Quick and
# silent when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libssl-dev libicu-dev libbrotli-dev libcpp-httplib-dev
  libx11-dev libxss-dev libxrandr-dev libxi-dev libxres-dev
  libjpeg62-turbo-dev libxext-dev x11-xserver-utils
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev imagemagick
  xvfb xauth x11-utils xdotool openbox xterm sqlite3 dbus-daemon
  chromium fonts-noto-core fonts-noto-color-emoji
  libzip-dev qpdf poppler-utils libxml2-utils fonts-urw-base35 libreoffice-writer-nogui libreoffice-calc-nogui python3
  python3-cryptography libdeflate-dev zlib1g-dev
  libcurl4-openssl-dev openssl faketime
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

# Node.js may come from another Debian-format package that already carries npm.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests' one npm package (a driver for the Chromium above; it downloads no browser).
ui_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/ui"
if [ ! -f "$ui_tests/node_modules/playwright-core/package.json" ] ||
   [ "$ui_tests/package-lock.json" -nt "$ui_tests/node_modules/.package-lock.json" ]; then
  (cd "$ui_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
