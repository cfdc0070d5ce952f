#!/usr/bin/env bash
# Installs the Debian packages Vellumex needs to build and test.
#   scripts/setup.sh            build and test packages
#   scripts/setup.sh bench      also the peers the benchmarks compare against
#   scripts/setup.sh desktop    also an X server and CJK fonts for screenshots
# Idempotent: when everything is present it returns without touching apt. The JavaScript PDF
# renderers of the end-to-end test go into build/e2e-node (VX_E2E_NODE_DIR to choose another
# folder) at the versions tests/e2e/package.json pins.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ make pkgconf clang-format-15
    # libraries
    zlib1g-dev libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev libcurl4-openssl-dev
    libimagequant-dev libcli11-dev libfmt-dev liblzma-dev libzstd-dev libwebp-dev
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
    qpdf poppler-utils mupdf-tools ghostscript libtiff-tools python3 netpbm imagemagick libopenjp2-tools
    # an independent renderer of Windows metafiles
    inkscape
)
# node and npm for the JavaScript PDF renderers (pdf.js, PDFium built to WebAssembly), from
# Debian unless some other node is already installed.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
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
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The pinned JavaScript renderers, installed again only when the pinned list changed. pdfjs-dist
# 6 asks for node 22 in its package data but draws our documents under Debian's node 20 too.
root="$(cd "$(dirname "$0")/.." && pwd)"
node_dir="${VX_E2E_NODE_DIR:-$root/build/e2e-node}"
if ! cmp -s "$root/tests/e2e/package.json" "$node_dir/package.json" ||
    [ ! -d "$node_dir/node_modules" ]; then
    echo "setup: installing the JavaScript PDF renderers into $node_dir"
    mkdir -p "$node_dir"
    cp "$root/tests/e2e/package.json" "$node_dir/package.json"
    npm install --prefix "$node_dir" --no-audit --no-fund --no-save --loglevel=error >/dev/null
fi
