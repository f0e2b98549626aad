#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the test oracles need.
# Safe to run again: when nothing is missing it only checks and returns.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache python3
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev qt6-image-formats-plugins qt6-l10n-tools
  libharfbuzz-dev libfreetype-dev libopenjp2-7-dev libcrypto++-dev libquazip1-qt6-dev
  zlib1g-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev liblcms2-dev libtiff-dev libjbig2dec0-dev
  libdeflate-dev libpng-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)
# Independent tools that check what the system writes, and the real-world inputs the tests read.
TEST_PACKAGES=(
  qpdf poppler-utils ghostscript mupdf-tools jbig2dec imagemagick liblcms2-utils libxml2-utils
  icc-profiles-free fonts-urw-base35 fonts-dejavu-core fonts-liberation2 fonts-droid-fallback
  fonts-noto-cjk poppler-data groff-base groff bzip2-doc libgs-common ghostscript-doc tk8.6
  xxd file xvfb xauth libtiff-tools python3-cairo time jq zip unzip openssl libcrypt-twofish-perl
  ncal fonts-lato librsvg2-bin tango-icon-theme img2pdf binutils ffmpeg xdotool
  openbox x11-utils fontconfig libtcl8.6 coreutils gzip perl
  gnuplot-nox python3-matplotlib graphviz a2ps enscript paps fig2dev lilypond
  python3-fonttools libjpeg-turbo-progs
  texlive-latex-base texlive-latex-recommended texlive-fonts-recommended
  abcm2ps asymptote texlive-pictures libreoffice-draw-nogui
  clang-format-14
)
# Only needed for fuzzing and for remaking generated
# data; installed with --with-optional.
OPTIONAL_PACKAGES=( clang libclang-rt-14-dev argyll )

want=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
if [[ "${1:-}" == "--with-optional" ]]; then want+=("${OPTIONAL_PACKAGES[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
