#!/usr/bin/env python3
"""End-to-end test of the console against the stand-in agent.

Runs the real vktsec_cmd and vktsec_standin inside a private mount namespace
(private /tmp, /var/log/vktsec_cmd and /etc/vktsec.d), so the compiled-in
paths hold and nothing of the machine is touched, and drives the console
through a pseudo-terminal. Every wait matches expected text with a time-out.

Needs root (for unshare and mount); exits 77 (skipped) without it.
"""
import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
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
    made inside an overlay of its nearest existing ancestor so the machine's
    tree stays as it is."""
    if not os.path.isdir(path):
        parent = os.path.dirname(path)
        while not os.path.isdir(parent):
            parent = os.path.dirname(parent)
        if parent == "/":
            print("note: %s not made private (no parent to overlay)" % path)
            return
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


def enter_private_mounts(fixture_files):
    run("mount", "-t", "tmpfs", "tmpfs", "/tmp")
    scratch = "/tmp/.e2e-overlay"
    os.makedirs(scratch)
    for path in ("/var/log/vktsec_cmd", "/etc/vktsec.d", BASELINE_SCRIPTS):
        private_dir(path, scratch)
    # The baseline template at the paths compiled into the console, in this
    # namespace only.
    for target, data in fixture_files.items():
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
    os.makedirs(POLICY_DIR)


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

    def requests(self, since=0):
        """(module, command, body hex) of each request logged from line `since` on."""
        out = []
        for line in self.log_lines()[since:]:
            m = re.match(r"recv conn=\d+ enc=1 seq=\d+ type=\d+ module=(\d+) cmd=(\d+) "
                         r"len=\d+ body=([0-9a-f]*)$", line)
            if m:
                out.append((int(m.group(1)), int(m.group(2)), m.group(3)))
        return out

    def mark(self):
        return len(self.log_lines())

    def wait_requests(self, since, expected):
        """Waits until the requests logged since the mark are exactly these
        (module, command, body hex) triples, in order."""
        wait_until("requests %r" % (expected,), lambda: self.requests(since) == expected
                   or len(self.requests(since)) > len(expected))
        if self.requests(since) != expected:
            raise Failure("requests %r, expected %r" % (self.requests(since), expected))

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

        reinforce_and_config(con, agent)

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


REINFORCE = 2
SYSCONFIG = 9
PARAM_ERROR = "\n\x1b[31m 参数错误，请按提示，重新输入 \x1b[0m\n"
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


def baseline_page(con, page):
    """Waits for a baseline page and the prompt brought back below it; the
    rows as lists of cells."""
    con.expect("当前页码:%d\n数据总页数:3\n" % page)
    table = con.expect(PROMPT)
    lines = [line.split() for line in table.splitlines() if line.strip()]
    if not lines or lines[0] != ["编号", "策略名称", "缺省值", "标准值", "详情"]:
        raise Failure("no baseline table:\n" + table)
    return lines[1:]


def reinforce_and_config(con, agent):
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
    con.expect("\x1b[31m [Error]  \x1b[0m请先配置，再查询进度\n" + PARAM_ERROR)
    expect_prompt(con)
    mark = agent.mark()
    con.command("reinforce one -setpolicy 1")
    con.expect("请先在文件度量中全盘扫描一次，再操作\n")
    expect_prompt(con)
    con.command("reinforce one -setpolicy 4")
    con.expect(RANGE_ERROR + PARAM_ERROR)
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
    con.expect(RANGE_ERROR + PARAM_ERROR)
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
    con.expect(RANGE_ERROR + PARAM_ERROR)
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
    con.expect(PAGE_ERROR + PARAM_ERROR)
    expect_prompt(con)

    step("secbaseline -setitem: a pattern refuses, a value goes, the list shows it")
    con.command("reinforce secbaseline -setitem 1")  # page 3: an invalid pattern
    for value in ("30", "abc", "7"):
        con.expect(ASK + "请输入纯数字:")
        con.command(value)
        con.expect(VALUE_REFUSED)
    con.expect("\x1b[31m [Error]  \x1b[0mtoo many errors, end of current input\n" + PARAM_ERROR)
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
    con.expect(PARAM_ERROR)
    expect_prompt(con)
    if agent.requests(mark):
        raise Failure("sent after quit or a wrong option: %r" % agent.requests(mark))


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


def inner(args):
    # The build tree may itself lie under /tmp, which the private tmpfs hides:
    # work from inside it and name everything relative to it, since the working
    # directory stays reachable.
    os.chdir(os.path.dirname(args.console))
    args.console = "./" + os.path.basename(args.console)
    args.agent = os.path.relpath(args.agent)
    sign_key = os.path.relpath(args.sign_key) if args.sign_key else None
    enter_private_mounts(read_fixtures(args.fixtures))
    agent = Agent(args.agent, sign_key)
    agent.start()
    try:
        scenario(args.console, agent)
        closed_stdin(args.console)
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
    return subprocess.call(cmd)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
