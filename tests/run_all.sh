#!/usr/bin/env bash
# Builds gould2ppm and runs every test suite that this machine can run:
#   native          the release build and its end-to-end suite
#   asan            the same suite built with AddressSanitizer and UBSan
#   fuzz            each libFuzzer target, from a fresh seed corpus, for
#                   FUZZ_SECONDS (default 90)
#   windows-x86_64  the end-to-end suite against the 64-bit .exe under wine64
#   windows-i686    the 32-bit .exe: built, its imports and zip checked, and
#                   the suite run under wine32 (through qemu-i386 where the
#                   kernel runs 64-bit code only)
#   package         the whole release (packaging/release.sh into build/dist,
#                   its source tarball built and tested on its own), then
#                   the Debian package checked by lintian, unpacked, and its
#                   program and manual page tried
# A suite whose tools are missing is reported as SKIPPED with the reason; with
# CI=true a missing tool is a failure instead.
set -u
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0
skipped=0
export WINEDEBUG=-all

stage() { printf '\n=== %s ===\n' "$1"; }
pass() { passed=$((passed + 1)); echo "suite $1: PASSED"; }
fail() { failed=$((failed + 1)); echo "suite $1: FAILED${2:+: $2}"; }
# A tool that is not installed: CI must have installed it.
missing() {
    if [ "${CI:-}" = true ]; then
        fail "$1" "cannot run: $2"
    else
        skipped=$((skipped + 1)); echo "suite $1: SKIPPED: $2"
    fi
}

# Warnings are errors here, as in CI, though not in a user's own build.
build_preset() { cmake --preset "$1" -DGOULD2PPM_WERROR=ON && cmake --build --preset "$1" -j "$jobs"; }
run_preset() { build_preset "$1" && ctest --preset "$1" -j "$jobs"; }

# Only the DLLs that every Windows has: KERNEL32 and the C runtime.
check_imports() {
    local dlls
    dlls=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
    echo "imports of $2: $dlls"
    for dll in $dlls; do
        case "$dll" in
            kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll | ucrtbase.dll) ;;
            *) echo "unexpected DLL: $dll"; return 1 ;;
        esac
    done
}

# The preset's zip is one folder named after it, with the .exe (without
# debug information), the README, the license, the manual and the format
# reference as Windows text (CRLF), and the sample ...  The zip is the one
# that this build's packaging names, whatever other zips lie beside it.
zip_folder() { sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "build/$1/CPackConfig.cmake"; }
check_zip() {
    local name
    (cd "build/$1" && cpack -C Release) || return 1
    name=$(zip_folder "$1")
    [ -n "$name" ] && [ -f "build/$1/$name.zip" ] || { echo "no zip named by build/$1/CPackConfig.cmake"; return 1; }
    check_zip_layout "build/$1/$name.zip" "$2" "build/$1/zip-check"
}
# The layout of a zip (ZIP OBJDUMP DIR), unpacked into DIR.
check_zip_layout() {
    local dir=$3 name f
    name=$(basename "$1" .zip)
    rm -rf "$dir" && mkdir -p "$dir" && unzip -q "$1" -d "$dir" || return 1
    [ "$(ls "$dir")" = "$name" ] || { echo "the zip is not the one folder $name: $(ls "$dir")"; return 1; }
    for f in gould2ppm.exe README.txt LICENSE.txt gould2ppm.txt gould-format.txt test-card.gould "Convert to PNG.cmd"; do
        [ -f "$dir/$name/$f" ] || { echo "zip lacks $name/$f"; return 1; }
    done
    [ "$(ls "$dir/$name" | wc -l)" -eq 7 ] || { echo "zip holds more: $(ls "$dir/$name")"; return 1; }
    for f in README.txt LICENSE.txt gould2ppm.txt gould-format.txt "Convert to PNG.cmd"; do
        if grep -q $'[^\r]$' "$dir/$name/$f" || grep -q '^$' "$dir/$name/$f"; then
            echo "$name/$f has lines that do not end in CRLF"; return 1
        fi
    done
    grep -q 'gould2ppm test-card.gould -o test-card.png' "$dir/$name/README.txt" ||
        { echo "README.txt does not lead with -o NAME.png"; return 1; }
    if "$2" -h "$dir/$name/gould2ppm.exe" | grep -q '\.debug_'; then
        echo "the zip's gould2ppm.exe carries debug information"; return 1
    fi
    cmp -s samples/test-card.gould "$dir/$name/test-card.gould" || { echo "the zip's sample differs"; return 1; }
}

