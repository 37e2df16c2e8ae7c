#!/usr/bin/env python3
"""The lookup page of quorlin-server in a real browser.

    page_test.py QUORLIN_SERVER QUORLIN_CLI

Makes an archive of generated notes with pictures, adds a clerk and an
administrator, starts the server on a free port and drives headless Chromium
through the page: signing in (and a wrong password), a reload, the reason a
search needs, searches whose table must hold what `quorlin-cli archive find`
prints for the same query, paging, a note's picture, the CSV download, the
watch list, the accounts and the audit trail (hostile texts staying text),
and signing out, after which the old session is refused. The server and the
browser are stopped whatever happens. Exits 77 (skipped) without Chromium,
its driver or Selenium.
"""

import csv
import io
import os
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
# Generous waits for a browser on a busy machine; nothing here is timed.
WAIT = 60

# Nothing this test or the browser writes comes near this.
FILE_CAP = 512 * 1024 * 1024
resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_CAP, FILE_CAP))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def skip(why):
    print("page test skipped: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as error:
    skip("python3-selenium is not installed for %s (%s)" % (sys.executable, error))


def find_program(names, extra):
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    for path in extra:
        if os.access(path, os.X_OK):
            return path
    return None


def run(command, stdin=None):
    result = subprocess.run(command, input=stdin, capture_output=True)
    check(result.returncode == 0, "%s failed (%d): %s" % (
        " ".join(command), result.returncode, result.stderr.decode(errors="replace")))
    return result.stdout


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def csv_rows(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))


