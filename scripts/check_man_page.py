#!/usr/bin/env python3
"""Checks that the man page keeps up with the program's help texts.

    check_man_page.py MAN_PAGE PROGRAM

Reads `PROGRAM --help` and `PROGRAM COMMAND --help` for every command it lists, and
requires the man page (the roff source) to give each command a section, each option
of the launcher and of every command, and each exit status that a help text names.
Prints what is missing and exits with 1.
"""
import pathlib
import re
import subprocess
import sys

OPTION = re.compile(r"^  (?:-h, )?(--[a-z][a-z-]*)")
COMMAND = re.compile(r"^  ([a-z][a-z-]*)(?: [A-Z]|\s{2,}|$)")
STATUS = re.compile(r"\b(\d+) [a-zA-Z]")


def help_text(program, *arguments):
    return subprocess.run([program, *arguments, "--help"], capture_output=True, text=True,
                          check=True).stdout


def roff(text):
    return text.replace("-", "\\-")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    page = pathlib.Path(argv[1]).read_text(encoding="utf-8")
    program = argv[2]
    launcher = help_text(program)
    commands_part = launcher.split("\ncommands", 1)[1]
    commands = [m.group(1) for line in commands_part.splitlines()
                if (m := COMMAND.match(line))]
    missing = []
    helps = {"the launcher": launcher}
    for command in commands:
        helps[command] = help_text(program, command)
        if not re.search(rf'^\.SS "?{re.escape(command)}\b', page, re.MULTILINE):
            missing.append(f"a section for the command {command}")
    statuses = set()
    for owner, text in helps.items():
        options_part = text.split("\noptions:\n", 1)[1].split("\n\n", 1)[0]
        for line in options_part.splitlines():
            if (m := OPTION.match(line)) and roff(m.group(1)) not in page:
                missing.append(f"the option {m.group(1)} of {owner}")
        for line in text.split("\nexit status:", 1)[-1].split("\n\n", 1)[0].splitlines():
            if owner != "the launcher":
                statuses.update(STATUS.findall(line))
    exit_part = page.split('.SH "EXIT STATUS"', 1)[-1].split("\n.SH ", 1)[0]
    for status in sorted(statuses, key=int):
        if f"\n.B {status}\n" not in exit_part:
            missing.append(f"the exit status {status}")
    if not commands:
        missing.append("any command: the launcher's help lists none")
    for item in missing:
        print(f"check_man_page: {argv[1]} lacks {item}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
