"""Supervised runs from Python, timed: quick_run's median, and long runs' wall
time and peak memory. Each long run goes in a fresh process so its peak RSS
is its own."""

import statistics
import subprocess
import sys
import time

import kelto_sdk
from rows import add_row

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


# One run's passes at a full history, less the same run cut short: the difference over the
# passes between is the cost of a pass over 500 recorded events (every turn adds four
# events and two passes).
PASS_COST = """
import sys, time, kelto_sdk
preset = sys.argv[1]
def best(turns):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        kelto_sdk.quick_run("t", preset, turns)
        times.append(time.perf_counter() - start)
    return min(times)
short, long = 250, 2250
print((best(long) - best(short)) / (2 * (long - short)))
"""


def pass_cost(preset):
    out = subprocess.run([sys.executable, "-c", PASS_COST, preset], check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def long_run(turns, preset):
    out = subprocess.run(
        [sys.executable, "-c", LONG_RUN, str(turns), preset],
        check=True, capture_output=True, text=True,
    ).stdout.split()
    return float(out[0]), int(out[1]) / 1024  # seconds, MiB


def main():
    median = median_quick_run()
    print(f"quick_run('t') median: {median * 1e6:.1f} us  (targets: 100 us; passes: 25 us)")
    add_row("quick_run('t') median", f"{median * 1e6:.1f} us", target="<= 100 us",
            met=median <= 100e-6)
    add_row("quick_run('t') median, passes target", f"{median * 1e6:.1f} us", target="<= 25 us",
            met=median <= 25e-6)
    for preset in ("solo", "claude-code"):
        cost = pass_cost(preset)
        print(f"{preset}: one pass at a full 500-event history: {cost * 1e6:.2f} us")
        add_row(f"{preset}: one pass at a full history", f"{cost * 1e6:.2f} us")
    print()
    print(f"{'preset':<12} {'turns':>8} {'wall s':>8} {'peak RSS MiB':>13}")
    for preset in ("solo", "claude-code"):
        times, peaks = {}, {}
        for turns in (1_000, 10_000, 100_000):
            times[turns], peaks[turns] = long_run(turns, preset)
            print(f"{preset:<12} {turns:>8} {times[turns]:>8.2f} {peaks[turns]:>13.1f}")
        growth = times[100_000] / times[10_000]
        print(f"{preset:<12} 100,000 / 10,000 time ratio: {growth:.2f}"
              "  (target: 12 or less; 100,000 turns within 30 s and under 200 MB)")
        add_row(f"{preset}: 100,000-turn run, wall time", f"{times[100_000]:.2f} s",
                target="<= 30 s", met=times[100_000] <= 30)
        add_row(f"{preset}: 100,000-turn run, wall time, passes target",
                f"{times[100_000]:.2f} s", target="<= 6 s", met=times[100_000] <= 6)
        add_row(f"{preset}: 100,000 / 10,000 turns, time ratio", f"{growth:.2f}",
                target="<= 12", met=growth <= 12)
        add_row(f"{preset}: 100,000-turn run, peak RSS", f"{peaks[100_000]:.1f} MiB",
                target="< 200 MB", met=peaks[100_000] * 1024 * 1024 < 200e6)


if __name__ == "__main__":
    main()
