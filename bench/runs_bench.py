"""Supervised runs from Python, timed: quick_run's median, and long runs' wall
time and peak memory. Each long run goes in a fresh process so its peak RSS
is its own."""

import statistics
import subprocess
import sys
import time

import kelto_sdk

LONG_RUN = """
import resource, sys, time, kelto_sdk
turns, preset = int(sys.argv[1]), sys.argv[2]
start = time.perf_counter()
kelto_sdk.quick_run("t", preset, turns)
elapsed = time.perf_counter() - start
print(elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def median_quick_run(samples=2000):
    for _ in range(100):
        kelto_sdk.quick_run("t")
    times = []
    for _ in range(samples):
        start = time.perf_counter()
        kelto_sdk.quick_run("t")
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def long_run(turns, preset):
    out = subprocess.run(
        [sys.executable, "-c", LONG_RUN, str(turns), preset],
        check=True, capture_output=True, text=True,
    ).stdout.split()
    return float(out[0]), int(out[1]) / 1024  # seconds, MiB


def main():
    print(f"quick_run('t') median: {median_quick_run() * 1e6:.1f} us  (target: 100 us)")
    print()
    print(f"{'preset':<12} {'turns':>8} {'wall s':>8} {'peak RSS MiB':>13}")
    for preset in ("solo", "claude-code"):
        times = {}
        for turns in (1_000, 10_000, 100_000):
            seconds, rss = long_run(turns, preset)
            times[turns] = seconds
            print(f"{preset:<12} {turns:>8} {seconds:>8.2f} {rss:>13.1f}")
        print(f"{preset:<12} 100,000 / 10,000 time ratio: {times[100_000] / times[10_000]:.2f}"
              "  (target: 12 or less; 100,000 turns within 30 s and under 200 MB)")


if __name__ == "__main__":
    main()
