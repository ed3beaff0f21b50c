#!/usr/bin/env bash
# Builds every release artifact from scratch into DIR (default dist/):
#   gould2ppm_<version>-1_<arch>.deb          the Debian package
#   gould2ppm-<version>-windows-i686.zip     the 32-bit Windows program
#   gould2ppm-<version>-windows-x86_64.zip   the 64-bit Windows program
#   gould2ppm-<version>.tar.gz               the source tarball
#   SHA256SUMS                               for sha256sum -c
# The tarball is checked before the sums are written: unpacked into an empty
# folder, it must configure, build and pass its tests on its own.  Stops
# with a non-zero status at the first failure.
#
# usage: bash packaging/release.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=${1:-dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^project(gould2ppm VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
work=$source_dir/build/release-artifacts
jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n=== release: %s ===\n' "$1"; }

rm -rf "$work"
mkdir -p "$work"
rm -f "$out"/gould2ppm_*.deb "$out"/gould2ppm-*.zip "$out"/gould2ppm-*.tar.gz "$out/SHA256SUMS"

step "Debian package"
cmake --preset package -B "$work/package"
cmake --build "$work/package" -j "$jobs"
(cd "$work/package" && cpack -G DEB)
deb=$(ls "$work"/package/gould2ppm_"$version"-1_*.deb)
# Not a single tag, at every level lintian has.
tags=$(lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb") || { echo "$tags"; exit 1; }
[ -z "$tags" ] || { echo "$tags"; exit 1; }
cp "$deb" "$out/"

for target in windows-i686 windows-x86_64; do
    step "$target zip"
    cmake --preset "$target" -B "$work/$target" -DGOULD2PPM_TESTS=OFF
    cmake --build "$work/$target" -j "$jobs"
    (cd "$work/$target" && cpack -C Release)
    cp "$work/$target/gould2ppm-$version-$target.zip" "$out/"
done

step "source tarball"
(cd "$work/package" && cpack --config CPackSourceConfig.cmake)
tarball=$work/package/gould2ppm-$version.tar.gz
cp "$tarball" "$out/"

step "source tarball builds and passes its tests on its own"
check=$work/tarball-check
mkdir -p "$check"
tar -xzf "$out/gould2ppm-$version.tar.gz" -C "$check"
(
    cd "$check/gould2ppm-$version"
    [ ! -e .git ] && [ ! -e build ] || { echo "release: the tarball holds .git or build/" >&2; exit 1; }
    cmake --preset release
    cmake --build --preset release -j "$jobs"
    ctest --preset release -j "$jobs"
    build/release/gould2ppm samples/test-card.gould -o test-card.ppm
    cmp test-card.ppm <("$source_dir/build/release-artifacts/package/gould2ppm" samples/test-card.gould)
)

step "checksums"
(cd "$out" && sha256sum "$(basename "$deb")" gould2ppm-"$version"-windows-i686.zip \
    gould2ppm-"$version"-windows-x86_64.zip gould2ppm-"$version".tar.gz > SHA256SUMS &&
    sha256sum -c SHA256SUMS)
echo
echo "release $version in $out:"
ls -l "$out"
