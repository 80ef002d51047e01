#!/usr/bin/env python3
"""Test media server for the framed message protocol of hubserver.

Written from the wire tables alone, with plain sockets and every field packed at its byte
offset; it shares nothing with the client. It listens on loopback ports chosen at run time:

  media TCP    the protocol itself; each accepted connection runs a script of steps
  UDP          datagrams to and from the client (reports in, media out)
  control TCP  JSON lines from the test: scripts, live steps, and queries of what was recorded
  refused      a bound TCP port that never listens (connections are refused)
  silent       a listener whose backlog is full (connections never complete)

Every byte a client sends on a media connection and every datagram it sends is recorded.
The control protocol, one JSON object per line in each direction, replies flat (scalar values
only), "ok" true or false with "error":

  {"cmd":"reset"}                          drop connections, scripts and records; ids restart at 1
  {"cmd":"push","steps":[...]}             script for the next unscripted connection (queued in order)
  {"cmd":"default","steps":[...]}          script for connections when the queue is empty
  {"cmd":"do","conn":N,"steps":[...]}      append steps to live connection N (0: no connection,
                                           for UDP steps)
  {"cmd":"wait","conn":N,"until":U,"count":C,"timeout_ms":T}
        U = "connected" (connection N exists), "eof" (client closed N), "done" (N ran its steps),
            "bytes" (N received C bytes), "messages" (N received C whole messages),
            "datagrams" (C datagrams received)
  {"cmd":"received","conn":N}              -> "hex" all bytes, "messages" count, "eof", "error"
  {"cmd":"message","conn":N,"index":I}     -> "seq","length","timestamp","type","flags","payload"
                                              of the I-th whole message of N (0: the hello)
  {"cmd":"framing","conn":N}               -> how N's bytes frame from the first one: "bytes" in
                                              all, "parsed" in whole messages, "types" and
                                              "lengths" of those (comma separated), "rest" the
                                              first 16 bytes after them (hex), "eof"
  {"cmd":"datagrams"}                      -> "count", "hex" (comma separated), "ports"
  {"cmd":"status"}                         -> "connections", "queued", "udp_peer_port"
  {"cmd":"fixture_config"}                 -> "audio_extra", "video_extra": the configuration bytes
                                              of the media fixtures (hub_fixtures.py)
  {"cmd":"sent","conn":N}                  -> "count", "frames": what "fixture_media" sent on N,
                                              "kind:timestamp:flags:file position:size" joined by ";"

Steps (a JSON object each, "op" names it; integers are decimal, bytes are hex text):

  {"op":"hello"}                  read the 48-byte version hello; nothing is answered
  {"op":"login"}                  read the login message; keeps its StreamInfo
  {"op":"reply", ...}             the login reply for the version of the hello:
        "status" (0), "udp_port" (this server's UDP port), "stream" {"name","audio_codec",
        "video_codec","audio_extra","video_extra","audio_extra_len","video_extra_len"}
        (fields replace those of the client's StreamInfo; "fixture" true first puts in the
        codecs and configuration bytes of the media fixtures), "type" (2), "length" (584 or 517),
        "truncate" N (send only the first N bytes, then close), "extra" hex (sent with it),
        "drip_ms" T (send it in pieces of "drip_bytes" (1), T ms apart, until the client closes)
  {"op":"message","type":T,"payload":hex,"seq":..,"timestamp":..,"flags":..,"length":..}
  {"op":"media","kind":"audio"|"video","stream":name,"data":hex | "size":N,"timestamp":..,
        "flags":..,"count":1,"interval_ms":0,"timestamp_step":0}
  {"op":"fixture_media","stream":name,"speed":1.0}   the media fixtures, access units and AAC
        frames in time order, each when its time stamp is due ("speed" times real time); video
        frames of ffprobe's key frames carry flags 1
  {"op":"raw","hex":..}           bytes as given
  {"op":"sleep","ms":..}
  {"op":"close"}                  shut the connection down
  {"op":"read","bytes":N}         consume N bytes of what the client sent
  {"op":"stop_reading"}           leave what the client sends in the socket, so that its sends
                                  block once the buffers are full; {"op":"resume_reading"} reads on
  {"op":"wait_bytes","bytes":N,"timeout_ms":T}   until the client sent N bytes in all
  {"op":"udp", "hex":.. | "type","payload","seq","timestamp","flags","length"}
  {"op":"udp_media", as "media"; "seq" (1) and "seq_step" (1) number the datagrams}
        datagrams go to the sender of the last datagram received ("peer_timeout_ms" to wait);
        with "foreign" true they leave from another port than the server's UDP port

Without a script a connection runs hello, login, reply; after its steps a connection stays
open, recording, until the client closes it.
"""

