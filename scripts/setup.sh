#!/usr/bin/env bash
# Installs the Debian packages Vellumex needs to build and test.
#   scripts/setup.sh            build and test packages
#   scripts/setup.sh bench      also the peers the benchmarks compare against
#   scripts/setup.sh desktop    also an X server and CJK fonts for screenshots
# Idempotent: when everything is present it returns without touching apt.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ make pkgconf clang-format-15
    # libraries
    zlib1g-dev libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev libcurl4-openssl-dev
    libimagequant-dev libcli11-dev libfmt-dev
    # scanners (SANE, with its test backend and scanimage as the judge)
    libsane-dev libsane1 sane-utils
    # metafiles and video frames, and ffmpeg/ffprobe as the video judges
    libwmf-dev libemf2svg-dev librsvg2-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    ffmpeg
    # the wizard: Qt, Qt's own Chinese texts for its dialogs, and a font that shows them
    qt6-base-dev qt6-translations-l10n fonts-noto-cjk qt6-tools-dev qt6-l10n-tools
    # packaging: the .deb, the checks of the desktop files, zsh to check its completion
    dpkg-dev fakeroot file desktop-file-utils appstream lintian zsh
    # tests and independent judges
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    qpdf poppler-utils mupdf-tools ghostscript libtiff-tools python3
    # an independent renderer of Windows metafiles
    inkscape
)
for group in "$@"; do
    case "$group" in
        bench) packages+=(imagemagick img2pdf hyperfine time libjpeg-turbo-progs) ;;
        desktop) packages+=(xvfb xauth) ;;
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        *) echo "setup.sh: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
