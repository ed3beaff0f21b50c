#!/usr/bin/env bash
# Builds every release artifact from scratch into DIR (default dist/):
#   gould2ppm_<version>-1_<arch>.deb          the Debian package
#   gould2ppm-<version>-windows-i686.zip     the 32-bit Windows program
#   gould2ppm-<version>-windows-x86_64.zip   the 64-bit Windows program
#   gould2ppm-<version>.tar.gz               the source tarball
#   SHA256SUMS                               for sha256sum -c
# The tarball is checked before the sums are written: unpacked into an empty
# folder, it must configure, build and pass its tests on its own.
#
# The release is reproducible: every time stamp is SOURCE_DATE_EPOCH (by
# default the last commit's time), archive members are sorted and owned by
# root, and the programs carry no build path or link time.  From a clean
# checkout the script proves it: it builds the release again in a fresh
# clone of the same commit and compares every artifact byte for byte.
# Stops with a non-zero status at the first failure.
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
# The second build of the reproducibility check skips the checks that the
# first made.
second=${GOULD2PPM_RELEASE_SECOND:-}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH
# Every file that goes into an archive dates from then at the latest.
clamp_times() { find "$@" -newermt "@$SOURCE_DATE_EPOCH" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

rm -rf "$work"
mkdir -p "$work"
rm -f "$out"/gould2ppm_*.deb "$out"/gould2ppm-*.zip "$out"/gould2ppm-*.tar.gz "$out/SHA256SUMS"

step "Debian package"
cmake --preset package -B "$work/package"
cmake --build "$work/package" -j "$jobs"
(cd "$work/package" && cpack -G DEB)
deb=$(ls "$work"/package/gould2ppm_"$version"-1_*.deb)
# Built again by dpkg-deb, which sorts its members and takes every time
# from SOURCE_DATE_EPOCH, from the files that CPack put in it.
rm -rf "$work/deb-tree" && dpkg-deb -R "$deb" "$work/deb-tree"
clamp_times "$work/deb-tree"
dpkg-deb --root-owner-group -Zxz --build "$work/deb-tree" "$deb" >/dev/null
if [ -z "$second" ]; then
    # Not a single tag, at every level lintian has.
    tags=$(lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb") || { echo "$tags"; exit 1; }
    [ -z "$tags" ] || { echo "$tags"; exit 1; }
fi
cp "$deb" "$out/"

for target in windows-i686 windows-x86_64; do
    step "$target zip"
    cmake --preset "$target" -B "$work/$target" -DGOULD2PPM_TESTS=OFF
    cmake --build "$work/$target" -j "$jobs"
    (cd "$work/$target" && cpack -C Release)
    python3 packaging/repack.py zip "$work/$target/gould2ppm-$version-$target.zip"
    cp "$work/$target/gould2ppm-$version-$target.zip" "$out/"
done

step "source tarball"
(cd "$work/package" && cpack --config CPackSourceConfig.cmake)
tarball=$work/package/gould2ppm-$version.tar.gz
python3 packaging/repack.py tgz "$tarball"
cp "$tarball" "$out/"

if [ -n "$second" ]; then
    (cd "$out" && sha256sum "$(basename "$deb")" gould2ppm-"$version"-windows-i686.zip \
        gould2ppm-"$version"-windows-x86_64.zip gould2ppm-"$version".tar.gz > SHA256SUMS)
    exit 0
fi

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

step "the same release again, from a fresh clone of the same commit"
if [ -n "$(git -C "$source_dir" status --porcelain 2>/dev/null)" ] || ! git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1; then
    echo "release: not checked: the release is not built from a clean git checkout"
else
    again=$work/again
    rm -rf "$again"
    git clone -q --no-hardlinks "$source_dir" "$again/source"
    git -C "$again/source" checkout -q "$(git -C "$source_dir" rev-parse HEAD)"
    GOULD2PPM_RELEASE_SECOND=1 bash "$again/source/packaging/release.sh" "$again/dist" > "$again/log" 2>&1 ||
        { tail -n 30 "$again/log"; echo "release: the second build failed" >&2; exit 1; }
    for f in "$(basename "$deb")" gould2ppm-"$version"-windows-i686.zip gould2ppm-"$version"-windows-x86_64.zip \
            gould2ppm-"$version".tar.gz SHA256SUMS; do
        cmp "$out/$f" "$again/dist/$f" || { echo "release: $f is not reproducible" >&2; exit 1; }
    done
    echo "release: every artifact is byte for byte the same from a second clone"
    rm -rf "$again"
fi
echo
echo "release $version in $out:"
ls -l "$out"
