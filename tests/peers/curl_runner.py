#!/usr/bin/env python3
"""Runs curl for a test, so that a test under wine drives the same client as one on Linux.

Listens on a loopback port chosen at run time and writes QX_CURL_PORT=<port> to the file given
with --env-file. Each connection carries one run: the arguments for curl, each followed by a line
feed, then an empty line. The reply is "<exit status> <stdout bytes> <stderr bytes>\\n", then
curl's standard output and its standard error, and the connection closes. A run that takes
longer than 60 s is killed and reports status -9.
"""
import argparse
import os
import socket
import subprocess
import threading

CURL = "/usr/bin/curl"
RUN_SECONDS = 60


def serve(conn):
    with conn:
        conn.settimeout(30)
        data = b""
        while not data.endswith(b"\n\n") and data != b"\n":
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        args = data.decode("utf-8", "surrogateescape").split("\n")[:-2]
        try:
            done = subprocess.run([CURL] + args, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_SECONDS)
            status, out, err = done.returncode, done.stdout, done.stderr
        except subprocess.TimeoutExpired as e:
            status, out, err = -9, e.stdout or b"", e.stderr or b""
        conn.sendall(b"%d %d %d\n" % (status, len(out), len(err)) + out + err)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--env-file", required=True)
    options = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    temporary = options.env_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("QX_CURL_PORT=%d\n" % listener.getsockname()[1])
    os.rename(temporary, options.env_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
