#!/usr/bin/env python3
"""Reads the version resource and the manifest back from gould2ppm.exe.

usage: check_resources.py EXE WINE LICENSE

The version strings must be what `gould2ppm --version` prints (run under
WINE), the copyright the license's copyright line, and the manifest must ask
for no elevation and declare long paths.  Exits 77 (skipped) when
python3-pefile is not installed, unless CI=true.
"""
import os
import subprocess
import sys
import tempfile

try:
    import pefile
except ImportError:
    print("python3-pefile is not installed (apt-get install python3-pefile)")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

RT_MANIFEST = 24


def program_version(exe, wine):
    # Files, not pipes, for wine's streams: its helpers keep pipes open.
    with tempfile.TemporaryFile() as out, open(os.devnull, "rb") as devnull:
        status = subprocess.call([wine, exe, "--version"], stdin=devnull, stdout=out,
                                 stderr=subprocess.STDOUT)
        out.seek(0)
        text = out.read().decode()
    if status != 0 or not text.startswith("gould2ppm "):
        sys.exit(f"--version failed ({status}): {text!r}")
    return text.split()[1]


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    return strings


def manifest(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == RT_MANIFEST:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    data = language.data.struct
                    return pe.get_data(data.OffsetToData, data.Size).decode()
    return ""


def main():
    exe, wine, license_path = sys.argv[1:4]
    version = program_version(exe, wine)
    with open(license_path) as f:
        copyright_line = next(line.strip() for line in f if line.startswith("Copyright "))
    pe = pefile.PE(exe)
    strings = version_strings(pe)
    expected = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "gould2ppm",
        "InternalName": "gould2ppm",
        "OriginalFilename": "gould2ppm.exe",
        "LegalCopyright": copyright_line,
    }
    problems = [f"{key} is {strings.get(key)!r}, not {value!r}"
                for key, value in expected.items() if strings.get(key) != value]
    if not strings.get("FileDescription"):
        problems.append("no FileDescription")
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
               fixed.ProductVersionLS >> 16]
    if ".".join(map(str, numbers)) != version:
        problems.append(f"the fixed product version is {numbers}, not {version}")
    text = manifest(pe)
    for needed in ('level="asInvoker"', "<longPathAware", ">true</longPathAware>",
                   "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
        if needed not in text:
            problems.append(f"the manifest lacks {needed}")
    for problem in problems:
        print(f"{exe}: {problem}")
    if not problems:
        print(f"{exe}: version {version}, {strings['FileDescription']!r}, manifest asInvoker and longPathAware")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
