#!/usr/bin/env bash
# The bash completion of gould2ppm: every option that --help lists, and no
# other; the values of --format; a folder for -O; any file name.
# Usage: completion_check.sh COMPLETION PROGRAM
set -u
completion=$1
program=$2
source "$completion" || { echo "cannot source $completion"; exit 1; }
complete_words() { # the words of a command line, the last being completed
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _gould2ppm
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
failed=0
expect() { # what, got, wanted
    if [ "$2" != "$3" ]; then
        printf 'completion of %s:\n got: %s\nwant: %s\n' "$1" "$2" "$3"
        failed=1
    fi
}
help_options=$("$program" --help | grep -o -- '--[a-z][a-z-]*\|^  -[a-zA-Z]' | sed 's/^ *//' | sort -u)
expect "-" "$(complete_words gould2ppm - | sort -u)" "$help_options"
expect "--form" "$(complete_words gould2ppm --form)" "--format"
expect "--format p" "$(complete_words gould2ppm --format p)" "$(printf 'png\nppm')"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/out dir" && touch "$dir/my scan.gould" "$dir/other.gould"
cd "$dir" || exit 1
expect "-O o" "$(complete_words gould2ppm -O o)" "out dir"
expect "my" "$(complete_words gould2ppm --batch my)" "my scan.gould"
exit $failed
