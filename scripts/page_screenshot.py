#!/usr/bin/env python3
"""Draws the README's picture of the lookup page: a clerk signed in, a
search by part of a serial with its reason, the notes found with their
pictures. Uses the page test's archive, server and browser set-up.

    page_screenshot.py QUORLIN_SERVER QUORLIN_CLI OUT.png
"""

import importlib.util
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
page_test_file = importlib.util.spec_from_file_location("page_test", os.path.join(here, "..", "tests", "page_test.py"))
page_test = importlib.util.module_from_spec(page_test_file)
page_test_file.loader.exec_module(page_test)


def main():
    if len(sys.argv) != 4:
        print("usage: page_screenshot.py QUORLIN_SERVER QUORLIN_CLI OUT.png", file=sys.stderr)
        return 2
    server, cli, out = sys.argv[1:]
    chromium = page_test.find_program(["chromium"], ["/usr/lib/chromium/chromium"])
    chromedriver = page_test.find_program(["chromedriver"], ["/usr/lib/chromium/chromedriver"])
    if not chromium or not chromedriver:
        print("page_screenshot.py: chromium and chromium-driver are needed", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="quorlin-page-shot.") as work:
        fixture = page = None
        try:
            fixture = page_test.Fixture(server, cli, work)
            fixture.start()
            page = page_test.Page(chromedriver, work)
            page.start(chromium)
            page.driver.set_window_size(1280, 900)
            page.driver.get(fixture.base + "/")
            name, password = fixture.accounts["clerk"]
            page.sign_in(name, password)
            page.wait(lambda: page.shown("search-button"), "the search form")
            page.search("*12*", "客户查询 2026-118")
            page.wait(lambda: len(page.rows("results-body")) > 0, "the notes found")
            page.wait(lambda: page.driver.execute_script(
                "return Array.from(document.images).filter(i => i.offsetParent)"
                ".every(i => i.complete && i.naturalWidth > 0);"), "the pictures")
            page.driver.save_screenshot(out)
        finally:
            if page:
                page.quit()
            if fixture:
                fixture.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
