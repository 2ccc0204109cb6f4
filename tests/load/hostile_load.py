#!/usr/bin/env python3
"""Hostile-load probe of the loopback server, run by hand (never in CI).

Starts the program headless with a throw-away HOME, reads server.json and tries
what another local program could do to the port:
  burst      1,000 connections opened at once, one get_settings each
  slowloris  200 clients dripping one header line every 2 s and 200 idle
             connections held open, while 100 get_settings calls are timed
  bomb       128 MB of 8 KB header lines on one connection, with the server's
             RSS sampled during and after

Usage: tests/load/hostile_load.py build/release/src/lib/ledgerlark [burst|slowloris|bomb ...]
"""
import asyncio
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BURST = 1000
SLOW_CLIENTS = 200
IDLE_CLIENTS = 200
DRIP_SECONDS = 2.0
TIMED_CALLS = int(os.environ.get("LL_LOAD_CALLS", "100"))  # fewer for a server that stalls
BOMB_BYTES = 128 * 1024 * 1024
BOMB_LINE = 8 * 1024


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class PeakRss:
    """Samples a process's RSS in a thread while the block runs; `after` is read a
    second after the block, once freed memory has had time to go back."""

    def __init__(self, pid, every=0.01):
        self.pid, self.every = pid, every
        self.before = self.peak = self.after = 0
        self._done = threading.Event()

    def _sample(self):
        while not self._done.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(self.every)

    def __enter__(self):
        self.before = self.peak = rss_kib(self.pid)
        self._thread = threading.Thread(target=self._sample)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        time.sleep(1.0)
        self.after = rss_kib(self.pid)
        self._done.set()
        self._thread.join()
        return False

    def summary(self):
        mb = lambda kib: kib / 1024
        return (f"RSS before {mb(self.before):.1f} MB, peak {mb(self.peak):.1f} MB "
                f"(+{mb(self.peak - self.before):.1f}), after {mb(self.after):.1f} MB "
                f"(+{mb(self.after - self.before):.1f})")


