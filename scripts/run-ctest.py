#!/usr/bin/env python3
"""Runs ctest with the arguments given and shows why each skipped test skipped.

ctest's console names a skipped test only as "(Skipped)"; the reason the test
gave sits in its log. This passes ctest's output through line by line, and
under each "(Skipped)" line of ctest's closing list adds the reason, taken from
a JUnit report ctest writes for the run. Every line of ctest's own stays as it
was, and the exit status is ctest's.

Usage: scripts/run-ctest.py [ctest arguments...]   (as: ctest --test-dir build ...)
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET

LIST_START = "The following tests did not run:"
# "	 12 - Suite.Name (Skipped)", as ctest prints the list.
SKIPPED_LINE = re.compile(r"^\s*\d+ - (?P<name>.+) \(Skipped\)\s*$")


def short(lines):
    """A reason on one line: its first few lines, cut to a few hundred characters."""
    text = " | ".join(lines[:3])
    if len(lines) > 3 or len(text) > 300:
        text = text[:300].rstrip() + " ... (the rest in the test's output in Testing/Temporary/LastTest.log)"
    return text


def skip_reason(output, message):
    """The reason in a test's output: GoogleTest's "file:line: Skipped" block,
    or a "SKIPPED: reason" line; else what ctest recorded."""
    lines = output.splitlines()
    for at, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped"):
            reason = []
            for following in lines[at + 1:]:
                if following.startswith("[  SKIPPED ]"):
                    break
                if following.strip():
                    reason.append(following.strip())
            if reason:
                return short(reason)
    for line in lines:
        found = line.find("SKIPPED:")
        if found >= 0 and line[found + 8:].strip():
            return line[found + 8:].strip()
    return message or "no reason given"


def read_reasons(junit):
    reasons = {}
    try:
        root = ET.parse(junit).getroot()
    except (OSError, ET.ParseError):
        return reasons
    for case in root.iter("testcase"):
        skipped = case.find("skipped")
        if case.get("status") != "skipped" and skipped is None:
            continue
        out = case.find("system-out")
        message = skipped.get("message", "") if skipped is not None else ""
        reasons[case.get("name", "")] = skip_reason(out.text if out is not None and out.text else "", message)
    return reasons


def main():
    with tempfile.TemporaryDirectory(prefix="ctest-junit.") as work:
        junit = os.path.join(work, "junit.xml")
        process = subprocess.Popen(["ctest", *sys.argv[1:], "--output-junit", junit], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, errors="replace", bufsize=1)
        lock = threading.Lock()
        held = []  # ctest's closing list, (stream, line) in order, held until the report is written
        holding = False

        def relay(source, stream):
            nonlocal holding
            for line in source:
                with lock:
                    if stream is sys.stdout and line.strip() == LIST_START:
                        holding = True
                    if holding:
                        held.append((stream, line))
                    else:
                        stream.write(line)
                        stream.flush()

        errors = threading.Thread(target=relay, args=(process.stderr, sys.stderr))
        errors.start()
        relay(process.stdout, sys.stdout)
        errors.join()
        status = process.wait()
        reasons = read_reasons(junit) if held else {}
        for stream, line in held:
            stream.write(line)
            match = SKIPPED_LINE.match(line.rstrip("\n")) if stream is sys.stdout else None
            if match:
                reason = reasons.get(match.group("name"), "reason not found in ctest's report")
                stream.write(f"\t        {reason}\n")
            stream.flush()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
