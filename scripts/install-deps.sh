#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-webengine-dev
  qt6-multimedia-dev libqt6opengl6-dev libqt6svg6-dev libqt6dbus6
  # libraries
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libcurl4-openssl-dev libssl-dev
  libsecret-1-dev libcrypt-dev
  # real peers and databases for tests
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libmodbus-dev socat python3
  python3-pymodbus python3-serial python3-serial-asyncio
  # Modbus and web peers of the tag-access suites; xmllint checks the XML replies
  mbpoll libxml2-utils
  # an independent decoder of the SMS PDUs the modem item sends
  python3-gammu
  # an independent decoder of the S7 frames (text2pcap and tshark; no capture rights)
  tshark
  # the launcher's password store in tests: a private Secret Service on its own bus
  gnome-keyring dbus-daemon
  # fonts and displays
  fonts-liberation fonts-dejavu-core xvfb xauth libx11-dev libxtst-dev curl openssl
  # a window manager, pointer moves and the clipboard reader of the window tests
  openbox xdotool xclip
  # xwd: window dumps of the runtime started as a program
  x11-apps
  # item-class icons; the opener of help pages, logs and class help
  breeze-icon-theme xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