class Program:
    def __init__(self, binary, extra_env=None):
        self.dir = tempfile.mkdtemp(prefix="ll-load-")
        home = os.path.join(self.dir, "home")
        runtime = os.path.join(self.dir, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"))
        env.update(extra_env or {})
        self.log = open(os.path.join(self.dir, "log.txt"), "w")
        self.proc = subprocess.Popen([binary, "--headless"], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        info = os.path.join(runtime, "com.ledgerlark.app", "server.json")
        for _ in range(300):
            if os.path.exists(info):
                try:
                    with open(info) as f:
                        data = json.load(f)
                    break
                except ValueError:
                    pass
            time.sleep(0.05)
        else:
            raise SystemExit("the program did not write server.json")
        self.url = data["url"]
        self.token = data["token"]
        self.port = int(self.url.rsplit(":", 1)[1])
        self.host = f"127.0.0.1:{self.port}"

    def request(self, command="get_settings", body=b"{}"):
        return (f"POST /ipc/{command} HTTP/1.1\r\nHost: {self.host}\r\nOrigin: {self.url}\r\n"
                f"X-Ledgerlark-Token: {self.token}\r\nContent-Type: application/json\r\n"
                f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


async def one_call(program, timeout=30.0):
    """One command on a fresh connection: (status line or error, seconds)."""
    start = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", program.port), timeout)
        writer.write(program.request())
        await writer.drain()
        data = await asyncio.wait_for(reader.read(), timeout)
        writer.close()
        line = data.split(b"\r\n", 1)[0].decode(errors="replace") if data else "closed without a byte"
    except (OSError, asyncio.TimeoutError) as e:
        line = f"error {type(e).__name__}"
    return line, time.monotonic() - start


async def timed_calls(program, count, timeout):
    """`count` get_settings calls one after another: the milliseconds of those answered
    200, and how many were not."""
    times, failures = [], 0
    for _ in range(count):
        line, seconds = await one_call(program, timeout=timeout)
        if line.startswith("HTTP/1.1 200"):
            times.append(seconds * 1000)
        else:
            failures += 1
    return times, failures


def percentile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


async def burst(program):
    results = await asyncio.gather(*(one_call(program) for _ in range(BURST)))
    answered = sum(1 for line, _ in results if line.startswith("HTTP/1.1 200"))
    kinds = {}
    for line, _ in results:
        kinds[line] = kinds.get(line, 0) + 1
    worst = max(t for _, t in results)
    print(f"burst: {answered}/{BURST} answered 200, slowest {worst * 1000:.0f} ms; {kinds}")


async def drip(program, stop):
    try:
        _, writer = await asyncio.open_connection("127.0.0.1", program.port)
        writer.write(f"GET /events HTTP/1.1\r\nHost: {program.host}\r\n".encode())
        n = 0
        while not stop.is_set():
            await asyncio.sleep(DRIP_SECONDS)
            writer.write(f"X-Drip-{n}: a\r\n".encode())
            n += 1
            await writer.drain()
    except OSError:
        return "closed"
    return "held"


async def idle(program, stop):
    try:
        _, writer = await asyncio.open_connection("127.0.0.1", program.port)
        await stop.wait()
        writer.close()
    except OSError:
        return "closed"
    return "held"


async def slowloris(program):
    stop = asyncio.Event()
    holders = [asyncio.create_task(drip(program, stop)) for _ in range(SLOW_CLIENTS)]
    holders += [asyncio.create_task(idle(program, stop)) for _ in range(IDLE_CLIENTS)]
    await asyncio.sleep(3 * DRIP_SECONDS)
    times, failures = await timed_calls(program, TIMED_CALLS, timeout=20.0)
    stop.set()
    outcome = await asyncio.gather(*holders)
    med = statistics.median(times) if times else float("nan")
    p99 = percentile(times, 0.99)
    print(f"slowloris: {SLOW_CLIENTS} dripping + {IDLE_CLIENTS} idle; {len(times)}/{TIMED_CALLS} calls answered, "
          f"median {med:.1f} ms, p99 {p99:.1f} ms, {failures} failed; holders closed by the server: "
          f"{outcome.count('closed')}")


def bomb(program):
    import socket
    with PeakRss(program.proc.pid, every=0.02) as rss:
        s = socket.create_connection(("127.0.0.1", program.port))
        s.settimeout(30)
        s.sendall(f"GET /events HTTP/1.1\r\nHost: {program.host}\r\n".encode())
        sent, n = 0, 0
        line = b"X-Bomb-%08d: " + b"a" * (BOMB_LINE - 24) + b"\r\n"
        answer = b""
        try:
            while sent < BOMB_BYTES:
                chunk = line.replace(b"%08d", b"%08d" % n)
                s.sendall(chunk)
                sent += len(chunk)
                n += 1
        except OSError as e:
            answer_note = f"send stopped: {type(e).__name__}"
        else:
            answer_note = "all sent"
            s.shutdown(socket.SHUT_WR)
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    break
                answer += data
        except OSError:
            pass
        s.close()
    status = answer.split(b"\r\n", 1)[0].decode(errors="replace") if answer else "no answer"
    print(f"bomb: sent {sent / 1048576:.1f} MB ({answer_note}); answer: {status}; {rss.summary()}")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    which = sys.argv[2:] or ["burst", "slowloris", "bomb"]
    for name in which:
        program = Program(sys.argv[1])
        try:
            if name == "burst":
                asyncio.run(burst(program))
            elif name == "slowloris":
                asyncio.run(slowloris(program))
            elif name == "bomb":
                bomb(program)
            else:
                raise SystemExit(f"unknown probe {name}")
            print(f"  (program still running: {program.proc.poll() is None})")
        finally:
            program.close()


if __name__ == "__main__":
    main()
