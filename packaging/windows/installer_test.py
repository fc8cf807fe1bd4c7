#!/usr/bin/env python3
"""Kelvora-Setup.exe under Wine: a silent install for this user with no
network (the speech model comes with it), the installed app reached through
its kelvora: link, a silent uninstall.
The steps run in order (test_1..., test_2..., test_3...)."""
import argparse
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ARGS = None
TIMEOUT = 120  # seconds for any one Wine program


def wine(*command, env=None, timeout=TIMEOUT):
    return subprocess.run([ARGS.wine_run, ARGS.prefix, *command], env=env, capture_output=True, timeout=timeout)


def reg_values(queries):
    """For each (key, value name or None for the default), the value's text,
    or None when the key or value is not there. The keys are exported by one
    Wine process (each Wine start costs most of a second) and read from the
    .reg files."""
    keys = sorted({key for key, _ in queries})
    with tempfile.TemporaryDirectory(prefix="installer-reg-") as scratch:
        files = [Path(scratch) / f"{i}.reg" for i in range(len(keys))]
        wine("cmd", "/c", " & ".join(f"reg export {key} {windows_path(f)} /y" for key, f in zip(keys, files)))
        exported = {}
        for key, f in zip(keys, files):
            if f.exists():
                exported[key] = parse_reg(f.read_bytes().decode("utf-16"))
    full = {"HKCU": "HKEY_CURRENT_USER", "HKCR": "HKEY_CLASSES_ROOT"}
    values = []
    for key, name in queries:
        root, rest = key.split("\\", 1)
        section = exported.get(key, {}).get(full[root] + "\\" + rest, {})
        values.append(section.get("@" if name is None else name))
    return values


