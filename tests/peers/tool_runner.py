#!/usr/bin/env python3
"""Runs ffmpeg and ffprobe for a test, so that a test under wine drives the same tools as one on
Linux, and can keep one running (a publisher) while it goes on.

Listens on a loopback port chosen at run time and writes QX_TOOL_PORT=<port> and
QX_TOOL_WORK=<folder> (a private folder that the test and the tools share, gone with the runner)
to the file given with --env-file. Each connection carries one request: a command line, then
for "run" and "start" the tool ("ffmpeg" or "ffprobe") and its arguments, each followed by a line
feed, then an empty line.
  run           runs the tool to its end; reply "<status> <stdout bytes> <stderr bytes>\\n",
                then its standard output and its standard error
  start         starts it in the background; reply "<id> 0 0\\n"
  wait <id>     waits for that run to end and replies as "run" does
  stop <id>     ends that run (SIGINT, so that ffmpeg closes what it writes), then as "wait"
A run that takes longer than 60 s is killed and reports status -9; so is a started one that has
not ended 60 s after a "wait".
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading

TOOLS = {"ffmpeg": "/usr/bin/ffmpeg", "ffprobe": "/usr/bin/ffprobe"}
RUN_SECONDS = 60

started = {}
started_lock = threading.Lock()


class Run:
    """One tool process; its output goes to files, so that a run in the background cannot stall
    on a full pipe."""

    def __init__(self, args):
        if not args or args[0] not in TOOLS:
            raise ValueError("unknown tool")
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.process = subprocess.Popen([TOOLS[args[0]]] + args[1:], stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err)

    def finish(self):
        try:
            self.process.wait(timeout=RUN_SECONDS)
            status = self.process.returncode
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = -9
        outputs = []
        for f in (self.out, self.err):
            f.seek(0)
            outputs.append(f.read())
            f.close()
        return status, outputs[0], outputs[1]


def reply(status, out=b"", err=b""):
    return b"%d %d %d\n" % (status, len(out), len(err)) + out + err


def take(run_id):
    with started_lock:
        return started.pop(run_id, None)


def handle(lines):
    command = lines[0].split(" ")
    args = lines[1:]
    if command[0] == "run":
        return reply(*Run(args).finish())
    if command[0] == "start":
        run = Run(args)
        with started_lock:
            started[run.process.pid] = run
        return reply(run.process.pid)
    if command[0] in ("wait", "stop") and len(command) == 2:
        run = take(int(command[1]))
        if run is None:
            return reply(-1, err=b"no such run")
        if command[0] == "stop" and run.process.poll() is None:
            run.process.send_signal(signal.SIGINT)
        return reply(*run.finish())
    return reply(-1, err=b"unknown command")


def serve(conn):
    with conn:
        conn.settimeout(30)
        data = b""
        while not data.endswith(b"\n\n"):
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        lines = data.decode("utf-8", "surrogateescape").split("\n")[:-2]
        try:
            answer = handle(lines)
        except Exception as e:  # the test learns of it instead of a cut reply
            answer = reply(-1, err=str(e).encode())
        conn.sendall(answer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--env-file", required=True)
    options = parser.parse_args()
    work = os.path.join(os.path.dirname(os.path.abspath(options.env_file)), "files")
    os.makedirs(work, exist_ok=True)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    temporary = options.env_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("QX_TOOL_PORT=%d\nQX_TOOL_WORK=%s\n" % (listener.getsockname()[1], work))
    os.rename(temporary, options.env_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def stop_started(*_):
    for run in list(started.values()):
        run.process.kill()
    sys.exit(0)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_started)
    main()
