#!/usr/bin/env bash
# Each `find archive ...` of the README and the guides selects exactly the
# files that the walk of -r takes (with --include '*.gould'), on a tree of
# awkward names: capitals, spaces, a newline, a leading dash, a hidden file
# and folder, links to a file and to a folder, a file of another kind.
# Usage: recipes_check.sh SOURCE_DIR PROGRAM
set -u
source_dir=$1
program=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
mkdir -p archive/2019 "archive/my scans" archive/.trash outside
for name in archive/a.gould archive/2019/B.GOULD "archive/my scans/c d.gould" $'archive/new\nline.gould' \
    archive/-dash.gould archive/.hidden.gould archive/.trash/e.gould outside/o.gould archive/notes.txt; do
    printf 'x' > "$name"
done
ln -s ../outside archive/link
ln -s a.gould archive/alias.gould
touch -d '2000-01-01' last-run
# The walk's own choice: each file the dry run would convert, NUL-ended.
walk=$("$program" --batch -r --dry-run --json --include '*.gould' archive |
    python3 -c 'import json,os,sys; [sys.stdout.buffer.write(os.fsencode(r["name"]) + b"\0") for r in map(json.loads, sys.stdin) if "name" in r and r["state"] == "planned"]' |
    tr '\0' '\n' | sort)
[ -n "$walk" ] || { echo "the walk found nothing"; exit 1; }
failed=0
count=0
while IFS= read -r line; do
    # The find itself, up to its -print0.
    command=${line%%-print0*}-print0
    found=$(eval "$command" | tr '\0' '\n' | sort)
    count=$((count + 1))
    if [ "$found" != "$walk" ]; then
        printf 'the recipe %s\nfinds:\n%s\nwhere the walk takes:\n%s\n' "$command" "$found" "$walk"
        failed=1
    fi
done < <(grep -h '^ *find archive .*-print0' "$source_dir"/README.md "$source_dir"/docs/*.md)
[ "$count" -gt 0 ] || { echo "no recipe found"; exit 1; }
exit $failed
