#!/usr/bin/env bash
# Installs the Debian packages Vellumex needs, by purpose:
#   scripts/setup.sh demo       building the programs and running the demo (make demo)
#   scripts/setup.sh            the same plus everything the tests use: the wizard's Qt, GoogleTest,
#   scripts/setup.sh test       the independent judges and the packaging tools (make test)
#   scripts/setup.sh bench      also the peers the benchmarks compare against
#   scripts/setup.sh desktop    also an X server and CJK fonts for screenshots
#   scripts/setup.sh fuzz       also clang and its fuzzing runtime
# Idempotent: when everything is present it returns without touching apt. For the tests, the
# JavaScript PDF renderers of the end-to-end test go into build/e2e-node (VX_E2E_NODE_DIR to choose
# another folder) at the versions tests/e2e/package.json pins.
set -euo pipefail

# Building the library and vellumex-cli.
build=(
    cmake ninja-build g++ make pkgconf
    zlib1g-dev libpng-dev libjpeg62-turbo-dev libopenjp2-7-dev libcurl4-openssl-dev
    libimagequant-dev libcli11-dev libfmt-dev liblzma-dev libzstd-dev libwebp-dev
    # scanners through SANE
    libsane-dev libsane1
    # metafiles and video frames
    libwmf-dev libemf2svg-dev librsvg2-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    # SHA-256 (document identifiers, the run report); the sRGB profile of PDF/A output
    nettle-dev icc-profiles-free
    # JSON: the run report and batch jobs
    nlohmann-json3-dev
)
# Everything the tests build, look for or skip without.
tests=(
    clang-format-15
    # the wizard: Qt, Qt's own Chinese texts for its dialogs, and a font that shows them
    qt6-base-dev qt6-translations-l10n fonts-noto-cjk qt6-tools-dev qt6-l10n-tools
    # packaging: the .deb, the checks of the desktop files, the manual pages and zsh's completion
    dpkg-dev fakeroot file desktop-file-utils appstream lintian zsh groff-base
    # unit tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # independent judges: PDF and PostScript checkers and renderers, libtiff's tools, SANE's test
    # backend with scanimage, ffmpeg/ffprobe for video, ImageMagick, Pillow, ExifTool, Inkscape
    # for Windows metafiles
    qpdf poppler-utils mupdf-tools ghostscript libtiff-tools sane-utils ffmpeg imagemagick
    python3 python3-pil libimage-exiftool-perl inkscape
    # more independent decoders for the references the end-to-end judge draws again
    netpbm libopenjp2-tools
    # PDF/A judge: PDFBox's Preflight on Debian's Java, with the XML libraries it loads; a JSON
    # schema validator for the run report
    libpdfbox2-java libactivation-java libjaxb-api-java default-jre-headless python3-jsonschema
    # the decoder that judges our JBIG2 streams: the program, and its library for the fuzz target
    jbig2dec libjbig2dec0-dev
)

packages=()
want_tests=1
[ $# -eq 0 ] && set -- test
for group in "$@"; do
    case "$group" in
        demo) want_tests=0 ;;
        test) ;;
        bench) packages+=(imagemagick img2pdf hyperfine time libjpeg-turbo-progs) ;;
        desktop) packages+=(xvfb xauth) ;;
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        *) echo "setup.sh: unknown group '$group'" >&2; exit 2 ;;
    esac
done
for group in "$@"; do
    [ "$group" = demo ] || want_tests=1
done
packages+=("${build[@]}")
if [ "$want_tests" -eq 1 ]; then
    packages+=("${tests[@]}")
    # node and npm for the JavaScript PDF renderers (pdf.js, PDFium built to WebAssembly), from
    # Debian unless some other node is already installed.
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
fi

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

[ "$want_tests" -eq 1 ] || exit 0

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