class Fixture:
    """The archive, its accounts and the running server."""

    def __init__(self, server, cli, work):
        self.server, self.cli, self.work = server, cli, work
        self.db = os.path.join(work, "archive.sqlite")
        records = os.path.join(work, "notes.fsn")
        run([cli, "sample", "--variant", "standard", "--count", "150", "--out", records])
        run([cli, "archive", "import", "--now", "--db", self.db, records])
        self.accounts = {"clerk": ("wang.li", "clerk-pass-1"), "admin": ("zhao.min", "admin-pass-2")}
        for role, (name, password) in self.accounts.items():
            run([server, "user", "add", "--db", self.db, name, "--role", role, "--password-stdin"],
                stdin=(password + "\n").encode())
        self.process = None

    def accounts_listed(self):
        """The names `quorlin-server user list` gives, sorted."""
        lines = run([self.server, "user", "list", "--db", self.db]).decode().splitlines()
        return sorted(line.split("\t")[0] for line in lines if line)

    def find(self, *args):
        """What `archive find` prints for a query: the CSV's bytes."""
        return run([self.cli, "archive", "find", "--db", self.db] + list(args))

    def start(self):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.log = open(os.path.join(self.work, "server.log"), "wb")
        self.process = subprocess.Popen(
            [self.server, "--db", self.db, "--listen", "127.0.0.1:%d" % self.port],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT
        while True:
            check(self.process.poll() is None,
                  "quorlin-server exited (%s): %s" % (self.process.returncode, self.server_log()))
            try:
                with urllib.request.urlopen(self.base + "/", timeout=5) as answer:
                    if answer.status == 200:
                        return
            except (urllib.error.URLError, OSError):
                pass
            check(time.monotonic() < deadline, "quorlin-server does not answer: " + self.server_log())
            time.sleep(0.1)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.log.close()

    def server_log(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def status(self, path, cookies=None):
        """The status of a GET with the browser's cookies, or none."""
        request = urllib.request.Request(self.base + path)
        if cookies:
            request.add_header("Cookie", "; ".join("%s=%s" % (c["name"], c["value"]) for c in cookies))
        try:
            with urllib.request.urlopen(request, timeout=WAIT) as answer:
                return answer.status
        except urllib.error.HTTPError as error:
            return error.code


class Page:
    """The browser and the page's fields."""

    def __init__(self, chromedriver, work):
        self.work = work
        self.downloads = os.path.join(work, "downloads")
        os.mkdir(self.downloads)
        self.service = Service(chromedriver)
        self.driver = None

    def start(self, chromium):
        work = self.work
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1500,1100", "--no-first-run", "--disable-extensions",
                         "--user-data-dir=" + os.path.join(work, "profile")):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads,
            "download.prompt_for_download": False,
            "safebrowsing.enabled": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=self.service, options=options)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})

    def quit(self):
        """The browser and its driver gone, or the driver alone when the browser never came."""
        if self.driver:
            self.driver.quit()
        else:
            self.service.stop()

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def wait(self, condition, what):
        try:
            return WebDriverWait(self.driver, WAIT).until(lambda d: condition())
        except TimeoutException:
            raise Failure("waited in vain for " + what)

    def shown(self, id_):
        return self.el(id_).is_displayed()

    def type(self, id_, text):
        field = self.el(id_)
        field.clear()
        if text:
            field.send_keys(text)

    def set_value(self, id_, value):
        """For fields whose typing depends on the browser's locale."""
        self.driver.execute_script("arguments[0].value = arguments[1];", self.el(id_), value)

    def text(self, id_):
        return self.el(id_).get_attribute("textContent")

    def sign_in(self, name, password):
        self.type("login-user", name)
        self.type("login-password", password)
        self.el("login-button").click()

    def rows(self, body_id):
        """The table's cells, a list per row, as the page shows them."""
        return self.driver.execute_script(
            "return Array.from(document.getElementById(arguments[0]).rows,"
            " r => Array.from(r.cells, c => c.textContent));", body_id)

    def captions(self, head_id):
        return self.driver.execute_script(
            "return Array.from(document.getElementById(arguments[0]).cells, c => c.textContent);",
            head_id)

    def search(self, pattern, reason, tolerant=False, **filters):
        self.type("q-pattern", pattern)
        self.type("q-reason", reason)
        for name in ("from", "to"):
            self.set_value("q-" + name, filters.get(name, ""))
        self.type("q-currency", filters.get("currency", ""))
        self.type("q-denomination", filters.get("denomination", ""))
        self.type("q-machine", filters.get("machine", ""))
        Select(self.el("q-result")).select_by_value(filters.get("result", ""))
        box = self.el("q-tolerant")
        if box.is_selected() != tolerant:
            box.click()
        self.clear_results()
        self.el("search-button").click()

    def clear_results(self):
        """Empties the results, so that what shows next is the next answer's."""
        self.driver.execute_script(
            "document.getElementById('results-body').replaceChildren();"
            "document.getElementById('summary').textContent = '';"
            "document.getElementById('search-error').textContent = '';")

    def wait_results(self):
        """Until the answer to a search or a page has been drawn; it must not be an error."""
        self.wait(lambda: self.text("summary") != "" or self.text("search-error") != "",
                  "the results of a search")
        check(self.text("search-error") == "", "the search failed: " + self.text("search-error"))

    def download(self, link_id):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.el(link_id).click()

        def finished():
            names = os.listdir(self.downloads)
            if len(names) == 1 and not names[0].endswith(".crdownload"):
                return names[0]
            return None
        name = self.wait(finished, "the CSV download")
        with open(os.path.join(self.downloads, name), "rb") as f:
            return name, f.read()

    def fetch_status(self, path):
        """The status of a same-origin GET the page itself makes."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0], {credentials: 'same-origin'}).then(r => done(r.status),"
            " e => done(String(e)));", path)


def without_picture(rows):
    """The page's table rows without the picture column (the fourth), as the CSV has them."""
    return [row[:3] + row[4:] for row in rows]


