#!/usr/bin/env python3
"""Hostile-service probe of the program, run by hand (never in CI).

Starts the program headless with a throw-away HOME and every service address
pointed at a fake on 127.0.0.1, stores a DeepSeek key, then:
  slow     80 refresh_provider calls at once against a service that sends one
           byte a second, while 100 get_settings calls are timed one after another
  huge     one refresh against a 300 MB reply: time to the answer and the
           program's RSS before, at its peak and after
  bodies   refreshes against an 8 MB error body and a body of CR/LF and terminal
           escape sequences: the longest log line and whether a raw ESC reached it

Usage: tests/load/slow_services.py build/release/src/lib/ledgerlark [slow|huge|bodies ...]
"""
import asyncio
import json
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_load import PeakRss, Program, percentile, timed_calls  # noqa: E402

SLOW_REFRESHES = 80
TIMED_CALLS = 100
HUGE_BYTES = 300 * 1024 * 1024
ERROR_BODY_BYTES = 8 * 1000 * 1000
HOSTILE_BODY = b"line one\r\n2026-01-01T00:00:00Z  WARN forged: \x1b]0;owned\x07\x1b[2J\x1b[31mred\r\n" * 20
URL_KEYS = ["DEEPSEEK_API", "DEEPSEEK_PLATFORM"]


class FakeService:
    """One asyncio HTTP service; `mode` chooses how /user/balance answers."""

    def __init__(self):
        self.mode = "slow"
        self.loop = asyncio.new_event_loop()
        self.started = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.started.wait()

    def _run(self):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        self.started.set()
        self.loop.run_forever()

    async def _serve(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line or line in (b"\r\n", b"\n"):
                    break
            if self.mode == "slow":
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
                for _ in range(1000):
                    writer.write(b" ")
                    await writer.drain()
                    await asyncio.sleep(1.0)
            elif self.mode == "huge":
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % HUGE_BYTES)
                chunk = b" " * (1024 * 1024)
                for _ in range(HUGE_BYTES // len(chunk)):
                    writer.write(chunk)
                    await writer.drain()
            elif self.mode in ("error", "hostile"):
                body = b"e" * ERROR_BODY_BYTES if self.mode == "error" else HOSTILE_BODY
                writer.write(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()


def call(program, command, args, timeout=120.0):
    """One command; (answer, seconds)."""
    async def go():
        reader, writer = await asyncio.open_connection("127.0.0.1", program.port)
        writer.write(program.request(command, json.dumps(args).encode()))
        await writer.drain()
        data = await asyncio.wait_for(reader.read(), timeout)
        writer.close()
        return data
    start = time.monotonic()
    data = asyncio.run(go())
    body = data.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in data else b""
    return body.decode(errors="replace"), time.monotonic() - start


def start(binary, service):
    env = {f"LEDGERLARK_URL_{k}": f"http://127.0.0.1:{service.port}" for k in URL_KEYS}
    env["NO_PROXY"] = "127.0.0.1"
    program = Program(binary, env)
    answer, _ = call(program, "save_credential", {"providerId": "deepseek", "credential": "sk-probe"})
    if '"ok"' not in answer:
        raise SystemExit(f"could not store the key: {answer}")
    return program


def slow(binary, service):
    service.mode = "slow"
    program = start(binary, service)
    try:
        async def load():
            async def refresh():
                reader, writer = await asyncio.open_connection("127.0.0.1", program.port)
                writer.write(program.request("refresh_provider", b'{"providerId":"deepseek"}'))
                await writer.drain()
                return reader, writer
            held = await asyncio.gather(*(refresh() for _ in range(SLOW_REFRESHES)))
            await asyncio.sleep(2.0)  # every refresh is waiting on the service now
            times, failures = await timed_calls(program, TIMED_CALLS, timeout=60.0)
            for _, writer in held:
                writer.close()
            return times, failures
        times, failures = asyncio.run(load())
        print(f"slow: {SLOW_REFRESHES} refresh_provider waiting on a byte-a-second service; "
              f"get_settings {len(times)}/{TIMED_CALLS} answered, median {statistics.median(times):.1f} ms, "
              f"p99 {percentile(times, 0.99):.1f} ms, {failures} failed")
    finally:
        program.close()


def huge(binary, service):
    service.mode = "huge"
    program = start(binary, service)
    try:
        time.sleep(5.0)  # past the start-up refresh
        with PeakRss(program.proc.pid) as rss:
            answer, seconds = call(program, "refresh_provider", {"providerId": "deepseek"})
        error = json.loads(answer).get("ok", {}).get("error")
        print(f"huge: a {HUGE_BYTES // 1048576} MB reply answered in {seconds:.2f} s with error {error!r}; "
              f"{rss.summary()}")
    finally:
        program.close()


def bodies(binary, service):
    for mode in ("error", "hostile"):
        service.mode = mode
        program = start(binary, service)
        try:
            answer, _ = call(program, "refresh_provider", {"providerId": "deepseek"})
            error = json.loads(answer).get("ok", {}).get("error") or ""
            program.log.flush()
            with open(os.path.join(program.dir, "log.txt"), "rb") as f:
                lines = f.read().split(b"\n")
            longest = max(len(line) for line in lines)
            raw_controls = sum(1 for line in lines for c in line if c < 0x20 or c == 0x7F)
            print(f"bodies ({mode}): record error {len(error.encode())} bytes; {len(lines)} log lines, longest "
                  f"{longest} bytes, raw control bytes in the log: {raw_controls}")
        finally:
            program.close()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    service = FakeService()
    for name in sys.argv[2:] or ["slow", "huge", "bodies"]:
        {"slow": slow, "huge": huge, "bodies": bodies}[name](sys.argv[1], service)


if __name__ == "__main__":
    main()
