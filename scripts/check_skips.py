#!/usr/bin/env python3
"""Lists the tests that skipped, with why, and fails unless each lacked ../shared.

    check_skips.py REPORT

REPORT is the JUnit report CTest writes (ctest --output-junit). A test
skipped when CTest says so (GoogleTest's GTEST_SKIP, a script's skip exit
code), when it is disabled, or when a Qt test in it skipped a function (its
"SKIP   :" lines; CTest counts such a test as passed). Its reason is
GoogleTest's message, the Qt line, or else what the test printed. The one
reason a test may skip for is the shared test data missing: a reason that
names ../shared. Every other skip is a package or a setting the system lacks,
and would let a run pass that tested less than it says.

Exit 0 when every skip names ../shared (or none skipped), 1 when any other
did, 2 when the report cannot be read. Standard output lists the skips.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

ALLOWED = "../shared"

# GoogleTest: "FILE:LINE: Skipped", the message, then "[  SKIPPED ] NAME".
GTEST_SKIP = re.compile(r"^[^\n]*: Skipped\n(.*?)^\[  SKIPPED \]", re.S | re.M)
# QtTest: "SKIP   : Class::function() reason", then "   Loc: [...]".
QT_SKIP = re.compile(r"^SKIP   : (.*)$", re.M)


def skips(report):
    """(test, reason) for every skip in the report, in its order."""
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status", "")
        out = case.findtext("system-out") or ""
        skipped = case.find("skipped") is not None or status in ("notrun", "disabled")
        if skipped:
            reasons = [m.group(1).strip() for m in GTEST_SKIP.finditer(out)]
            if not reasons:
                if status == "disabled":
                    reasons = ["disabled"]
                else:
                    lines = [line for line in out.strip().splitlines() if line.strip()]
                    # What it printed last says why; the skip element says how.
                    how = case.find("skipped")
                    reasons = ["\n".join(lines[-5:]) if lines
                               else (how.get("message", "") if how is not None else "") or
                               "no reason given"]
            found.extend((name, reason) for reason in reasons)
        else:
            found.extend((name, m.group(1).strip()) for m in QT_SKIP.finditer(out))
    return found


def main(argv):
    if len(argv) != 2:
        print("usage: check_skips.py REPORT", file=sys.stderr)
        return 2
    try:
        found = skips(argv[1])
    except (OSError, ElementTree.ParseError) as error:
        print(f"check_skips.py: {argv[1]}: {error}", file=sys.stderr)
        return 2
    refused = [(name, reason) for name, reason in found if ALLOWED not in reason]
    if found:
        print(f"{len(found)} skipped, {len(refused)} for a reason other than a missing {ALLOWED}:")
    for name, reason in found:
        mark = "allowed" if (name, reason) not in refused else "NOT ALLOWED"
        print(f"  {name} ({mark}): " + reason.replace("\n", "\n      "))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
