#!/usr/bin/env python3
"""Reads the real-file regression set with the program's own reader.

    check_real_files.py PROJECT_ROOT READ_DUMP JOBS

The set lives beside the project, in ../shared/realworld (its README.md describes
it): public test files of spreadsheet and CSV libraries, each with the reading it
should give, and a checker that runs READ_DUMP over every file. Exits with the
checker's status, or with 77 (a skipped test) when the folder is not there.
"""
import pathlib
import subprocess
import sys

SKIPPED = 77


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, read_dump, jobs = pathlib.Path(argv[1]), argv[2], argv[3]
    checker = (root / '..' / 'shared' / 'realworld' / 'check.py').resolve()
    if not checker.is_file():
        print(f'skipped: no real-file set at {checker.parent}')
        return SKIPPED
    reader = subprocess.list2cmdline([read_dump, '{file}'])
    return subprocess.call([sys.executable, str(checker), '--reader', reader, '--jobs', jobs])


if __name__ == '__main__':
    sys.exit(main(sys.argv))
