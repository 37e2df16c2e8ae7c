#!/usr/bin/env python3
"""scripts/check_skips.py on small JUnit reports as CTest writes them.

    skip_check_test.py CHECK_SKIPS

A skip for want of ../shared passes; a skip for anything else fails, however
the test skipped (GoogleTest, a skip exit code, a Qt function, disabled) and
whatever else its output names; a report that is not there is an error.
"""

import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape


def gtest_skip(name, message, before=""):
    return {"name": name, "status": "notrun", "skipped": "SKIP_REGULAR_EXPRESSION_MATCHED",
            "out": f"Running main() from gmock_main.cc\n{before}[ RUN      ] {name}\n"
                   f"/src/tests/x_test.cpp:12: Skipped\n{message}\n\n"
                   f"[  SKIPPED ] {name} (0 ms)\n"}


def exit_skip(name, message):
    return {"name": name, "status": "notrun", "skipped": "SKIP_RETURN_CODE=77",
            "out": message + "\n"}


def passed(name, out="ok\n"):
    return {"name": name, "status": "run", "out": out}


def report(cases):
    xml = ['<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="quorlin" tests="%d">'
           % len(cases)]
    for c in cases:
        xml.append(f'<testcase name="{escape(c["name"])}" classname="{escape(c["name"])}" '
                   f'time="0.1" status="{c["status"]}">')
        if "skipped" in c:
            xml.append(f'<skipped message="{c["skipped"]}"/>')
        xml.append(f'<system-out>{escape(c["out"])}</system-out></testcase>')
    xml.append("</testsuite>")
    return "\n".join(xml)


SHARED = gtest_skip("Dups.RealFiles", "../shared/samples is absent: the shared test data is "
                                      "not beside this checkout")
POSTGRES = gtest_skip("Stores/ArchiveTest.Find/postgres",
                      "no PostgreSQL server: the PostgreSQL 15 server programs are not installed")

CASES = [
    # name, cases, exit status, texts the listing must hold
    ("nothing skipped", [passed("a"), passed("b")], 0, []),
    ("a skip for want of ../shared", [passed("a"), SHARED], 0, ["Dups.RealFiles (allowed)"]),
    ("a skip for want of PostgreSQL", [SHARED, POSTGRES], 1,
     ["Stores/ArchiveTest.Find/postgres (NOT ALLOWED): no PostgreSQL server"]),
    ("../shared named before the skip, not in its reason",
     [gtest_skip("Notes.X", "cannot switch to the user nobody here",
                 before="reading ../shared/samples/a.fsn\n")], 1,
     ["Notes.X (NOT ALLOWED): cannot switch to the user nobody here"]),
    ("a script's skip code", [exit_skip("page_browser", "page test skipped: no chromium")], 1,
     ["page_browser (NOT ALLOWED): page test skipped: no chromium"]),
    ("a script's skip code for want of ../shared",
     [exit_skip("samples", "no ../shared/samples here, skipped")], 0, ["samples (allowed)"]),
    ("a Qt function skipped in a test that passed",
     [passed("main_form_test", "PASS   : T::a()\nSKIP   : T::b() no display here\n"
                               "   Loc: [t.cpp(3)]\nPASS   : T::c()\n")], 1,
     ["main_form_test (NOT ALLOWED): T::b() no display here"]),
    ("a disabled test", [{"name": "old", "status": "disabled", "out": ""}], 1,
     ["old (NOT ALLOWED): disabled"]),
]


def main():
    check = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "report.xml")
        for name, cases, status, texts in CASES:
            with open(path, "w", encoding="utf-8") as f:
                f.write(report(cases))
            run = subprocess.run([sys.executable, check, path], capture_output=True, text=True)
            problems = []
            if run.returncode != status:
                problems.append(f"exit {run.returncode}, not {status}")
            problems += [f"no '{t}' in the listing" for t in texts if t not in run.stdout]
            for problem in problems:
                print(f"{name}: {problem}\n{run.stdout}{run.stderr}")
            failures += bool(problems)
        missing = subprocess.run([sys.executable, check, os.path.join(folder, "none.xml")],
                                 capture_output=True, text=True)
        if missing.returncode != 2:
            print(f"a report that is not there: exit {missing.returncode}, not 2")
            failures += 1
    print(f"{len(CASES) + 1 - failures} of {len(CASES) + 1} cases as they should be")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