# ... and the .exe from the unpacked zip converts the sample exactly as the
# native build does, in the suite's own wine prefix, and carries the same
# version resource and manifest.
check_zip_exe() {
    local dir="build/$1/zip-check/$(zip_folder "$1")"
    WINEPREFIX="$PWD/build/$1/wineprefix" "$2" "$dir/gould2ppm.exe" samples/test-card.gould \
        </dev/null >"$dir/card.ppm" &&
        build/release/gould2ppm samples/test-card.gould | cmp - "$dir/card.ppm" &&
        WINEPREFIX="$PWD/build/$1/wineprefix" /usr/bin/python3 tests/check_resources.py \
            "$dir/gould2ppm.exe" "$2" LICENSE &&
        check_send_to "$1" "$2" "$dir"
}

# The zip's Send To command converts what Explorer sends it into a PNG
# beside it, as a drop does.
check_send_to() {
    cp samples/test-card.gould "$3/sent.gould" &&
        (cd "$3" && WINEPREFIX="$OLDPWD/build/$1/wineprefix" "$2" cmd /c "Convert to PNG.cmd" sent.gould \
            </dev/null >/dev/null 2>&1) &&
        build/release/gould2ppm --format png samples/test-card.gould | cmp - "$3/sent.png" ||
        { echo "the zip's Convert to PNG.cmd did not convert sent.gould"; return 1; }
}

stage native
if run_preset release; then pass native; else fail native; fi

stage asan
if run_preset asan; then pass asan; else fail asan; fi

stage fuzz
if ! command -v clang++ >/dev/null; then
    missing fuzz "clang++ not found (apt-get install clang libclang-rt-14-dev)"
elif ! build_preset fuzz; then
    fail fuzz "build failed"
else
    # Each target from a fresh seed corpus: the conversion to PPM, and a
    # batch into PNG checked against the PPM of the same bytes.
    fuzz_ok=true
    for target in fuzz_conversion fuzz_batch; do
        rm -rf "build/fuzz/seeds-$target" "build/fuzz/found-$target" &&
            mkdir -p "build/fuzz/seeds-$target" "build/fuzz/found-$target"
        build/fuzz/make_corpus "build/fuzz/seeds-$target"
        (cd build/fuzz && "./$target" -max_total_time="${FUZZ_SECONDS:-90}" -timeout=20 \
            -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=3 "found-$target" "seeds-$target") ||
            fuzz_ok=false
    done
    if $fuzz_ok; then
        pass fuzz
    else
        fail fuzz "a finding is in build/fuzz (crash-*, timeout-* or oom-*)"
    fi
fi

stage windows-x86_64
if ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
    missing windows-x86_64 "x86_64-w64-mingw32-g++ not found (apt-get install g++-mingw-w64-x86-64)"
elif [ ! -x /usr/lib/wine/wine64 ]; then
    missing windows-x86_64 "wine64 not found (apt-get install wine wine64)"
elif run_preset windows-x86_64 &&
        check_imports x86_64-w64-mingw32-objdump build/windows-x86_64/gould2ppm.exe &&
        check_zip windows-x86_64 x86_64-w64-mingw32-objdump && check_zip_exe windows-x86_64 /usr/lib/wine/wine64; then
    pass windows-x86_64
else
    fail windows-x86_64
fi

