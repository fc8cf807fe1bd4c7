#!/usr/bin/env python3
"""The real kelvora-desktop.exe under Wine, against the stand-in WebView2
runtime (stand_in_loader.cpp, as WebView2Loader.dll beside it) and against
the SDK's own loader with no runtime installed."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ARGS = None
APP_TIMEOUT = 90  # seconds per app process, model load under Wine included


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wine(*command, env=None, timeout=60):
    return subprocess.run([ARGS.wine_run, ARGS.prefix, *command], env=env, capture_output=True, timeout=timeout)


def start_app(folder, mode, report, *app_args):
    env = dict(os.environ, KELVORA_STAND_IN_MODE=mode, KELVORA_STAND_IN_REPORT=windows_path(report))
    return subprocess.Popen([ARGS.wine_run, ARGS.prefix, str(Path(folder) / "kelvora-desktop.exe"), *app_args],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(process):
    try:
        out, err = process.communicate(timeout=APP_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise AssertionError("the app did not end in time; its standard error:\n" + err.decode(errors="replace"))
    return process.returncode, err.decode("utf-8", errors="replace")


def events(report):
    if not Path(report).exists():
        return []
    return [json.loads(line) for line in Path(report).read_text(encoding="utf-8").splitlines() if line]


def of_kind(log, kind):
    return [e for e in log if e["event"] == kind]


def wait_for_event(report, kind, process, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if of_kind(events(report), kind):
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.1)
    return False


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="webview2-test-")
        self.report = Path(self.dir.name) / "report.jsonl"

    def tearDown(self):
        self.dir.cleanup()


class StandInRuntime(Scratch):
    """One run drives every case; the assertions below read its report."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="webview2-drive-")
        cls.report_path = Path(cls.scratch.name) / "report.jsonl"
        cls.probe_out = Path(cls.scratch.name) / "opened.txt"
        # Links the app hands to the system go to the probe, not a browser:
        # the https handler is swapped for this run (in the machine-wide
        # classes, where Wine 8 looks protocol handlers up) and put back.
        key = r"HKCR\https\shell\open\command"
        query = wine("reg", "query", key, "/ve").stdout.decode(errors="replace")
        before = query.split("REG_SZ", 1)[1].strip() if "REG_SZ" in query else None
        wine("reg", "add", key, "/ve", "/d", f'"{windows_path(ARGS.url_probe)}" "%1"', "/f")
        os.environ["KELVORA_URL_PROBE_OUT"] = windows_path(cls.probe_out)
        try:
            cls.status, cls.stderr = finish(start_app(ARGS.stand_in, "drive", cls.report_path))
            # The probe is started by the opener and may still be writing.
            deadline = time.monotonic() + 20
            while not cls.probe_out.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
        finally:
            del os.environ["KELVORA_URL_PROBE_OUT"]
            if before is not None:
                wine("reg", "add", key, "/ve", "/d", before, "/f")
        cls.log = events(cls.report_path)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def setUp(self):
        pass

    def tearDown(self):
        pass

    def one(self, kind):
        found = of_kind(self.log, kind)
        self.assertEqual(len(found), 1, f"{kind}: {found}\nstandard error:\n{self.stderr}")
        return found[0]

    def test_closing_the_window_exits_0(self):
        self.assertEqual(self.status, 0, self.stderr)
        self.assertTrue(of_kind(self.log, "closing"))
        self.assertTrue(of_kind(self.log, "controller-closed"), "the controller was not closed")

    def test_environment_has_the_scheme_and_the_user_data_folder(self):
        env = self.one("environment")
        self.assertEqual(env["schemes"], [{"name": "kelvora-app", "secure": True, "authority": True,
                                           "origins": ["kelvora-app://localhost"]}])
        self.assertRegex(env["user_data_folder"], r"^[A-Za-z]:\\.*\\AppData\\Local\\tr\.kelvora\.desktop$")
        self.assertFalse(env["browser_folder"])
        self.assertTrue(env["sta"], "COM is not single-threaded on the main thread")

    def test_webview_is_set_up_before_the_first_page(self):
        self.assertTrue(self.one("controller")["parent_is_window"])
        self.assertEqual(self.one("navigate"), {"event": "navigate", "uri": "kelvora-app://localhost/index.html",
                                                "scripts_before": True})
        state = self.one("state")
        self.assertEqual(state["source"], "kelvora-app://localhost/index.html")
        self.assertTrue(state["bridge"])
        self.assertEqual(state["filters"], ["kelvora-app://localhost/* all"])
        self.assertTrue(state["visible"] and state["window_shown"] and state["bounds_width"] > 0, state)
        # A release build: no developer tools, no default menu, no host objects.
        self.assertEqual([state["dev_tools"], state["context_menus"], state["host_objects"]], [False] * 3)

    def test_resources_come_from_the_asset_table(self):
        by_name = {r["body"] if r.get("answered") else r["uri"]: r for r in of_kind(self.log, "resource")}
        for name, status, mime in [("index.html", 200, "text/html"), ("favicon.svg", 200, "image/svg+xml"),
                                   ("missing.js", 404, "text/plain"), ("other-host", 404, "text/plain")]:
            with self.subTest(name=name):
                r = by_name[name]
                self.assertEqual(r["status"], status)
                self.assertTrue(r["headers"]["Content-Type"].startswith(mime), r["headers"])
                self.assertEqual(r["headers"]["Cache-Control"], "no-cache")
                if status == 200:
                    body = Path(f"{self.report_path}.{name}").read_bytes()
                    self.assertEqual(body, (Path(ARGS.pages) / name).read_bytes())

    def test_messages_from_the_app_reach_the_router_and_are_answered_by_script(self):
        scripts = [s["text"] for s in of_kind(self.log, "script")]
        replies = {}
        for text in scripts:
            for callback in (71, 72, 73, 74):
                if f"__deliver({callback}," in text:
                    replies.setdefault(callback, []).append(text)
        self.assertEqual(len(replies.get(71, [])), 1, scripts)
        self.assertIn('\\"ok\\":true', replies[71][0])
        self.assertEqual(len(replies.get(72, [])), 1, scripts)
        self.assertIn("generated_test_model", replies[72][0])
        # Other pages get no answer at all.
        self.assertNotIn(73, replies)
        self.assertNotIn(74, replies)

    def test_navigation_stays_on_the_app(self):
        cancelled = {n["uri"]: n["cancelled"] for n in of_kind(self.log, "navigation")}
        self.assertEqual(cancelled, {
            "https://example.com/page": True,
            "kelvora-app://localhost/index.html#/gecmis": False,
            "https://example.com/frame": True,
            "about:blank": False,
            "file:///C:/windows/win.ini": True,
        })

    def test_a_link_out_goes_to_the_system_browser(self):
        self.assertTrue(self.probe_out.exists(), "the opener was not started")
        self.assertEqual(self.probe_out.read_text(encoding="utf-8").split("\n")[0], "https://example.com/page")

    def test_zoom_keys(self):
        keys = [(k["key"], k["handled"], round(k["zoom"], 2)) for k in of_kind(self.log, "key")]
        self.assertEqual(keys, [("ctrl+=", True, 1.1), ("ctrl+=", True, 1.25), ("ctrl+-", True, 1.1),
                                ("=", False, 1.1), ("ctrl+0", True, 1.0), ("ctrl+numpad-", True, 0.9)])

    def test_new_windows_are_refused(self):
        self.assertEqual(self.one("new-window"), {"event": "new-window", "handled": True, "window_given": False})


