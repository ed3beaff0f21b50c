#!/usr/bin/env bash
# Benchmarks the release build of gould2ppm against cat, which moves the same
# bytes once, and against ImageMagick's, ffmpeg's and libvips' raw import
# where they are installed (the bench's own packages, never the program's:
# apt-get install --no-install-recommends hyperfine imagemagick ffmpeg
# libvips-tools optipng):
#   - wall time, output into a pipe, for 24-bit and 8-bit images of
#     4000x4000 and 8000x8000 (median of hyperfine's runs where present, else
#     best of 5);
#   - wall time, output into a file, through the shell's > and through
#     --output, for the 24-bit images;
#   - instructions, whole process (valgrind callgrind): per pixel of PPM
#     at 1000x1000 and of PNG on each kind of scan, of a 200x200 PNG
#     (noise, and a part of the page), of a strip 32 wide whose rows repeat
#     (its size beside ffmpeg's), and of a 1x1000000 image against a
#     1000x1000 one (noise, and the same pixels of the gray page);
#   - peak resident memory for 2000x50 and 2000x20000 (GNU time);
#   - PNG on realistic scans that it makes (bench/make_scans.cpp): a
#     document page with a scanner's grain, a photograph, a line drawing,
#     the page as a gray scan, and black-and-white drawings of five kinds
#     (lines, a plan, text, hatching, dither).  For
#     each, side by side: the time, file size and peak memory of gould2ppm
#     -o x.png, of ImageMagick's and ffmpeg's raw import into PNG, of
#     libvips' at its default and at compression=1, and the time of zlib
#     alone deflating the same filtered rows (bench/deflate_alone.cpp):
#     Huffman codes alone for rows of bytes, which the writer's own coder
#     beats, and the writer's level 3 for packed rows, the limit there;
#   - a batch: 1000 files of 200x200 in one --batch run against 1000 runs
#     of -o, and 4 large files the same two ways;
#   - the same batches with -j 2 against -j 1, paired in one hyperfine run,
#     as PPM and as PNG;
#   - the same batches, and scanned pages, with --verify against without,
#     paired in one hyperfine run;
#   - 64 scans from 10 KB to 36 MB, log-spaced: -j 1, -j n/2 and -j n beside
#     n conversions at once against n in turn, the machine's own limit;
#   - 100,000 files of 10x10, in place and under -O, against cp -r of the
#     tree and against a copy that publishes as -O does
#     (bench/publish_copy.cpp): time, system calls a file, and the plan's
#     peak memory.
# Where a figure has a limit that the program is held to, the row shows it
# beside the figure (docs/performance.md says how far each is from it).
# Sections can be named as arguments: bash bench/run.sh png jobs.
# Inputs go to $BENCH_DIR (default build/bench); about 1.1 GB of disk.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${BENCH_DIR:-build/bench}
mkdir -p "$dir"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
cmake --build --preset release --target make_scans deflate_alone >/dev/null
# The copy that publishes as a batch does (Linux).
[ "$(uname -s)" = Linux ] && cmake --build --preset release --target publish_copy >/dev/null
exe=$PWD/build/release/gould2ppm
# ImageMagick's own convert, where the package put it: not a wrapper of the
# same name earlier in PATH, whose own start would count as its time.
convert=convert
[ -x /usr/bin/convert ] && convert=/usr/bin/convert

# Little-endian bytes of a value.
le() { # value bytes
    local out= i
    for ((i = 0; i < $2; i++)); do out+=$(printf '\\x%02x' $(($1 >> (8 * i) & 255))); done
    printf "$out"
}

# A 512-byte header with the 32-bit line count and bytes per line.
header() { # bits_per_pixel bytes_per_line rows
    printf '\x00\x00\x00\x00\x00\x00'  # unused, line_count 0, bytes_per_line 0
    le "$1" 2; le 1 2; le 0 2          # bits_per_pixel, header_blocks, unused
    le "$3" 4; le "$2" 4; le 0 4       # line_count_32, bytes_per_line_32, fallback
    head -c 488 /dev/zero
}

make_gould() { # file bits cols rows
    local bytes=$(($3 * $2 / 8))
    [ -s "$1" ] && return
    { header "$2" "$bytes" "$4"; head -c $((bytes * $4)) /dev/urandom; } > "$1"
}

make_raw() { # file bytes
    [ -s "$1" ] && return
    head -c "$2" /dev/urandom > "$1"
}

