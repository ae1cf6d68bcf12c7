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
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import termios
import time
import traceback

SKIP = 77
AGENT_SOCKET = "/tmp/.vktsec_1000"
AGENT_CONTROL = AGENT_SOCKET + ".ctl"
AGENT_LOG = "/tmp/vktsec_standin.log"
PROMPT = "vktsec:#"
RED_ERROR = "\x1b[31m [Error]:  \x1b[0m "
UP = "\x1b[A"
WAIT = 20.0  # seconds for any one expected text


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
    made inside an overlay of its parent so the machine's tree stays as it is."""
    if not os.path.isdir(path):
        parent = os.path.dirname(path)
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
            return
        os.makedirs(path)
    run("mount", "-t", "tmpfs", "tmpfs", path)


def enter_private_mounts():
    run("mount", "-t", "tmpfs", "tmpfs", "/tmp")
    scratch = "/tmp/.e2e-overlay"
    os.makedirs(scratch)
    for path in ("/var/log/vktsec_cmd", "/etc/vktsec.d"):
        private_dir(path, scratch)


# --- the stand-in agent ----------------------------------------------------

class Agent:
    def __init__(self, binary, sign_key=None):
        self.binary = binary
        self.options = ["--sign-key", sign_key] if sign_key else []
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

    def startup_queries(self):
        return sum(1 for line in self.log_lines() if "cmd=66338" in line)

    def wait_session(self, queries_before):
        """Waits for the console's start-up model query on a new connection: it
        leaves once the console's side of the key exchange is complete."""
        wait_until("the key exchange", lambda: "keyed=1" in (self._answers("status") or ""), 40)
        wait_until("the start-up model query", lambda: self.startup_queries() > queries_before)


# --- the console on a pseudo-terminal --------------------------------------

class Console:
    def __init__(self, binary):
        self.master, slave = os.openpty()
        self.proc = subprocess.Popen([binary], stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.raw = b""
        self.seen = 0  # text before this index has been matched already

    def text(self):
        return self.raw.decode("utf-8", "replace").replace("\r\n", "\n")

    def _pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            chunk = b""
        self.raw += chunk

    def expect(self, pattern, seconds=WAIT, regex=False):
        """Waits for pattern after the last match; returns the text in between."""
        end = deadline_after(seconds)
        while True:
            text = self.text()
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
            if left <= 0:
                raise Failure("timed out waiting for %r; last output:\n%s"
                              % (pattern, text[max(self.seen - 200, 0):][-3000:]))
            self._pump(min(left, 0.5))

    def send(self, keys):
        os.write(self.master, keys.encode())

    def command(self, line):
        """Types a line and Enter, waits for its echo."""
        self.send(line + "\r")
        self.expect(line + "\n")

    def wait_exit(self, seconds=WAIT):
        end = deadline_after(seconds)
        while self.proc.poll() is None:
            if time.monotonic() > end:
                raise Failure("console did not end")
            self._pump(0.1)
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


# --- the scenario ------------------------------------------------------------

MODEL_LABEL = "所有模型:1-BLP模型,2-Biba模型\n当前访问控制模型为:"
MODE_LABEL = "所有模式:0-关闭,1-审计模式,2-控制模式,3-控制和审计模式\n当前模式:"
USER_TITLE = re.escape(" 序号") + r"\s+" + re.escape("用户名")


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
        con.expect("默认输出所有帮助文档，查看单个模块的帮助文档命令:<MODULE> help，如:log help\n\n")
        expect_prompt(con)
        agent.wait_session(0)

        step("help")
        con.command("help")
        con.expect("show help infomation.")
        con.expect("press exit to quit.")
        expect_prompt(con)

        step("an unknown word")
        con.command("foo bar")
        con.expect("press exit to quit.")
        con.expect("\x1b[31m [Error] foo: command not found \x1b[0m\n")
        expect_prompt(con)

        step("Tab completion")
        con.send("acc\t")
        con.expect("\r" + PROMPT + "access ")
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

        step("-curmode and -setmode")
        con.command("access mac -curmode")
        con.expect(MODE_LABEL + "控制模式\n")
        expect_prompt(con)
        con.command("access mac -setmode 3")
        expect_prompt(con)
        con.command("access mac -curmode")
        con.expect(MODE_LABEL + "控制和审计模式\n")
        expect_prompt(con)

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

        step("agent killed and restarted: the console reconnects")
        queries = agent.startup_queries()
        agent.kill()
        agent.start()
        agent.wait_session(queries)
        # The new agent starts from BLP; Biba can only come from these commands.
        con.command("access mac -setmodel 2")
        expect_prompt(con)
        con.command("access mac -curmodel")
        con.expect(MODEL_LABEL + "Biba模型\n")
        expect_prompt(con)

        step("exit ends with status 0")
        con.command("exit")
        status = con.wait_exit()
        if status != 0:
            raise Failure("exit status %r" % status)
    finally:
        con.close()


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
    con = Console.__new__(Console)
    con.master, con.proc, con.raw, con.seen = master, proc, b"", 0
    try:
        expect_prompt(con)
        agents = []
        wait_until("the script's stand-in agent",
                   lambda: agents.extend(children_running(proc.pid, agent_bin)) or agents)
        pid = agents[0]
        _, agent_session, agent_tty, _ = process_info(pid)
        if agent_session == os.getsid(proc.pid) or agent_tty != 0:
            raise Failure("the stand-in shares the console's session or terminal")
        # Asked again until the link is keyed: a command typed before that is lost.
        for _ in range(20):
            con.command("access mac -curmodel")
            try:
                con.expect(MODEL_LABEL + "BLP模型\n", 1.0)
                break
            except Failure:
                continue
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
        wait_until("the stand-in's end", lambda: gone(pid), 5)
    finally:
        con.close()


def inner(args):
    # The build tree may itself lie under /tmp, which the private tmpfs hides:
    # work from inside it and name everything relative to it, since the working
    # directory stays reachable.
    os.chdir(os.path.dirname(args.console))
    args.console = "./" + os.path.basename(args.console)
    args.agent = os.path.relpath(args.agent)
    sign_key = os.path.relpath(args.sign_key) if args.sign_key else None
    enter_private_mounts()
    agent = Agent(args.agent, sign_key)
    agent.start()
    try:
        scenario(args.console, agent)
        closed_stdin(args.console)
        if args.run_script:
            run_script(args.run_script, os.getcwd(), os.path.realpath(args.agent))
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
    parser.add_argument("--run-script", default="", help="scripts/run, tried as well")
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
    if args.run_script:
        cmd += ["--run-script", os.path.abspath(args.run_script)]
    return subprocess.call(cmd)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
