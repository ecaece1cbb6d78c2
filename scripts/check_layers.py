#!/usr/bin/env python3
"""Checks the layer order of the source folders.

    check_layers.py SOURCE_ROOT FOLDER...

SOURCE_ROOT is src/quellbrook; the folders follow in layer order. Every source file
must sit in one of the folders, and may include the program's headers only from its
own folder or an earlier one. Prints each offending line and exits with 1.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"quellbrook/([^"]+)"')


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    rank = {folder: i for i, folder in enumerate(argv[2:])}
    faults = []
    for path in sorted(p for p in root.rglob("*") if p.is_file()):
        relative = path.relative_to(root)
        folder = relative.parts[0] if len(relative.parts) > 1 else None
        if folder not in rank:
            faults.append(f"{relative}: not in a folder of the layer order")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1).split("/")
            if len(target) < 2 or target[0] not in rank:
                faults.append(f"{relative}:{number}: includes quellbrook/{match.group(1)}, "
                              "which is in no folder of the layer order")
            elif rank[target[0]] > rank[folder]:
                faults.append(f"{relative}:{number}: {folder}/ includes {target[0]}/, "
                              "a later layer")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
