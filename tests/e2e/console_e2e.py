#!/usr/bin/env python3
"""End-to-end test of the console against the stand-in agent.

Runs the real vktsec_cmd and vktsec_standin inside a private mount namespace
(private /tmp, /var/log/vktsec_cmd and /etc/vktsec.d), so the compiled-in
paths hold and nothing of the machine is touched, and drives the console
through a pseudo-terminal. Every wait matches expected text with a time-out.

Needs root (for unshare and mount); exits 77 (skipped) without it.
"""
import argparse
import fcntl
import glob
import grp
import os
import pwd
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import termios
import threading
import time
import traceback

SKIP = 77
AGENT_SOCKET = "/tmp/.vktsec_1000"
AGENT_CONTROL = AGENT_SOCKET + ".ctl"
AGENT_LOG = "/tmp/vktsec_standin.log"
BASELINE_FILE = "/etc/vktsec.d/baselineConfig/baseline.json"
BASELINE_SCRIPTS = "/opt/vktsec/script/baselineScript"
POLICY_DIR = "/tmp/vktsec_policy"
PROMPT = "vktsec:#"
RED_ERROR = "\x1b[31m [Error]:  \x1b[0m "
NOT_CONNECTED = "\x1b[31m [Error]  \x1b[0m agent is not connected\n"
UP = "\x1b[A"
HELP_TAIL = "默认输出所有帮助文档，查看单个模块的帮助文档命令:<MODULE> help，如:log help\n\n"
WAIT = 20.0  # seconds for any one expected text
REQUEST_LINE = re.compile(
    r"recv conn=\d+ enc=1 seq=\d+ type=\d+ module=(\d+) cmd=(\d+) len=\d+ data=([0-9a-f]*)$")
CONSOLE_NAME = "vktsec_cmd"  # the console binary, in the working directory of the test
# Where a console built with ThreadSanitizer writes its reports (private /tmp);
# a plain build ignores the setting.
SANITIZER_LOG = "/tmp/vkt-sanitizer/report"


class Failure(Exception):
    pass


def deadline_after(seconds):
    return time.monotonic() + seconds


def wait_until(what, predicate, seconds=WAIT):
    end = deadline_after(seconds)
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)  # polling interval of a condition, not a wait for a result
    raise Failure("timed out waiting for " + what)


# --- namespace set-up ------------------------------------------------------

