#!/usr/bin/env python3
"""Whether two report folders hold the same reports, their generation times aside.

    same_reports.py FOLDER_A FOLDER_B

Prints "identical", or "DIFFERENT: " and the files (workbook parts) that differ. Reads
the files side by side a stretch of lines at a time, so that reports of many gigabytes
take little memory; a stretch whose bytes differ is compared again with its time stamps
taken out (the Summary sheet's generation time, cell B3, too)."""
import os
import re
import sys
import zipfile

STAMP = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?")
SUMMARY_TIME = re.compile(rb'<c r="B3".*?</c>', re.S)
STRETCH = 64 << 20


def stretches(stream, whole_lines):
    # A text report's stretches end at line ends, so that its time stamps fall inside
    # one; a workbook part may have none, and holds its stamps in small parts.
    while True:
        block = stream.read(STRETCH)
        if not block:
            return
        yield block + stream.readline() if whole_lines else block


def same_streams(a, b, summary, whole_lines):
    for x, y in zip_longest(stretches(a, whole_lines), stretches(b, whole_lines)):
        if x == y:
            continue
        if x is None or y is None:
            return False
        x, y = STAMP.sub(b"T", x), STAMP.sub(b"T", y)
        if summary:
            x, y = SUMMARY_TIME.sub(b"", x), SUMMARY_TIME.sub(b"", y)
        if x != y:
            return False
    return True


def zip_longest(a, b):
    a, b = iter(a), iter(b)
    while True:
        x, y = next(a, None), next(b, None)
        if x is None and y is None:
            return
        yield x, y


def main():
    left, right = sys.argv[1], sys.argv[2]
    names = sorted(set(os.listdir(left)) | set(os.listdir(right)))
    differ = []
    for name in names:
        a, b = os.path.join(left, name), os.path.join(right, name)
        if not (os.path.isfile(a) and os.path.isfile(b)):
            differ.append(name)
        elif name.endswith(".xlsx"):
            with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
                if za.namelist() != zb.namelist():
                    differ.append(name)
                    continue
                for member in za.namelist():
                    with za.open(member) as ma, zb.open(member) as mb:
                        if not same_streams(ma, mb, member.endswith("sheet1.xml"), False):
                            differ.append(name + ":" + member)
        else:
            with open(a, "rb") as fa, open(b, "rb") as fb:
                if not same_streams(fa, fb, False, True):
                    differ.append(name)
    print("identical" if not differ else "DIFFERENT: " + ", ".join(differ))


if __name__ == "__main__":
    main()
