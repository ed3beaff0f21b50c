#!/usr/bin/env bash
# Makes 32-bit x86 (i386) Linux programs runnable on a machine whose kernel
# runs 64-bit code only, so that wine32 can start the i686 gould2ppm.exe.
#
# On a machine where an i386 program already runs, it does nothing.  Where
# one does not, it downloads qemu-user from the backports suite of the Debian
# mirror that this machine's apt already uses (its signature checked by apt,
# through a private source list and list folder; /etc/apt is not touched),
# takes the static qemu-i386 out of the package, and registers it with the
# kernel's binfmt_misc for i386 executables and shared objects.  Then it
# checks again.  Running it twice changes nothing more.  Needs root.
#
# Any reason it cannot work is printed as one line, with status 1.
set -euo pipefail

loader=/lib/ld-linux.so.2             # the i386 dynamic loader (libc6:i386)
interpreter=/usr/local/libexec/gould2ppm/qemu-i386
entry=qemu-i386                        # the binfmt_misc entry's name
binfmt=/proc/sys/fs/binfmt_misc

say() { echo "enable_i386_programs: $*"; }
die() { say "$*" >&2; exit 1; }

i386_runs() { "$loader" --version >/dev/null 2>&1; }

[ -x "$loader" ] || die "no i386 loader at $loader (apt-get install libc6:i386, which wine32:i386 brings)"
if i386_runs; then
    say "i386 programs run here"
    exit 0
fi
[ "$(id -u)" -eq 0 ] || die "i386 programs do not run here, and registering an emulator needs root"

# The Debian mirror of this machine's own apt sources: the first deb source
# of the release's main suite, from deb822 .sources files or sources.list.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "cannot tell the Debian release from /etc/os-release"
mirror=$(
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk -v suite="$codename" '
                function stanza_end() {
                    if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "")
                        print uri
                    types = ""; suites = ""; uri = ""
                }
                /^[ \t]*$/ { stanza_end(); next }
                /^#/ { next }
                tolower($1) == "types:" { $1 = ""; types = $0 }
                tolower($1) == "suites:" { $1 = ""; suites = $0 }
                tolower($1) == "uris:" { uri = $2 }
                END { stanza_end() }' "$f"
        done
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$f" ] || continue
            awk -v suite="$codename" '
                $1 == "deb" {
                    i = 2
                    if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    if ($(i + 1) == suite) print $i
                }' "$f"
        done
    } | head -n 1
)
[ -n "$mirror" ] || die "no Debian mirror for $codename in this machine's apt sources"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $codename-backports main" \
    >"$work/sources.list"
apt_private=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
             -o "APT::Architectures=$(dpkg --print-architecture)" -o "Debug::NoLocking=1")
say "downloading qemu-user from $codename-backports"
apt-get "${apt_private[@]}" -qq update >"$work/log" 2>&1 ||
    die "cannot read $codename-backports from the mirror: $(tail -n 1 "$work/log")"
(cd "$work" && apt-get "${apt_private[@]}" -qq download "qemu-user/$codename-backports" >>"$work/log" 2>&1) ||
    die "cannot download qemu-user from $codename-backports: $(tail -n 1 "$work/log")"
dpkg-deb -x "$work"/qemu-user_*.deb "$work/root"
for candidate in "$work/root/usr/bin/qemu-i386" "$work/root/usr/bin/qemu-i386-static"; do
    if [ -f "$candidate" ] && ! readelf -l "$candidate" 2>/dev/null | grep -q INTERP; then
        install -D -m 0755 "$candidate" "$interpreter"
        break
    fi
done
[ -x "$interpreter" ] || die "the qemu-user package holds no static qemu-i386"

if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || die "cannot mount binfmt_misc at $binfmt"
fi
# An entry of the same name that did not make i386 programs run goes first.
[ ! -e "$binfmt/$entry" ] || echo -1 >"$binfmt/$entry"
# ELF, 32-bit, little-endian, executable or shared object (type 2 or 3), i386.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# Flag F opens the interpreter now, so it serves inside any mount namespace.
echo ":$entry:M::$magic:$mask:$interpreter:F" >"$binfmt/register" ||
    die "cannot register $interpreter with binfmt_misc"

i386_runs || die "registered $interpreter, but i386 programs still do not run"
say "i386 programs run here through $interpreter"