stage windows-i686
# wine32 runs i386 Linux code; where the kernel cannot, the suite needs the
# emulator that tests/enable_i386_programs.sh registers, and its wine prefix
# must not be made before that.
if ! command -v i686-w64-mingw32-g++ >/dev/null; then
    missing windows-i686 "i686-w64-mingw32-g++ not found (apt-get install g++-mingw-w64-i686)"
elif ! build_preset windows-i686 ||
        ! check_imports i686-w64-mingw32-objdump build/windows-i686/gould2ppm.exe ||
        ! check_zip windows-i686 i686-w64-mingw32-objdump; then
    fail windows-i686
elif [ ! -x /usr/lib/wine/wine ] || [ ! -e /lib/ld-linux.so.2 ]; then
    missing windows-i686 "built, its imports and zip checked, but wine32 is not installed (dpkg --add-architecture i386; apt-get install wine32:i386)"
elif ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    missing windows-i686 "built, its imports and zip checked, but this kernel does not run i386 programs (sudo bash tests/enable_i386_programs.sh registers an emulator)"
elif ctest --preset windows-i686 && check_zip_exe windows-i686 wine; then
    pass windows-i686
else
    fail windows-i686
fi

# The .deb of the release, which the release script has had lintian check:
# the program and manual page it holds work.
check_deb() {
    local dir=build/dist deb
    deb=$(ls "$dir"/gould2ppm_*-1_*.deb) || return 1
    rm -rf "$dir/unpacked" && dpkg-deb -x "$deb" "$dir/unpacked" || return 1
    "$dir/unpacked/usr/bin/gould2ppm" samples/test-card.gould </dev/null >"$dir/card.ppm" &&
        build/release/gould2ppm samples/test-card.gould | cmp - "$dir/card.ppm" || return 1
    local page="$dir/unpacked/usr/share/man/man1/gould2ppm.1.gz" warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$dir/man.txt") || return 1
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
    # The release's zips, laid out as the Windows stages check their own.
    check_zip_layout "$(ls "$dir"/gould2ppm-*-windows-i686.zip)" i686-w64-mingw32-objdump "$dir/zip-i686" &&
        check_zip_layout "$(ls "$dir"/gould2ppm-*-windows-x86_64.zip)" x86_64-w64-mingw32-objdump \
            "$dir/zip-x86_64" || return 1
    grep -q 'gould2ppm - convert Gould scanner image files to PPM or PNG images' "$dir/man.txt" ||
        { echo "the packaged manual page does not render"; return 1; }
    # The README and the format reference, compressed as policy asks, and
    # the page names where they are.
    local doc=$dir/unpacked/usr/share/doc/gould2ppm f
    # Every link of the installed README leads to an installed file.
    local link
    for link in $(zcat "$doc/README.md.gz" | grep -o '](\([^)]*\))' | sed 's/^](//; s/)$//'); do
        case "$link" in *:*) continue ;; esac
        [ -e "$doc/$link" ] || { echo "the installed README links $link, which is not installed"; return 1; }
    done
    for f in gould-format.md docs/archive.md docs/building.md docs/performance.md docs/windows.md; do
        local source=$f
        [ "$f" = gould-format.md ] && source=docs/gould-format.md
        gzip -t "$doc/$f.gz" && zcat "$doc/$f.gz" | cmp -s - "$source" ||
            { echo "the package lacks $f.gz, or it differs"; return 1; }
    done
    grep -q '/usr/share/doc/gould2ppm/gould-format.md.gz' "$dir/man.txt" ||
        { echo "the packaged manual page does not name the installed format reference"; return 1; }
}

stage package
if ! command -v dpkg-shlibdeps >/dev/null || ! command -v lintian >/dev/null ||
        ! command -v man >/dev/null; then
    missing package "dpkg-shlibdeps, lintian or man not found (apt-get install dpkg-dev lintian man-db)"
elif bash packaging/release.sh build/dist && check_deb; then
    pass package
else
    fail package
fi

printf '\nsuites: %d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
[ "$failed" -eq 0 ]