class StartUpFailures(Scratch):
    def test_failures_exit_101_with_the_systems_text(self):
        for mode, what in [("fail-environment", "the WebView2 environment could not be created: "),
                           ("fail-controller", "the WebView2 controller could not be created: ")]:
            with self.subTest(mode=mode):
                if self.report.exists():
                    self.report.unlink()
                status, stderr = finish(start_app(ARGS.stand_in, mode, self.report))
                self.assertEqual(status, 101, stderr)
                failing = of_kind(events(self.report), "failing")
                self.assertEqual(len(failing), 1)
                self.assertIn(what + failing[0]["text"], stderr.strip().splitlines()[-1])

    def test_the_sdks_loader_without_a_runtime(self):
        status, stderr = finish(start_app(ARGS.no_runtime, "", self.report))
        self.assertEqual(status, 101, stderr)
        self.assertIn("the Microsoft Edge WebView2 Runtime is not installed", stderr.strip().splitlines()[-1])


class SecondStart(Scratch):
    def test_a_link_goes_to_the_running_copy(self):
        link = "kelvora://google/callback?ticket=abc%20def"
        first = start_app(ARGS.stand_in, "await-link", self.report)
        try:
            self.assertTrue(wait_for_event(self.report, "ready", first, APP_TIMEOUT), "the first copy never served")
            second_report = Path(self.dir.name) / "second.jsonl"
            status, stderr = finish(start_app(ARGS.stand_in, "drive", second_report, link))
            self.assertEqual(status, 0, stderr)
            # The later copy created no webview of its own.
            self.assertEqual(events(second_report), [])
            status, stderr = finish(first)
        finally:
            if first.poll() is None:
                first.kill()
        self.assertEqual(status, 0, stderr)
        delivered = [s["text"] for s in of_kind(events(self.report), "script") if "deep-link-received" in s["text"]]
        self.assertEqual(len(delivered), 1)
        self.assertIn(json.dumps(link), delivered[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for flag in ("--wine-run", "--prefix", "--stand-in", "--no-runtime", "--pages", "--url-probe"):
        parser.add_argument(flag, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