import argparse
import binascii
import json
import os
import socket
import struct
import sys
import threading
import time
from collections import deque

import hub_fixtures

HOST = "127.0.0.1"
HEADER_SIZE = 16
STREAM_INFO_SIZE = 516
LOGIN_INFO3_SIZE = 580
LOGIN_REPLY3_SIZE = 584
LOGIN_REPLY2_SIZE = 517
MAX_MESSAGE = 8 * 1024 * 1024
DEFAULT_WAIT = 10.0

TYPE_VERSION = 0
TYPE_LOGIN = 1
TYPE_LOGIN_REPLY = 2
TYPE_AUDIO = 3
TYPE_VIDEO = 4

lock = threading.Condition()


def log(text):
    sys.stderr.write("%.3f %s\n" % (time.time(), text))
    sys.stderr.flush()


def u32(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def header(msg_type, length, seq=0, timestamp=0, flags=0):
    """MsgHeader: dwSeq at 0, dwLength at 4, nTimeStamp at 8, sType at 12, sFlags at 14."""
    out = bytearray(HEADER_SIZE)
    out[0:4] = u32(seq)
    out[4:8] = u32(length)
    out[8:12] = u32(timestamp)
    out[12:14] = struct.pack("<H", msg_type & 0xFFFF)
    out[14:16] = struct.pack("<H", flags & 0xFFFF)
    return bytes(out)


def parse_header(data, offset=0):
    seq, length, timestamp = struct.unpack_from("<IIi", data, offset)
    msg_type, flags = struct.unpack_from("<hh", data, offset + 12)
    return seq, length, timestamp, msg_type, flags


def unhex(text):
    return binascii.unhexlify(text or "")


def tohex(data):
    return binascii.hexlify(bytes(data)).decode()


def text_field(value, size):
    raw = value.encode("latin-1")[:size]
    return raw + bytes(size - len(raw))


def edit_stream_info(info, changes):
    """StreamInfo: szStreamName[128] at 0, cAudioCodec at 128, cVideoCodec at 129, byAudioExtraLen
    at 130, byVideoExtraLen at 131, byAudioExtra[128] at 132, byVideoExtra[256] at 260."""
    out = bytearray(info if info is not None else bytes(STREAM_INFO_SIZE))
    if changes.get("fixture"):
        changes = dict(hub_fixtures.fixtures().stream_changes(), **changes)
    if "name" in changes:
        out[0:128] = text_field(changes["name"], 128)
    if "audio_codec" in changes:
        out[128] = changes["audio_codec"] & 0xFF
    if "video_codec" in changes:
        out[129] = changes["video_codec"] & 0xFF
    if "audio_extra" in changes:
        extra = unhex(changes["audio_extra"])[:128]
        out[132:260] = extra + bytes(128 - len(extra))
        out[130] = len(extra)
    if "video_extra" in changes:
        extra = unhex(changes["video_extra"])[:256]
        out[260:516] = extra + bytes(256 - len(extra))
        out[131] = min(len(extra), 255)
    if "audio_extra_len" in changes:
        out[130] = changes["audio_extra_len"] & 0xFF
    if "video_extra_len" in changes:
        out[131] = changes["video_extra_len"] & 0xFF
    return bytes(out)


def media_payloads(step):
    """Stream name, one NUL, then the frame; a generated frame when "size" is given."""
    name = step.get("stream", "").encode("latin-1")
    if "size" in step:
        frame = bytes(i & 0xFF for i in range(step["size"]))
    else:
        frame = unhex(step.get("data", ""))
    return name + b"\0" + frame


class StepFailed(Exception):
    pass


class Connection:
    def __init__(self, server, sock, conn_id, steps):
        self.server = server
        self.sock = sock
        self.id = conn_id
        self.rx = bytearray()
        self.consumed = 0
        self.eof = False
        self.closed = False
        self.cancelled = False
        self.done = False
        self.error = ""
        self.version = None
        self.stream_info = None
        self.user = bytes(32)
        self.password = bytes(32)
        self.steps = deque(steps)
        self.sent = []
        self.reading = True
        threading.Thread(target=self.read_loop, daemon=True).start()
        threading.Thread(target=self.step_loop, daemon=True).start()

    def read_loop(self):
        while True:
            with lock:
                while not self.reading and not self.cancelled:
                    lock.wait()
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with lock:
                if not chunk:
                    self.eof = True
                    lock.notify_all()
                    break
                self.rx += chunk
                lock.notify_all()
        log("conn %d: client closed after %d bytes" % (self.id, len(self.rx)))

    def wait_for(self, predicate, timeout):
        deadline = time.time() + timeout
        with lock:
            while not predicate():
                if self.cancelled:
                    raise StepFailed("cancelled")
                left = deadline - time.time()
                if left <= 0:
                    return False
                lock.wait(left)
            return True

    def take(self, count, timeout=DEFAULT_WAIT):
        if not self.wait_for(lambda: len(self.rx) - self.consumed >= count or self.eof, timeout):
            raise StepFailed("timed out waiting for %d bytes" % count)
        with lock:
            if len(self.rx) - self.consumed < count:
                raise StepFailed("client closed before %d bytes" % count)
            data = bytes(self.rx[self.consumed:self.consumed + count])
            self.consumed += count
            return data

    def send(self, data):
        if self.closed:
            raise StepFailed("connection already closed")
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise StepFailed("send failed: %s" % e)

    def close(self):
        with lock:
            if self.closed:
                return
            self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def step_loop(self):
        while True:
            with lock:
                while not self.steps and not self.cancelled:
                    if not self.done:
                        self.done = True
                        lock.notify_all()
                    lock.wait()
                if self.cancelled:
                    return
                step = self.steps.popleft()
                self.done = False
            try:
                self.run(step)
            except (StepFailed, KeyError, ValueError, TypeError) as e:
                with lock:
                    if not self.cancelled:
                        self.error = "%s: %s" % (step.get("op"), e)
                        log("conn %d: step failed: %s" % (self.id, self.error))
                    self.steps.clear()
                    self.done = True
                    lock.notify_all()

    def run(self, step):
        op = step["op"]
        if op == "hello":
            data = self.take(HEADER_SIZE + 32)
            _, length, _, msg_type, _ = parse_header(data)
            if msg_type != TYPE_VERSION or length != 32:
                raise StepFailed("not a version hello: type %d length %d" % (msg_type, length))
            self.version = data[HEADER_SIZE:].split(b"\0", 1)[0].decode("latin-1")
            log("conn %d: hello %r" % (self.id, self.version))
        elif op == "login":
            head = self.take(HEADER_SIZE)
            _, length, _, msg_type, _ = parse_header(head)
            if msg_type != TYPE_LOGIN or length > 4096:
                raise StepFailed("not a login: type %d length %d" % (msg_type, length))
            payload = self.take(length)
            if length == LOGIN_INFO3_SIZE:
                # LoginInfo3: szUser[32] at 0, szPassword[32] at 32, StreamInfo at 64.
                self.user, self.password = payload[0:32], payload[32:64]
                self.stream_info = payload[64:64 + STREAM_INFO_SIZE]
            elif length == STREAM_INFO_SIZE:
                self.stream_info = payload
            log("conn %d: login of %d bytes" % (self.id, length))
        elif op == "reply":
            self.send_reply(step)
        elif op == "message":
            payload = unhex(step.get("payload", ""))
            length = step.get("length", len(payload))
            self.send(header(step["type"], length, step.get("seq", 0), step.get("timestamp", 0),
                             step.get("flags", 0)) + payload)
        elif op == "media":
            self.send_media(step, self.send, False)
        elif op == "fixture_media":
            self.send_fixture_media(step)
        elif op == "raw":
            self.send(unhex(step["hex"]))
        elif op == "sleep":
            self.wait_for(lambda: False, step["ms"] / 1000.0)
        elif op == "close":
            self.close()
        elif op == "read":
            self.take(step["bytes"])
        elif op in ("stop_reading", "resume_reading"):
            with lock:
                self.reading = op == "resume_reading"
                lock.notify_all()
        elif op == "wait_bytes":
            count = step["bytes"]
            if not self.wait_for(lambda: len(self.rx) >= count, step.get("timeout_ms", 10000) / 1000.0):
                raise StepFailed("client sent %d of %d bytes" % (len(self.rx), count))
        elif op in ("udp", "udp_media"):
            self.server.run_udp_step(step, self)
        else:
            raise StepFailed("unknown op")

    def send_reply(self, step):
        version = step.get("version", self.version or "3.0")
        info = edit_stream_info(self.stream_info, step.get("stream", {}))
        status = step.get("status", 0)
        if version == "2.0":
            # LoginReply2: byStatus at 0, StreamInfo at 1.
            body = bytes([status & 0xFF]) + info
            length = step.get("length", LOGIN_REPLY2_SIZE)
        else:
            # LoginReply3: sStatus at 0, wUdpPort at 2, LoginInfo3 at 4.
            port = step.get("udp_port", self.server.udp_port)
            body = struct.pack("<HH", status & 0xFFFF, port & 0xFFFF) + self.user + self.password + info
            length = step.get("length", LOGIN_REPLY3_SIZE)
        message = header(step.get("type", TYPE_LOGIN_REPLY), length) + body
        if "truncate" in step:
            self.send(message[:step["truncate"]])
            self.close()
            return
        message += unhex(step.get("extra", ""))
        if "drip_ms" not in step:
            self.send(message)
            return
        piece = max(1, step.get("drip_bytes", 1))
        for at in range(0, len(message), piece):
            if at:
                self.wait_for(lambda: self.eof, step["drip_ms"] / 1000.0)
            if self.eof:
                raise StepFailed("client closed after %d of %d reply bytes" % (at, len(message)))
            self.send(message[at:at + piece])

    def send_fixture_media(self, step):
        name = step.get("stream", "").encode("latin-1") + b"\0"
        speed = step.get("speed", 1.0)
        start = time.time()
        for frame in hub_fixtures.fixtures().frames:
            self.wait_for(lambda: False, start + frame.timestamp / 1000.0 / speed - time.time())
            msg_type = TYPE_AUDIO if frame.kind == "audio" else TYPE_VIDEO
            self.send(header(msg_type, len(name) + len(frame.data), 0, frame.timestamp, frame.flags) + name +
                      frame.data)
            with lock:
                self.sent.append(frame.describe())

    @staticmethod
    def send_media(step, send, udp):
        """Over UDP the sequence numbers run from "seq" (1) by "seq_step" (1); over TCP they stay."""
        msg_type = TYPE_AUDIO if step.get("kind") == "audio" else TYPE_VIDEO
        payload = media_payloads(step)
        timestamp = step.get("timestamp", 0)
        seq = step.get("seq", 1 if udp else 0)
        for i in range(step.get("count", 1)):
            if i and step.get("interval_ms", 0):
                time.sleep(step["interval_ms"] / 1000.0)
            send(header(msg_type, step.get("length", len(payload)), seq, timestamp, step.get("flags", 0)) +
                 payload)
            timestamp += step.get("timestamp_step", 0)
            seq += step.get("seq_step", 1 if udp else 0)

    def frame(self):
        """Headers of the whole messages in what the client sent, framed from its first byte, and
        the number of bytes they cover."""
        out = []
        pos = 0
        data = self.rx
        while len(data) - pos >= HEADER_SIZE:
            seq, length, timestamp, msg_type, flags = parse_header(data, pos)
            if length > MAX_MESSAGE or len(data) - pos - HEADER_SIZE < length:
                break
            out.append((pos, seq, length, timestamp, msg_type, flags))
            pos += HEADER_SIZE + length
        return out, pos

    def messages(self):
        """Whole messages in what the client sent, framed from its first byte."""
        data = bytes(self.rx)
        return [(seq, length, timestamp, msg_type, flags, data[pos + HEADER_SIZE:pos + HEADER_SIZE + length])
                for pos, seq, length, timestamp, msg_type, flags in self.frame()[0]]


class Server:
    def __init__(self):
        self.connections = {}
        self.queue = deque()
        self.default = [{"op": "hello"}, {"op": "login"}, {"op": "reply"}]
        self.next_id = 1
        self.datagrams = []
        self.udp_peer = None

        self.media = self.listener(64)
        self.control = self.listener(8)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((HOST, 0))
        self.udp_port = self.udp.getsockname()[1]
        self.udp_foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp_foreign.bind((HOST, 0))
        self.refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.refused.bind((HOST, 0))
        self.silent = self.listener(0)
        self.silent_fill = []
        for _ in range(2):
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect(self.silent.getsockname())
            except BlockingIOError:
                pass
            self.silent_fill.append(c)

    @staticmethod
    def listener(backlog):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((HOST, 0))
        s.listen(backlog)
        return s

    def ports(self):
        return {
            "QX_HUB_HOST": HOST,
            "QX_HUB_PORT": self.media.getsockname()[1],
            "QX_HUB_UDP_PORT": self.udp_port,
            "QX_HUB_CONTROL_PORT": self.control.getsockname()[1],
            "QX_HUB_REFUSED_PORT": self.refused.getsockname()[1],
            "QX_HUB_SILENT_PORT": self.silent.getsockname()[1],
        }

    def start(self):
        threading.Thread(target=self.accept_media, daemon=True).start()
        threading.Thread(target=self.accept_control, daemon=True).start()
        threading.Thread(target=self.udp_loop, daemon=True).start()

    def accept_media(self):
        while True:
            sock, _ = self.media.accept()
            with lock:
                conn_id = self.next_id
                self.next_id += 1
                steps = self.queue.popleft() if self.queue else list(self.default)
                self.connections[conn_id] = Connection(self, sock, conn_id, steps)
                lock.notify_all()
            log("conn %d: accepted" % conn_id)

    def udp_loop(self):
        while True:
            data, addr = self.udp.recvfrom(65536)
            with lock:
                self.datagrams.append((data, addr))
                self.udp_peer = addr
                lock.notify_all()

    def run_udp_step(self, step, conn):
        timeout = step.get("peer_timeout_ms", 5000) / 1000.0
        deadline = time.time() + timeout
        with lock:
            while self.udp_peer is None:
                left = deadline - time.time()
                if left <= 0 or (conn is not None and conn.cancelled):
                    raise StepFailed("no datagram from the client yet")
                lock.wait(left)
            peer = self.udp_peer

        source = self.udp_foreign if step.get("foreign") else self.udp

        def send(data):
            source.sendto(data, peer)

        if step["op"] == "udp_media":
            Connection.send_media(step, send, True)
        elif "hex" in step:
            send(unhex(step["hex"]))
        else:
            payload = unhex(step.get("payload", ""))
            send(header(step.get("type", TYPE_VIDEO), step.get("length", len(payload)), step.get("seq", 0),
                        step.get("timestamp", 0), step.get("flags", 0)) + payload)

    def run_detached(self, steps):
        def run():
            for step in steps:
                try:
                    if step["op"] == "sleep":
                        time.sleep(step["ms"] / 1000.0)
                    else:
                        self.run_udp_step(step, None)
                except (StepFailed, KeyError, OSError) as e:
                    log("detached step failed: %s" % e)
                    return
        threading.Thread(target=run, daemon=True).start()

    def accept_control(self):
        while True:
            sock, _ = self.control.accept()
            threading.Thread(target=self.control_loop, args=(sock,), daemon=True).start()

    def control_loop(self, sock):
        reader = sock.makefile("rb")
        try:
            for line in reader:
                line = line.strip()
                if not line:
                    continue
                try:
                    reply = self.handle(json.loads(line))
                except (KeyError, ValueError, TypeError) as e:
                    reply = {"ok": False, "error": "bad request: %s" % e}
                sock.sendall((json.dumps(reply, separators=(",", ":")) + "\n").encode())
        except OSError:
            pass
        finally:
            sock.close()

    def handle(self, req):
        cmd = req["cmd"]
        if cmd == "reset":
            with lock:
                old = list(self.connections.values())
                self.connections.clear()
                self.queue.clear()
                self.default = [{"op": "hello"}, {"op": "login"}, {"op": "reply"}]
                self.next_id = 1
                self.datagrams = []
                self.udp_peer = None
                for conn in old:
                    conn.cancelled = True
                lock.notify_all()
            for conn in old:
                conn.close()
            return {"ok": True}
        if cmd == "push":
            with lock:
                self.queue.append(list(req["steps"]))
                return {"ok": True, "queued": len(self.queue)}
        if cmd == "default":
            with lock:
                self.default = list(req["steps"])
            return {"ok": True}
        if cmd == "do":
            if req["conn"] == 0:
                self.run_detached(list(req["steps"]))
                return {"ok": True}
            with lock:
                conn = self.connections.get(req["conn"])
                if conn is None:
                    return {"ok": False, "error": "no connection %d" % req["conn"]}
                conn.steps.extend(req["steps"])
                conn.done = False
                lock.notify_all()
            return {"ok": True}
        if cmd == "wait":
            return self.wait(req)
        if cmd == "received":
            with lock:
                conn = self.connections.get(req["conn"])
                if conn is None:
                    return {"ok": False, "error": "no connection %d" % req["conn"]}
                return {"ok": True, "hex": tohex(conn.rx), "messages": len(conn.messages()), "eof": conn.eof,
                        "error": conn.error}
        if cmd == "message":
            with lock:
                conn = self.connections.get(req["conn"])
                messages = conn.messages() if conn else []
                if req["index"] >= len(messages):
                    return {"ok": False, "error": "no message %d" % req["index"]}
                seq, length, timestamp, msg_type, flags, payload = messages[req["index"]]
                return {"ok": True, "seq": seq, "length": length, "timestamp": timestamp, "type": msg_type,
                        "flags": flags, "payload": tohex(payload)}
        if cmd == "framing":
            with lock:
                conn = self.connections.get(req["conn"])
                if conn is None:
                    return {"ok": False, "error": "no connection %d" % req["conn"]}
                headers, parsed = conn.frame()
                return {"ok": True, "bytes": len(conn.rx), "parsed": parsed,
                        "types": ",".join(str(h[4]) for h in headers),
                        "lengths": ",".join(str(h[2]) for h in headers),
                        "rest": tohex(conn.rx[parsed:parsed + HEADER_SIZE]), "eof": conn.eof}
        if cmd == "datagrams":
            with lock:
                return {"ok": True, "count": len(self.datagrams),
                        "hex": ",".join(tohex(d) for d, _ in self.datagrams),
                        "ports": ",".join(str(a[1]) for _, a in self.datagrams)}
        if cmd == "fixture_config":
            media = hub_fixtures.fixtures()
            return {"ok": True, "audio_extra": tohex(media.audio_extra), "video_extra": tohex(media.video_extra)}
        if cmd == "sent":
            with lock:
                conn = self.connections.get(req["conn"])
                if conn is None:
                    return {"ok": False, "error": "no connection %d" % req["conn"]}
                return {"ok": True, "count": len(conn.sent), "frames": ";".join(conn.sent)}
        if cmd == "status":
            with lock:
                return {"ok": True, "connections": len(self.connections), "queued": len(self.queue),
                        "udp_peer_port": self.udp_peer[1] if self.udp_peer else 0}
        return {"ok": False, "error": "unknown command %r" % cmd}

    def wait(self, req):
        until = req["until"]
        conn_id = req.get("conn", 0)
        count = req.get("count", 0)
        deadline = time.time() + min(req.get("timeout_ms", 5000), 60000) / 1000.0

        def reached():
            conn = self.connections.get(conn_id)
            if until == "datagrams":
                return len(self.datagrams) >= count
            if conn is None:
                return False
            if until == "connected":
                return True
            if until == "eof":
                return conn.eof
            if until == "done":
                return conn.done
            if until == "bytes":
                return len(conn.rx) >= count
            if until == "messages":
                return len(conn.messages()) >= count
            raise ValueError("unknown condition %r" % until)

        with lock:
            while not reached():
                left = deadline - time.time()
                if left <= 0:
                    return {"ok": False, "error": "timed out waiting for %s" % until}
                lock.wait(left)
        return {"ok": True}


def watch_parent(lifetime):
    parent = os.getppid()
    end = time.time() + lifetime
    while time.time() < end and os.getppid() == parent:
        time.sleep(0.5)
    log("parent gone or lifetime over: exiting")
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--env-file", required=True, help="where to write the ports as shell assignments")
    parser.add_argument("--lifetime", type=float, default=900, help="seconds before the server ends itself")
    args = parser.parse_args()

    server = Server()
    server.start()
    tmp = args.env_file + ".tmp"
    with open(tmp, "w") as f:
        for name, value in server.ports().items():
            f.write("%s=%s\n" % (name, value))
    os.rename(tmp, args.env_file)
    log("listening: %s" % server.ports())
    watch_parent(args.lifetime)


if __name__ == "__main__":
    main()