def expect_table(page, fixture, cli_args, what):
    """The table shows exactly the notes `archive find` prints, captions included."""
    expected = csv_rows(fixture.find(*cli_args))
    check(len(expected) >= 2, "%s: archive find found nothing (%s)" % (what, expected))
    captions = page.captions("results-head")
    check(captions[3] == "冠字号图像", "%s: the picture column is %s" % (what, captions))
    check(without_picture([captions]) == expected[:1],
          "%s: captions %s, archive find's %s" % (what, captions, expected[0]))
    rows = without_picture(page.rows("results-body"))
    check(rows == expected[1:], "%s: the table holds\n%s\narchive find prints\n%s" % (
        what, rows, expected[1:]))
    check(page.text("summary") == "找到 %d 张" % (len(expected) - 1),
          "%s: summary %r for %d notes" % (what, page.text("summary"), len(expected) - 1))
    return expected


def picture_loaded(page, row):
    return page.driver.execute_script(
        "const img = document.getElementById('results-body').rows[arguments[0]]"
        ".querySelector('td.picture img');"
        "return !!img && img.complete && img.naturalWidth > 0;", row)


def exercise(page, fixture):
    d = page.driver
    notes = csv_rows(fixture.find("*"))[1:]
    check(len(notes) == 150, "the archive holds %d notes, not 150" % len(notes))
    clerk_name, clerk_password = fixture.accounts["clerk"]
    admin_name, admin_password = fixture.accounts["admin"]

    # Signing in: the form alone, then a wrong password refused in the page.
    d.get(fixture.base + "/")
    title = d.title
    check(title != "", "the page has no title")
    page.wait(lambda: page.shown("login-form"), "the sign-in form")
    check(not page.shown("search-form"), "the search form shows before signing in")
    page.sign_in(clerk_name, "not-the-password")
    page.wait(lambda: page.text("login-error") != "", "the wrong password's message")
    check(not page.shown("app"), "a wrong password opened the page")

    page.sign_in(clerk_name, clerk_password)
    page.wait(lambda: page.shown("search-form"), "the search form after signing in")
    check(page.text("who-name") == clerk_name, "signed in as %r" % page.text("who-name"))
    check("职员" in page.text("who-role"), "the clerk's role shows as %r" % page.text("who-role"))
    for tab in ("users", "audit"):
        check(not d.find_element(By.CSS_SELECTOR, "#tabs [data-tab=%s]" % tab).is_displayed(),
              "a clerk is offered the %s tab" % tab)
    check(not page.shown("watch-form"), "a clerk is offered to add to the watch list")

    # A reload keeps the session.
    d.refresh()
    page.wait(lambda: page.shown("search-form"), "the search form after a reload")
    check(page.text("who-name") == clerk_name, "after a reload signed in as %r" % page.text("who-name"))

    # No search without a reason: the form says so and nothing is asked.
    page.search(notes[1][2], "")
    page.wait(lambda: "查询原因" in page.text("search-error"), "the missing reason's message")
    check(not page.shown("results"), "a search without a reason showed results")

    # A serial: its note, with its picture, under a hostile reason.
    hostile_reason = '<img src=x id=injected onerror="document.title=\'pwned\'">客户 "王" & Co'
    page.search(notes[1][2], hostile_reason)
    page.wait_results()
    expect_table(page, fixture, [notes[1][2]], "an exact serial")
    page.wait(lambda: picture_loaded(page, 0), "the note's picture")

    # A hostile pattern stays a pattern: nothing found, nothing injected.
    hostile_pattern = "<b id=injected2>*"
    page.search(hostile_pattern, hostile_reason)
    page.wait(lambda: page.text("search-error") != "" or page.text("summary") == "找到 0 张",
              "the hostile pattern's answer")
    check(not d.find_elements(By.ID, "injected2"), "a pattern became markup")

    # Filters: a span of times and a currency, as archive find takes them.
    span = (notes[2][6], notes[6][6])
    page.search("*", "柜台查询 2024-117", **{
        "from": span[0].replace(" ", "T"), "to": span[1].replace(" ", "T"), "currency": "CNY"})
    page.wait_results()
    expected = expect_table(page, fixture, ["*", "--from", span[0], "--to", span[1],
                                            "--currency", "CNY"], "a span of times")
    check(len(expected) - 1 == 5, "five notes in the span, found %d" % (len(expected) - 1))
    name, data = page.download("csv-link")
    check(data == fixture.find("*", "--from", span[0], "--to", span[1], "--currency", "CNY"),
          "the span's CSV (%s) is not archive find's:\n%s" % (name, data.decode(errors="replace")))

    # A result and a denomination.
    result_keys = {"真币": "genuine", "疑币": "suspect", "残币": "damaged", "旧币": "old"}
    target = next(n for n in notes if n[7] in result_keys)
    page.search("*", "柜台查询", result=result_keys[target[7]], denomination=target[3])
    page.wait_results()
    expect_table(page, fixture, ["*", "--result", result_keys[target[7]], "--denomination", target[3]],
                 "a result and a denomination")

    # 近似: a serial read with O for 0 finds the note, and says how it matched.
    misread = notes[0][2][:2] + notes[0][2][2:].replace("0", "O")
    check(misread != notes[0][2], "no 0 in %s to misread" % notes[0][2])
    page.search(misread, "客户来电", tolerant=True)
    page.wait_results()
    expected = expect_table(page, fixture, [misread, "--tolerant"], "a tolerant search")
    check(expected[0][-1] == "匹配" and any(row[2] == notes[0][2] for row in expected[1:]),
          "the tolerant search: %s" % expected)

    # Every note: a hundred a page, the second page the rest, the CSV all of them.
    page.search("*", "月末核对")
    page.wait_results()
    check(page.text("summary") == "找到 150 张", "summary %r" % page.text("summary"))
    first = page.rows("results-body")
    check(without_picture(first) == notes[:100], "the first page is not the first 100 notes")
    check(not page.el("page-prev").is_enabled() and page.el("page-next").is_enabled(),
          "the first page's paging buttons")
    page.wait(lambda: picture_loaded(page, 0), "the first page's first picture")
    page.clear_results()
    page.el("page-next").click()
    page.wait_results()
    check(without_picture(page.rows("results-body")) == notes[100:],
          "the second page is not notes 101 to 150")
    check(page.el("page-prev").is_enabled() and not page.el("page-next").is_enabled(),
          "the last page's paging buttons")
    name, data = page.download("csv-link")
    check(data == fixture.find("*"), "the whole CSV (%s) is not archive find's" % name)
    rows = csv_rows(data)
    check(rows[0] == ["文件", "序号", "冠字号", "面额", "币种", "版别", "点钞时间", "鉴别", "设备编码"],
          "the CSV's captions: %s" % rows[0])
    check(len(rows) == 151, "the CSV holds %d notes, not all 150" % (len(rows) - 1))
    page.clear_results()
    page.el("page-prev").click()
    page.wait_results()
    check(without_picture(page.rows("results-body")) == notes[:100], "back on the first page")

    # A new password: the two new ones must agree, the old one must be right.
    new_password = "clerk-pass-new-9"
    d.find_element(By.CSS_SELECTOR, "#tabs [data-tab=password]").click()
    for old, fresh, again, message in (
            (clerk_password, new_password, new_password + "x", "两次输入的新密码不同"),
            ("not-the-password", new_password, new_password, None)):
        page.type("p-old", old)
        page.type("p-new", fresh)
        page.type("p-again", again)
        page.el("password-form").submit()
        page.wait(lambda: page.text("password-error") != "", "a refused password's message")
        check(message is None or page.text("password-error") == message,
              "a refused password: %r" % page.text("password-error"))
        check(page.text("password-note") == "", "a refused password was taken")
    page.type("p-old", clerk_password)
    page.type("p-new", new_password)
    page.type("p-again", new_password)
    page.el("password-form").submit()
    page.wait(lambda: page.text("password-note") != "" or page.text("password-error") != "",
              "the new password's answer")
    check(page.text("password-error") == "", "the new password: " + page.text("password-error"))
    d.find_element(By.CSS_SELECTOR, "#tabs [data-tab=search]").click()

    # Signing out: the form gone, and the session over on the server too.
    cookies = d.get_cookies()
    check(cookies, "no session cookie")
    check(fixture.status("/api/session", cookies) == 200,
          "the session's cookie is no session")
    page.el("logout").click()
    page.wait(lambda: page.shown("login-form"), "the sign-in form after signing out")
    check(not page.shown("search-form"), "the search form stays after signing out")
    check(page.rows("results-body") == [], "the results stay after signing out")
    check(page.fetch_status("/api/session") == 401,
          "the page is still signed in after signing out")
    check(fixture.status("/api/session", cookies) == 401,
          "the old session's cookie still signs in")

    # The old password no longer signs in, the new one does.
    page.sign_in(clerk_name, clerk_password)
    page.wait(lambda: page.text("login-error") != "", "the old password refused")
    check(not page.shown("app"), "the old password still signs in")
    page.sign_in(clerk_name, new_password)
    page.wait(lambda: page.shown("search-form"), "the search form with the new password")
    page.el("logout").click()
    page.wait(lambda: page.shown("login-form"), "the sign-in form after signing out again")

    # An administrator: accounts, the watch list and the audit trail.
    page.sign_in(admin_name, admin_password)
    page.wait(lambda: page.shown("search-form"), "the search form for the administrator")
    check("管理员" in page.text("who-role"), "the administrator's role shows as %r" % page.text("who-role"))

    d.find_element(By.CSS_SELECTOR, "#tabs [data-tab=users]").click()
    page.wait(lambda: len(page.rows("users-body")) >= 2 and page.rows("users-body")[0][0] != "",
              "the accounts")
    users = {row[0]: row[1] for row in page.rows("users-body")}
    check(users.get(clerk_name) == "职员" and users.get(admin_name) == "管理员", "accounts: %s" % users)
    page.type("u-name", "chen.jie")
    page.type("u-password", "third-pass-3")
    Select(page.el("u-role")).select_by_value("clerk")
    page.el("user-form").submit()
    page.wait(lambda: any(row[0] == "chen.jie" for row in page.rows("users-body")),
              "the new account in the list")
    check(page.text("users-error") == "", "adding an account: " + page.text("users-error"))
    check(not any(row[0] == admin_name and row[-1] for row in page.rows("users-body")),
          "the administrator is offered to remove their own account")
    row = next(r for r in d.find_elements(By.CSS_SELECTOR, "#users-body tr")
               if r.find_element(By.TAG_NAME, "td").text == "chen.jie")
    row.find_element(By.TAG_NAME, "button").click()
    d.switch_to.alert.accept()
    page.wait(lambda: not any(row[0] == "chen.jie" for row in page.rows("users-body")),
              "the removed account gone from the list")
    check(fixture.accounts_listed() == sorted([clerk_name, admin_name]),
          "accounts after removing one: %s" % fixture.accounts_listed())

    d.find_element(By.CSS_SELECTOR, "#tabs [data-tab=watch]").click()
    page.wait(lambda: page.text("watch-summary") != "", "the watch list")
    watched = notes[4]
    page.type("w-pattern", watched[2])
    page.type("w-reason", "挂失 <i id=injected3>")
    page.el("watch-form").submit()
    page.wait(lambda: any(watched[2] in row for row in page.rows("watch-body")),
              "the new watch-list entry")
    check(page.text("watch-error") == "", "adding to the watch list: " + page.text("watch-error"))
    entry = next(row for row in page.rows("watch-body") if watched[2] in row)
    check("挂失 <i id=injected3>" in entry, "the entry's reason: %s" % entry)
    page.wait(lambda: any(watched[2] in row for row in page.rows("hits-body")),
              "the watched note among the hits")
    hit = next(row for row in page.rows("hits-body") if watched[2] in row)
    check(hit[0] == entry[0] and hit[1] == "挂失 <i id=injected3>" and hit[3:] == watched,
          "the hit %s, for entry %s and note %s" % (hit, entry, watched))
    row = next(r for r in d.find_elements(By.CSS_SELECTOR, "#watch-body tr")
               if r.find_element(By.TAG_NAME, "td").text == entry[0])
    row.find_element(By.TAG_NAME, "button").click()
    d.switch_to.alert.accept()
    page.wait(lambda: not any(watched[2] in row for row in page.rows("watch-body"))
              and not any(watched[2] in row for row in page.rows("hits-body")),
              "the removed entry and its hit gone")
    check(page.text("watch-error") == "", "removing from the watch list: " + page.text("watch-error"))

    d.find_element(By.CSS_SELECTOR, "#tabs [data-tab=audit]").click()
    page.wait(lambda: any(hostile_reason in row for row in page.rows("audit-body")),
              "the hostile reason, as text, in the audit trail")
    check(any(hostile_pattern in " ".join(row) for row in page.rows("audit-body")),
          "the hostile pattern is not in the audit trail")
    page.set_value("a-user", clerk_name)
    page.el("audit-form").submit()
    page.wait(lambda: all(row[1] == clerk_name for row in page.rows("audit-body"))
              and page.rows("audit-body"), "the clerk's entries alone")
    for id_ in ("injected", "injected2", "injected3"):
        check(not d.find_elements(By.ID, id_), "hostile text became markup (#%s)" % id_)
    check(d.title == title, "a hostile text ran script: the title is %r" % d.title)

    # The trail comes 1,000 entries at a time: the next page is added below.
    with sqlite3.connect(fixture.db) as db:
        db.executemany("INSERT INTO audit(at, user_name, client, action, pattern, filters, reason)"
                       " VALUES (?, 'pager', '127.0.0.1', 'search', '', '{}', ?)",
                       [(1000 + i, "page %d" % i) for i in range(1001)])
    db.close()
    page.set_value("a-user", "pager")
    page.el("audit-form").submit()
    page.wait(lambda: len(page.rows("audit-body")) == 1000 and page.shown("audit-more"),
              "the first 1,000 entries and the button for more")
    page.el("audit-more").click()
    page.wait(lambda: len(page.rows("audit-body")) == 1001 and not page.shown("audit-more"),
              "the last entry below the first 1,000, and no button for more")
    reasons = [row[6] for row in page.rows("audit-body")]
    check(reasons == ["page %d" % i for i in range(1001)],
          "the two pages are not the trail in order, each entry once")

    page.el("logout").click()
    page.wait(lambda: page.shown("login-form"), "the sign-in form after the administrator signs out")

    # The page runs under the server's content security policy.
    refused = [entry["message"] for entry in d.get_log("browser")
               if "Content Security Policy" in entry["message"]]
    check(not refused, "the content security policy refused: %s" % refused)


def main():
    if len(sys.argv) != 3:
        print("usage: page_test.py QUORLIN_SERVER QUORLIN_CLI", file=sys.stderr)
        return 2
    server, cli = sys.argv[1], sys.argv[2]
    chromium = find_program(["chromium", "chromium-browser"], ["/usr/lib/chromium/chromium"])
    chromedriver = find_program(["chromedriver"], ["/usr/lib/chromium/chromedriver"])
    if not chromium:
        skip("no chromium")
    if not chromedriver:
        skip("no chromedriver (chromium-driver)")

    # A CTest timeout's SIGTERM still stops the server and the browser.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("page test: terminated"))
    with tempfile.TemporaryDirectory(prefix="quorlin-page-test.") as work:
        fixture = page = None
        try:
            fixture = Fixture(server, cli, work)
            fixture.start()
            page = Page(chromedriver, work)
            page.start(chromium)
            exercise(page, fixture)
        except Failure as failure:
            print("page test: FAILED: %s" % failure, file=sys.stderr)
            if fixture and fixture.process:
                print("server log:\n" + fixture.server_log(), file=sys.stderr)
            return 1
        finally:
            if page:
                page.quit()
            if fixture:
                fixture.stop()
    print("page test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
