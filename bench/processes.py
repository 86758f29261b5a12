"""Starting, watching and stopping the servers a benchmark measures: each process in a
group of its own, ended on the way out; the servers' ports, health and memory."""

import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
HEALTH = "/api/v1/health"
BANNER = re.compile(r"^  http://127\.0\.0\.1:(\d+)$", re.MULTILINE)
START_TIMEOUT = 30.0  # seconds for any server to start answering
NOFILE_WANTED = 65536  # 10,000 client sockets here, 10,000 in the server, with room to spare
NOFILE_LIMITS = resource.getrlimit(resource.RLIMIT_NOFILE)  # as raise_nofile() left them

class Processes:
    """Every process this script starts, each in its own process group so that a Ctrl+C
    in the terminal reaches only us and we end them in order (nginx's workers go with
    their master's group)."""

    def __init__(self):
        self._running = []

    def start(self, argv, stop_signal=signal.SIGTERM, **kwargs):
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        proc.stop_signal = stop_signal
        self._running.append(proc)
        return proc

    def stop(self, proc, grace=5.0):
        if proc in self._running:
            self._running.remove(proc)
        if proc.poll() is None:
            self._signal_group(proc, proc.stop_signal)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                self._signal_group(proc, signal.SIGKILL)
                proc.wait(grace)
        for stream in (proc.stdin, proc.stdout, proc.stderr, getattr(proc, "log", None)):
            if stream:
                try:
                    stream.close()
                except OSError:
                    pass

    def stop_all(self):
        for proc in reversed(list(self._running)):
            try:
                self.stop(proc)
            except Exception as error:  # keep ending the others
                print(f"could not stop process {proc.pid}: {error}", file=sys.stderr)

    def run(self, argv, timeout):
        """Runs a load tool to its end and returns its output (stdout, stderr, code)."""
        proc = self.start(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop(proc)
            raise RuntimeError(f"{argv[0]} did not finish within {timeout:.0f} s")
        self.stop(proc)
        return out, err, proc.returncode

    @staticmethod
    def _signal_group(proc, sig):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass


def raise_nofile():
    """Raises our open-file limit as far as allowed; returns the limits now set."""
    global NOFILE_LIMITS
    NOFILE_LIMITS = _raise_nofile()
    return NOFILE_LIMITS


def _raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(NOFILE_WANTED, soft)
    if hard != resource.RLIM_INFINITY and hard < wanted:
        try:  # root may raise the hard limit too
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, wanted))
            return resource.getrlimit(resource.RLIMIT_NOFILE)
        except (ValueError, OSError):
            wanted = hard
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)


def same_nofile():
    """preexec_fn of every server: our raised open-file limit, set again in the child in
    case something between us and it lowered the inherited one."""
    resource.setrlimit(resource.RLIMIT_NOFILE, NOFILE_LIMITS)


def server_setup(cores):
    """preexec_fn of a server: same_nofile, and confined to `cores` when given."""
    def setup():
        same_nofile()
        if cores:
            os.sched_setaffinity(0, cores)
    return setup


class Layout:
    """Which cores the servers and the load clients run on. With 4 cores or more, every
    server gets the same 2 and the clients the others, so that a throughput figure is
    the server's own and not the load tool's; with fewer, all share all (`server` and
    `clients` are then None: nobody is confined)."""

    SERVER_CORES = 2

    def __init__(self):
        cores = sorted(os.sched_getaffinity(0))
        if len(cores) >= 2 * self.SERVER_CORES:
            self.server = set(cores[:self.SERVER_CORES])
            self.clients = set(cores[self.SERVER_CORES:])
        else:
            self.server = self.clients = None
        self.cores = len(cores)

    def describe(self):
        if self.server is None:
            return f"{self.cores} cores shared by the servers and the load clients"
        return (f"each server on cores {_cores_text(self.server)}, the load clients "
                f"(and this script) on cores {_cores_text(self.clients)}")

    def confine_clients(self):
        """Moves this script, and so every load client it starts, to the clients' cores."""
        if self.clients:
            os.sched_setaffinity(0, self.clients)


def _cores_text(cores):
    ordered = sorted(cores)
    if ordered == list(range(ordered[0], ordered[-1] + 1)) and len(ordered) > 2:
        return f"{ordered[0]}-{ordered[-1]}"
    return ",".join(map(str, ordered))