# Wall time in seconds of a shell command: the median, which a shared
# machine's occasional slow run does not move.
seconds() {
    if command -v hyperfine >/dev/null; then
        hyperfine --style none --warmup 2 --runs "${RUNS:-20}" --export-csv "$dir/t.csv" "$1" \
            >/dev/null 2>"$dir/hyperfine.log"
        sed -n 2p "$dir/t.csv" | cut -d, -f4
    else
        local best=
        for _ in 1 2 3 4 5; do
            local t0 t1
            t0=$(date +%s%N); bash -c "$1"; t1=$(date +%s%N)
            local t=$(( (t1 - t0) / 1000 ))
            if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
        done
        awk -v us="$best" 'BEGIN { printf "%.6f\n", us / 1e6 }'
    fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The median seconds of two shell commands, "A B", both in one hyperfine
# run (each after the preparing command, when one is given), or each the
# median of its own runs without hyperfine.
paired() { # prepare command_a command_b
    if command -v hyperfine >/dev/null; then
        local prepare=()
        [ -z "$1" ] || prepare=(--prepare "$1")
        hyperfine --style none --warmup 1 --runs "${RUNS:-10}" --export-csv "$dir/pair.csv" "${prepare[@]}" \
            "$2" "$3" >/dev/null 2>"$dir/hyperfine.log"
        echo "$(sed -n 2p "$dir/pair.csv" | cut -d, -f4) $(sed -n 3p "$dir/pair.csv" | cut -d, -f4)"
    else
        echo "$(seconds "${1:+$1 && }$2") $(seconds "${1:+$1 && }$3")"
    fi
}

section_pipe() {
echo
echo "wall time, output into a pipe (median seconds; ratio to cat of the bytes gould2ppm moves)"
printf '%-16s %9s %9s %7s %11s %11s %11s\n' image gould2ppm cat ratio imagemagick ffmpeg libvips
for bits in 24 8; do
    for size in 4000 8000; do
        f="$dir/b$bits-$size.gould"
        make_gould "$f" "$bits" "$size" "$size"
        ours=$(seconds "$exe $f | cat > /dev/null")
        if [ "$bits" = 24 ]; then
            ref="$f"
        else
            # cat of a file as large as the output.
            ref="$dir/out-$size.raw"
            make_raw "$ref" $((size * size * 3 + 20))
        fi
        base=$(seconds "cat $ref | cat > /dev/null")
        im=-; ff=-; vi=-
        if [ "$bits" = 24 ] && command -v vips >/dev/null; then
            vi=$(ratio "$(seconds "vips rawload $f .ppm $size $size 3 --offset 512 | cat > /dev/null")" "$base")
        fi
        if [ "$bits" = 24 ] && command -v "$convert" >/dev/null && "$convert" -version 2>/dev/null | grep -q ImageMagick; then
            im=$(ratio "$(seconds "$convert -size ${size}x${size}+512 -depth 8 rgb:$f ppm:- | cat > /dev/null")" "$base")
        fi
        if [ "$bits" = 24 ] && command -v ffmpeg >/dev/null; then
            ff=$(ratio "$(seconds "ffmpeg -v error -f rawvideo -pix_fmt rgb24 -s ${size}x${size} -skip_initial_bytes 512 -i $f -f image2pipe -c:v ppm - | cat > /dev/null")" "$base")
        fi
        r=$(ratio "$ours" "$base")
        printf '%-16s %9.4f %9.4f %7s %11s %11s %11s\n' "$bits-bit ${size}x$size" "$ours" "$base" "$r" "$im" "$ff" "$vi"
    done
done
}

section_file() {
echo
echo "wall time, 24-bit output into a file (median seconds): standard output redirected by the shell, and --output"
printf '%-16s %9s %9s %7s\n' image '>' --output ratio
for size in 4000 8000; do
    f="$dir/b24-$size.gould"
    redirected=$(seconds "$exe $f > $dir/out.ppm")
    option=$(seconds "$exe $f --output $dir/out.ppm")
    printf '%-16s %9.4f %9.4f %7s\n' "24-bit ${size}x$size" "$redirected" "$option" "$(ratio "$option" "$redirected")"
done
rm -f "$dir/out.ppm"
}

# The realistic scan of a kind (bench/make_scans.cpp), made once.
scan_file() { # name
    local f="$dir/scan-$1.gould"
    [ -s "$f" ] || build/release/make_scans "$1" "$f"
    echo "$f"
}

# Instructions of a whole run (valgrind callgrind).
instructions() { # arguments of gould2ppm
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$exe" "$@" 2>"$dir/cg.log" >/dev/null
    sed -n 's/.*Collected : *//p' "$dir/cg.log"
}

section_instructions() {
echo
echo "instructions, whole process (valgrind callgrind)"
if ! command -v valgrind >/dev/null; then
    echo "  valgrind not installed"
    return
fi
printf '%-34s %12s %10s\n' run instructions 'per pixel'
per_pixel() { # label pixels arguments...
    local label=$1 pixels=$2
    shift 2
    local total
    total=$(instructions "$@")
    printf '%-34s %12s %10s\n' "$label" "$total" "$(awk -v t="$total" -v p="$pixels" 'BEGIN { printf "%.1f", t / p }')"
}
for bits in 24 8; do
    f="$dir/c$bits-1000.gould"
    make_gould "$f" "$bits" 1000 1000
    per_pixel "PPM, $bits-bit 1000x1000" 1000000 "$f"
done
for name in drawing plan text hatch dither halftone; do
    per_pixel "PNG, $name 6000x4000" 24000000 "$(scan_file "$name")" -o "$dir/i.png"
done
per_pixel "PNG, chart 4000x3000" 12000000 "$(scan_file chart)" -o "$dir/i.png"
for name in page:12000000 photo:6000000 gray:12000000; do
    per_pixel "PNG, ${name%:*}" "${name#*:}" "$(scan_file "${name%:*}")" -o "$dir/i.png"
done
echo "  limit: PNG of the page and the photo at most 45 instructions a pixel"
# A strip 32 wide whose rows repeat, 300,000 rows: its size against
# ffmpeg's (the limit: at most 1.1 times).
f="$dir/strip-32x300000.gould"
if [ ! -s "$f" ]; then
    # 100 rows of the page, 32 wide, over and over.
    build/release/make_scans page "$dir/strip-100.gould" 32 100
    python3 - "$dir/strip-100.gould" "$f" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
header = bytearray(data[:512])
struct.pack_into("<I", header, 12, 300000)  # the 32-bit line count
open(sys.argv[2], "wb").write(bytes(header) + data[512:] * 3000)
PY
fi
per_pixel "PNG, strip 32x300000" 9600000 "$f" -o "$dir/strip.png"
if command -v ffmpeg >/dev/null; then
    ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 32x300000 -skip_initial_bytes 512 -i "$f" -c:v png -f image2 \
        "$dir/strip-ff.png" 2>/dev/null || true
    [ -s "$dir/strip-ff.png" ] && printf '  strip: %s bytes, ffmpeg %s bytes, ratio %s (limit 1.10)\n' \
        "$(stat -c %s "$dir/strip.png")" "$(stat -c %s "$dir/strip-ff.png")" \
        "$(ratio "$(stat -c %s "$dir/strip.png")" "$(stat -c %s "$dir/strip-ff.png")")"
    rm -f "$dir/strip-ff.png"
fi
rm -f "$dir/strip.png"
f="$dir/c24-200.gould"
make_gould "$f" 24 200 200
per_pixel "PNG, 24-bit 200x200 (noise)" 40000 "$f" -o "$dir/i.png"
f="$dir/page-200.gould"
[ -s "$f" ] || build/release/make_scans page "$f" 200 200
per_pixel "PNG, 24-bit 200x200 (the page's)" 40000 "$f" -o "$dir/i.png"
# N pixels however shaped: a column of a million, and a strip 32 wide,
# against a square, into PPM and PNG, gray and RGB: of noise (which a
# square's rows store, and a column's, half of them filter bytes, code)
# and of the same million pixels of the gray page and of the page.
shape_row() { # label file square arguments...
    local label=$1 tall=$2 square=$3 one two
    shift 3
    one=$(instructions "$tall" "$@")
    two=$(instructions "$square" "$@")
    printf '%-44s %12s %10s %12s %6s\n' "$label" "$one" "$(awk -v t="$one" 'BEGIN { printf "%.1f", t / 1e6 }')" \
        "$two" "$(ratio "$one" "$two")"
}
echo
printf '%-44s %12s %10s %12s %6s\n' "a million pixels, shaped" instructions 'per pixel' '1000x1000' ratio
make_gould "$dir/c8-1x1000000.gould" 8 1 1000000
make_gould "$dir/c8-1000.gould" 8 1000 1000
make_gould "$dir/c24-1x1000000.gould" 24 1 1000000
make_gould "$dir/c24-32x31250.gould" 24 32 31250
make_gould "$dir/c24-1000.gould" 24 1000 1000
[ -s "$dir/gray-1x1000000.gould" ] || build/release/make_scans gray "$dir/gray-1x1000000.gould" 1000 1000 1
[ -s "$dir/gray-1000.gould" ] || build/release/make_scans gray "$dir/gray-1000.gould" 1000 1000
[ -s "$dir/page-1x1000000.gould" ] || build/release/make_scans page "$dir/page-1x1000000.gould" 1000 1000 1
[ -s "$dir/page-32x31250.gould" ] || build/release/make_scans page "$dir/page-32x31250.gould" 1000 1000 32
[ -s "$dir/page-1000.gould" ] || build/release/make_scans page "$dir/page-1000.gould" 1000 1000
for fmt in ppm png; do
    shape_row "${fmt^^}, 8-bit noise 1x1000000" "$dir/c8-1x1000000.gould" "$dir/c8-1000.gould" --format $fmt
    shape_row "${fmt^^}, gray page 1x1000000" "$dir/gray-1x1000000.gould" "$dir/gray-1000.gould" --format $fmt
    shape_row "${fmt^^}, 24-bit noise 1x1000000" "$dir/c24-1x1000000.gould" "$dir/c24-1000.gould" --format $fmt
    shape_row "${fmt^^}, 24-bit noise 32x31250" "$dir/c24-32x31250.gould" "$dir/c24-1000.gould" --format $fmt
    shape_row "${fmt^^}, page 1x1000000" "$dir/page-1x1000000.gould" "$dir/page-1000.gould" --format $fmt
    shape_row "${fmt^^}, page 32x31250" "$dir/page-32x31250.gould" "$dir/page-1000.gould" --format $fmt
done
rm -f "$dir/i.png"
}

section_memory() {
echo
echo "peak resident memory, 24-bit, 2000 columns (KiB; GNU time)"
if [ -x /usr/bin/time ]; then
    peak=()
    for rows in 50 20000; do
        f="$dir/m-$rows.gould"
        make_gould "$f" 24 2000 "$rows"
        kib=$( { /usr/bin/time -f %M "$exe" "$f" | cat > /dev/null; } 2>&1 )
        printf '%-16s %8s\n' "2000x$rows" "$kib"
        peak+=("$kib")
    done
    echo "growth from 50 to 20000 rows: $((peak[1] - peak[0])) KiB"
else
    echo "  /usr/bin/time not installed"
fi
}

section_png() {
echo
echo "PNG of realistic scans: median seconds (PNG_RUNS, default 5), file size in bytes, peak memory in KiB"
have_im=; command -v "$convert" >/dev/null && "$convert" -version 2>/dev/null | grep -q ImageMagick && have_im=1
have_ff=; command -v ffmpeg >/dev/null && have_ff=1
have_vips=; command -v vips >/dev/null && have_vips=1
printf '%-6s %-12s %9s %11s %9s\n' scan program seconds bytes KiB
peak_kib() { /usr/bin/time -f %M bash -c "$1" 2>&1 >/dev/null | tail -1; }
png_seconds() { RUNS=${PNG_RUNS:-5} seconds "$1"; }
for scan in page:4000x3000:rgb photo:3000x2000:rgb lines:4000x3000:gray gray:4000x3000:gray \
        drawing:6000x4000:gray plan:6000x4000:gray text:6000x4000:gray hatch:6000x4000:gray \
        dither:6000x4000:gray halftone:6000x4000:gray chart:4000x3000:rgb; do
    IFS=: read -r name size pix <<<"$scan"
    f=$(scan_file "$name")
    ours_cmd="$exe $f -o $dir/ours.png"
    ours=$(png_seconds "$ours_cmd")
    ours_size=$(stat -c %s "$dir/ours.png")
    printf '%-6s %-12s %9.3f %11s %9s\n' "$name" gould2ppm "$ours" "$ours_size" "$(peak_kib "$ours_cmd")"
    if command -v optipng >/dev/null; then
        # optipng -o2 of the program's own file, once: the size to be
        # within 1.15 times of, in a third of its time or less.
        cp "$dir/ours.png" "$dir/opt.png"
        opt=$(RUNS=1 seconds "cp $dir/ours.png $dir/opt.png && optipng -quiet -o2 $dir/opt.png")
        printf '%-6s %-12s %9.3f %11s %9s   ours: size %s x (limit 1.15), time %s x (limit 0.33)\n' "$name" "optipng -o2" \
            "$opt" "$(stat -c %s "$dir/opt.png")" - "$(ratio "$ours_size" "$(stat -c %s "$dir/opt.png")")" \
            "$(ratio "$ours" "$opt")"
        rm -f "$dir/opt.png"
    fi
    read -r alone alone_size < <(build/release/deflate_alone "$dir/ours.png")
    printf '%-6s %-12s %9.3f %11s %9s\n' "$name" "zlib alone" "$alone" "$alone_size" -
    best=$ours_size; im=-; ff=-
    if [ -n "$have_im" ]; then
        im_cmd="$convert -size ${size}+512 -depth 8 $pix:$f png:$dir/im.png"
        im=$(png_seconds "$im_cmd")
        im_size=$(stat -c %s "$dir/im.png")
        printf '%-6s %-12s %9.3f %11s %9s\n' "$name" imagemagick "$im" "$im_size" "$(peak_kib "$im_cmd")"
    fi
    if [ -n "$have_ff" ]; then
        fmt=rgb24; [ "$pix" = gray ] && fmt=gray
        ff_cmd="ffmpeg -v error -y -f rawvideo -pix_fmt $fmt -s $size -skip_initial_bytes 512 -i $f -c:v png -f image2 $dir/ff.png"
        ff=$(png_seconds "$ff_cmd")
        ff_size=$(stat -c %s "$dir/ff.png")
        printf '%-6s %-12s %9.3f %11s %9s\n' "$name" ffmpeg "$ff" "$ff_size" "$(peak_kib "$ff_cmd")"
    fi
    vips=-; vips1=-
    if [ -n "$have_vips" ]; then
        bands=3; [ "$pix" = gray ] && bands=1
        vips_cmd="vips rawload $f $dir/vips.png ${size%x*} ${size#*x} $bands --offset 512"
        vips=$(png_seconds "$vips_cmd")
        vips_size=$(stat -c %s "$dir/vips.png")
        printf '%-6s %-12s %9.3f %11s %9s\n' "$name" libvips "$vips" "$vips_size" "$(peak_kib "$vips_cmd")"
        vips1_cmd="vips rawload $f $dir/vips.png[compression=1] ${size%x*} ${size#*x} $bands --offset 512"
        vips1=$(png_seconds "$vips1_cmd")
        printf '%-6s %-12s %9.3f %11s %9s\n' "$name" "libvips c=1" "$vips1" "$(stat -c %s "$dir/vips.png")" \
            "$(peak_kib "$vips1_cmd")"
    fi
    # The smallest file of the peers at their defaults, and the fastest peer.
    smaller=
    [ "$im" != - ] && smaller=$im_size
    [ "$ff" != - ] && { [ -z "$smaller" ] || [ "$ff_size" -lt "$smaller" ]; } && smaller=$ff_size
    [ "$vips" != - ] && { [ -z "$smaller" ] || [ "$vips_size" -lt "$smaller" ]; } && smaller=$vips_size
    fastest=
    for t in "$im" "$ff" "$vips" "$vips1"; do
        [ "$t" != - ] && { [ -z "$fastest" ] || awk -v a="$t" -v b="$fastest" 'BEGIN { exit !(a < b) }'; } && fastest=$t
    done
    printf '%-6s ratios: %s x faster than imagemagick, %s x faster than ffmpeg, %s x than libvips, %s x than libvips c=1, %s x than the fastest, size %s x the smallest of theirs, time %s x zlib alone\n' \
        "$name" "$([ "$im" != - ] && ratio "$im" "$ours" || echo -)" "$([ "$ff" != - ] && ratio "$ff" "$ours" || echo -)" \
        "$([ "$vips" != - ] && ratio "$vips" "$ours" || echo -)" "$([ "$vips1" != - ] && ratio "$vips1" "$ours" || echo -)" \
        "$([ -n "$fastest" ] && ratio "$fastest" "$ours" || echo -)" \
        "$([ -n "$smaller" ] && ratio "$ours_size" "$smaller" || echo -)" "$(ratio "$ours" "$alone")"
done
rm -f "$dir/ours.png" "$dir/im.png" "$dir/ff.png" "$dir/vips.png"
}

# The batches' files: 1000 small ones, and 4 large ones.
small="$dir/batch-small"
large="$dir/batch-large"
batch_folders() {
    small="$dir/batch-small"
    if [ ! -s "$small/999.gould" ]; then
        mkdir -p "$small"
        make_gould "$small/0.gould" 24 200 200
        for i in $(seq 1 999); do cp "$small/0.gould" "$small/$i.gould"; done
    fi
    large="$dir/batch-large"
    if [ ! -s "$large/3.gould" ]; then
        mkdir -p "$large"
        for i in 0 1 2 3; do make_gould "$large/$i.gould" 24 4000 4000; done
    fi
}

section_batch() {
echo
echo "a batch: one --batch run against one run of -o a file (median seconds; ratio of the runs to the batch)"
printf '%-22s %9s %9s %7s\n' files --batch 'runs' ratio
batch_row() { # label folder
    local files=("$2"/*.gould)
    local batch runs
    batch=$(RUNS=5 seconds "cd $2 && $exe --batch *.gould")
    runs=$(RUNS=3 seconds "cd $2 && for f in *.gould; do $exe \"\$f\" -o \"\${f%.gould}.ppm\"; done")
    printf '%-22s %9.3f %9.3f %7s\n' "$1" "$batch" "$runs" "$(ratio "$runs" "$batch")"
    rm -f "$2"/*.ppm
}
batch_folders
batch_row "1000 x 200x200, 24-bit" "$small"
batch_row "4 x 4000x4000, 24-bit" "$large"
}

section_jobs() {
echo
echo "a batch on every core: -j 2 against -j 1, both in one hyperfine run (median seconds; ratio of -j 1 to -j 2)"
printf '%-30s %9s %9s %7s\n' files '-j 1' '-j 2' ratio
jobs_row() { # label folder options
    local one two
    read -r one two < <(paired "" "cd $2 && $exe --batch -j 1 $3 *.gould" "cd $2 && $exe --batch -j 2 $3 *.gould")
    printf '%-30s %9.3f %9.3f %7s\n' "$1" "$one" "$two" "$(ratio "$one" "$two")"
    rm -f "$2"/*.ppm "$2"/*.png
}
batch_folders
jobs_row "1000 x 200x200, 24-bit, PPM" "$small" ""
jobs_row "1000 x 200x200, 24-bit, PNG" "$small" "--format png"
jobs_row "4 x 4000x4000, 24-bit, PPM" "$large" ""
jobs_row "4 x 4000x4000, 24-bit, PNG" "$large" "--format png"
# Noise makes PNG a copy (its blocks are stored), which the disk and the
# kernel share between workers; scans are the processor's work.
pages="$dir/batch-pages"
if [ ! -s "$pages/3.gould" ]; then
    mkdir -p "$pages"
    for i in 0 1 2 3; do cp "$(scan_file page)" "$pages/$i.gould"; done
fi
jobs_row "4 pages 4000x3000, 24-bit, PNG" "$pages" "--format png"
}

# 64 files of mixed sizes: -j 1, -j on every core, and
# the same conversions one -o run each through xargs -P and GNU parallel;
# PPM beside as many cats of the same bytes at once, the disk's limit.
section_cores() {
local n mixed=$dir/batch-mixed
n=$(nproc)
echo
echo "a batch of 64 mixed files on $n cores, all commands of a row in one hyperfine run (median seconds; ratio of -j 1 to each)"
if [ ! -s "$mixed/63.gould" ]; then
    mkdir -p "$mixed"
    for i in $(seq 0 63); do
        # Five sizes in turn, which eight workers' shares dealt in turn
        # would not balance.
        case $((i % 5)) in
            0) size="2000 1500" ;; 1) size="600 400" ;; 2) size="1200 800" ;; 3) size="300 200" ;; *) size="1600 1200" ;;
        esac
        kind=page; [ $((i % 3)) = 1 ] && kind=gray; [ $((i % 3)) = 2 ] && kind=photo
        build/release/make_scans "$kind" "$mixed/$(printf %02d "$i").gould" $size
    done
fi
cores_row() { # label format extension
    local cmds=("cd $mixed && $exe --batch -j 1 --force --format $2 *.gould"
                "cd $mixed && $exe --batch -j $n --force --format $2 *.gould"
                "cd $mixed && printf '%s\\n' *.gould | xargs -P $n -I{} $exe {} -o {}.$3")
    local labels=("-j 1" "-j $n" "xargs -P $n")
    if command -v parallel >/dev/null && parallel --version 2>/dev/null | grep -q GNU; then
        cmds+=("cd $mixed && parallel -j $n $exe {} -o {}.$3 ::: *.gould")
        labels+=("parallel -j $n")
    fi
    if [ "$2" = ppm ]; then
        cmds+=("cd $mixed && printf '%s\\n' *.gould | xargs -P $n -I{} sh -c 'cat {} > {}.cat'")
        labels+=("$n x cat")
    fi
    if command -v hyperfine >/dev/null; then
        hyperfine --style none --warmup 1 --runs "${RUNS:-5}" --export-csv "$dir/c.csv" "${cmds[@]}" \
            >/dev/null 2>"$dir/hyperfine.log"
    else
        echo "  hyperfine not installed"; return
    fi
    local one i t
    one=$(sed -n 2p "$dir/c.csv" | cut -d, -f4)
    for i in "${!cmds[@]}"; do
        t=$(sed -n "$((i + 2))p" "$dir/c.csv" | cut -d, -f4)
        printf '%-5s %-16s %9.3f %7s\n' "$1" "${labels[$i]}" "$t" "$(ratio "$one" "$t")"
    done
    rm -f "$mixed"/*.ppm "$mixed"/*.png "$mixed"/*.cat
}
cores_row PNG png png
cores_row PPM ppm ppm
# What the machine itself gives: the same conversion n times in turn, and n
# at once, in one hyperfine run (its cores may share their units).
if command -v hyperfine >/dev/null; then
    local f
    f=$(scan_file page)
    hyperfine --style none --warmup 1 --runs "${RUNS:-5}" --export-csv "$dir/c.csv" \
        "for i in \$(seq $n); do $exe $f -o $dir/m\$i.png; done" \
        "for i in \$(seq $n); do $exe $f -o $dir/m\$i.png & done; wait" >/dev/null 2>"$dir/hyperfine.log"
    local turn once
    turn=$(sed -n 2p "$dir/c.csv" | cut -d, -f4)
    once=$(sed -n 3p "$dir/c.csv" | cut -d, -f4)
    printf 'the machine: %s runs of one file in turn %.3f s, at once %.3f s, ratio %s\n' "$n" "$turn" "$once" \
        "$(ratio "$turn" "$once")"
    rm -f "$dir"/m*.png
fi
}

# 64 scans from 10 KB to 36 MB (the bench's whole page), log-spaced as an
# archive holds them: -j 1,
# -j n/2 and -j n in one hyperfine run, beside what the machine itself gives
# n conversions at once against n in turn (the largest file, in the same
# run).  The limits: -j n at least 90% of the machine's ratio, and never
# slower than -j n/2.
section_spread() {
local n half spread=$dir/batch-spread
n=$(nproc)
half=$((n / 2 > 0 ? n / 2 : 1))
echo
echo "a batch of 64 scans, 10 KB to 36 MB log-spaced, on $n cores (median seconds; ratio of -j 1 to each)"
if [ ! -s "$spread/63.gould" ]; then
    mkdir -p "$spread"
    for i in $(seq 0 63); do
        # bytes = 10 KB x 3600^(i/63); a part of the page, 4:3, 3 bytes a pixel.
        read -r w h < <(awk -v i="$i" 'BEGIN { b = 10240 * exp(log(3600) * i / 63); h = int(sqrt(b / 4)); if (h > 3000) h = 3000; print int(h * 4 / 3), h }')
        build/release/make_scans page "$spread/$(printf %02d "$i").gould" "$w" "$h"
    done
fi
if ! command -v hyperfine >/dev/null; then
    echo "  hyperfine not installed"; return
fi
local largest=$spread/63.gould
hyperfine --style none --warmup 1 --runs "${RUNS:-5}" --export-csv "$dir/c.csv" \
    "cd $spread && $exe --batch -j 1 --force --format png *.gould" \
    "cd $spread && $exe --batch -j $half --force --format png *.gould" \
    "cd $spread && $exe --batch -j $n --force --format png *.gould" \
    "for i in \$(seq $n); do $exe $largest -o $dir/m\$i.png; done" \
    "for i in \$(seq $n); do $exe $largest -o $dir/m\$i.png & done; wait" >/dev/null 2>"$dir/hyperfine.log"
local one halfs all turn once
one=$(sed -n 2p "$dir/c.csv" | cut -d, -f4)
halfs=$(sed -n 3p "$dir/c.csv" | cut -d, -f4)
all=$(sed -n 4p "$dir/c.csv" | cut -d, -f4)
turn=$(sed -n 5p "$dir/c.csv" | cut -d, -f4)
once=$(sed -n 6p "$dir/c.csv" | cut -d, -f4)
printf '%-22s %9.3f\n' "-j 1" "$one"
printf '%-22s %9.3f %7s\n' "-j $half" "$halfs" "$(ratio "$one" "$halfs")"
printf '%-22s %9.3f %7s   limit: at least %s (90%% of the machine), and not slower than -j %s\n' "-j $n" "$all" \
    "$(ratio "$one" "$all")" "$(awk -v t="$turn" -v o="$once" 'BEGIN { printf "%.2f", 0.9 * t / o }')" "$half"
printf 'the machine: %s conversions of the largest in turn %.3f s, at once %.3f s, ratio %s\n' "$n" "$turn" "$once" \
    "$(ratio "$turn" "$once")"
rm -f "$spread"/*.png "$dir"/m*.png
}

# An archive of many small files: 100,000 of 10x10 in a tree of 100
# folders, in one --batch run, against one file of the same pixels,
# 10x1000000, and against cp -r of the tree (the file system's own cost of
# as many files) and a copy that publishes each file as the batch does
# under -O, made without a name and linked whole (bench/publish_copy.cpp):
# the time of each (in one hyperfine run), the system calls a file
# (strace -f -c), and the batch's peak memory (GNU time).
section_small() {
local tree=$dir/small-tree one=$dir/small-one.gould n=${SMALL_FILES:-100000}
echo
echo "$n files of 10x10 in one batch, against one 10x$((n * 10)) file"
if [ ! -s "$tree/99/$((n - 1)).gould" ]; then
    rm -rf "$tree"
    build/release/make_scans page "$dir/small-0.gould" 10 10
    python3 - "$dir/small-0.gould" "$tree" "$n" <<'PY'
import os, sys
data = open(sys.argv[1], "rb").read()
for i in range(int(sys.argv[3])):
    folder = os.path.join(sys.argv[2], str(i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "%d.gould" % i), "wb") as f:
        f.write(data)
PY
fi
# The page's 4000 x n/40 pixels, laid out 10 wide.
[ -s "$one" ] || build/release/make_scans page "$one" 4000 $((n / 40)) 10
echo "  limits: each batch at most 1.2 x cp -r; at most 14 system calls a file; the plan's peak at most 16384 KiB"
for fmt in ppm png; do
    local t_batch t_out t_one
    if command -v hyperfine >/dev/null; then
        local publish=(true)
        [ -x build/release/publish_copy ] && publish=(build/release/publish_copy "$tree" "$dir/small-published")
        hyperfine --style none --warmup 1 --runs "${RUNS:-3}" --export-csv "$dir/s.csv" \
            --prepare "find $tree -name '*.$fmt' -delete; rm -rf $dir/small-out $dir/small-copy $dir/small-published" \
            "$exe --batch -r --format $fmt $tree" "$exe --batch -r --format $fmt -O $dir/small-out $tree" \
            "$exe $one --format $fmt -o $dir/small-one.$fmt" \
            "cp -r $tree $dir/small-copy" "${publish[*]}" \
            >/dev/null 2>"$dir/hyperfine.log"
        t_batch=$(sed -n 2p "$dir/s.csv" | cut -d, -f4)
        t_out=$(sed -n 3p "$dir/s.csv" | cut -d, -f4)
        t_one=$(sed -n 4p "$dir/s.csv" | cut -d, -f4)
        t_copy=$(sed -n 5p "$dir/s.csv" | cut -d, -f4)
        t_publish=$(sed -n 6p "$dir/s.csv" | cut -d, -f4)
        printf '%-4s in place %8.3f s   -O %8.3f s   one file %8.3f s   cp -r of the tree %8.3f s   ratios to cp -r: %s in place, %s -O\n' \
            "${fmt^^}" "$t_batch" "$t_out" "$t_one" "$t_copy" "$(ratio "$t_batch" "$t_copy")" "$(ratio "$t_out" "$t_copy")"
        if [ "${publish[0]}" != true ]; then
            printf '%-4s the copy that publishes as -O does %8.3f s: %s x cp -r; -O %s x that copy\n' \
                "${fmt^^}" "$t_publish" "$(ratio "$t_publish" "$t_copy")" "$(ratio "$t_out" "$t_publish")"
        fi
        rm -rf "$dir/small-copy" "$dir/small-out" "$dir/small-published"
    fi
    find "$tree" -name "*.$fmt" -delete
    if command -v strace >/dev/null; then
        strace -f -c -o "$dir/strace.txt" "$exe" --batch -r --format "$fmt" "$tree" >/dev/null 2>&1
        local in_place
        in_place=$(awk -v n="$n" '$NF == "total" { printf "%.1f", $(NF - 2) / n }' "$dir/strace.txt")
        find "$tree" -name "*.$fmt" -delete
        strace -f -c -o "$dir/strace.txt" "$exe" --batch -r --format "$fmt" -O "$dir/small-out" "$tree" >/dev/null 2>&1
        printf '%-4s system calls a file: %s in place, %s -O\n' "${fmt^^}" "$in_place" \
            "$(awk -v n="$n" '$NF == "total" { printf "%.1f", $(NF - 2) / n }' "$dir/strace.txt")"
        rm -rf "$dir/small-out"
    fi
    if [ -x /usr/bin/time ]; then
        # The plan of the walk, and of the same names from a list.
        /usr/bin/time -f %M -o "$dir/peak.txt" "$exe" --batch -r --dry-run --format "$fmt" "$tree" >/dev/null 2>&1
        local plan_kib list_kib
        plan_kib=$(tail -1 "$dir/peak.txt")
        find "$tree" -name '*.gould' > "$dir/small-list.txt"
        /usr/bin/time -f %M -o "$dir/peak.txt" "$exe" --batch --dry-run --format "$fmt" \
            --files-from "$dir/small-list.txt" >/dev/null 2>&1
        list_kib=$(tail -1 "$dir/peak.txt")
        /usr/bin/time -f %M -o "$dir/peak.txt" "$exe" --batch -r --format "$fmt" "$tree" >/dev/null 2>&1
        printf '%-4s peak memory: the plan (--dry-run) %s KiB of a walk, %s KiB of --files-from; the batch %s KiB\n' \
            "${fmt^^}" "$plan_kib" "$list_kib" "$(tail -1 "$dir/peak.txt")"
        find "$tree" -name "*.$fmt" -delete
    fi
done
}

section_verify() {
echo
echo "--verify: the same batch with and without it, both in one hyperfine run (median seconds; ratio of the two)"
printf '%-30s %9s %9s %7s\n' files 'plain' '--verify' ratio
verify_row() { # label folder options
    local plain verified
    read -r plain verified < <(paired "rm -f $2/*.ppm $2/*.png" "cd $2 && $exe --batch $3 *.gould" \
        "cd $2 && $exe --batch --verify $3 *.gould")
    printf '%-30s %9.3f %9.3f %7s\n' "$1" "$plain" "$verified" "$(ratio "$verified" "$plain")"
    rm -f "$2"/*.ppm "$2"/*.png
}
batch_folders
pages="$dir/batch-pages"
if [ ! -s "$pages/3.gould" ]; then
    mkdir -p "$pages"
    for i in 0 1 2 3; do cp "$(scan_file page)" "$pages/$i.gould"; done
fi
verify_row "1000 x 200x200, 24-bit, PPM" "$small" ""
verify_row "1000 x 200x200, 24-bit, PNG" "$small" "--format png"
verify_row "4 x 4000x4000, 24-bit, PPM" "$large" ""
verify_row "4 x 4000x4000, 24-bit, PNG" "$large" "--format png"
verify_row "4 pages 4000x3000, 24-bit, PNG" "$pages" "--format png"
}

# The sections named as arguments (pipe file instructions memory png batch
# jobs cores spread small verify), or all of them in that order.
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(pipe file instructions memory png batch jobs cores spread small verify)
echo "gould2ppm benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
for s in "${sections[@]}"; do
    declare -F "section_$s" >/dev/null || { echo "bench/run.sh: no section '$s'" >&2; exit 2; }
done
for s in "${sections[@]}"; do "section_$s"; done