def parse_reg(text):
    """{key: {value name or "@": text}} for the string values of a .reg file."""
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
            continue
        match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")="((?:[^"\\]|\\.)*)"$', line)
        if match and current is not None:
            unescape = lambda t: re.sub(r"\\(.)", r"\1", t)
            current["@" if match.group(1) == "@" else unescape(match.group(2))] = unescape(match.group(3))
    return sections


def reg_value(key, name=None):
    return reg_values([(key, name)])[0]


def unix_path(windows):
    drive, rest = windows.split(":", 1)
    assert drive.upper() == "C", windows
    return Path(ARGS.prefix) / "drive_c" / rest.strip("\\").replace("\\", "/")


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def events(report):
    if not Path(report).exists():
        return []
    return [json.loads(line) for line in Path(report).read_text(encoding="utf-8").splitlines() if line]


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        local, roaming = wine("cmd", "/c", "echo %LOCALAPPDATA% & echo %APPDATA%").stdout.decode().split()
        cls.local_win = local
        cls.install_win = local + "\\Programs\\Kelvora"
        cls.install = unix_path(cls.install_win)
        cls.data = unix_path(local + "\\tr.kelvora.desktop")
        cls.shortcut = unix_path(roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Kelvora.lnk")
        cls.scratch = tempfile.TemporaryDirectory(prefix="installer-test-")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_1_silent_install(self):
        result = wine(ARGS.installer, "/S")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        for name in ["kelvora-desktop.exe", "WebView2Loader.dll", "WebView2Loader.LICENSE.txt", "get-model.ps1",
                     "whisper-tiny.sha256", "kelvora-convert-model.exe", "icons/icon.ico", "icons/32x32.png", "uninstall.exe"]:
            with self.subTest(file=name):
                self.assertTrue((self.install / name).is_file())
        self.assertTrue(self.shortcut.is_file(), "no Start-menu shortcut")
        exe = f'"{self.install_win}\\kelvora-desktop.exe"'
        uninstall = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tr.kelvora.desktop"
        cases = [
            (r"HKCU\Software\Classes\kelvora", None, "URL:Kelvora"),
            (r"HKCU\Software\Classes\kelvora", "URL Protocol", ""),
            (r"HKCU\Software\Classes\kelvora\shell\open\command", None, f'{exe} "%1"'),
            (uninstall, "DisplayName", "Kelvora"),
            (uninstall, "UninstallString", f'"{self.install_win}\\uninstall.exe"'),
            (uninstall, "InstallLocation", self.install_win),
        ]
        found = reg_values([(key, name) for key, name, _ in cases])
        for (key, name, want), value in zip(cases, found):
            with self.subTest(key=key, name=name):
                self.assertEqual(value, want)
        # No network here, and none needed: the model came with the installer, whole.
        self.assertTrue(filecmp.cmp(self.install / "models" / "ggml-tiny.bin", ARGS.model, shallow=False),
                        "the installed model is not the one the installer was made with")

    def test_2_a_kelvora_link_reaches_the_installed_app(self):
        # The installed app, with the stand-in runtime and the model it
        # came with, first started as usual.
        shutil.copy(ARGS.stand_in, self.install / "WebView2Loader.dll")
        # Windows merges HKCU\Software\Classes into the classes Wine 8 looks
        # protocol handlers up in; here that is done by hand, with the
        # command the installer registered.
        command = reg_value(r"HKCU\Software\Classes\kelvora\shell\open\command")
        self.assertIsNotNone(command)
        wine("reg", "add", r"HKCR\kelvora\shell\open\command", "/ve", "/d", command, "/f")
        report = Path(self.scratch.name) / "first.jsonl"
        env = dict(os.environ, KELVORA_STAND_IN_MODE="await-link", KELVORA_STAND_IN_REPORT=windows_path(report))
        first = subprocess.Popen([ARGS.wine_run, ARGS.prefix, str(self.install / "kelvora-desktop.exe")], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        link = "kelvora://google/callback?ticket=from-the-browser"
        try:
            deadline = time.monotonic() + TIMEOUT
            while not any(e["event"] == "ready" for e in events(report)) and time.monotonic() < deadline:
                self.assertIsNone(first.poll(), first.stderr.read().decode(errors="replace") if first.poll() else "")
                time.sleep(0.1)
            second = Path(self.scratch.name) / "second.jsonl"
            started = wine("start", "/wait", link, env=dict(os.environ, KELVORA_STAND_IN_MODE="drive",
                                                            KELVORA_STAND_IN_REPORT=windows_path(second)))
            self.assertEqual(started.returncode, 0, started.stderr.decode(errors="replace"))
            _, err = first.communicate(timeout=TIMEOUT)
        finally:
            if first.poll() is None:
                first.kill()
            wine("reg", "delete", r"HKCR\kelvora", "/f")
        self.assertEqual(first.returncode, 0, err.decode(errors="replace"))
        self.assertEqual(events(second), [], "the linked copy opened a window of its own")
        delivered = [e["text"] for e in events(report) if e["event"] == "script" and "deep-link-received" in e["text"]]
        self.assertEqual(len(delivered), 1)
        self.assertIn(json.dumps(link), delivered[0])

    def test_3_silent_uninstall_removes_it_and_keeps_the_data(self):
        self.assertTrue(self.data.is_dir(), "the app made no data folder to keep")
        result = wine(str(self.install / "uninstall.exe"), "/S")
        self.assertEqual(result.returncode, 0)
        # The uninstaller runs on from a copy of itself; wait for it.
        deadline = time.monotonic() + TIMEOUT
        while self.install.exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(self.install.exists(), sorted(str(p) for p in self.install.rglob("*")))
        self.assertFalse(self.shortcut.exists())
        keys = [(r"HKCU\Software\Classes\kelvora", None),
                (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\tr.kelvora.desktop", "DisplayName")]
        self.assertEqual(reg_values(keys), [None, None])
        self.assertTrue(self.data.is_dir(), "the user's data went with the app")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for flag in ("--wine-run", "--prefix", "--installer", "--stand-in", "--model"):
        parser.add_argument(flag, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