def cpu_seconds(pid):
    """User and system CPU seconds spent so far by a process (all its threads) and its
    descendants (nginx: the master and its workers)."""
    tick = os.sysconf("SC_CLK_TCK")
    user = system = 0
    for each in process_tree(pid):
        try:
            with open(f"/proc/{each}/stat") as stat:
                # Fields after the command's closing parenthesis; utime and stime are the
                # 14th and 15th of the whole line.
                fields = stat.read().rsplit(")", 1)[1].split()
            user += int(fields[11])
            system += int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return user / tick, system / tick


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def get_health(port, timeout=2.0):
    """One fresh GET /api/v1/health: (status, content type, parsed body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", HEALTH)
        resp = conn.getresponse()
        return resp.status, resp.getheader("Content-Type"), json.loads(resp.read())
    finally:
        conn.close()


def wait_until_answering(proc, port, name):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{name} exited with code {proc.returncode} while starting")
        try:
            if get_health(port, timeout=1.0)[0] == 200:
                return
        except (OSError, http.client.HTTPException, ValueError):
            pass
        time.sleep(0.1)
    raise RuntimeError(f"{name} did not answer on port {port} within {START_TIMEOUT:.0f} s")


def process_tree(pid):
    """The pid and all its descendants (nginx: the master and its workers)."""
    pids, todo = [], [pid]
    while todo:
        current = todo.pop()
        pids.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as children:
                    todo.extend(int(child) for child in children.read().split())
        except OSError:
            pass
    return pids


def status_kib(pid, field):
    """A memory field of /proc/PID/status ("VmRSS", "VmHWM"), summed over the process
    and its descendants, in KiB."""
    total = 0
    for each in process_tree(pid):
        try:
            with open(f"/proc/{each}/status") as status:
                for line in status:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def rss_kib(pid):
    """Resident memory of a process and its descendants, in KiB."""
    return status_kib(pid, "VmRSS")


def peak_rss_kib(pid):
    """Peak resident memory of a process plus that of its descendants, in KiB."""
    return status_kib(pid, "VmHWM")


def open_fds(pid):
    total = 0
    for each in process_tree(pid):
        try:
            total += len(os.listdir(f"/proc/{each}/fd"))
        except OSError:
            pass
    return total


# --- the servers -----------------------------------------------------------------------


class Server:
    def __init__(self, name, proc, port, h2_port=None):
        self.name, self.proc, self.port, self.h2_port = name, proc, port, h2_port


def start_kelto(procs, cores=None):
    # Its log lines (two for every session made) go to a file, not to a pipe drained by a
    # thread here: such a thread would take the interpreter lock from a latency client in
    # this process at every line, and a figure taken while sessions are made would count
    # that too. The file is unlinked at once and read without moving its offset, which
    # the server shares; it goes when the server and this process let it go.
    env = dict(os.environ, NO_COLOR="1")
    port = free_port()
    log = tempfile.TemporaryFile()
    proc = procs.start(
        [sys.executable, "-u", "-c", f"import kelto_sdk; kelto_sdk.serve({port})"],
        stop_signal=signal.SIGINT,  # what Ctrl+C in its console would send
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
        env=env, preexec_fn=server_setup(cores),
    )
    proc.log = log

    def head(size=1 << 16):
        return os.pread(log.fileno(), size, 0).decode("utf-8", "replace")

    def tail():
        end = os.fstat(log.fileno()).st_size
        text = os.pread(log.fileno(), 4096, max(0, end - 4096)).decode("utf-8", "replace")
        return text.splitlines()[-20:]

    port = None
    deadline = time.monotonic() + START_TIMEOUT
    while port is None and time.monotonic() < deadline and proc.poll() is None:
        match = BANNER.search(head())
        if match:
            port = int(match.group(1))
        else:
            time.sleep(0.05)
    if port is None:
        raise RuntimeError("kelto server printed no banner; last lines:\n  "
                           + "\n  ".join(tail()))
    wait_until_answering(proc, port, "kelto server")
    return Server("kelto", proc, port, h2_port=port)


def start_nginx(procs, prefix, cores=None):
    nginx = shutil.which("nginx", path=f"{os.environ.get('PATH', '')}:/usr/sbin:/sbin")
    if not nginx:
        raise RuntimeError("nginx not found")
    h1_port, h2_port = free_port(), free_port()
    config = (HERE / "nginx.conf").read_text()
    # As many workers as the cores it may use, as kelto has threads.
    workers = len(cores) if cores else "auto"
    for key, value in (("@PREFIX@", prefix), ("@H1_PORT@", h1_port), ("@H2_PORT@", h2_port),
                       ("@WORKERS@", workers)):
        config = config.replace(key, str(value))
    path = Path(prefix) / "nginx.conf"
    path.write_text(config)
    proc = procs.start(
        [nginx, "-c", str(path), "-p", prefix, "-e", f"{prefix}/error.log",
         "-g", "daemon off;"],
        stop_signal=signal.SIGTERM,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=server_setup(cores),
    )
    try:
        wait_until_answering(proc, h1_port, "nginx")
    except RuntimeError as error:
        log = Path(prefix) / "error.log"
        detail = log.read_text()[-2000:] if log.exists() else ""
        raise RuntimeError(f"{error}\n{detail}") from None
    return Server("nginx", proc, h1_port, h2_port=h2_port)


def start_uvicorn(procs, logdir, cores=None):
    port = free_port()
    log = Path(logdir) / "uvicorn.log"
    with open(log, "wb") as stderr:
        proc = procs.start(
            [sys.executable, "-m", "uvicorn", "fastapi_app:app", "--app-dir", str(HERE),
             "--host", "127.0.0.1", "--port", str(port), "--workers", "1",
             "--no-access-log", "--log-level", "warning"],
            stop_signal=signal.SIGTERM,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
            preexec_fn=server_setup(cores),
        )
    try:
        wait_until_answering(proc, port, "uvicorn")
    except RuntimeError as error:
        procs.stop(proc)
        raise RuntimeError(f"{error}\n{log.read_text()[-2000:]}") from None
    return Server("uvicorn", proc, port)