def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def private_dir(path, scratch):
    """A fresh tmpfs at path, visible in this namespace only. A missing path is
    made inside an overlay of its nearest existing ancestor so the machine's
    tree stays as it is. False when the path could not be made private:
    nothing may then be written there."""
    if not os.path.isdir(path):
        parent = os.path.dirname(path)
        while not os.path.isdir(parent):
            parent = os.path.dirname(parent)
        if parent == "/":
            print("note: %s not made private (no parent to overlay)" % path)
            return False
        upper = os.path.join(scratch, parent.strip("/").replace("/", "_"))
        os.makedirs(upper + "/upper", exist_ok=True)
        os.makedirs(upper + "/work", exist_ok=True)
        try:
            run("mount", "-t", "overlay", "overlay", "-o",
                "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (parent, upper, upper), parent)
        except subprocess.CalledProcessError as e:
            # Without overlays the directory stays absent; the console creates
            # nothing there, so the machine is still left as it is.
            print("note: %s not made private (%s)" % (path, e.stderr.decode().strip()))
            return False
        os.makedirs(path)
    run("mount", "-t", "tmpfs", "tmpfs", path)
    return True


# The Secure Boot probe the console runs: a mokutil of our own in the first
# directory of the console's fixed PATH, answering as MOKUTIL_MODE says.
MOKUTIL_DIR = "/usr/local/sbin"
# What the private namespace could be given: "baseline", "mokutil".
INSTALLED = set()
MOKUTIL_MODE = "/tmp/mokutil.mode"
MOKUTIL = """#!/bin/sh
case "$(cat %s 2>/dev/null)" in
  enabled) echo "SecureBoot enabled" ;;
  disabled) echo "SecureBoot disabled" ;;
  hang) exec sleep 60 ;;
esac
""" % MOKUTIL_MODE


def read_fixtures(fixtures):
    """The baseline template and its pattern files, read before /tmp (where
    the source tree may lie) is hidden."""
    if not fixtures:
        return {}
    base = os.path.join(fixtures, "baseline")
    files = {BASELINE_FILE: os.path.join(base, "baseline.json")}
    scripts = os.path.join(base, "baselineScript")
    for name in os.listdir(scripts):
        files[os.path.join(BASELINE_SCRIPTS, name)] = os.path.join(scripts, name)
    out = {}
    for target, source in files.items():
        with open(source, "rb") as f:
            out[target] = f.read()
    return out


def under_tmp(path):
    return path == "/tmp" or path.startswith("/tmp/")


def enter_private_mounts(fixture_files, reachable=()):
    # The working directory (and the source tree, for scripts/run) may lie
    # under /tmp, which the tmpfs hides: their names are made to reach them
    # again, since the console makes typed relative paths absolute against
    # the working directory's name.
    here = os.getcwd()
    keep = {}
    for path in sorted({here, *reachable}):
        if under_tmp(path) and not any(path.startswith(k + "/") for k in keep):
            keep[path] = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    run("mount", "-t", "tmpfs", "tmpfs", "/tmp")
    for path, fd in keep.items():
        os.makedirs(path, exist_ok=True)
        run("mount", "--no-canonicalize", "--bind", "/proc/%d/fd/%d" % (os.getpid(), fd), path)
        os.close(fd)
    os.chdir(here)
    scratch = "/tmp/.e2e-overlay"
    os.makedirs(scratch)
    private = {path: private_dir(path, scratch)
               for path in ("/var/log/vktsec_cmd", "/etc/vktsec.d", BASELINE_SCRIPTS, MOKUTIL_DIR)}
    # The baseline template at the paths compiled into the console and our own
    # mokutil, in this namespace only: where a directory could not be made
    # private nothing is written, and the steps that need it are skipped.
    if fixture_files and private["/etc/vktsec.d"] and private[BASELINE_SCRIPTS]:
        for target, data in fixture_files.items():
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
        INSTALLED.add("baseline")
    os.makedirs(POLICY_DIR)
    if private[MOKUTIL_DIR]:
        with open(os.path.join(MOKUTIL_DIR, "mokutil"), "w") as f:
            f.write(MOKUTIL)
        os.chmod(os.path.join(MOKUTIL_DIR, "mokutil"), 0o755)
        INSTALLED.add("mokutil")
    own_user_database(scratch)


def own_user_database(scratch):
    """secadm as a user of this test's own in this namespace: the console, the
    stand-in and the audit query look it up by name, and the process-limit
    step counts every process of its id, so a real secadm of the machine
    (a busy administrator) must not lend its id."""
    uid = unused_id()
    entries = {"passwd": "secadm:x:%d:%d:Security Admin:/nonexistent:/usr/sbin/nologin\n"
                         % (uid, uid),
               "group": "secadm:x:%d:\n" % uid}
    for name, entry in entries.items():
        with open("/etc/" + name) as f:
            kept = "".join(line if line.endswith("\n") else line + "\n"
                           for line in f if not line.startswith("secadm:"))
        copy = os.path.join(scratch, name)
        with open(copy, "w") as f:
            f.write(kept + entry)
        run("mount", "--bind", copy, "/etc/" + name)
    # Only these files answer for users and groups: a directory service or
    # systemd may know a secadm of the machine, and nscd caches its answers.
    if os.path.isfile("/etc/nsswitch.conf"):
        with open("/etc/nsswitch.conf") as f:
            conf = re.sub(r"^(passwd|group):.*$", r"\1: files", f.read(), flags=re.M)
        copy = os.path.join(scratch, "nsswitch.conf")
        with open(copy, "w") as f:
            f.write(conf)
        run("mount", "--bind", copy, "/etc/nsswitch.conf")
    nscd = os.path.realpath("/var/run/nscd")
    if os.path.isdir(nscd):
        run("mount", "-t", "tmpfs", "tmpfs", nscd)


def unused_id():
    """An id that the machine's user database gives no user or group and that
    no thread runs as. It starts from this run's pid, so another run of this
    test beside it, whose processes may not have started yet, takes another.
    Below systemd's reserved ids, and inside the 65536 a container maps."""
    taken = set()
    for status in glob.glob("/proc/[0-9]*/task/[0-9]*/status"):
        try:
            with open(status) as f:
                text = f.read()
        except OSError:
            continue
        for ids in re.findall(r"^(?:Uid|Gid):(.*)$", text, re.M):
            taken.update(int(v) for v in ids.split())

    def named(n):
        for lookup in (pwd.getpwuid, grp.getgrgid):
            try:
                lookup(n)
                return True
            except KeyError:
                pass
        return False

    first, count = 20000, 40000
    for i in range(count):
        n = first + (os.getpid() + i) % count
        if n not in taken and not named(n):
            return n
    raise Failure("no id in %d-%d free of users, groups and processes" % (first, first + count - 1))


# --- the stand-in agent ----------------------------------------------------

class Agent:
    def __init__(self, binary, sign_key=None):
        self.binary = binary
        self.options = ["--sign-key", sign_key] if sign_key else []
        self.options += ["--set", "policy-dir=" + POLICY_DIR]
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([self.binary, "--log", AGENT_LOG] + self.options,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the agent's control socket", lambda: self._answers("status"))

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for path in (AGENT_SOCKET, AGENT_CONTROL):
            if os.path.exists(path):
                os.unlink(path)

    def _answers(self, line):
        try:
            return self.control(line)
        except OSError:
            return None

    def control(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(WAIT)
            s.connect(AGENT_CONTROL)
            s.sendall((line + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        text = reply.decode().strip()
        if not text.startswith("ok"):
            raise Failure("agent control %r answered %r" % (line, text))
        return text

    def log_lines(self):
        try:
            with open(AGENT_LOG) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def mark(self):
        return len(self.log_lines())

    def requests_since(self, mark):
        """(command, module, body) of every encrypted request logged after mark."""
        found = []
        for line in self.log_lines()[mark:]:
            m = REQUEST_LINE.match(line)
            if m:
                found.append((int(m.group(2)), int(m.group(1)), bytes.fromhex(m.group(3))))
        return found

    def expect_requests(self, mark, expected, what):
        """Exactly these requests went out after mark, in this order."""
        expected = [(cmd, module, bytes(body)) for cmd, module, body in expected]
        end = deadline_after(WAIT)
        while len(self.requests_since(mark)) < len(expected) and time.monotonic() < end:
            time.sleep(0.02)  # polling the log, not a wait for a result
        got = self.requests_since(mark)
        if got != expected:
            show = lambda reqs: "\n".join("  cmd=%d module=%d %s" % (c, m, b.hex())
                                           for c, m, b in reqs) or "  none"
            raise Failure("%s: requests\n%s\nexpected\n%s" % (what, show(got), show(expected)))

    def requests(self, since=0):
        """(module, command, body hex) of each request logged from line `since` on."""
        out = []
        for line in self.log_lines()[since:]:
            m = re.match(r"recv conn=\d+ enc=1 seq=\d+ type=\d+ module=(\d+) cmd=(\d+) "
                         r"len=\d+ data=([0-9a-f]*)$", line)
            if m:
                out.append((int(m.group(1)), int(m.group(2)), m.group(3)))
        return out

    def wait_requests(self, since, expected):
        """Waits until the requests logged since the mark are exactly these
        (module, command, body hex) triples, in order."""
        wait_until("requests %r" % (expected,), lambda: self.requests(since) == expected
                   or len(self.requests(since)) > len(expected))
        if self.requests(since) != expected:
            raise Failure("requests %r, expected %r" % (self.requests(since), expected))

    def received(self):
        return [line for line in self.log_lines() if line.startswith("recv ")]

    def violations(self):
        return [line for line in self.log_lines() if line.startswith("violation ")]

    def first_encrypted(self, since=0):
        """The command number of each connection's first encrypted request
        logged from line `since` on."""
        first = {}
        for line in self.log_lines()[since:]:
            m = re.match(r"recv conn=(\d+) enc=1 .* cmd=(\d+) ", line)
            if m and int(m.group(1)) not in first:
                first[int(m.group(1))] = int(m.group(2))
        return first

    def connections(self):
        return sum(1 for line in self.log_lines() if line.startswith("connected "))

    def connections_since(self, mark):
        return sum(1 for line in self.log_lines()[mark:] if line.startswith("connected "))

    def startup_queries(self):
        return sum(1 for line in self.log_lines() if "cmd=66338" in line)

    def init_state_queries(self):
        return sum(1 for line in self.log_lines() if "cmd=66053 " in line)

    def wait_init_query(self, before):
        wait_until("the measurement's start-up query", lambda: self.init_state_queries() > before)

    def wait_session(self, queries_before):
        """Waits for the console's start-up model query on a new connection: it
        leaves once the console's side of the key exchange is complete."""
        wait_until("the key exchange", lambda: "keyed=1" in (self._answers("status") or ""), 40)
        wait_until("the start-up model query", lambda: self.startup_queries() > queries_before)


# --- the console on a pseudo-terminal --------------------------------------

def sanitizer_env():
    env = dict(os.environ)
    env["TSAN_OPTIONS"] = " ".join(
        filter(None, [env.get("TSAN_OPTIONS", ""), "log_path=" + SANITIZER_LOG]))
    return env


def sanitizer_reports():
    folder = os.path.dirname(SANITIZER_LOG)
    if not os.path.isdir(folder):
        return ""
    text = ""
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), errors="replace") as f:
            text += f.read()
    return text


class Console:
    """The console on a pseudo-terminal. A thread of its own reads whatever
    the console prints, all the time: a console whose output nobody reads
    stops in write() and stops taking keys, and keys written to it then
    block the test as well. Keys are written without blocking, so a console
    that takes none fails the step instead of hanging it."""

    def __init__(self, binary):
        master, slave = os.openpty()
        os.makedirs(os.path.dirname(SANITIZER_LOG), exist_ok=True)
        # Started with SIGCHLD ignored, as a careless parent may leave it (bash
        # passes that on, dash does not): the console must reap its own
        # children all the same.
        proc = subprocess.Popen(["/bin/bash", "-c", 'trap "" CHLD; exec "$0"', binary],
                                stdin=slave, stdout=slave, stderr=slave,
                                start_new_session=True, close_fds=True, env=sanitizer_env())
        os.close(slave)
        self._attach(master, proc)

    @classmethod
    def on(cls, master, proc):
        """A driver for a process already started on the terminal's other end."""
        con = cls.__new__(cls)
        con._attach(master, proc)
        return con

    def _attach(self, master, proc):
        self.master, self.proc = master, proc
        self.seen = 0  # text before this index has been matched already
        self._raw = bytearray()
        self._decoded = (0, "")  # (bytes decoded, text) of the last decoding
        self._closed = False  # no end of the terminal is open any more
        self._changed = threading.Condition()
        self._stop_read, self._stop_write = os.pipe()
        os.set_blocking(master, False)
        self._reader = threading.Thread(target=self._read_all, daemon=True)
        self._reader.start()

    def _read_all(self):
        while True:
            ready, _, _ = select.select([self.master, self._stop_read], [], [])
            if self._stop_read in ready:
                return
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                continue
            except OSError:  # EIO: the console's end is closed
                chunk = b""
            with self._changed:
                self._raw += chunk
                self._closed = not chunk
                self._changed.notify_all()
            if not chunk:
                return

    def _text(self):
        # Called with the lock held.
        if self._decoded[0] != len(self._raw):
            self._decoded = (len(self._raw),
                             self._raw.decode("utf-8", "replace").replace("\r\n", "\n"))
        return self._decoded[1]

    def text(self):
        with self._changed:
            return self._text()

    def expect(self, pattern, seconds=WAIT, regex=False):
        """Waits for pattern after the last match; returns the text in between."""
        end = deadline_after(seconds)
        with self._changed:
            while True:
                text = self._text()
                if regex:
                    m = re.compile(pattern).search(text, self.seen)
                    found = (m.start(), m.end()) if m else None
                else:
                    i = text.find(pattern, self.seen)
                    found = (i, i + len(pattern)) if i >= 0 else None
                if found:
                    skipped = text[self.seen:found[0]]
                    self.seen = found[1]
                    return skipped
                left = end - time.monotonic()
                if left <= 0 or self._closed:
                    raise Failure("%s waiting for %r; last output:\n%s"
                                  % ("terminal closed" if self._closed else "timed out",
                                     pattern, text[max(self.seen - 200, 0):][-3000:]))
                self._changed.wait(left)

    def wait_text(self, what, predicate, seconds=WAIT):
        """Waits until predicate holds for everything printed so far."""
        end = deadline_after(seconds)
        with self._changed:
            while not predicate(self._text()):
                left = end - time.monotonic()
                if left <= 0 or self._closed:
                    raise Failure("timed out waiting for %s; last output:\n%s"
                                  % (what, self._text()[-3000:]))
                self._changed.wait(left)

    def send(self, keys, seconds=WAIT):
        """Writes the keys as fast as the console takes them; fails when it
        takes none for `seconds`."""
        data = memoryview(keys.encode())
        while data:
            if not select.select([], [self.master], [], seconds)[1]:
                raise Failure("the console took no keys for %d s; %d bytes left"
                              % (seconds, len(data)))
            try:
                data = data[os.write(self.master, data):]
            except BlockingIOError:
                continue

    def command(self, line):
        """Types a line and Enter, waits for its echo."""
        self.send(line + "\r")
        self.expect(line + "\n")

    def wait_exit(self, seconds=WAIT):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure("console did not end")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.write(self._stop_write, b"x")
        self._reader.join()
        for fd in (self.master, self._stop_read, self._stop_write):
            os.close(fd)


# --- the scenario ------------------------------------------------------------

MODEL_LABEL = "所有模型:1-BLP模型,2-Biba模型\n当前访问控制模型为:"
MODE_LABEL = "所有模式:0-关闭,1-审计模式,2-控制模式,3-控制和审计模式\n当前模式:"
CMD_STATE = 257  # base_State, asked by -curmode
SET_USER = 67089  # hostInfo_setUser, the first encrypted request of a connection
LEVEL_STATE = 65815  # lineScan_LevelState, the last start-up query
USER_TITLE = re.escape(" 序号") + r"\s+" + re.escape("用户名")


def pb_field(number, payload):
    """One length-delimited protobuf field."""
    size, length = b"", len(payload)
    while True:
        byte = length & 0x7F
        length >>= 7
        size += bytes([byte | (0x80 if length else 0)])
        if not length:
            break
    return bytes([number << 3 | 2]) + size + payload


def user_list_answer(names):
    """LookUserAsr with one user per name (strUserName 1, strFullName 2)."""
    return b"".join(pb_field(1, pb_field(1, n) + pb_field(2, b"x")) for n in names)


def step(name):
    print("--", name, flush=True)


def expect_prompt(console):
    return console.expect(PROMPT)


def scenario(console_bin, agent):
    con = Console(console_bin)
    try:
        step("start-up help, then the prompt")
        con.expect("show help infomation.\n\n")
        con.expect("...................................访问控制<\x1b[1;36maccess\x1b[0m>")
        con.expect("press exit to quit.\n")
        con.expect(HELP_TAIL)
        expect_prompt(con)
        agent.wait_session(0)
        if ignored_signals(con.proc.pid) & (1 << (signal.SIGCHLD - 1)):
            raise Failure("SIGCHLD stays ignored as the console's parent left it")

        step("start-up answers that print nothing leave the prompt alone")
        wait_until("the last start-up query",
                   lambda: any(cmd == LEVEL_STATE for _, cmd, _ in agent.requests()))
        con.send("help\r")
        shown = con.expect("help\n")
        if shown:
            raise Failure("the prompt was redrawn at start-up: %r" % shown)

        step("help")
        con.expect("show help infomation.")
        con.expect("press exit to quit.")
        expect_prompt(con)

        step("an unknown word")
        con.command("foo bar")
        con.expect("press exit to quit.")
        con.expect("\x1b[31m [Error] foo: command not found \x1b[0m\n")
        expect_prompt(con)

        step("a paste that outgrows the terminal's buffers: every line answered")
        # Each line prints the whole help, so the console's output outgrows
        # the terminal long before the paste is written: a driver that writes
        # the paste without reading meanwhile blocks here, and so does the
        # console.
        line, lines = "foo " + "x" * 1000, 40
        con.send((line + "\r") * lines)
        helps = set()
        for i in range(lines):
            before = con.expect(line + "\n")
            if i > 0 and before != PROMPT:
                raise Failure("line %d of the paste: %r before its echo" % (i + 1, before))
            helps.add(con.expect("\x1b[31m [Error] foo: command not found \x1b[0m\n"))
        if len(helps) != 1 or not helps.pop().endswith("press exit to quit.\n" + HELP_TAIL):
            raise Failure("the paste's lines printed different help texts")
        expect_prompt(con)

        step("Tab completion")
        con.send("acc\t")
        con.expect("\r\x1b[K" + PROMPT + "access ")
        con.send("mac -cur\t")
        con.expect("\x1b[1;35m当前tab健可以补全的命令如下:\x1b[0m\n")
        listing = con.expect(PROMPT + "access mac -curmode")
        for word in ("-curmodel", "查看当前访问控制模型", "-curmode", "查看当前模式"):
            if word not in listing:
                raise Failure("completion list lacks %r:\n%s" % (word, listing))
        con.send("l\r")
        con.expect(MODEL_LABEL + "BLP模型\n")
        expect_prompt(con)

        step("-setmodel 2, then -curmodel shows it")
        con.command("access mac -setmodel 2")
        expect_prompt(con)
        con.command("access mac -curmodel")
        con.expect(MODEL_LABEL + "Biba模型\n")
        expect_prompt(con)
        con.command("access mac -setmodel 1")
        expect_prompt(con)

        step("history with the arrow keys")
        con.send(UP)
        con.expect(PROMPT + "access mac -setmodel 1")
        con.send(UP)
        con.expect(PROMPT + "access mac -curmodel")
        con.send("\r")
        con.expect(MODEL_LABEL + "BLP模型\n")
        expect_prompt(con)

        step("stopped, the terminal reset meanwhile, continued")
        con.send("acc")
        con.expect("acc")
        os.kill(con.proc.pid, signal.SIGSTOP)
        wait_until("the console stopped", lambda: process_info(con.proc.pid)[3] == "T")
        # What an interactive shell does when a job stops: its own mode back.
        mode = termios.tcgetattr(con.master)
        mode[3] |= termios.ICANON | termios.ECHO
        termios.tcsetattr(con.master, termios.TCSANOW, mode)
        os.kill(con.proc.pid, signal.SIGCONT)
        wait_until("the editor's terminal mode",
                   lambda: not termios.tcgetattr(con.master)[3] & (termios.ICANON | termios.ECHO))
        con.expect("\r\x1b[J" + PROMPT + "acc")
        # Tab, Backspace and the arrow keys are the editor's, each key echoed once.
        con.send("\tmac -curmodelx\x7f\r")
        shown = con.expect(MODEL_LABEL)
        if shown != "\r\x1b[K" + PROMPT + "access mac -curmodelx\b \b\n\n":
            raise Failure("keys after the continue: %r" % shown)
        expect_prompt(con)
        con.send(UP + "\r")
        shown = con.expect(MODEL_LABEL)
        if shown != "\r\x1b[K" + PROMPT + "access mac -curmodel\n\n":
            raise Failure("arrow key after the continue: %r" % shown)
        expect_prompt(con)

        step("-curmode and -setmode")
        con.command("access mac -curmode")
        con.expect(MODE_LABEL + "控制模式\n")
        expect_prompt(con)
        con.command("access mac -setmode 3")
        expect_prompt(con)
        con.command("access mac -curmode")
        con.expect(MODE_LABEL + "控制和审计模式\n")
        expect_prompt(con)

        step("an over-long line with a command at its end sends nothing")
        received = len(agent.received())
        # The byte after 1023 used to end the line, and the rest ran as a command.
        con.send("x" * 1024 + "access mac -setmode 0\r")
        con.expect("[Error] The command is too long, please re-input.\n")
        expect_prompt(con)
        con.command("access mac -curmode")
        con.expect(MODE_LABEL + "控制和审计模式\n")
        expect_prompt(con)
        sent = agent.received()[received:]
        if len(sent) != 1 or "cmd=%d " % CMD_STATE not in sent[0]:
            raise Failure("requests after the over-long line: %r" % sent)

        step("a refused argument")
        con.command("access mac -setmode 7")
        con.expect("\x1b[31m [Error]  \x1b[0mparam value out of range\n")
        con.expect("\x1b[31m 参数错误，请按提示，重新输入 \x1b[0m\n")
        expect_prompt(con)

        step("-userlist, -sublist, -subadd, -subdel")
        con.command("access mac -userlist")
        con.expect(USER_TITLE, regex=True)
        rows = expect_prompt(con)
        for row in (r"\b1\s+root\b", r"\b2\s+secadm\b", r"\b3\s+alice\b"):
            if not re.search(row, rows):
                raise Failure("user list lacks %s:\n%s" % (row, rows))
        con.command("access mac -sublist 3")
        con.expect(USER_TITLE, regex=True)
        if expect_prompt(con).strip():
            raise Failure("level 3 is not empty at start")
        con.command("access mac -subadd 3 2")
        expect_prompt(con)
        con.command("access mac -sublist 3")
        con.expect(USER_TITLE, regex=True)
        con.expect(r"\b1\s+secadm\b", regex=True)
        expect_prompt(con)

        step("an agent error in red")
        con.command("access mac -subadd 3 2")
        con.expect(RED_ERROR + "subject already on this level\n")
        agent.control("reply 66337 error model change refused")
        con.command("access mac -setmodel 2")
        con.expect(RED_ERROR + "model change refused\n")
        agent.control("clear-replies")

        con.command("access mac -subdel 3 1")
        expect_prompt(con)
        con.command("access mac -sublist 3")
        con.expect(USER_TITLE, regex=True)
        if "secadm" in expect_prompt(con):
            raise Failure("secadm still listed after -subdel")

        step("agent text with escape sequences is shown, not obeyed")
        names = [b"root", b"\x1b]0;x\x07\x1b[2J", b"a\r\n[OK]"]
        agent.control("reply 66305 answer " + user_list_answer(names).hex())
        con.command("access mac -userlist")
        con.expect(USER_TITLE, regex=True)
        rows = expect_prompt(con)
        for row in (r"\x1b]0;x\x07\x1b[2J", r"a\x0d\x0a[OK]"):
            if not re.search(r"\n \d\s+" + re.escape(row) + r"\s+\n", rows):
                raise Failure("user list does not show %s on one row:\n%r" % (row, rows))
        agent.control("reply 66337 error no\x1b[8mpe")
        con.command("access mac -setmodel 2")
        con.expect(RED_ERROR + r"no\x1b[8mpe" + "\n")
        agent.control("clear-replies")
        if re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f]", rows):
            raise Failure("a control character of the agent reached the terminal:\n%r" % rows)

        access_options(con, agent)
        protect_options(con, agent)
        reinforce_and_config(con, agent)
        reconnect_during_followups(con, agent)
        typed_ahead_across_reconnections(con, agent)
        link_notices_keep_the_prompt(con, agent)

        step("agent stopped: a command says the agent is not connected")
        queries = agent.startup_queries()
        init_queries = agent.init_state_queries()
        con.send("acc")
        con.expect("acc")
        agent.kill()
        # The notice clears the half-typed line and brings it back below.
        con.expect("\r\x1b[Kdisconnected to ")
        con.expect("\n\r" + PROMPT + "acc")
        con.send("\x7f\x7f\x7f")
        con.expect("\b \b" * 3)
        con.command("access mac -curmodel")
        if MODEL_LABEL in con.expect(NOT_CONNECTED):
            raise Failure("an answer while the agent is stopped")
        expect_prompt(con)

        step("agent restarted: the console reconnects")
        since_restart = len(con.text())
        agent.start()
        agent.wait_session(queries)
        # The new agent starts from BLP; Biba can only come from these commands.
        con.command("access mac -setmodel 2")
        expect_prompt(con)
        con.command("access mac -curmodel")
        con.expect(MODEL_LABEL + "Biba模型\n")
        expect_prompt(con)

        agent.wait_init_query(init_queries)
        ima_and_log(con, agent)
        # The start-up answers of the new key exchange were not printed: the
        # new agent's BLP model and its level were never asked for here.
        after = con.text()[since_restart:]
        for unasked in (MODEL_LABEL + "BLP模型", "安全等级:"):
            if unasked in after:
                raise Failure("start-up answer %r printed after the reconnection" % unasked)

        step("exit ends with status 0")
        con.command("exit")
        status = con.wait_exit()
        if status != 0:
            raise Failure("exit status %r" % status)
    finally:
        con.close()


def reconnect_during_followups(con, agent):
    """The agent drops the connection while displays send their follow-up
    requests (the progress display's three-role query, the baseline list's
    count and page), and keeps being asked while the console reconnects and
    runs the start-up work of the new key. The session, factory and console
    locks met here in both orders."""
    step("reconnections while displays send follow-up requests")
    agent.control("set reinforce-ms 0")
    con.command("reinforce one -setpolicy 2")
    con.expect("一键加固命令处理状态: 处理完成\n")
    expect_prompt(con)
    lines = ["reinforce one -process"]
    if "baseline" in INSTALLED:
        lines.append("reinforce secbaseline -list")
    for round_ in range(3):
        queries = agent.startup_queries()
        con.send(lines[round_ % len(lines)] + "\r")
        agent.control("drop")
        con.expect("disconnected to ")
        end = deadline_after(40)
        typed = 0
        while agent.startup_queries() <= queries:
            if time.monotonic() > end:
                raise Failure("no reconnection after the drop")
            # Line by line, each once the prompt is back: a console that stops
            # reading fails the wait instead of filling the terminal's buffer.
            con.command(lines[typed % len(lines)])
            expect_prompt(con)
            typed += 1
        agent.wait_session(queries)
    # What the rounds left in flight settles, then one more of each, checked
    # whole.
    settle(con, agent)
    mark = agent.mark()
    con.command("reinforce one -process")
    con.expect("一键加固命令处理状态: 处理完成\n")
    expect_prompt(con)
    agent.wait_requests(mark, [(REINFORCE, 65799, "0802"), (REINFORCE, 65795, "")])
    if "baseline" in INSTALLED:
        mark = agent.mark()
        con.command("reinforce secbaseline -list 1")
        baseline_page(con, 1)
        agent.wait_requests(mark, [(REINFORCE, 65814, ""), (REINFORCE, 65810, ""),
                                   (REINFORCE, 65811, "0800100f")])


def typed_ahead_across_reconnections(con, agent):
    """Lines typed without waiting for their answers while the agent drops the
    connection: every new connection still starts with the user report.
    A line that waited for the session during the key exchange used to go
    out ahead of it."""
    step("lines typed ahead across reconnections")
    line = "access mac -curmode"
    echo = line + "\n"
    ahead = 5  # lines typed before the console has read them
    for _ in range(3):
        conn = agent.connections() + 1
        mark = agent.mark()
        agent.control("drop")
        end = deadline_after(40)  # beyond the longest back-off and connect time-out
        start = len(con.text())
        typed = 0
        more = 20  # lines typed once the new connection carries requests
        while more > 0:
            if time.monotonic() > end:
                raise Failure("no encrypted request on connection %d" % conn)
            # Typing stays a few lines ahead of what the console has read, so
            # what it has to catch up on stays small whatever the load.
            con.wait_text("the echo of line %d" % (typed - ahead + 1),
                          lambda text: text.count(echo, start) >= typed - ahead)
            con.send(line + "\r")
            typed += 1
            if conn in agent.first_encrypted(mark):
                more -= 1
    settle(con, agent)
    firsts = agent.first_encrypted()
    wrong = {c: cmd for c, cmd in firsts.items() if cmd != SET_USER}
    if wrong:
        raise Failure("first encrypted request not hostInfo_setUser on connections %r" % wrong)
    con.command(line)
    con.expect(MODE_LABEL)
    expect_prompt(con)


def settle(con, agent):
    """Waits until nothing is sent or printed for a second, then takes
    everything printed so far as seen."""
    end = deadline_after(WAIT)
    while time.monotonic() < end:
        last = (agent.mark(), len(con.text()))
        time.sleep(1.0)  # the quiet second itself; the reader takes what is printed meanwhile
        if (agent.mark(), len(con.text())) == last:
            break
    con.seen = len(con.text())


def link_notices_keep_the_prompt(con, agent):
    """The link's own notices are background lines like the others: the
    half-typed line is cleared, the notice gets a line of its own, and the
    prompt with the half-typed line comes back below it."""
    step("a bad key packet and an oversize header with a half-typed line")
    queries = agent.startup_queries()
    agent.control("keys wrong,good")
    con.send("acc")
    con.expect("acc")
    agent.control("drop")
    con.expect("\r\x1b[Kdisconnected to ")
    con.expect("\n\r" + PROMPT + "acc")
    con.expect("\r\x1b[Kverify failed\n\r" + PROMPT + "acc")
    agent.wait_session(queries)
    agent.control("keys good")
    queries = agent.startup_queries()
    keyed_limit = 0x1000000
    agent.control("raw %08x" % int.from_bytes((keyed_limit + 1).to_bytes(4, "little"), "big")
                  + "00" * 130)
    con.expect("\r\x1b[K" + RED_ERROR + "packet of %d bytes exceeds the %d-byte limit, "
               "reconnecting\n\r" % (keyed_limit + 1, keyed_limit) + PROMPT + "acc")
    agent.wait_session(queries)
    con.send("\x7f\x7f\x7f")
    con.expect("\b \b" * 3)


# --- log and ima -------------------------------------------------------------

# Central European time with its daylight-saving rule; no tz files needed.
ZONE = "CET-1CEST,M3.5.0,M10.5.0/3"
IMA_MODE_LABEL = "所有模式:0-关闭,1-审计模式,2-度量模式,3-度量和审计模式\n当前模式:"




def pb_int(number, value):
    return bytes([number << 3]) + varint(value)


def local_seconds(date, end_of_day):
    y, m, d = (int(x) for x in date.split("-"))
    clock = (23, 59, 59) if end_of_day else (0, 0, 0)
    return int(time.mktime((y, m, d) + clock + (0, 0, -1)))


def audit_bodies(start, end, type_code=0, user=b"", result=0, first=0):
    count = (pb_int(1, start) + pb_int(2, end) + pb_int(3, 0) + pb_int(4, type_code) +
             pb_field(5, user) + pb_int(6, result))
    content = (pb_int(1, start) + pb_int(2, end) + pb_int(3, first) + pb_int(4, 15) +
               pb_int(5, 0) + pb_int(6, type_code) + pb_field(7, user) + pb_int(8, result))
    return [(6, 66817, count.hex()), (6, 66818, content.hex())]


def run_checked(con, agent, line, sent=None, printed=(), error=None):
    """Runs a line; checks the requests it sent (module, command, hex) and the
    texts printed before the prompt, in order; returns that output."""
    mark = agent.mark()
    con.command(line)
    out = expect_prompt(con)
    for text in printed:
        at = out.find(text)
        if at < 0:
            raise Failure("%r did not print %r:\n%s" % (line, text, out))
        out_rest = out[at + len(text):]
    if error is not None:
        for text in ("\x1b[31m [Error]  \x1b[0m" + error + "\n",
                     "\x1b[31m 参数错误，请按提示，重新输入 \x1b[0m"):
            if text not in out:
                raise Failure("%r did not refuse with %r:\n%s" % (line, error, out))
    if sent is not None:
        # The answers of the last request end the prompt's wait; give the log
        # a moment to hold every request of the line.
        def logged():
            return [(m, c, b.hex()) for c, m, b in agent.requests_since(mark)]
        end = deadline_after(WAIT)
        while len(logged()) < len(sent) and time.monotonic() < end:
            time.sleep(0.05)  # polling the log, not a wait for a result
        time.sleep(0.1)  # nothing more follows
        got = logged()
        if got != sent:
            raise Failure("%r sent %r, expected %r" % (line, got, sent))
    return out


def table_rows(out):
    """Rows of the last table in out as lists of cells split at blanks."""
    return [line.split() for line in out.split("\n") if line.startswith(" ")]


def ima_and_log(con, agent):
    host_tcm = any(os.path.exists(p) for p in ("/dev/tcm0", "/dev/tpm0"))
    tcm_row = ["TCM2.0", "支持" if host_tcm else "不支持"]

    step("log and ima help, completion")
    out = run_checked(con, agent, "ima help", sent=[], printed=[
        "...................................完整性度量<\x1b[1;36mima\x1b[0m>"
        "...................................\n",
        "\n完整性报告<\x1b[1;35mreport\x1b[0m>子功能参数<OPTIONS>如下：\n",
        "文件度量<\x1b[1;35mstatic\x1b[0m>子功能参数<OPTIONS>如下：\n", " -single... "])
    if "参数错误" in out or "dynamic" in out:
        raise Failure("ima help:\n" + out)
    run_checked(con, agent, "log help", sent=[], printed=[
        "...................................审计日志<\x1b[1;36mlog\x1b[0m>"
        "...................................\n", " --page     当前日志数据页码"])
    run_checked(con, agent, "ima static", sent=[], error="")
    con.send("ima st\t")
    con.expect("\r\x1b[K" + PROMPT + "ima static ")
    con.send("-singleS\t")
    con.expect("-singleScan ")
    mark = agent.mark()
    con.send("/etc\r")  # the stand-in's first single-scan task, 101
    con.expect(PROMPT)
    agent.expect_requests(mark, [(66064, 3, pb_field(1, b"/etc"))], "completed -singleScan")

    step("ima report -funclist: Secure Boot from mokutil, TCM from the host")
    probes = (("enabled", [["SecureBoot", "支持"], tcm_row]),
              ("disabled", [["SecureBoot", "不支持"], tcm_row]),
              ("silent", [tcm_row]),
              ("hang", [tcm_row]))
    if "mokutil" not in INSTALLED:
        print("note: skipped, %s could not be made private" % MOKUTIL_DIR)
        probes = ()
    for mode, rows in probes:
        with open(MOKUTIL_MODE, "w") as f:
            f.write(mode)
        out = run_checked(con, agent, "ima report -funclist", sent=[])
        if table_rows(out)[1:] != rows:
            raise Failure("funclist with mokutil %s:\n%s" % (mode, out))

    step("ima report -crestate and -crelist")
    out = run_checked(con, agent, "ima report -crestate", sent=[(3, 66097, "")])
    if table_rows(out)[1:] != [["TCM", "成功"], ["bios", "成功"], ["grub", "成功"],
                               ["kernel", "成功"], ["关键应用", "成功"]]:
        raise Failure("state view:\n" + out)
    out = run_checked(con, agent, "ima report -crelist", sent=[(3, 66097, "")])
    if table_rows(out)[1:] != [["bios", "9a0b7c1d"], ["grub"], ["kernel", "sm3:ab:cd"],
                               ["关键应用", "c0ffee1234"]]:
        raise Failure("value view (an empty code shows empty):\n" + out)
    agent.control("set ima.boot 1,1,0,2,1")
    out = run_checked(con, agent, "ima report -crestate")
    if table_rows(out)[1:] != [["TCM", "成功"], ["bios", "成功"], ["grub", "失败"],
                               ["kernel", "未度量"], ["关键应用", "成功"]]:
        raise Failure("state view with failures:\n" + out)
    run_checked(con, agent, "ima report -crelist", printed=["度量失败暂无报告\n"])

    step("ima static: mode before and after a full scan, scan state")
    run_checked(con, agent, "ima static -setmode 2", sent=[(3, 66053, "")],
                printed=["请先全盘扫描一次后，再操作\n"])
    run_checked(con, agent, "ima static -scan", sent=[(3, 66049, "")])
    run_checked(con, agent, "ima static -scanstate",
                sent=[(3, 66053, ""), (3, 66051, "08001000")],
                printed=["当前扫描状态:正在扫描中\n"])
    run_checked(con, agent, "ima static -scanstate", printed=["当前扫描状态:扫描完成\n"])
    run_checked(con, agent, "ima static -setmode 2", sent=[(3, 258, "08651002")])
    run_checked(con, agent, "ima static -curmode", sent=[(3, 257, "0865")],
                printed=[IMA_MODE_LABEL + "度量模式\n"])
    run_checked(con, agent, "ima static -setmode 4", sent=[], error="param value out of range")
    # A mode word without a digit is refused, never read as 0 (off).
    run_checked(con, agent, "ima static -setmode off", sent=[], error="param value out of range")

    step("ima static -list pages the measured files")
    out = run_checked(con, agent, "ima static -list",
                      sent=[(3, 66056, ""), (3, 66057, "0800100f")],
                      printed=["数据总页数:2\n当前页码:1\n"])
    rows = table_rows(out)
    if rows[1] != ["1", "ls", "/usr/bin/ls"] or len(rows) != 16:
        raise Failure("first page of measured files:\n" + out)
    out = run_checked(con, agent, "ima static -list N",
                      sent=[(3, 66056, ""), (3, 66057, "080f100f")],
                      printed=["数据总页数:2\n当前页码:2\n"])
    if table_rows(out)[1] != ["1", "login", "/usr/bin/login"]:
        raise Failure("second page starts again at 1:\n" + out)
    run_checked(con, agent, "ima static -list 3", sent=[],
                error="page number param out of range")

    step("ima static -singleScan: relative made absolute, task number asked after")
    target = os.path.join(os.getcwd(), "vktsec_cmd").encode()
    run_checked(con, agent, "ima static -singleScan vktsec_cmd",
                sent=[(3, 66064, pb_field(1, target).hex())])
    run_checked(con, agent, "ima static -scanstate",
                sent=[(3, 66053, ""), (3, 66051, (pb_int(1, 102) + pb_int(2, 0)).hex())],
                printed=["当前扫描状态:扫描完成\n"])
    run_checked(con, agent, "ima static -singleScan //etc/./",
                sent=[(3, 66064, pb_field(1, b"//etc/./").hex())])
    for bad in ("/no/such/file", "/" + "a" * 300, "x" * 600):
        run_checked(con, agent, "ima static -singleScan " + bad, sent=[],
                    error="path is not exist")

    step("ima dynamic: interval and the paged report")
    run_checked(con, agent, "ima dynamic -curtime", sent=[(3, 66083, "")],
                printed=["当前度量时间间隔:30分钟\n"])
    run_checked(con, agent, "ima dynamic -settime 3", sent=[(3, 66082, "0803")])
    run_checked(con, agent, "ima dynamic -curtime", printed=["当前度量时间间隔:1小时\n"])
    run_checked(con, agent, "ima dynamic -settime 5", sent=[], error="param value out of range")
    run_checked(con, agent, "ima dynamic -settime abc", sent=[], error="param value out of range")
    out = run_checked(con, agent, "ima dynamic -list", sent=[(3, 66084, "")],
                      printed=["数据总页数:2\n当前页码:1\n"])
    rows = table_rows(out)
    if len(rows) != 16 or rows[1] != ["1", "内核文件", "mod1.ko", "h1000", "ok", "成功"] or \
            rows[4] != ["4", "进程", "proc4", "h1003", "ok", "成功"] or \
            rows[7] != ["7", "内核文件", "mod7.ko", "h1006", "hash", "changed", "失败"]:
        raise Failure("first page of the dynamic report:\n" + out)
    out = run_checked(con, agent, "ima dynamic -list N", printed=["数据总页数:2\n当前页码:2\n"])
    rows = table_rows(out)
    if [r[0] for r in rows[1:]] != [str(n) for n in range(16, 21)]:
        raise Failure("second page numbers run on:\n" + out)
    run_checked(con, agent, "ima dynamic -list 3", sent=[], error="page number param out of range")
    agent.control("set ima.dynamicCount 4")
    out = run_checked(con, agent, "ima dynamic -list 2", sent=[(3, 66084, "")],
                      printed=["数据总页数:1\n当前页码:1\n"])
    if [r[0] for r in table_rows(out)[1:]] != ["1", "2", "3", "4"]:
        raise Failure("a shrunk report shows its last page:\n" + out)
    agent.control("set ima.dynamic 1")
    run_checked(con, agent, "ima dynamic -list", printed=["当前未开始扫描\n"])
    agent.control("set ima.dynamic 2")
    run_checked(con, agent, "ima dynamic -list", printed=["正在扫描中\n"])

    step("log sec: window, filters and pages")
    today = time.strftime("%Y-%m-%d")
    start, end = local_seconds("2023-01-01", False), local_seconds(today, True)
    out = run_checked(con, agent, "log sec", sent=audit_bodies(start, end),
                      printed=["数据总页数:3\n当前页码:1\n"])
    rows = table_rows(out)
    if len(rows) != 16 or rows[1][:4] != ["1", "2024-01-01_00:00:00", "完整性度量", "secadm"]:
        raise Failure("first audit page:\n" + out)
    out = run_checked(con, agent, "log sec --page 7",
                      sent=audit_bodies(start, end, first=30),
                      printed=["数据总页数:3\n当前页码:3\n"])
    if [r[0] for r in table_rows(out)[1:]] != ["1", "2", "3", "4"]:
        raise Failure("last audit page:\n" + out)
    # The filter leaves one page under the page chosen against the previous
    # count: the header names the page whose rows (none) were asked for.
    out = run_checked(con, agent, "log sec --audit 1 --page 3",
                      sent=audit_bodies(start, end, type_code=10, first=30),
                      printed=["数据总页数:1\n当前页码:3\n"])
    if table_rows(out)[1:]:
        raise Failure("rows past a shrunk audit list:\n" + out)
    # March 2024 crosses the change to summer time: the end is 21:59:59 UTC.
    march = audit_bodies(1709247600, 1711922399, 20, b"secadm", 1)
    if (local_seconds("2024-03-01", False), local_seconds("2024-03-31", True)) != \
            (1709247600, 1711922399):
        raise Failure("the test's own zone is not in force")
    out = run_checked(con, agent,
                      "log sec --time 2024-03-01:2024-03-31 --audit 2 --user secadm --result 1",
                      sent=march, printed=["数据总页数:1\n当前页码:1\n"])
    # Shown in UTC, although the window was local.
    if table_rows(out)[1:] != [["1", "2024-03-31_09:00:00", "访问控制", "secadm", "访问控制",
                                "成功", "record", "10"]]:
        raise Failure("the filtered query:\n" + out)
    run_checked(con, agent, "log sec --user secadm --result 1", printed=["当前页码:1\n"])
    run_checked(con, agent, "log sec --time 2038-01-19:2038-01-20", sent=[],
                error="time param format is error")
    run_checked(con, agent, "log sec --user nobody_vkt_e2e", sent=[], error="usr param is invalid")
    run_checked(con, agent, "log sec --audit 5", sent=[], error="param value out of range")
    run_checked(con, agent, "log sec --audit x", sent=[], error="param value out of range")
    run_checked(con, agent, "log sec --result x", sent=[], error="result param is error")

    step("each display fed a corrupted answer")
    garbage = "0aff"  # a length running past the end
    corrupted = [
        ("ima report -crestate", 66097,
         (b"".join(pb_field(1, pb_int(1, 1) + pb_field(2, b"x") + pb_int(3, 9)) for _ in range(5))
          ).hex(), []),
        ("ima report -crelist", 66097, garbage, []),
        ("ima static -scanstate", 66051, garbage, ["当前扫描状态:"]),
        ("ima static -curmode", 257, (pb_int(1, 101) + pb_int(2, 255)).hex(),
         [IMA_MODE_LABEL + "\n"]),
        ("ima static -list", 66057, garbage, ["数据总页数:"]),
        ("ima dynamic -curtime", 66083, pb_int(1, 9).hex(), ["当前度量时间间隔:\n"]),
        ("ima dynamic -list", 66084,
         (pb_int(1, 3) + pb_field(2, pb_int(1, 0) + pb_int(2, 5) + pb_field(3, b"odd")) +
          bytes.fromhex(garbage)).hex(), ["数据总页数:1\n当前页码:1\n"]),
        ("log sec", 66818,
         pb_field(1, pb_int(2, 99) + pb_int(4, 9) + pb_int(5, -1) + pb_field(3, b"u")).hex(),
         ["1969-12-31_23:59:59"]),
    ]
    for line, cmd, answer, texts in corrupted:
        agent.control("reply %d answer %s" % (cmd, answer))
        run_checked(con, agent, line, printed=texts)
        agent.control("clear-replies")
    run_checked(con, agent, "ima dynamic -curtime", printed=["当前度量时间间隔:1小时\n"])


# --- the bytes on the wire ---------------------------------------------------

def varint(value):
    if value < 0:
        value += 1 << 64  # a negative int32 goes out as ten bytes
    out = b""
    while True:
        low, value = value & 0x7F, value >> 7
        if not value:
            return out + bytes([low])
        out += bytes([low | 0x80])


def fint(number, value):
    return varint(number << 3) + varint(value)


def fstr(number, text):
    data = text.encode() if isinstance(text, str) else text
    return varint(number << 3 | 2) + varint(len(data)) + data


def fmsg(number, *parts):
    return fstr(number, b"".join(parts))


def hexof(data):
    return data.hex()


# --- text tables as the console prints them ----------------------------------

def columns_of(text):
    return sum(2 if ord(ch) > 0x7F else 1 for ch in text)


def fit(text, width):
    used = columns_of(text)
    if used <= width:
        return text + " " * (width - used)
    if width <= 1 or not text:
        return text
    if width in (2, 3):
        return text[0] + "." * (width - 1)
    kept, cut = 0, 0
    for ch in text:
        w = 2 if ord(ch) > 0x7F else 1
        if kept + w > width - 3:
            break
        kept += w
        cut += 1
    return text[:cut] + "..." + " " * (width - kept - 3)


def table(widths, titles, rows):
    def line(cells):
        return "".join(" " + fit(str(c), w) for c, w in zip(cells, widths)) + " \n"
    return line(titles) + "".join(line(r) for r in rows) + "\n"


def page_header(pages, current):
    return "数据总页数:%d\n当前页码:%d\n" % (pages, current)


ERR = "\x1b[31m [Error]  \x1b[0m"
RETYPE = "\x1b[31m [Tooltip]  \x1b[0m please retype\n"
QUIT_HINT = "输入quit退出当前输入\n"
PARAM_ERROR = "\x1b[31m 参数错误，请按提示，重新输入 \x1b[0m"

MAC, NAC, USB = 4, 8, 16
OBJ_COLUMNS = ([10, 20, 40], ["序号", "名称", "路径"])
PRO_COLUMNS = ([10, 20, 20], ["序号", "进程", "描述"])
DEV_COLUMNS = ([10, 20, 20], ["序号", "网卡名称", "状态"])
USB_COLUMNS = ([10, 20, 20, 20, 20], ["序号", "供应商ID", "产品识别码", "权限", "状态"])
RULE_COLUMNS = ([10, 20, 6, 6, 6, 6, 10, 30, 20, 20],
                ["序号", "规则名", "策略", "方向", "优先级", "协议", "端口", "IP", "进程", "描述"])


def objects_table(paths):
    # The name is the last component: empty for a path that ends in "/".
    return table(*OBJ_COLUMNS, [(i + 1, p.rsplit("/", 1)[-1], p) for i, p in enumerate(paths)])


# The stand-in's rules as it starts: name, action, direction, priority,
# protocol, ports, addresses, process, description, process number.
def initial_rules():
    rules = [["ssh-in", 1, 0, 10, 1, "22-22", "*", "sshd", "remote-login", 1],
             ["dns-out", 1, 1, 20, 2, "53-53", "*", None, None, None],
             ["web-in", 1, 0, 30, 1, "80-443", "*", None, None, None],
             ["lan-any", 1, 2, 40, 0, "*", "192.168.1.1-192.168.1.254", None, "office", None],
             ["telnet-block", 0, 0, 5, 1, "23-23", "*", None, None, None]]
    for i in range(6, 32):
        ports = "%d-%d" % (1000 + i * 10, 1009 + i * 10)
        rules.append(["block-%02d" % i, 0, 2, 50 + i, i % 3, ports,
                      "10.0.%d.1-10.0.%d.254" % (i, i), None, None, None])
    return rules


# The labels of the rule dialog; a change asks all but the name.
RULE_FIELDS = ["规则名", "策略方式，拦截(0),放行(1)", "方向，入方向(0),出方向(1),全部(2)",
               "优先级(1-100，1为最高级)", "协议类型，全部(0),TCP(1),UDP(2)",
               "端口范围(xx-xx)，*表示所有", "IP范围(xx-xx)，*表示所有", "进程路径(可选)",
               "描述(可选)"]


def rule_bytes(r):
    out = (fstr(1, r[0]) + fint(2, r[1]) + fint(3, r[2]) + fint(4, r[3]) + fint(5, r[4])
           + fstr(6, r[5]) + fstr(7, r[6]))
    if r[7] is not None:
        out += fstr(8, r[7])
    if r[8] is not None:
        out += fstr(9, r[8])
    if r[9] is not None:
        out += fint(10, r[9])
    return out


def rules_table(rules):
    directions, protocols = ["入", "出", "全部"], ["全部", "TCP", "UDP"]
    label = lambda names, i: names[i] if 0 <= i < len(names) else ""
    return table(*RULE_COLUMNS, [
        (k + 1, r[0], "拦截" if r[1] == 0 else "放行", label(directions, r[2]), r[3],
         label(protocols, r[4]), r[5], r[6], r[7] or "", r[8] or "") for k, r in enumerate(rules)])


def config_rule(op, rule):
    return fint(1, op) + fmsg(2, rule_bytes(rule))


# --- driving one option ------------------------------------------------------

def sends(con, agent, line, requests, output=None):
    """Runs a command that the console accepts: its output, then exactly these
    requests (command, module, body) went out."""
    mark = agent.mark()
    con.command(line)
    if output is not None:
        con.expect(output)
    expect_prompt(con)
    agent.expect_requests(mark, requests, line)


def refused(con, agent, line, message, requests=()):
    """A command the console refuses with its help and message; only the
    listed requests (none, or -rulelist's count) went out."""
    mark = agent.mark()
    con.command(line)
    con.expect(ERR + message + "\n")
    con.expect(PARAM_ERROR + "\n")
    expect_prompt(con)
    agent.expect_requests(mark, list(requests), line)


def dialog(con, agent, line, steps, requests, heading=None, failed=None, output=None):
    """A dialog: each step is (label, answer, output expected after the answer).
    Ends with the requests listed and `output` (an agent's answer); `failed`
    is the error of a failed dialog."""
    mark = agent.mark()
    con.command(line)
    if heading is not None:
        con.expect(heading)
    for label, answer, after in steps:
        con.expect(QUIT_HINT + label + ":")
        con.send(answer + "\r")
        if after:
            con.expect(after)
    if failed is not None:
        con.expect(ERR + failed + "\n")
        con.expect(PARAM_ERROR + "\n")
    if output is not None:
        con.expect(output)
    expect_prompt(con)
    agent.expect_requests(mark, requests, line)


def field_error(message):
    return ERR + " " + message + "\n" + RETYPE


# --- access mac: objects and exception processes -----------------------------

def mac_objects(con, agent):
    agent.control("reset")
    con.command("access mac -curmodel")
    con.expect(MODEL_LABEL + "BLP模型\n")
    expect_prompt(con)
    dirs = ["/etc/"] + ["/srv/share/dept%02d" % i for i in range(1, 17)]
    count = lambda level, kind: fint(1, 1) + fint(2, level) + fint(3, kind)
    page = lambda start, level, kind: (fint(1, start) + fint(2, 15) + fint(3, level)
                                       + fint(4, kind) + fint(5, 1))
    listing = lambda start, level, kind: [(66321, MAC, count(level, kind)),
                                          (66322, MAC, page(start, level, kind))]

    step("-objlist across pages: none, N, N (stays), P, a page number")
    sends(con, agent, "access mac -objlist 3 dir", listing(0, 3, 2),
          page_header(2, 1) + objects_table(dirs[:15]))
    for word, start, current in (("N", 15, 2), ("N", 15, 2), ("P", 0, 1), ("2", 15, 2)):
        rows = dirs[start:start + 15]
        sends(con, agent, "access mac -objlist 3 dir " + word, listing(start, 3, 2),
              page_header(2, current) + objects_table(rows))

    step("-objlist refusals")
    for line, message in (
            ("access mac -objlist 3 dir 3", "page number param out of range"),
            ("access mac -objlist 3 dir 0", "page number param out of range"),
            ("access mac -objlist 3 dir n", "page number param out of range"),
            ("access mac -objlist 3 dir 99999999999", "page number param out of range"),
            # A page word is resolved against the count of the same list.
            ("access mac -objlist 5 file 2", "page number param out of range"),
            ("access mac -objlist 3 folder", "obj type is incorrect"),
            ("access mac -objlist 3", "obj type is incorrect"),
            ("access mac -objlist 0 dir", "param value out of range"),
            ("access mac -objlist 11 dir", "param value out of range"),
            ("access mac -objlist", "params num is error"),
            ("access mac -objlist 3 dir 1 2", "params num is error")):
        refused(con, agent, line, message)

    step("a listing the agent refused leaves the rows and pages of the list before")
    agent.control("reply 66321 error refused")
    agent.control("reply 66322 none")
    sends(con, agent, "access mac -objlist 5 file", listing(0, 5, 1), RED_ERROR + "refused\n")
    agent.control("clear-replies")
    refused(con, agent, "access mac -objdel 5 file 1", "obj type is incorrect")
    refused(con, agent, "access mac -objdel 5 dir 1", "param value out of range")
    refused(con, agent, "access mac -objlist 5 file 2", "page number param out of range")

    files = ["/etc/passwd", "/etc/shadow", "/etc/ssh/sshd_config"]
    step("-objlist of another list; -objdel names its row exactly")
    sends(con, agent, "access mac -objlist 5 file", listing(0, 5, 1),
          page_header(1, 1) + objects_table(files))
    for line, message in (("access mac -objdel 5 dir 1", "obj type is incorrect"),
                          ("access mac -objdel 4 file 1", "param value out of range"),
                          ("access mac -objdel 5 file 4", "param value out of range"),
                          ("access mac -objdel 5 file x", "param value out of range"),
                          ("access mac -objdel 5 file", "params num is error")):
        refused(con, agent, line, message)
    delete = fint(1, 2) + fint(2, 1) + fmsg(3, fstr(1, "/etc/shadow"), fint(2, 5)) + fint(4, 1)
    sends(con, agent, "access mac -objdel 5 file 2", [(66323, MAC, delete)])
    sends(con, agent, "access mac -objlist 5 file", listing(0, 5, 1),
          page_header(1, 1) + objects_table(["/etc/passwd", "/etc/ssh/sshd_config"]))

    step("-objadd: a missing path, then a relative one sent absolute")
    here = os.path.join(os.getcwd(), CONSOLE_NAME)
    add = fint(1, 1) + fint(2, 1) + fmsg(3, fstr(1, here), fint(2, 5)) + fint(4, 1)
    dialog(con, agent, "access mac -objadd 5 file", [
        ("obj absolute path", "/no/such/path", "path is not exist " + RETYPE),
        ("obj absolute path", CONSOLE_NAME, None)], [(66323, MAC, add)],
        heading="请输入客体信息\n\n")
    sends(con, agent, "access mac -objlist 5 file", listing(0, 5, 1),
          page_header(1, 1) + objects_table(["/etc/passwd", "/etc/ssh/sshd_config", here]))
    step("an empty list is one page")
    sends(con, agent, "access mac -objlist 7 dir", listing(0, 7, 2),
          page_header(1, 1) + objects_table([]))
    refused(con, agent, "access mac -objlist 7 dir 2", "page number param out of range")

    step("-objadd: quit, and three failed tries (a loop of links is no path)")
    os.symlink("/tmp/e2e-loop", "/tmp/e2e-loop")
    dialog(con, agent, "access mac -objadd 5 file", [("obj absolute path", "quit", None)], [])
    dialog(con, agent, "access mac -objadd 3 dir", [
        ("obj absolute path", "/tmp/e2e-loop", "path is not exist " + RETYPE),
        ("obj absolute path", "a b", ERR + " params is too many\n"),
        ("obj absolute path", "/" + "x" * 300, "path is not exist " + RETYPE)], [],
        failed="too many errors, end of current input")


def mac_processes(con, agent):
    agent.control("reset")
    root = [("/usr/sbin/sshd", "remote-login"), ("/usr/bin/passwd", "password"),
            ("/usr/sbin/cron", None)]
    query = fstr(1, "root") + fint(2, 1) + fint(3, 1)
    listed = lambda procs: table(*PRO_COLUMNS,
                                  [(i + 1, f, d or "") for i, (f, d) in enumerate(procs)])
    proc = lambda f, d: fstr(1, f) + (fstr(2, d) if d is not None else b"")
    config = lambda op, f, d: (fint(1, op) + fint(2, 1) + fint(3, 1)
                               + fmsg(4, fstr(1, "root"), fmsg(2, proc(f, d))))

    step("-prodel and -prochange before any -prolist")
    refused(con, agent, "access mac -prodel 1", "进程列表为空")
    refused(con, agent, "access mac -prochange 1", "进程列表为空")
    step("-prolist")
    refused(con, agent, "access mac -prolist", "params num is error")
    refused(con, agent, "access mac -prolist nosuchuser", "user is not exist")
    sends(con, agent, "access mac -prolist root", [(66309, MAC, query)], listed(root))
    sends(con, agent, "access mac -prolist root extra", [(66309, MAC, query)], listed(root))

    step("-prodel sends the listed process as it came (no description)")
    for line, message in (("access mac -prodel 4", "param value out of range"),
                          ("access mac -prodel 0", "param value out of range"),
                          ("access mac -prodel", "params num is error"),
                          ("access mac -prodel 1 2", "params num is error"),
                          ("access mac -prochange 4", "param value out of range")):
        refused(con, agent, line, message)
    sends(con, agent, "access mac -prodel 3", [(66308, MAC, config(2, "/usr/sbin/cron", None))])
    sends(con, agent, "access mac -prolist root", [(66309, MAC, query)], listed(root[:2]))

    step("-prochange: a new description; quit")
    dialog(con, agent, "access mac -prochange 2", [("desc", '"new text"', None)],
           [(66308, MAC, config(3, "/usr/bin/passwd", "new text"))])
    dialog(con, agent, "access mac -prochange 2", [("desc", "quit", None)], [])
    sends(con, agent, "access mac -prolist root", [(66309, MAC, query)],
          listed([root[0], ("/usr/bin/passwd", "new text")]))

    step("-proadd: refusals, then a relative path sent absolute")
    refused(con, agent, "access mac -proadd extra", "params num is error")
    here = os.path.join(os.getcwd(), CONSOLE_NAME)
    dialog(con, agent, "access mac -proadd", [
        ("user name", "nosuchuser", "user is not exist " + RETYPE),
        ("user name", "root", None),
        ("progress absolute path", "/no/such", "path is not exist " + RETYPE),
        ("progress absolute path", CONSOLE_NAME, None),
        ("progress description", "console", None)],
        [(66308, MAC, config(1, here, "console"))], heading="请输入信息\n\n")
    sends(con, agent, "access mac -prolist root", [(66309, MAC, query)],
          listed([root[0], ("/usr/bin/passwd", "new text"), (here, "console")]))
    dialog(con, agent, "access mac -proadd", [
        ("user name", "root", None), ("progress absolute path", "/usr", None),
        ("progress description", "quit", None)], [])

    step("a list of another kind is not mac's")
    other = fint(2, 6) + fmsg(1, fstr(1, "/etc"), fmsg(2, proc("/usr/bin/vim", "editor")))
    agent.control("reply 66309 answer " + hexof(other))
    sends(con, agent, "access mac -prolist root", [(66309, MAC, query)],
          listed([("/usr/bin/vim", "editor")]))
    agent.control("clear-replies")
    refused(con, agent, "access mac -prodel 1", "进程列表为空")
    refused(con, agent, "access mac -prochange 1", "进程列表为空")


# --- access nac ----------------------------------------------------------------

def nac_modes_and_interfaces(con, agent):
    agent.control("reset")
    state = lambda value=None: fint(1, 112) + (fint(2, value) if value is not None else b"")
    step("nac -curmode and -setmode")
    sends(con, agent, "access nac -curmode", [(257, NAC, state())], MODE_LABEL + "审计模式\n")
    sends(con, agent, "access nac -setmode 3", [(258, NAC, state(3))])
    sends(con, agent, "access nac -curmode", [(257, NAC, state())], MODE_LABEL + "控制和审计模式\n")
    sends(con, agent, "access nac -setmode 2x", [(258, NAC, state(2))])
    for line, message in (("access nac -setmode off", "param value out of range"),
                          ("access nac -setmode 4", "param value out of range"),
                          ("access nac -setmode -1", "param value out of range"),
                          ("access nac -setmode 4294967298", "param value out of range"),
                          ("access nac -setmode", "params num is error"),
                          ("access nac -setmode 1 2", "params num is error"),
                          ("access mac -setmode audit", "param value out of range"),
                          ("access mac -setmodel x", "param value out of range")):
        refused(con, agent, line, message)

    step("-devlist and -setdev")
    refused(con, agent, "access nac -setdev 1 true", "param value out of range")
    devices = [("lo", 1), ("eth0", 1), ("eth1", 0)]
    listed = lambda devs: table(*DEV_COLUMNS, [(i + 1, n, "允许" if s else "禁用")
                                               for i, (n, s) in enumerate(devs)])
    sends(con, agent, "access nac -devlist", [(67329, NAC, b"")], listed(devices))
    for line, message in (("access nac -setdev 1 yes", "dev states can only be true and false"),
                          ("access nac -setdev 0 true", "param value out of range"),
                          ("access nac -setdev 0 yes", "param value out of range"),
                          ("access nac -setdev 4 true", "param value out of range"),
                          ("access nac -setdev x true", "param value out of range"),
                          ("access nac -setdev 99999999999 true", "param value out of range"),
                          ("access nac -setdev 1", "params num is error")):
        refused(con, agent, line, message)
    changed = [("lo", 1), ("eth0", 1), ("eth1", 1)]
    whole = b"".join(fmsg(1, fstr(1, n), fint(2, s)) for n, s in changed)
    sends(con, agent, "access nac -setdev 3 true", [(67330, NAC, whole)])
    sends(con, agent, "access nac -devlist", [(67329, NAC, b"")], listed(changed))


def nac_rules(con, agent):
    agent.control("reset")
    rules = initial_rules()
    count = (67331, NAC, b"")
    page = lambda start: (67332, NAC, fint(1, start) + fint(2, 15))

    step("-rulechange and -rulelist paging before any count")
    refused(con, agent, "access nac -rulechange 1", "param value out of range")
    refused(con, agent, "access nac -ruledel 1", "param value out of range")
    # The count goes out before the page word is checked against the cached
    # one; unanswered here, an answer quick enough cannot make page 2 exist.
    agent.control("reply 67331 none")
    refused(con, agent, "access nac -rulelist 2", "page number param out of range", [count])
    agent.control("clear-replies")
    sends(con, agent, "access nac -rulelist", [count, page(0)],
          page_header(3, 1) + rules_table(rules[:15]))

    step("-rulelist across three pages")
    for word, start, current in (("3", 30, 3), ("N", 30, 3), ("P", 15, 2), ("N", 30, 3),
                                 ("1", 0, 1), ("P", 0, 1), ("N", 15, 2)):
        sends(con, agent, "access nac -rulelist " + word, [count, page(start)],
              page_header(3, current) + rules_table(rules[start:start + 15]))
    for line in ("access nac -rulelist 4", "access nac -rulelist 0", "access nac -rulelist p"):
        refused(con, agent, line, "page number param out of range", [count])
    refused(con, agent, "access nac -rulelist P Q", "params num is error", [count])

    step("-ruledel names the listed rule exactly")
    sends(con, agent, "access nac -rulelist 1", [count, page(0)],
          page_header(3, 1) + rules_table(rules[:15]))
    for line, message in (("access nac -ruledel 16", "param value out of range"),
                          ("access nac -ruledel abc", "param value out of range"),
                          ("access nac -ruledel", "params num is error"),
                          ("access nac -rulechange 16", "param value out of range"),
                          ("access nac -rulechange", "params num is error")):
        refused(con, agent, line, message)
    sends(con, agent, "access nac -ruledel 5", [(67333, NAC, config_rule(2, rules[4]))])
    del rules[4]
    sends(con, agent, "access nac -rulelist", [count, page(0)],
          page_header(2, 1) + rules_table(rules[:15]))

    step("-rulechange: Enter everywhere sends the rule as listed, nProcess included")
    change_fields = RULE_FIELDS[1:]
    heading = "修改规则信息，回车表示该项不修改\n"
    dialog(con, agent, "access nac -rulechange 1", [(f, "", None) for f in change_fields],
           [(67333, NAC, config_rule(3, rules[0]))], heading=heading)
    answers = ["0", "", "7", "", "20-22", "", "", "new-desc"]
    dialog(con, agent, "access nac -rulechange 1", list(zip(change_fields, answers, [None] * 8)),
           [(67333, NAC, config_rule(3, ["ssh-in", 0, 0, 7, 1, "20-22", "*", "sshd",
                                         "new-desc", 1]))], heading=heading)
    rules[0] = ["ssh-in", 0, 0, 7, 1, "20-22", "*", "sshd", "new-desc", 1]
    dialog(con, agent, "access nac -rulechange 2", [(change_fields[0], "quit", None)], [],
           heading=heading)
    sends(con, agent, "access nac -rulelist", [count, page(0)],
          page_header(2, 1) + rules_table(rules[:15]))
    return rules


def nac_rule_dialog(con, agent, rules):
    name, state, direction, level, proto, ports, ips, prog, desc = RULE_FIELDS
    heading = "请输入规则信息\n"
    step("-ruleadd: every refusal a field has, then a rule that goes out")
    steps = [
        (name, "", "\n"),  # asked again, not counted
        (name, "web out", ERR + " params is too many\n"),
        (name, '"web out"', None),
        (state, "2", field_error("param value out of range")),
        (state, "1", None),
        (direction, "3", field_error("param value out of range")),
        # A line of blanks is a failed try, as the shell splits it.
        (direction, "   ", ERR + " params is too many\n"),
        (direction, "1", None),
        (level, "abc", field_error("param value out of range")),
        (level, "99999999999", field_error("param value out of range")),
        (level, "150", None),
        (proto, "tcp", field_error("param value out of range")),
        (proto, "01", field_error("param value out of range")),
        (proto, "1", None),
        (ports, "80", field_error("param is error")),
        (ports, "90-80", field_error("param is error")),
        (ports, "0-65535", None),
        (ips, "10.0.0.1", field_error("param is error")),
        (ips, "192.168.1.20-192.168.1.1", field_error("IP is not valid")),
        (ips, "192.168.1.1-192.168.1.20", None),
        (prog, "/no/such/program", field_error("progress is not exist")),
        (prog, "/usr/bin/env", None),
        (desc, "outbound", None)]
    added = ["web out", 1, 1, 150, 1, "0-65535", "192.168.1.1-192.168.1.20", "env", "outbound",
             None]
    dialog(con, agent, "access nac -ruleadd extra", steps,
           [(67333, NAC, config_rule(1, added))], heading=heading)
    rules.append(added)

    step("-ruleadd: optional fields skipped")
    minimal = ["any", 0, 2, 0, 0, "*", "10.0.0.1-10.0.0.1", None, None, None]
    answers = ["any", "0", "2", "0", "0", "*", "10.0.0.1-10.0.0.1", "", ""]
    dialog(con, agent, "access nac -ruleadd", list(zip(RULE_FIELDS, answers, [None] * 9)),
           [(67333, NAC, config_rule(1, minimal))], heading=heading)
    rules.append(minimal)

    step("-ruleadd: three failed tries, numbers that do not fit, quit")
    start = [(name, "x", None), (state, "0", None), (direction, "0", None), (level, "5", None),
             (proto, "0", None)]
    dialog(con, agent, "access nac -ruleadd", start + [
        (ports, "80-", field_error("param is error")),
        (ports, "-80", field_error("param is error")),
        (ports, "1-99999999999", field_error("param is error"))], [],
        heading=heading, failed="too many errors, end of current input")
    dialog(con, agent, "access nac -ruleadd", start + [
        (ports, "1-65536", field_error("param is error")),
        (ports, "*", None),
        (ips, "10.0.0.1-10.0.0", field_error("IP is not valid")),
        (ips, "10.a.0.1-10.b.0.1", field_error("IP is not valid")),
        (ips, "*", None), (prog, "", None), (desc, "quit", None)], [], heading=heading)
    dialog(con, agent, "access nac -ruleadd", start + [(ports, "*", None)] + [
        (ips, "10.0.0.1-11.0.0.1", field_error("IP is not valid")),
        (ips, "10.0.0.9-10.0.0.10", None), (prog, "quit", None)], [], heading=heading)

    count = (67331, NAC, b"")
    sends(con, agent, "access nac -rulelist 2", [count, (67332, NAC, fint(1, 15) + fint(2, 15))],
          page_header(3, 2) + rules_table(rules[15:30]))


# --- access usb ----------------------------------------------------------------

def usb_options(con, agent):
    agent.control("reset")
    function = fint(1, 0) + fint(2, 8)
    step("usb -curmode and -setmode")
    sends(con, agent, "access usb -curmode", [(69890, USB, function)], MODE_LABEL + "控制模式\n")
    sends(con, agent, "access usb -setmode 3", [(69889, USB, function + fint(3, 3))])
    sends(con, agent, "access usb -curmode", [(69890, USB, function)],
          MODE_LABEL + "控制和审计模式\n")
    for line, message in (("access usb -setmode audit", "param value out of range"),
                          ("access usb -setmode 4", "param value out of range"),
                          ("access usb -setmode -2", "param value out of range"),
                          ("access usb -setmode", "params num is error")):
        refused(con, agent, line, message)

    step("usb -list and -setusb")
    refused(con, agent, "access usb -setusb 1 true", "param value out of range")
    devices = [[1921, 21863, 8, 1, 1], [2385, 5734, 8, 0, 0], [4660, 22136, 8, 2, 1]]
    listed = lambda devs: table(*USB_COLUMNS, [
        (i + 1, d[0], d[1], "启用" if d[3] == 1 else "禁用", "已插入" if d[4] == 1 else "未插入")
        for i, d in enumerate(devs)])
    sends(con, agent, "access usb -list", [(69892, USB, b"")], listed(devices))
    for line, message in (("access usb -setusb 2 yes", "param value out of range"),
                          ("access usb -setusb 4 true", "param value out of range"),
                          ("access usb -setusb 2", "params num is error")):
        refused(con, agent, line, message)
    device = lambda d: b"".join(fint(n + 1, v) for n, v in enumerate(d))
    sends(con, agent, "access usb -setusb 2 true", [(69891, USB, device([2385, 5734, 8, 1, 0]))])
    devices[1][3] = 1
    sends(con, agent, "access usb -list", [(69892, USB, b"")], listed(devices))


# --- answers the agent corrupts ----------------------------------------------

def corrupted_answers(con, agent):
    agent.control("reset")
    first_rules = [(67331, NAC, b""), (67332, NAC, fint(1, 0) + fint(2, 15))]
    usb_query = [(69890, USB, fint(1, 0) + fint(2, 8))]
    step("labels outside their tables show empty cells")
    odd = ["odd", 7, 7, 1, 9, "*", "*", None, None, None]
    agent.control("reply 67331 answer " + hexof(fint(1, 1)))
    agent.control("reply 67332 answer " + hexof(fmsg(1, rule_bytes(odd))))
    sends(con, agent, "access nac -rulelist", first_rules, page_header(1, 1) + rules_table([odd]))
    agent.control("reply 69890 answer " + hexof(fint(1, 0) + fint(2, 8) + fint(3, 7)))
    sends(con, agent, "access usb -curmode", usb_query, MODE_LABEL + "\n")
    agent.control("reply 69890 answer " + hexof(fint(1, 0) + fint(2, 9) + fint(3, 1)))
    mark = agent.mark()
    con.command("access usb -curmode")
    if MODE_LABEL in expect_prompt(con):
        raise Failure("a mode of another device function was shown")
    agent.expect_requests(mark, usb_query, "usb -curmode")

    step("a count that shrank, or none at all: headed as asked, then paged within the total")
    agent.control("clear-replies")
    sends(con, agent, "access nac -rulelist", first_rules,
          page_header(3, 1) + rules_table(initial_rules()[:15]))
    agent.control("reply 67331 answer " + hexof(fint(1, 5)))
    sends(con, agent, "access nac -rulelist 3",
          [(67331, NAC, b""), (67332, NAC, fint(1, 30) + fint(2, 15))],
          page_header(1, 3) + rules_table(initial_rules()[30:]))
    agent.control("reply 67331 answer " + hexof(fint(1, 0)))
    agent.control("reply 67332 answer")
    # The kept page was brought back to the first, so "N" has nowhere to go.
    sends(con, agent, "access nac -rulelist N", first_rules, page_header(1, 1) + rules_table([]))
    refused(con, agent, "access nac -rulelist 2", "page number param out of range",
            [(67331, NAC, b"")])

    step("a record lacking a required field still goes back; the agent refuses it")
    lacking = fstr(1, "noip") + fint(2, 1) + fint(3, 0) + fint(4, 1) + fint(5, 0) + fstr(6, "*")
    agent.control("reply 67332 answer " + hexof(fmsg(1, lacking)))
    row = (1, "noip", "放行", "入", 1, "全部", "*", "", "", "")
    sends(con, agent, "access nac -rulelist", first_rules,
          page_header(1, 1) + table(*RULE_COLUMNS, [row]))
    sends(con, agent, "access nac -ruledel 1", [(67333, NAC, fint(1, 2) + fmsg(2, lacking))],
          RED_ERROR + "request lacks ruleInfos[0].strIPScope\n")
    dialog(con, agent, "access nac -rulechange 1", [(f, "", None) for f in RULE_FIELDS[1:]],
           [(67333, NAC, fint(1, 3) + fmsg(2, lacking))],
           output=RED_ERROR + "request lacks ruleInfos[0].strIPScope\n")

    agent.control("reply 67329 answer " + hexof(fmsg(1, fint(2, 0))))
    sends(con, agent, "access nac -devlist", [(67329, NAC, b"")],
          table(*DEV_COLUMNS, [(1, "", "禁用")]))
    sends(con, agent, "access nac -setdev 1 true", [(67330, NAC, fmsg(1, fint(2, 1)))],
          RED_ERROR + "request lacks deviceinfos[0].strDeviceName\n")

    no_class = fint(1, 1) + fint(2, 2) + fint(5, 1)
    agent.control("reply 69892 answer " + hexof(fmsg(1, no_class)))
    sends(con, agent, "access usb -list", [(69892, USB, b"")],
          table(*USB_COLUMNS, [(1, 1, 2, "禁用", "已插入")]))
    sends(con, agent, "access usb -setusb 1 true",
          [(69891, USB, fint(1, 1) + fint(2, 2) + fint(4, 1) + fint(5, 1))],
          RED_ERROR + "request lacks nClassid\n")

    con.command("access mac -curmodel")
    con.expect(MODEL_LABEL + "BLP模型\n")
    expect_prompt(con)
    no_rank = fstr(1, "/tmp/x")
    agent.control("reply 66321 answer " + hexof(fint(1, 1) + fint(2, 2) + fint(3, 1)))
    agent.control("reply 66322 answer " + hexof(fmsg(1, no_rank) + fint(2, 1)))
    sends(con, agent, "access mac -objlist 2 file",
          [(66321, MAC, fint(1, 1) + fint(2, 2) + fint(3, 1)),
           (66322, MAC, fint(1, 0) + fint(2, 15) + fint(3, 2) + fint(4, 1) + fint(5, 1))],
          page_header(1, 1) + objects_table(["/tmp/x"]))
    sends(con, agent, "access mac -objdel 2 file 1",
          [(66323, MAC, fint(1, 2) + fint(2, 1) + fmsg(3, no_rank) + fint(4, 1))],
          RED_ERROR + "request lacks objectDetails[0].nRank\n")

    no_file = fint(2, 1) + fmsg(1, fstr(1, "root"), fmsg(2, fstr(2, "nameless")))
    agent.control("reply 66309 answer " + hexof(no_file))
    sends(con, agent, "access mac -prolist root",
          [(66309, MAC, fstr(1, "root") + fint(2, 1) + fint(3, 1))],
          table(*PRO_COLUMNS, [(1, "", "nameless")]))
    sends(con, agent, "access mac -prodel 1",
          [(66308, MAC, fint(1, 2) + fint(2, 1) + fint(3, 1)
            + fmsg(4, fstr(1, "root"), fmsg(2, fstr(2, "nameless"))))],
          RED_ERROR + "request lacks exception.listProcess[0].strFileName\n")
    agent.control("clear-replies")


def access_options(con, agent):
    mac_objects(con, agent)
    mac_processes(con, agent)
    nac_modes_and_interfaces(con, agent)
    rules = nac_rules(con, agent)
    nac_rule_dialog(con, agent, rules)
    usb_options(con, agent)
    corrupted_answers(con, agent)
REINFORCE = 2
SYSCONFIG = 9
PARAM_ERROR_LINE = "\n" + PARAM_ERROR + "\n"
PAGE_ERROR = "\x1b[31m [Error]  \x1b[0mpage number param out of range\n"
RANGE_ERROR = "\x1b[31m [Error]  \x1b[0mparam value out of range\n"
VALUE_REFUSED = ("\x1b[31m [Error]  \x1b[0m param value out of range\n"
                 "\x1b[31m [Tooltip]  \x1b[0m please retype\n")
ASK = "输入quit退出当前输入\n"


def text_hex(text):
    return text.encode().hex()


def path_request(path):
    raw = path.encode()
    return "0a%02x" % len(raw) + raw.hex()


# How long the wake after a baseline page may take: its pause and a margin.
PAGE_WAKE_WAIT = 2.0


def baseline_page(con, page):
    """Waits for a baseline page and the prompt brought back below it; the
    rows as lists of cells. The wake that follows the page clears that same
    prompt and draws it again in place: no second prompt appears."""
    con.expect("当前页码:%d\n数据总页数:3\n" % page)
    table = con.expect(PROMPT)
    lines = [line.split() for line in table.splitlines() if line.strip()]
    if not lines or lines[0] != ["编号", "策略名称", "缺省值", "标准值", "详情"]:
        raise Failure("no baseline table:\n" + table)
    try:
        between = con.expect("\r\x1b[K" + PROMPT, seconds=PAGE_WAKE_WAIT)
    except Failure:
        # The wake came before the read was pending and was dropped.
        between = con.text()[con.seen:]
    if between:
        raise Failure("after the page's prompt %r instead of the prompt redrawn" % between)
    return lines[1:]


def reinforce_and_config(con, agent):
    if "baseline" not in INSTALLED:
        print("note: reinforce and config skipped, the baseline template could not be "
              "installed privately")
        return
    step("start-up queries of reinforce: mode, policy, three-role, level")
    startup = [(m, c, b) for (m, c, b) in agent.requests() if m == REINFORCE]
    if startup[:4] != [(2, 65793, ""), (2, 65798, ""), (2, 65795, ""), (2, 65815, "")]:
        raise Failure("start-up requests %r" % startup)

    step("reinforce and config help")
    con.command("reinforce help")
    con.expect("...................................加固方案<\x1b[1;36mreinforce\x1b[0m>")
    con.expect("-setthree")
    con.expect("安全基线<\x1b[1;35msecbaseline\x1b[0m>子功能参数<OPTIONS>如下：")
    con.expect("-resetconfig")
    if "[Error]" in expect_prompt(con):
        raise Failure("error line after reinforce help")
    con.command("config help")
    con.expect("...................................系统配置<\x1b[1;36mconfig\x1b[0m>")
    con.expect("将目前已配置的策略集中序列化到文件中")
    expect_prompt(con)

    step("one -mode, -policy, -three")
    mark = agent.mark()
    con.command("reinforce one -mode")
    con.expect("当前加固模式: 宽松模式\n")
    expect_prompt(con)
    con.command("reinforce one -policy")
    con.expect("一键加固策略等级: 自定义\n")
    expect_prompt(con)
    con.command("reinforce one -three")
    con.expect("一键三权: 关\n")
    expect_prompt(con)
    agent.wait_requests(mark, [(2, 65793, ""), (2, 65798, ""), (2, 65795, "")])

    step("one -process before any setting, -setpolicy 1 before a full scan")
    con.command("reinforce one -process")
    con.expect("\x1b[31m [Error]  \x1b[0m请先配置，再查询进度\n" + PARAM_ERROR_LINE)
    expect_prompt(con)
    mark = agent.mark()
    con.command("reinforce one -setpolicy 1")
    con.expect("请先在文件度量中全盘扫描一次，再操作\n")
    expect_prompt(con)
    con.command("reinforce one -setpolicy 4")
    con.expect(RANGE_ERROR + PARAM_ERROR_LINE)
    expect_prompt(con)
    if agent.requests(mark):
        raise Failure("refused settings sent %r" % agent.requests(mark))

    step("one -setpolicy 2 followed to 处理完成")
    agent.control("set reinforce-ms 600000")
    mark = agent.mark()
    con.command("reinforce one -setpolicy 2")
    shown = con.expect("一键加固命令处理状态: 正在进行，请稍后做其他操作\n")
    expect_prompt(con)
    agent.wait_requests(mark, [(2, 65797, "0802"), (2, 65795, "0802"), (2, 65799, "0802")])
    if "一键三权" in shown:
        raise Failure("the follow-up three-role answer was printed")
    con.command("reinforce one -process")
    con.expect("一键加固命令处理状态: 正在进行，请稍后做其他操作\n")
    expect_prompt(con)
    agent.control("set reinforce-ms 0")
    mark = agent.mark()
    con.command("reinforce one -process")
    con.expect("一键加固命令处理状态: 处理完成\n")
    expect_prompt(con)
    # A finished state asks the three-role state once more, silently.
    agent.wait_requests(mark, [(2, 65799, "0802"), (2, 65795, "")])
    con.command("reinforce one -policy")
    shown = con.expect("一键加固策略等级: 中级\n")
    if "一键三权" in shown:
        raise Failure("the silent three-role answer was printed")
    expect_prompt(con)

    step("one -setthree true after a full scan, then -three")
    agent.control("push 3 3 66053 0 0803")  # the measurement reports a full scan done
    con.command("reinforce one -setthree maybe")
    con.expect(RANGE_ERROR + PARAM_ERROR_LINE)
    expect_prompt(con)
    # The pushed answer is stored on the console's worker in its own time; the
    # refusal is printed before the prompt comes back.
    for _ in range(50):
        mark = agent.mark()
        con.command("reinforce one -setthree true")
        shown = expect_prompt(con)
        if "请先在文件度量中全盘扫描一次，再操作" not in shown:
            break
        time.sleep(0.1)  # polling interval while the pushed state is stored
    if "一键加固命令处理状态: 处理完成\n" not in shown:
        con.expect("一键加固命令处理状态: 处理完成\n")
        expect_prompt(con)
    agent.wait_requests(mark, [(2, 65796, "0801"), (2, 65795, "0801"), (2, 65799, "0803"),
                               (2, 65795, "")])
    con.command("reinforce one -three")
    con.expect("一键三权: 开\n")
    expect_prompt(con)

    step("secbaseline -level and -setlevel")
    mark = agent.mark()
    con.command("reinforce secbaseline -level")
    con.expect("安全等级:中级\n")
    expect_prompt(con)
    con.command("reinforce secbaseline -setlevel 3")
    expect_prompt(con)
    con.command("reinforce secbaseline -level")
    con.expect("安全等级:自定义\n")
    expect_prompt(con)
    con.command("reinforce secbaseline -setlevel 5")
    con.expect(RANGE_ERROR + PARAM_ERROR_LINE)
    expect_prompt(con)
    agent.wait_requests(mark, [(2, 65815, ""), (2, 65816, "0803"), (2, 65815, "")])

    step("secbaseline -list paged")
    mark = agent.mark()
    con.command("reinforce secbaseline -list")
    rows = baseline_page(con, 1)
    if len(rows) != 15 or rows[0] != ["1", "密码最长使用天数", "99999", "90",
                                      "口令最长使用期限，超过后须修改口令"]:
        raise Failure("page 1 rows %r" % rows)
    agent.wait_requests(mark, [(2, 65814, ""), (2, 65810, ""), (2, 65811, "0800100f")])
    con.command("reinforce secbaseline -list N")
    rows = baseline_page(con, 2)
    if len(rows) != 15 or rows[0][:4] != ["1", "口令复杂度检查", "否", "是"]:
        raise Failure("page 2 rows %r" % rows)
    con.command("reinforce secbaseline -list 3")
    rows = baseline_page(con, 3)
    if len(rows) != 1 or rows[0][:2] != ["1", "日志保留周数"]:
        raise Failure("page 3 rows %r" % rows)
    con.command("reinforce secbaseline -list N")
    baseline_page(con, 3)
    con.command("reinforce secbaseline -list 4")
    con.expect(PAGE_ERROR + PARAM_ERROR_LINE)
    expect_prompt(con)

    step("secbaseline -setitem: a pattern refuses, a value goes, the list shows it")
    con.command("reinforce secbaseline -setitem 1")  # page 3: an invalid pattern
    for value in ("30", "abc", "7"):
        con.expect(ASK + "请输入纯数字:")
        con.command(value)
        con.expect(VALUE_REFUSED)
    con.expect("\x1b[31m [Error]  \x1b[0mtoo many errors, end of current input\n" + PARAM_ERROR_LINE)
    expect_prompt(con)
    con.command("reinforce secbaseline -list 1")
    baseline_page(con, 1)
    mark = agent.mark()
    con.command("reinforce secbaseline -setitem 1")
    con.expect(ASK + "请输入纯数字:")
    con.command("abc")
    con.expect(VALUE_REFUSED + ASK + "请输入纯数字:")
    con.command("60")
    expect_prompt(con)
    agent.wait_requests(mark, [(2, 65812, "08011202" + text_hex("60") + "1801")])
    con.command("reinforce secbaseline -list 1")
    rows = baseline_page(con, 1)
    if rows[0][:4] != ["1", "密码最长使用天数", "60", "90"]:
        raise Failure("changed item shows %r" % rows[0])

    step("the agent's refusal of an item value in red")
    agent.control("reply 65812 answer 0a0b" + text_hex("item locked"))
    con.command("reinforce secbaseline -setitem 8")
    con.expect(ASK + "请输入true或false:")
    con.command("false")
    con.expect(RED_ERROR + "item locked\n")
    agent.control("clear-replies")
    expect_prompt(con)

    step("secbaseline -oneconfig and -resetconfig")
    mark = agent.mark()
    con.command("reinforce secbaseline -oneconfig")
    expect_prompt(con)
    con.command("reinforce secbaseline -list 1")
    if baseline_page(con, 1)[0][2] != "90":
        raise Failure("recommended template not applied")
    con.command("reinforce secbaseline -resetconfig")
    expect_prompt(con)
    con.command("reinforce secbaseline -list 1")
    if baseline_page(con, 1)[0][2] != "99999":
        raise Failure("original template not restored")
    sent = [r for r in agent.requests(mark) if r[1] == 65813]
    if sent != [(2, 65813, "0801"), (2, 65813, "0802")]:
        raise Failure("template requests %r" % sent)

    step("secbaseline -scan: the list waits for it, then starts at page 1")
    agent.control("set scan-ms 600000")
    con.command("reinforce secbaseline -scan")
    expect_prompt(con)
    con.command("reinforce secbaseline -list 2")
    con.expect("正在扫描中\n")
    expect_prompt(con)
    agent.control("set scan-ms 0")
    con.command("reinforce secbaseline -list 2")
    baseline_page(con, 1)
    con.command("reinforce secbaseline -setitem 1")
    con.expect(ASK + "请输入纯数字:")
    con.command("120")
    expect_prompt(con)

    step("config policy -export, a change, -inport back")
    mark = agent.mark()
    con.command("config policy -export")
    con.expect("请输入策略文件导出路径\n" + ASK + "dir absolute path:")
    con.command("nowhere")
    con.expect("path is not exist \x1b[31m [Tooltip]  \x1b[0m please retype\n")
    con.expect(ASK + "dir absolute path:")
    con.command(POLICY_DIR)
    expect_prompt(con)
    agent.wait_requests(mark, [(9, 67906, path_request(POLICY_DIR))])
    exported = os.path.join(POLICY_DIR, "vktsec_policy.conf")
    wait_until("the exported policy file", lambda: os.path.isfile(exported))
    with open(exported) as f:
        if "baseline.item 1 120" not in f.read():
            raise Failure("exported policy lacks the changed item")

    con.command("reinforce one -setpolicy 3")
    con.expect("一键加固命令处理状态: ")
    expect_prompt(con)
    con.command("reinforce secbaseline -resetconfig")
    expect_prompt(con)
    mark = agent.mark()
    con.command("config policy -inport")
    con.expect("请输入策略文件路径\n" + ASK + "file absolute path:")
    con.command(exported)
    expect_prompt(con)
    agent.wait_requests(mark, [(9, 67905, path_request(exported))])
    con.command("reinforce one -policy")
    con.expect("一键加固策略等级: 中级\n")
    expect_prompt(con)
    con.command("reinforce secbaseline -list 1")
    if baseline_page(con, 1)[0][2] != "120":
        raise Failure("imported item value not applied")

    step("policy refusals: a directory, a file of another format, quit")
    con.command("config policy -inport")
    con.expect("file absolute path:")
    con.command(POLICY_DIR)
    con.expect(RED_ERROR + "policy path is a directory\n")
    expect_prompt(con)
    other = os.path.join(POLICY_DIR, "other.txt")
    with open(other, "w") as f:
        f.write("not a policy\n")
    con.command("config policy -inport")
    con.expect("file absolute path:")
    con.command(other)
    con.expect(RED_ERROR + "not a policy file of this agent\n")
    expect_prompt(con)
    mark = agent.mark()
    con.command("config policy -export")
    con.expect("dir absolute path:")
    con.command("quit")
    expect_prompt(con)
    con.command("config policy -import")
    con.expect(PARAM_ERROR_LINE)
    expect_prompt(con)
    if agent.requests(mark):
        raise Failure("sent after quit or a wrong option: %r" % agent.requests(mark))


# --- protect -----------------------------------------------------------------

PROTECT = 5
TAB_LIST_HEAD = "\x1b[1;35m当前tab健可以补全的命令如下:\x1b[0m\n"
PROTECT_HELP_COLUMNS = ([10, 20, 56], ["OPTION", "功能", "描述"])
PROG_COLUMNS = ([10, 20, 30, 20], ["序号", "进程名", "路径", "描述"])
KERNEL_COLUMNS = ([10, 20, 30, 20], ["序号", "内核模块", "路径", "描述"])
PATH_COLUMNS = ([10, 30, 20], ["序号", "路径", "描述"])
SOFT_COLUMNS = ([10, 20, 30, 20], ["序号", "软件名称", "软件全称", "描述"])

# word: (state type, content type, count command, content command, config command)
PROTECT_KINDS = {
    "progress": (122, 4, 66563, 66564, 66627),
    "kernel": (121, 1, 66563, 66564, 1059),
    "kernelblk": (126, 5, 66673, 66674, 66675),
    "softunload": (127, 6, 66673, 66674, 66689),
    "dir": (124, 2, 66563, 66564, 66611),
    "file": (123, 3, 66563, 66564, 66643),
}
PROTECT_OPTIONS = ["-curmode", "-setmode", "-list", "-add", "-change", "-del", "-proadd",
                   "-prodel", "-prochange", "-prolist"]
DIRS = ["/etc"] + ["/opt/app/data%02d" % i for i in range(2, 21)]


def listing(kind, start):
    _, content, count_cmd, page_cmd, _ = PROTECT_KINDS[kind]
    return [(count_cmd, PROTECT, fint(1, content)),
            (page_cmd, PROTECT, fint(1, content) + fint(2, start) + fint(3, 15))]


def dirs_table(rows, first_desc="system config"):
    return table(*PATH_COLUMNS, [(i + 1, p, first_desc if p == "/etc" else "")
                                 for i, p in enumerate(rows)])


def protect_help():
    def split(line):
        return line.split(" ", 2)
    mode = ["-curmode 查看当前模式 显示所有模式，并标明当前模式",
            "-setmode 设置当前模式 0:关闭,1:审计模式,2:控制模式,3:控制和审计模式",
            "-list 查看列表 默认显示第一页，加P和N显示上一页和下一页,加数字进行跳页"]
    sign = lambda what: ["-state 查看当前验签状态 显示当前%s验签开关状态" % what,
                         "-setstate 设置当前验签状态 设置验签状态,0:关闭,1:开启"]
    kernel = ["-add 增加内核模块项 增加内核模块，提示输入多个内核模块相关数据",
              "-change 修改内核模块项 根据序号，提示更新相关数据",
              "-del 删除内核模块项 根据序号，删除内核模块"]
    heading = lambda name, word: "%s<\x1b[1;35m%s\x1b[0m>子功能参数<OPTIONS>如下：\n" % (name, word)
    sections = [
        ("\n" + heading("进程文件保护", "progress"),
         mode + ["-add 增加进程项 增加进程，提示输入多个进程相关数据",
                 "-del 删除进程项 根据序号，删除进程", "-change 修改进程项 根据序号，提示更新相关数据"]),
        (heading("应用验签", "appsign"), sign("应用")),
        (heading("内核模块防卸载", "kernel"), mode + kernel),
        (heading("内核模块防加载", "kernelblk"), mode + kernel),
        (heading("内核模块验签", "kernelsign"), sign("内核模块")),
        (heading("关键目录防篡改", "dir"),
         mode + ["-add 增加目录项 增加目录，提示输入多个目录相关数据",
                 "-change 修改目录项 根据序号，提示更新相关数据", "-del 删除目录项 根据序号，删除目录"]),
        (heading("关键文件防篡改", "file"),
         mode + ["-add 增加文件项 增加文件，提示输入多个文件相关数据",
                 "-change 修改文件项 根据序号，提示更新相关数据", "-del 删除文件项 根据序号，删除文件"]),
        (heading("软件防卸载模块防卸载", "softunload"),
         mode + ["-add 增加软件防卸载模块项 增加软件防卸载模块，提示输入多个软件防卸载模块相关数据",
                 "-change 修改软件防卸载模块项 根据序号，提示更新相关数据",
                 "-del 删除软件防卸载模块项 根据序号，删除软件防卸载模块"]),
    ]
    text = ("." * 35 + "系统保护<\x1b[1;36mprotect\x1b[0m>" + "." * 35 + "\n"
            + "\n命令格式:\x1b[1;36mprotect\x1b[0m <SUBMODULE> <OPTIONS>\n"
            + "系统保护子模块<SUBMODULE>有:进程文件保护<\x1b[1;35mprogress\x1b[0m>、应用验签<"
            "\x1b[1;35mappsign\x1b[0m>、内核模块防卸载(\x1b[1;35mkernel\x1b[0m)、内核模块防加载("
            "\x1b[1;35mkernelblk\x1b[0m)、内核模块验签(\x1b[1;35mkernelsign\x1b[0m)、关键目录防篡改("
            "\x1b[1;35mdir\x1b[0m)、关键文件防篡改(\x1b[1;35mfile\x1b[0m)\n")
    for title, lines in sections:
        text += title + table(*PROTECT_HELP_COLUMNS, [split(l) for l in lines])
    return text


def protect_frame(con, agent):
    step("protect help: the whole screen, no error")
    mark = agent.mark()
    con.command("protect help")
    text = expect_prompt(con)
    if protect_help() not in text or ERR in text:
        raise Failure("protect help differs:\n%r\nexpected\n%r" % (text, protect_help()))
    agent.expect_requests(mark, [], "protect help")
    for line in ("protect progress", "protect appsign -curmode", "protect progress -state",
                 "protect PROGRESS -curmode", "protect progress -CURMODE", "protect nosuch -list"):
        mark = agent.mark()
        con.command(line)
        con.expect("系统保护<\x1b[1;36mprotect\x1b[0m>")
        con.expect(ERR + "\n")
        con.expect(PARAM_ERROR + "\n")
        expect_prompt(con)
        agent.expect_requests(mark, [], line)

    step("protect completion: submodules, then options")
    con.send("protect \t")
    con.expect(TAB_LIST_HEAD)
    listing_text = con.expect(PROMPT + "protect ")
    for word in ["help"] + list(PROTECT_KINDS) + ["appsign", "kernelsign"]:
        if word not in listing_text:
            raise Failure("completion under protect lacks %r:\n%s" % (word, listing_text))
    con.send("kernelb\t")
    con.expect("\r\x1b[K" + PROMPT + "protect kernelblk ")
    con.send("-pro\t")
    con.expect(TAB_LIST_HEAD)
    listing_text = con.expect(PROMPT + "protect kernelblk -pro")
    for word in ("-proadd", "-prodel", "-prochange", "-prolist", "增加例外进程"):
        if word not in listing_text:
            raise Failure("completion of -pro lacks %r:\n%s" % (word, listing_text))
    mark = agent.mark()
    con.send("l\t\r")
    con.expect(ERR + "params num is error\n")
    expect_prompt(con)
    agent.expect_requests(mark, [], "kernelblk -prolist")


def protect_modes(con, agent):
    agent.control("reset")
    step("protect -curmode and -setmode of all six lists")
    for word, (state, _, _, _, _) in PROTECT_KINDS.items():
        query = fint(1, state)
        sends(con, agent, "protect %s -curmode" % word, [(257, PROTECT, query)],
              MODE_LABEL + "关闭\n")
        sends(con, agent, "protect %s -setmode 2" % word,
              [(258, PROTECT, query + fint(2, 2))])
        sends(con, agent, "protect %s -curmode extra words" % word, [(257, PROTECT, query)],
              MODE_LABEL + "控制模式\n")
    mark = agent.mark()
    con.command("protect dir -curmode")
    if expect_prompt(con).count(MODE_LABEL) != 1:
        raise Failure("a protect mode answer was not shown exactly once")
    agent.expect_requests(mark, [(257, PROTECT, fint(1, 124))], "dir -curmode")
    sends(con, agent, "protect file -setmode 3x", [(258, PROTECT, fint(1, 123) + fint(2, 3))])
    sends(con, agent, "protect file -setmode 0", [(258, PROTECT, fint(1, 123) + fint(2, 0))])
    for line, message in (("protect file -setmode audit", "param value out of range"),
                          ("protect dir -setmode 4", "param value out of range"),
                          ("protect dir -setmode -1", "param value out of range"),
                          ("protect dir -setmode 4294967298", "param value out of range"),
                          ("protect kernel -setmode", "params num is error"),
                          ("protect kernel -setmode 1 2", "params num is error")):
        refused(con, agent, line, message)

    step("a mode outside the table shows an empty name; a mode is shown once")
    agent.control("reply 257 answer " + hexof(fint(1, 122) + fint(2, 7)))
    sends(con, agent, "protect progress -curmode", [(257, PROTECT, fint(1, 122))],
          MODE_LABEL + "\n")
    agent.control("clear-replies")
    con.command("access mac -curmode")
    con.expect(MODE_LABEL + "控制模式\n")
    if MODE_LABEL in expect_prompt(con):
        raise Failure("the protect display showed the access mode again")


def protect_signatures(con, agent):
    agent.control("reset")
    app, mod = fstr(1, ".rpm.sig"), fstr(1, ".mod.sig")
    step("appsign and kernelsign -state and -setstate")
    sends(con, agent, "protect appsign -state", [(66657, PROTECT, app)], "应用验签功能:开启\n")
    sends(con, agent, "protect kernelsign -state x", [(66657, PROTECT, mod)],
          "内核模块验签功能:关闭\n")
    sends(con, agent, "protect kernelsign -setstate 1", [(66658, PROTECT, mod + fint(2, 1))])
    sends(con, agent, "protect kernelsign -state", [(66657, PROTECT, mod)],
          "内核模块验签功能:开启\n")
    sends(con, agent, "protect appsign -setstate 0", [(66658, PROTECT, app + fint(2, 0))])
    sends(con, agent, "protect appsign -state", [(66657, PROTECT, app)], "应用验签功能:关闭\n")
    for line, message in (("protect appsign -setstate on", "param value out of range"),
                          ("protect appsign -setstate 2", "param value out of range"),
                          ("protect kernelsign -setstate -1", "param value out of range"),
                          ("protect appsign -setstate", "params num is error"),
                          ("protect appsign -setstate 0 1", "params num is error")):
        refused(con, agent, line, message)
    step("appsign reads only 1 as on, kernelsign any value but 0")
    for answer, line, shown in ((mod + fint(2, 2), "kernelsign", "内核模块验签功能:开启\n"),
                                (app + fint(2, 2), "appsign", "应用验签功能:关闭\n")):
        agent.control("reply 66657 answer " + hexof(answer))
        sends(con, agent, "protect %s -state" % line,
              [(66657, PROTECT, app if line == "appsign" else mod)], shown)
    agent.control("reply 66657 answer " + hexof(fstr(1, ".other") + fint(2, 1)))
    mark = agent.mark()
    con.command("protect appsign -state")
    if "验签功能" in expect_prompt(con):
        raise Failure("a state of another signature file was shown")
    agent.expect_requests(mark, [(66657, PROTECT, app)], "appsign -state")
    agent.control("clear-replies")


def protect_lists(con, agent):
    agent.control("reset")
    step("-del and -change before any list of that kind")
    refused(con, agent, "protect progress -del 1", "param value out of range")
    refused(con, agent, "protect progress -change 1", "param value out of range")
    step("the page word before any count: only page 1")
    refused(con, agent, "protect dir -list 2", "page number param out of range")
    step("dir -list across pages: none, N, N (stays), P, a page number")
    sends(con, agent, "protect dir -list", listing("dir", 0), page_header(2, 1) + dirs_table(DIRS[:15]))
    for word, start, current in (("N", 15, 2), ("N", 15, 2), ("P", 0, 1), ("2", 15, 2)):
        sends(con, agent, "protect dir -list " + word, listing("dir", start),
              page_header(2, current) + dirs_table(DIRS[start:start + 15]))
    for line, message in (("protect dir -list 3", "page number param out of range"),
                          ("protect dir -list 0", "page number param out of range"),
                          ("protect dir -list n", "page number param out of range"),
                          ("protect dir -list 1 2", "params num is error")):
        refused(con, agent, line, message)

    step("a page arriving after the wait clears the half-typed line, which comes back below")
    agent.control("reply 66564 none")
    sends(con, agent, "protect dir -list 1", listing("dir", 0))
    agent.control("clear-replies")
    con.send("pro")
    con.expect("pro")
    late = fint(1, 2) + fmsg(2, fmsg(1, fstr(2, "/late")))
    agent.control("push 3 5 66564 0 " + hexof(late))
    con.expect("\r\x1b[K" + page_header(2, 1) + dirs_table(["/late"]))
    con.expect("\r" + PROMPT + "pro")
    con.send("\x7f\x7f\x7f")
    con.expect("\b \b" * 3)
    sends(con, agent, "protect dir -list 2", listing("dir", 15),
          page_header(2, 2) + dirs_table(DIRS[15:]))

    step("the other five lists")
    sends(con, agent, "protect progress -list", listing("progress", 0), page_header(1, 1)
          + table(*PROG_COLUMNS, [(1, "sshd", "/usr/sbin/sshd", "remote login"),
                                  (2, "vktsecd", "/usr/bin/vktsecd", "")]))
    sends(con, agent, "protect kernel -list", listing("kernel", 0), page_header(1, 1)
          + table(*KERNEL_COLUMNS, [(1, "vktsec", "/lib/modules/vkt/vktsec.ko", "agent module"),
                                    (2, "ext4", "/lib/modules/vkt/ext4.ko", "")]))
    step("the shared count is the kernel list's now: dir has only page 1")
    refused(con, agent, "protect dir -list 2", "page number param out of range")
    sends(con, agent, "protect kernelblk -list", listing("kernelblk", 0), page_header(1, 1)
          + table(*KERNEL_COLUMNS, [(1, "usb-storage", "/lib/modules/blk/usb-storage.ko",
                                     "usb storage"),
                                    (2, "", "/lib/modules/blk/floppy.ko", "")]))
    sends(con, agent, "protect softunload -list", listing("softunload", 0), page_header(1, 1)
          + table(*SOFT_COLUMNS, [(1, "vktsec", "vktsec-agent-3.2", "agent"),
                                  (2, "openssh-server", "openssh-server-8.4", "")]))
    sends(con, agent, "protect file -list", listing("file", 0), page_header(1, 1)
          + table(*PATH_COLUMNS, [(1, "/etc/passwd", "accounts"), (2, "/etc/shadow", "")]))


def protect_edits(con, agent):
    agent.control("reset")
    here = os.path.join(os.getcwd(), CONSOLE_NAME)
    config = lambda kind, op, record: [(PROTECT_KINDS[kind][4], PROTECT,
                                        fint(1, op) + fmsg(2, record))]
    step("-add of every list: refusals, a relative path sent absolute")
    refused(con, agent, "protect file -add extra", "params num is error")
    dialog(con, agent, "protect progress -add", [
        ("progress absolute path", "/no/such", "path is not exist " + RETYPE),
        ("progress absolute path", "a b", ERR + " params is too many\n"),
        ("progress absolute path", CONSOLE_NAME, None),
        ("progress description", "console", None)],
        config("progress", 1, fstr(2, here) + fstr(3, CONSOLE_NAME) + fstr(4, "console")),
        heading="请输入信息\n\n")
    sends(con, agent, "protect progress -list", listing("progress", 0), page_header(1, 1)
          + table(*PROG_COLUMNS, [(1, "sshd", "/usr/sbin/sshd", "remote login"),
                                  (2, "vktsecd", "/usr/bin/vktsecd", ""),
                                  (3, CONSOLE_NAME, here, "console")]))
    dialog(con, agent, "protect kernel -add", [
        ("kernel module absolute path", here, None), ("kernel description", '"a module"', None)],
        config("kernel", 1, fstr(2, here) + fstr(3, CONSOLE_NAME) + fstr(4, "a module")),
        heading="请输入信息\n\n")
    dialog(con, agent, "protect kernelblk -add", [
        ("kernel module absolute path", CONSOLE_NAME, None), ("kernel description", "blk", None)],
        config("kernelblk", 1, fstr(2, here) + fstr(4, "blk")), heading="请输入信息\n\n")
    dialog(con, agent, "protect softunload -add", [
        # A blank answer is a failed try as the shell splits it; "" is one empty word.
        ("soft name", "  ", ERR + " params is too many\n"),
        ("soft name", '""', "name is empty " + RETYPE), ("soft name", "newsoft", None),
        ("soft full name", '""', "full name is empty " + RETYPE),
        ("soft full name", "newsoft-1.0", None), ("soft description", "quit", None)], [])
    dialog(con, agent, "protect softunload -add", [
        ("soft name", "newsoft", None), ("soft full name", "newsoft-1.0", None),
        ("soft description", "new", None)],
        config("softunload", 1, fstr(2, "newsoft") + fstr(3, "newsoft-1.0") + fstr(4, "new")))
    sends(con, agent, "protect softunload -list", listing("softunload", 0), page_header(1, 1)
          + table(*SOFT_COLUMNS, [(1, "vktsec", "vktsec-agent-3.2", "agent"),
                                  (2, "openssh-server", "openssh-server-8.4", ""),
                                  (3, "newsoft", "newsoft-1.0", "new")]))
    dialog(con, agent, "protect dir -add", [
        ("dir absolute path", "/no/such", "path is not exist " + RETYPE),
        ("dir absolute path", "", None),
        ("dir absolute path", "/" + "x" * 300, "path is not exist " + RETYPE),
        ("dir absolute path", "/no/such/either", "path is not exist " + RETYPE)], [],
        failed="too many errors, end of current input")
    dialog(con, agent, "protect file -add", [
        ("file absolute path", "/usr", None), ("file description", "quit", None)], [])

    step("-del sends the listed record as it came")
    sends(con, agent, "protect file -list", listing("file", 0), page_header(1, 1)
          + table(*PATH_COLUMNS, [(1, "/etc/passwd", "accounts"), (2, "/etc/shadow", "")]))
    for line, message in (("protect file -del 0", "param value out of range"),
                          ("protect file -del -3", "param value out of range"),
                          ("protect file -del abc", "param value out of range"),
                          ("protect file -del 3", "param value out of range"),
                          ("protect file -del", "params num is error"),
                          ("protect file -del 1 2", "params num is error"),
                          ("protect file -change 3", "param value out of range")):
        refused(con, agent, line, message)
    sends(con, agent, "protect file -del 2x",
          config("file", 2, fstr(2, "/etc/shadow") + fint(4, 8)))
    sends(con, agent, "protect file -list", listing("file", 0), page_header(1, 1)
          + table(*PATH_COLUMNS, [(1, "/etc/passwd", "accounts")]))

    step("-change replaces the description only; quit sends nothing")
    sends(con, agent, "protect dir -list", listing("dir", 0), page_header(2, 1) + dirs_table(DIRS[:15]))
    dialog(con, agent, "protect dir -change 1", [("dir description", '"key config"', None)],
           config("dir", 3, fint(1, 1) + fstr(2, "/etc") + fstr(3, "key config") + fint(4, 1)),
           heading="请输入信息\n\n")
    dialog(con, agent, "protect dir -change 1", [("dir description", "quit", None)], [],
           heading="请输入信息\n\n")
    sends(con, agent, "protect dir -list N", listing("dir", 15),
          page_header(2, 2) + dirs_table(DIRS[15:]))
    sends(con, agent, "protect dir -del 5",
          config("dir", 2, fstr(2, "/opt/app/data20")))
    sends(con, agent, "protect dir -list", listing("dir", 0), page_header(2, 1)
          + dirs_table(DIRS[:15], "key config"))
    step("a list that shrank to one page brings the page index back")
    agent.control("reply 66563 answer " + hexof(fint(1, 2) + fint(2, 3)))
    sends(con, agent, "protect dir -list 2", listing("dir", 15), page_header(1, 2)
          + dirs_table(DIRS[15:19]))
    agent.control("clear-replies")
    sends(con, agent, "protect dir -list N", listing("dir", 0),
          page_header(2, 1) + dirs_table(DIRS[:15], "key config"))


def protect_exceptions(con, agent):
    agent.control("reset")
    here = os.path.join(os.getcwd(), CONSOLE_NAME)
    listed = lambda procs: table(*PRO_COLUMNS,
                                  [(i + 1, f, d or "") for i, (f, d) in enumerate(procs)])
    proc = lambda f, d: fstr(1, f) + (fstr(2, d) if d is not None else b"")
    query = lambda kind, owner: [(66309, MAC, fstr(1, owner) + fint(3, kind))]
    config = lambda op, kind, owner, f, d: [(66308, MAC, fint(1, op) + fint(2, kind)
                                             + fmsg(4, fstr(1, owner), fmsg(2, proc(f, d))))]

    step("a process list of another kind is not protect's")
    sends(con, agent, "access mac -prolist root",
          [(66309, MAC, fstr(1, "root") + fint(2, 1) + fint(3, 1))],
          listed([("/usr/sbin/sshd", "remote-login"), ("/usr/bin/passwd", "password"),
                  ("/usr/sbin/cron", None)]))
    refused(con, agent, "protect dir -prodel 1", "进程列表为空")
    refused(con, agent, "protect file -prochange 1", "进程列表为空")

    step("dir: -prolist, -prochange, -proadd, -prodel")
    sends(con, agent, "protect dir -list", listing("dir", 0), page_header(2, 1) + dirs_table(DIRS[:15]))
    for line, message in (("protect dir -prolist 0", "param value out of range"),
                          ("protect dir -prolist 16", "param value out of range"),
                          ("protect dir -prolist x", "param value out of range"),
                          ("protect dir -prolist", "params num is error"),
                          ("protect dir -proadd 1 2", "params num is error")):
        refused(con, agent, line, message)
    sends(con, agent, "protect dir -prolist 1", query(6, "/etc"),
          listed([("/usr/bin/vim", "editor")]))
    for line, message in (("protect dir -prodel 2", "param value out of range"),
                          ("protect dir -prochange 0", "param value out of range"),
                          ("protect file -prodel 1", "进程列表为空")):
        refused(con, agent, line, message)
    dialog(con, agent, "protect dir -prochange 1", [("desc", '"text editor"', None)],
           config(3, 6, "/etc", "/usr/bin/vim", "text editor"))
    dialog(con, agent, "protect dir -proadd 1", [
        ("progress absolute path", "/no/such", "path is not exist " + RETYPE),
        ("progress absolute path", CONSOLE_NAME, None),
        ("progress description", "console", None)],
        config(1, 6, "/etc", here, "console"), heading="请输入信息\n\n")
    dialog(con, agent, "protect dir -proadd 1", [
        ("progress absolute path", "/usr", None), ("progress description", "quit", None)], [])
    sends(con, agent, "protect dir -prolist 1", query(6, "/etc"),
          listed([("/usr/bin/vim", "text editor"), (here, "console")]))
    sends(con, agent, "protect dir -prodel 2", config(2, 6, "/etc", here, "console"))
    sends(con, agent, "protect dir -prolist 1", query(6, "/etc"),
          listed([("/usr/bin/vim", "text editor")]))
    dialog(con, agent, "protect dir -prochange 1", [("desc", "quit", None)], [])

    step("kernel: -proadd names the module, -prolist the path")
    sends(con, agent, "protect kernel -list", listing("kernel", 0), page_header(1, 1)
          + table(*KERNEL_COLUMNS, [(1, "vktsec", "/lib/modules/vkt/vktsec.ko", "agent module"),
                                    (2, "ext4", "/lib/modules/vkt/ext4.ko", "")]))
    dialog(con, agent, "protect kernel -proadd 1", [
        ("progress absolute path", "/usr", None), ("progress description", "tools", None)],
        config(1, 3, "vktsec", "/usr", "tools"), heading="请输入信息\n\n")
    sends(con, agent, "protect kernel -prolist 1", query(3, "/lib/modules/vkt/vktsec.ko"),
          listed([]))

    step("kernelblk: an item without a name takes no exception process")
    sends(con, agent, "protect kernelblk -list", listing("kernelblk", 0), page_header(1, 1)
          + table(*KERNEL_COLUMNS, [(1, "usb-storage", "/lib/modules/blk/usb-storage.ko",
                                     "usb storage"),
                                    (2, "", "/lib/modules/blk/floppy.ko", "")]))
    refused(con, agent, "protect kernelblk -proadd 2", "param value out of range")
    dialog(con, agent, "protect kernelblk -proadd 1", [("progress absolute path", "quit", None)],
           [], heading="请输入信息\n\n")
    sends(con, agent, "protect kernelblk -prolist 2",
          query(4, "/lib/modules/blk/floppy.ko"), listed([]))

    step("progress and file: -prolist by path")
    sends(con, agent, "protect progress -list", listing("progress", 0), page_header(1, 1)
          + table(*PROG_COLUMNS, [(1, "sshd", "/usr/sbin/sshd", "remote login"),
                                  (2, "vktsecd", "/usr/bin/vktsecd", "")]))
    sends(con, agent, "protect progress -prolist 2", query(2, "/usr/bin/vktsecd"), listed([]))
    sends(con, agent, "protect file -list", listing("file", 0), page_header(1, 1)
          + table(*PATH_COLUMNS, [(1, "/etc/passwd", "accounts"), (2, "/etc/shadow", "")]))
    dialog(con, agent, "protect file -proadd 1", [
        ("progress absolute path", "/usr", None), ("progress description", "x", None)],
        config(1, 5, "/etc/passwd", "/usr", "x"), heading="请输入信息\n\n")
    sends(con, agent, "protect file -prolist 1", query(5, "/etc/passwd"), listed([("/usr", "x")]))
    sends(con, agent, "protect file -prodel 1", config(2, 5, "/etc/passwd", "/usr", "x"))

    step("softunload has no exception processes: nothing is sent")
    sends(con, agent, "protect softunload -list", listing("softunload", 0), page_header(1, 1)
          + table(*SOFT_COLUMNS, [(1, "vktsec", "vktsec-agent-3.2", "agent"),
                                  (2, "openssh-server", "openssh-server-8.4", "")]))
    for option in ("-prolist", "-proadd", "-prodel", "-prochange"):
        refused(con, agent, "protect softunload %s 1" % option, "进程列表为空")
    refused(con, agent, "protect softunload -prolist", "params num is error")


def protect_corrupted(con, agent):
    agent.control("reset")
    step("a listed record lacking a required field still goes back; the agent refuses it")
    no_name = fstr(2, "/x.ko")
    agent.control("reply 66564 answer " + hexof(fint(1, 1) + fmsg(2, fmsg(1, no_name))))
    sends(con, agent, "protect kernel -list", listing("kernel", 0), page_header(1, 1)
          + table(*KERNEL_COLUMNS, [(1, "", "/x.ko", "")]))
    agent.control("clear-replies")
    sends(con, agent, "protect kernel -del 1", [(1059, PROTECT, fint(1, 2) + fmsg(2, no_name))],
          RED_ERROR + "request lacks contents[0].strModeName\n")
    dialog(con, agent, "protect kernel -change 1", [("kernel description", "d", None)],
           [(1059, PROTECT, fint(1, 3) + fmsg(2, no_name + fstr(4, "d")))],
           heading="请输入信息\n\n", output=RED_ERROR + "request lacks contents[0].strModeName\n")
    dialog(con, agent, "protect kernel -proadd 1", [], [], failed="param value out of range")

    step("an exception process lacking its path")
    nameless = fint(2, 6) + fmsg(1, fstr(1, "/etc"), fmsg(2, fstr(2, "nameless")))
    agent.control("reply 66309 answer " + hexof(nameless))
    sends(con, agent, "protect dir -list", listing("dir", 0), page_header(2, 1) + dirs_table(DIRS[:15]))
    sends(con, agent, "protect dir -prolist 1", [(66309, MAC, fstr(1, "/etc") + fint(3, 6))],
          table(*PRO_COLUMNS, [(1, "", "nameless")]))
    agent.control("clear-replies")
    sends(con, agent, "protect dir -prodel 1",
          [(66308, MAC, fint(1, 2) + fint(2, 6)
            + fmsg(4, fstr(1, "/etc"), fmsg(2, fstr(2, "nameless"))))],
          RED_ERROR + "request lacks exception.listProcess[0].strFileName\n")

    step("a count beyond an int is clamped")
    agent.control("reply 66563 answer " + hexof(fint(1, 2) + fint(2, 4294967295)))
    sends(con, agent, "protect dir -list", listing("dir", 0),
          page_header(143165577, 1) + dirs_table(DIRS[:15]))
    sends(con, agent, "protect dir -list 143165577", listing("dir", 2147483640),
          page_header(143165577, 143165577) + dirs_table([]))
    agent.control("clear-replies")

    step("a page that does not parse shows what could be read")
    agent.control("reply 66564 answer " + hexof(fint(1, 3) + fstr(2, b"\x0a\xff\xff\x01")))
    sends(con, agent, "protect file -list", listing("file", 0),
          page_header(1, 1) + " 序号       路径")
    agent.control("clear-replies")
    sends(con, agent, "protect file -list", listing("file", 0), page_header(1, 1)
          + table(*PATH_COLUMNS, [(1, "/etc/passwd", "accounts"), (2, "/etc/shadow", "")]))

    step("a page of another family under protect_GetContent shows its total only")
    agent.control("reply 66564 answer " + hexof(fint(1, 5) + fmsg(2, b"")))
    mark = agent.mark()
    con.command("protect dir -list")
    text = expect_prompt(con)
    if "数据总页数:2\n" not in text or "当前页码" in text:
        raise Failure("a kernelblk page under the dir command:\n%r" % text)
    agent.expect_requests(mark, listing("dir", 0), "dir -list")
    agent.control("clear-replies")


def protect_options(con, agent):
    protect_frame(con, agent)
    protect_modes(con, agent)
    protect_signatures(con, agent)
    protect_lists(con, agent)
    protect_edits(con, agent)
    protect_exceptions(con, agent)
    protect_corrupted(con, agent)


def closed_stdin(console_bin):
    for name, kwargs in (
            ("standard input closed", {"preexec_fn": lambda: os.close(0)}),
            ("standard input at its end", {"stdin": subprocess.DEVNULL})):
        step(name)
        proc = subprocess.run([console_bin], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=WAIT, **kwargs)
        if proc.returncode != 0:
            raise Failure("%s: status %r" % (name, proc.returncode))
        if PROMPT.encode() not in proc.stdout:
            raise Failure("%s: no prompt" % name)


TOO_LONG = "[Error] The command is too long, please re-input.\n"
# Bytes a terminal would take for keys, piped in: each line is text. A line
# holding a control byte other than Tab is refused as an unknown command that
# shows the byte; the lines after it still run. Rows: what, the input, the
# names of the refused lines in order, whether the too-long error is shown.
PIPED_TEXT_CASES = (
    ("Ctrl-D inside a line", b"a\x04b\nafter\n", ["a\\x04b", "after"], False),
    ("Ctrl-D at the start of a line", b"\x04help\nafter\n", ["\\x04help", "after"], False),
    ("Ctrl-D alone", b"\x04\nafter\n", ["\\x04", "after"], False),
    ("an up arrow recalls nothing", b"qq\n\x1b[A\n", ["qq", "\\x1b[A"], False),
    ("DEL and backspace erase nothing", b"ab\x7fc\nab\x08c\n", ["ab\\x7fc", "ab\\x08c"], False),
    ("NUL is kept", b"x\x00y\n", ["x\\x00y"], False),
    ("a lone carriage return is kept", b"q\rz\n\r\r\n", ["q\\x0dz", "\\x0d"], False),
    ("the carriage return before a line feed goes", b"zz\r\n\r\n", ["zz"], False),
    ("a control byte after a module word", b"access\x0b mac -curmodel\n",
     ["access\\x0b mac -curmodel"], False),
    ("Tab is a blank, not completion", b"zz\tyy\n", ["zz"], False),
    ("a last line without a line feed", b"a\x04", ["a\\x04"], False),
    ("a line at the limit with its carriage return", b"z" * 1023 + b"\r\n", ["z" * 1023], False),
    ("an over-long line is refused whole", b"x" * 1100 + b"\x04\nafter\n", ["after"], True),
    ("a line of megabytes is never held", b"y" * (16 << 20) + b"\nafter", ["after"], True),
)
NOT_FOUND_LINE = re.compile(r"\x1b\[31m \[Error\] (.*): command not found \x1b\[0m$")
# What may stand in the console's output besides text: SGR colours and the
# prompt's clearing; any other control byte came from the input raw.
OUTPUT_CONTROLS = re.compile(r"\x1b\[[0-9;]*[mKJA]|\r")


def run_piped(console_bin, data, mark=None):
    """The console reading `data` from a pipe: its status, its output and, with
    a mark, its own peak resident size in KiB once the mark is printed (the
    pipe is closed only then)."""
    proc = subprocess.Popen([console_bin], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=sanitizer_env())
    chunks = []

    def read():
        for chunk in iter(lambda: os.read(proc.stdout.fileno(), 65536), b""):
            chunks.append(chunk)

    reader = threading.Thread(target=read)
    reader.start()
    peak = None
    try:
        proc.stdin.write(data)
        proc.stdin.flush()
        if mark is not None:
            wait_until("the line after the piped ones", lambda: mark in b"".join(chunks))
            with open("/proc/%d/status" % proc.pid) as f:
                peak = int(re.search(r"VmHWM:\s*(\d+)", f.read()).group(1))
        proc.stdin.close()
    except BrokenPipeError:
        pass
    finally:
        reader.join(WAIT)
        if reader.is_alive():
            proc.kill()
            reader.join()
    status = proc.wait()
    if status == -signal.SIGKILL:
        raise Failure("the console did not end at the end of its input")
    return status, b"".join(chunks).decode("utf-8", "replace"), peak


def piped_text(console_bin):
    for what, data, refused, too_long in PIPED_TEXT_CASES:
        step("piped input: " + what)
        status, text, _ = run_piped(console_bin, data)
        if status != 0:
            raise Failure("%s: status %r" % (what, status))
        names = [m.group(1) for m in map(NOT_FOUND_LINE.match, text.split("\n")) if m]
        if names != refused:
            raise Failure("%s: refused %r, expected %r" % (what, names, refused))
        # A refused line is echoed as its refusal shows it.
        for name in names:
            if "\\x" in name and PROMPT + name + "\n" not in text:
                raise Failure("%s: no echo of %r" % (what, name))
        if (TOO_LONG in text) != too_long:
            raise Failure("%s: too-long error %s" % (what, "missing" if too_long else "shown"))
        raw = [c for c in OUTPUT_CONTROLS.sub("", text)
               if c < " " and c not in "\n\t" or c == "\x7f"]
        if raw:
            raise Failure("%s: raw control bytes in the output: %r" % (what, raw))
    step("piped input: a line of megabytes costs no more memory than a short one")
    mark = b"after: command not found"
    _, _, short = run_piped(console_bin, b"after\n", mark)
    _, _, long = run_piped(console_bin, b"y" * (16 << 20) + b"\nafter\n", mark)
    if long - short > 8 << 10:
        raise Failure("a long piped line grew the console from %d to %d KiB" % (short, long))


def redirected_start_up(console_bin, agent):
    """Start-up answers that print nothing put no prompt into redirected output."""
    step("standard output redirected: one prompt at start-up")
    mark = agent.mark()
    path = "/tmp/console_output.txt"
    with open(path, "wb") as out:
        proc = subprocess.Popen([console_bin], stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.STDOUT)

    def written():
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    try:
        wait_until("the last start-up query",
                   lambda: any(cmd == LEVEL_STATE for _, cmd, _ in agent.requests(mark)))
        proc.stdin.write(b"access mac -curmodel\n")
        proc.stdin.flush()
        wait_until("the answer", lambda: MODEL_LABEL in written())
        proc.stdin.close()
        if proc.wait(WAIT) != 0:
            raise Failure("status %r" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    text = written()
    head = text[:text.find("access mac -curmodel\n")]
    if head.count(PROMPT) != 1 or "\x1b[K" in head:
        raise Failure("output before the first command: %r" % head[-300:])


def closed_output_pipe(console_bin):
    """vktsec_cmd | head: the reader of the output goes away while the editor's
    terminal mode is on; the console ends by SIGPIPE with the terminal's mode
    put back."""
    step("output into a pipe whose reader goes away")
    master, slave = os.openpty()
    reader, writer = os.pipe()
    proc = subprocess.Popen([console_bin], stdin=slave, stdout=writer, stderr=subprocess.DEVNULL,
                            start_new_session=True, close_fds=True, env=sanitizer_env())
    os.close(slave)
    os.close(writer)
    try:
        got = b""
        end = deadline_after(WAIT)
        while PROMPT.encode() not in got:
            if time.monotonic() > end:
                raise Failure("no prompt in the piped output: %r" % got[-300:])
            if select.select([reader], [], [], 0.5)[0]:
                got += os.read(reader, 65536)
        wait_until("the editor's terminal mode",
                   lambda: not termios.tcgetattr(master)[3] & (termios.ICANON | termios.ECHO))
        os.close(reader)
        reader = -1
        os.write(master, b"help\r")
        status = proc.wait(WAIT)
        if status != -signal.SIGPIPE:
            raise Failure("status %r" % status)
        mode = termios.tcgetattr(master)[3]
        if not mode & termios.ICANON or not mode & termios.ECHO:
            raise Failure("the terminal was left in the editor's mode")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if reader >= 0:
            os.close(reader)
        os.close(master)


def ignored_signals(pid):
    """The mask of signals a process ignores."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigIgn:"):
                return int(line.split()[1], 16)
    return 0


START_FAILURE = re.compile(r"\x1b\[31m \[Error\]  \x1b\[0m cannot start (the [a-z ]+): "
                           r"Resource temporarily unavailable\n")


def secadm_ids():
    with open("/etc/passwd") as f:
        for line in f:
            fields = line.split(":")
            if fields[0] == "secadm":
                return int(fields[2]), int(fields[3])
    raise Failure("no secadm in this namespace's user database")


def may_raise_limits():
    """Whether this process may raise a hard resource limit (CAP_SYS_RESOURCE):
    root in a container may not."""
    with open("/proc/self/status") as f:
        effective = re.search(r"^CapEff:\s*([0-9a-f]+)", f.read(), re.M)
    return effective is not None and (int(effective.group(1), 16) >> 24) & 1 == 1


def core_limit():
    """Core files enabled as far as this process may: `ulimit -c unlimited`,
    or up to a hard limit it may not raise (sudo's 0, without
    CAP_SYS_RESOURCE)."""
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    if hard == resource.RLIM_INFINITY or may_raise_limits():
        return (resource.RLIM_INFINITY, resource.RLIM_INFINITY)
    return (hard, hard)


def limited_console(console_bin, nproc):
    """The console as secadm (kept as it is, so held to the limit) with room
    for `nproc` processes of that user, on a terminal of its own, with core
    files enabled as far as they can be (core_limit)."""
    uid, gid = secadm_ids()
    cores = core_limit()

    def drop():
        resource.setrlimit(resource.RLIMIT_NPROC, (nproc, nproc))
        resource.setrlimit(resource.RLIMIT_CORE, cores)
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)

    master, slave = os.openpty()
    before = termios.tcgetattr(master)
    proc = subprocess.Popen([console_bin], stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True, close_fds=True, env=sanitizer_env(),
                            preexec_fn=drop)
    os.close(slave)
    return Console.on(master, proc), before


def expect_no_core_dump(pid):
    """A console started with core files enabled can write none, and no other
    process of its user may read its memory: its core limit is 0 and it is
    not dumpable, which gives its files in /proc to root. Where core files
    cannot be enabled here (a hard limit of 0 that may not be raised), the
    console's own limit tells nothing and is not checked."""
    if core_limit()[0] == 0:
        step("skipped: core files cannot be enabled here (hard limit 0, no CAP_SYS_RESOURCE);"
             " the console's core limit is not checked")
    else:
        with open("/proc/%d/limits" % pid) as f:
            core = re.search(r"^Max core file size\s+(\S+)\s+(\S+)", f.read(), re.M)
        if core is None or core.groups() != ("0", "0"):
            raise Failure("core limit of the console: %r" % (core and core.group(0)))
    owner = os.stat("/proc/%d/status" % pid).st_uid
    if owner != 0:
        raise Failure("the console is dumpable: its /proc files belong to %d" % owner)


def under_process_limit(console_bin, agent):
    """Short of threads, start-up names the one it could not make and ends;
    once they can all be made, an answer always finds a pool thread."""
    # The report folder is root's: secadm reaches it. The stand-in serves
    # secadm itself, as a real agent serves the users the console runs as.
    os.makedirs(os.path.dirname(SANITIZER_LOG), exist_ok=True)
    os.chmod(os.path.dirname(SANITIZER_LOG), 0o1777)
    named = []
    for nproc in range(2, 9):
        step("at most %d processes" % nproc)
        mark = agent.mark()
        queries = agent.startup_queries()
        con, before = limited_console(console_bin, nproc)
        try:
            con.wait_text("a red line or the prompt",
                          lambda t: START_FAILURE.search(t) or PROMPT in t)
            failed = START_FAILURE.search(con.text())
            if failed:
                status = con.wait_exit()
                if status != 1:
                    raise Failure("status %r after %r" % (status, failed.group(0)))
                if "terminate" in con.text() or "Abort" in con.text():
                    raise Failure("start-up aborted: %r" % con.text()[-500:])
                if termios.tcgetattr(con.master)[3] != before[3]:
                    raise Failure("the terminal was left changed")
                named.append(failed.group(1))
                continue
            # Started: the pool's thread is there for every answer.
            agent.wait_session(queries)
            expect_no_core_dump(con.proc.pid)
            for _ in range(2):
                con.command("access mac -curmodel")
                # Earlier steps may have left either model.
                con.expect(re.escape(MODEL_LABEL) + "(BLP|Biba)模型\n", regex=True)
                expect_prompt(con)
            if agent.connections_since(mark) != 1 or "disconnected" in con.text():
                raise Failure("reconnected under the limit: %d connections"
                              % agent.connections_since(mark))
            con.command("exit")
            if con.wait_exit() != 0:
                raise Failure("exit status %r" % con.proc.returncode)
            break
        finally:
            con.close()
    else:
        raise Failure("the console never started under the limit; named %r" % named)
    for part in ("the command centre", "the thread pool", "the connection to the agent"):
        if part not in named:
            raise Failure("no start-up failure named %s: %r" % (part, named))


def process_info(pid):
    """(parent pid, session id, controlling terminal, state) of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[1]), int(fields[3]), int(fields[4]), fields[0]


def children_running(parent, binary):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        try:
            if (process_info(pid)[0] == parent
                    and os.path.realpath("/proc/%d/exe" % pid) == binary):
                found.append(pid)
        except OSError:
            continue
    return found


def gone(pid):
    try:
        return process_info(pid)[3] == "Z"
    except OSError:
        return True


def run_script(script, build_dir, agent_bin):
    """scripts/run as a newcomer starts it, on a terminal it controls: Ctrl-C at
    the prompt leaves its stand-in agent running, and exit ends the agent."""
    step("scripts/run: Ctrl-C at the prompt")
    root = os.path.dirname(os.path.dirname(script))
    master, slave = os.openpty()
    env = dict(os.environ, VKT_BUILD_DIR=os.path.relpath(build_dir, root))

    def controlling_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "--",
                             script, "--in-namespace"],
                            stdin=slave, stdout=slave, stderr=slave, env=env,
                            start_new_session=True, preexec_fn=controlling_terminal)
    os.close(slave)
    con = Console.on(master, proc)
    try:
        expect_prompt(con)
        agents = []
        wait_until("the script's stand-in agent",
                   lambda: agents.extend(children_running(proc.pid, agent_bin)) or agents)
        pid = agents[0]
        _, agent_session, agent_tty, _ = process_info(pid)
        if agent_session == os.getsid(proc.pid) or agent_tty != 0:
            raise Failure("the stand-in shares the console's session or terminal")
        # Asked again until the link is keyed: a command typed before that is
        # lost. The deadline lies beyond the longest back-off and connect
        # time-out; each try only decides when to ask again.
        end = deadline_after(40)
        while True:
            con.command("access mac -curmodel")
            try:
                con.expect(MODEL_LABEL + "BLP模型\n", 1.0)
                break
            except Failure:
                if time.monotonic() > end:
                    raise Failure("scripts/run: no answer from its stand-in")
        # A late answer may come after the next prompt: no prompt is awaited here.
        os.killpg(os.tcgetpgrp(master), signal.SIGINT)
        con.command("access mac -curmodel")
        con.expect(MODEL_LABEL + "BLP模型\n")
        if gone(pid):
            raise Failure("the stand-in ended on Ctrl-C")
        step("scripts/run: exit ends the stand-in")
        con.command("exit")
        if con.wait_exit() != 0:
            raise Failure("scripts/run exit status %r" % proc.returncode)
        wait_until("the stand-in's end", lambda: gone(pid))
    finally:
        con.close()


def inner(args):
    # The build tree may itself lie under /tmp, which the private tmpfs hides:
    # work from inside it and name everything relative to it, since the working
    # directory stays reachable.
    os.chdir(os.path.dirname(args.console))
    global CONSOLE_NAME
    CONSOLE_NAME = os.path.basename(args.console)
    args.console = "./" + CONSOLE_NAME
    args.agent = os.path.relpath(args.agent)
    sign_key = os.path.relpath(args.sign_key) if args.sign_key else None
    root = None
    if args.run_script:
        root = os.path.dirname(os.path.dirname(os.path.abspath(args.run_script)))
    enter_private_mounts(read_fixtures(args.fixtures), [root] if root else [])
    # The console and this test read local times in one fixed zone.
    os.environ["TZ"] = ZONE
    time.tzset()
    agent = Agent(args.agent, sign_key)
    agent.start()
    try:
        steps = [lambda: scenario(args.console, agent),
                 lambda: closed_stdin(args.console),
                 lambda: piped_text(args.console),
                 lambda: redirected_start_up(args.console, agent),
                 lambda: closed_output_pipe(args.console),
                 lambda: under_process_limit(args.console, agent)]
        if args.only == "process-limit":
            steps = steps[-1:]
        for run_step in steps:
            run_step()
        if args.run_script and not args.only:
            run_script(args.run_script, os.getcwd(), os.path.realpath(args.agent))
        # A protocol error the agent saw (a request before the user report, a
        # request number out of order) fails the run, whatever printed.
        violations = agent.violations()
        if violations:
            raise Failure("the agent saw protocol errors:\n" + "\n".join(violations))
        reports = sanitizer_reports()
        if reports:
            raise Failure("sanitizer reports of the console:\n" + reports)
    except Failure as e:
        print("FAILED:", e, flush=True)
        print("agent log:\n" + "\n".join(agent.log_lines()[-30:]), flush=True)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        agent.kill()
    print("all steps passed", flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--sign-key", default="")
    parser.add_argument("--fixtures", default="")
    parser.add_argument("--run-script", default="", help="scripts/run, tried as well")
    parser.add_argument("--only", default="", choices=["", "process-limit"],
                        help="only the start-ups as secadm under a process limit")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inner:
        return inner(args)
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: needs root and unshare for a private mount namespace")
        return SKIP
    cmd = ["unshare", "--mount", "--propagation", "private", "--",
           sys.executable, os.path.abspath(__file__), "--inner",
           "--console", os.path.abspath(args.console), "--agent", os.path.abspath(args.agent)]
    if args.sign_key:
        cmd += ["--sign-key", os.path.abspath(args.sign_key)]
    if args.fixtures:
        cmd += ["--fixtures", os.path.abspath(args.fixtures)]
    if args.run_script:
        cmd += ["--run-script", os.path.abspath(args.run_script)]
    if args.only:
        cmd += ["--only", args.only]
    return subprocess.call(cmd)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
