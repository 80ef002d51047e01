#!/usr/bin/env python3
"""CPU time per MB and peak memory of CRtmpPush and CRtmpPull against ffmpeg, through one private
nginx, in one run:

  push  endpoint_bench push  against  ffmpeg -i FILE.flv -c copy -f flv rtmp://.../live/NAME
        both unpaced, the whole file (ours reads its H.264 and AAC copied out as Annex-B and ADTS);
  pull  endpoint_bench pull  against  ffmpeg -i rtmp://.../live/loop -c copy -t S -f null -
        both playing S seconds of the file while a looping ffmpeg publishes it at 10 times its
        rate (a player cannot take a live stream faster than it is published).

    tests/bench/endpoint_bench.py [--seconds 60] [--runs 5]

It builds build/bench (release, no sanitizers), makes the file with ffmpeg (1280x720, 25 fps,
H.264 at 4 Mb/s without B-frames, key frames every second, AAC 48 kHz stereo; kept in
build/bench/media), and runs each pair A B A B ... after one warm-up pair. CPU (user + system, to
the microsecond) and peak resident memory are the kernel's accounting of each finished process; the
figures are medians, and the ratio is the median of the ratios pair by pair. GNU time (Debian's
"time") runs each process. Both sides of a pair
move the same media, so CPU per MB is the CPU time over the file's size.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(TOP, "build", "bench")
BENCH = os.path.join(BUILD, "bin", "endpoint_bench")
TIME = "/usr/bin/time"
MB = 1 << 20
# Memory the endpoints fix, in bytes: the publisher's video body and audio staging buffers; the
# player's audio buffer and its video buffer at its starting size; one connection's receive
# buffer at its largest.
PUSH_BUFFERS = 2048000 + 20480 + 262144
PULL_BUFFERS = (8191 + 7) + 393216 + 262144


def build():
    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DQX_SANITIZE=OFF",
                    "-DQX_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2), "--target", "endpoint_bench"],
                   check=True, stdout=subprocess.DEVNULL)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def media(seconds):
    folder = os.path.join(BUILD, "media")
    os.makedirs(folder, exist_ok=True)
    flv = os.path.join(folder, "bench_%ds.flv" % seconds)
    h264, aac = flv[:-4] + ".h264", flv[:-4] + ".aac"
    if not all(os.path.exists(p) for p in (flv, h264, aac)):
        print("making %d s of 720p H.264/AAC with ffmpeg ..." % seconds, flush=True)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000", "-t", str(seconds), "-c:v", "libx264", "-preset", "veryfast",
               "-bf", "0", "-g", "25", "-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M", "-pix_fmt", "yuv420p",
               "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-f", "flv", flv + ".part")
        ffmpeg("-i", flv + ".part", "-map", "0:v", "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", h264)
        ffmpeg("-i", flv + ".part", "-map", "0:a", "-c", "copy", "-f", "adts", aac)
        os.replace(flv + ".part", flv)
    return flv, h264, aac


def measure(cmd):
    """(cpu s, wall s, peak MB, exit code, output) of one run of cmd. GNU time starts it: a child
    of this Python process would count Python's own pages in its peak. The CPU time is the
    kernel's account of GNU time and its child to the microsecond (GNU time prints hundredths,
    too coarse for runs of a tenth of a second); GNU time's own share is well under a millisecond."""
    with tempfile.NamedTemporaryFile(mode="r") as figures, tempfile.TemporaryFile() as out:
        process = subprocess.Popen([TIME, "-q", "-o", figures.name, "-f", "%e %M", *cmd], stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        wall, peak_kb = figures.read().split()[-2:]
        out.seek(0)
        text = out.read().decode(errors="replace").strip()
    return usage.ru_utime + usage.ru_stime, float(wall), int(peak_kb) / 1024.0, process.returncode, text


def compare(title, megabytes, buffers, a_name, a_cmd, b_name, b_cmd, runs):
    rows = {a_name: [], b_name: []}
    for i in range(runs + 1):
        for name, cmd in ((a_name, a_cmd(i)), (b_name, b_cmd(i))):
            cpu, wall, peak, code, text = measure(cmd)
            if code != 0:
                sys.exit("%s failed (exit %d): %s\n%s" % (name, code, " ".join(cmd), text))
            if i:
                rows[name].append((cpu, wall, peak))
    baseline = measure([BENCH])[2]
    print("\n%s, %d runs each (medians):" % (title, runs))
    print("  %-32s %8s %10s %8s %9s" % ("", "cpu s", "cpu ms/MB", "wall s", "peak MB"))
    for name in (a_name, b_name):
        cpu, wall, peak = (statistics.median(r[k] for r in rows[name]) for k in range(3))
        print("  %-32s %8.3f %10.2f %8.3f %9.1f" % (name, cpu, cpu * 1000 / megabytes, wall, peak))
    ratios = [tuple(a[k] / b[k] for k in range(3)) for a, b in zip(rows[a_name], rows[b_name])]
    cpu, wall, peak = (statistics.median(r[k] for r in ratios) for k in range(3))
    print("  %-32s %8.2f %10.2f %8.2f %9.2f" % ("ratio", cpu, cpu, wall, peak))
    ours = statistics.median(r[2] for r in rows[a_name])
    print("  %s peak %.1f MB = %.1f MB for the process alone (its start-up peak) + %.1f MB;"
          " the buffers the endpoint fixes: %.1f MB" % (a_name, ours, baseline, ours - baseline, buffers / MB))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if "QX_RTMP_PORT" not in os.environ:
        build()
        wrapper = os.path.join(TOP, "tests", "peers", "with_nginx_rtmp.sh")
        os.execv("/bin/sh", ["sh", wrapper, sys.executable, *sys.argv])
    host, port = os.environ["QX_RTMP_HOST"], os.environ["QX_RTMP_PORT"]
    rtmp = "rtmp://%s:%s/live/" % (host, port)
    flv, h264, aac = media(args.seconds)
    megabytes = os.path.getsize(flv) / MB

    compare("push: %d s of 720p (%.1f MB), unpaced" % (args.seconds, megabytes), megabytes, PUSH_BUFFERS,
            "CRtmpPush", lambda i: [BENCH, "push", host, port, "push%d" % i, h264, aac],
            "ffmpeg -c copy -f flv", lambda i: ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", flv, "-c", "copy",
                                                "-f", "flv", rtmp + "ffmpeg%d" % i],
            args.runs)

    publisher = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-readrate", "10", "-stream_loop", "-1",
                                  "-i", flv, "-c", "copy", "-f", "flv", rtmp + "loop"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        if publisher.poll() is not None:
            sys.exit("the looping publisher did not start")
        compare("pull: %d s of the same stream (%.1f MB), published at 10 times its rate"
                % (args.seconds, megabytes), megabytes, PULL_BUFFERS,
                "CRtmpPull", lambda i: [BENCH, "pull", rtmp + "loop", str(args.seconds)],
                "ffmpeg -c copy -f null", lambda i: ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", rtmp + "loop",
                                                     "-c", "copy", "-t", str(args.seconds), "-f", "null", "-"],
                args.runs)
    finally:
        publisher.terminate()
        publisher.wait()


if __name__ == "__main__":
    main()
