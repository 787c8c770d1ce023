"""A Ctrl-C during a long call raises KeyboardInterrupt soon after, in
every phase of it: the pool, the gathering of the links and their
correlations, their conversion to arrays, the ranks, the mapping of the
matrix. Each call runs in a child interpreter that is sent SIGINT at
points spread over the call's length (measured first, uninterrupted); the
child notes when KeyboardInterrupt reached it. The bound is generous: the
calls look every 20 ms or so, and a phase that did not look at all once
took seconds."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

CHILD = textwrap.dedent("""
    import sys, time
    import numpy as np
    import vantor

    name, n = sys.argv[1], int(sys.argv[2])
    rng = np.random.default_rng(5)
    base = rng.standard_normal(40).astype(np.float32)
    # genes close to one profile: every pair links
    x = (base + 0.1 * rng.standard_normal((n, 40))).astype(np.float32)
    vantor.coexpression(x[:4])
    print("ready", time.monotonic(), flush=True)
    try:
        if name == "coexpression":
            vantor.coexpression(x, threshold=0.5, threads=1)
        elif name == "scan":
            vantor.pick_soft_threshold(x, threads=1)
        else:
            vantor.correlation(x, method=name, threads=1)
        print("done", time.monotonic(), flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
""")

BOUND = 1.0  # seconds from the signal to KeyboardInterrupt


def run(name, n, delay=None):
    """(outcome, seconds from the signal, or from the call's start, to its end)."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, name, str(n)],
                             stdout=subprocess.PIPE, text=True)
    word, ready = child.stdout.readline().split()
    assert word == "ready"
    start = float(ready)
    if delay is not None:
        time.sleep(max(0.0, start + delay - time.monotonic()))
        start = time.monotonic()
        child.send_signal(signal.SIGINT)
    outcome, end = child.stdout.readline().split()
    child.wait(timeout=60)
    return outcome, float(end) - start


# 6,000 genes: 18 million links, whose gathering on one thread takes about
# as long as the pool; 9,000 for a 324 MB matrix, and a scan of 40 million pairs
@pytest.mark.parametrize("name, n", [("coexpression", 6000), ("pearson", 9000),
                                     ("spearman", 9000), ("scan", 9000)])
def test_a_ctrl_c_raises_keyboard_interrupt_soon_in_every_phase(name, n):
    lengths = [run(name, n) for _ in range(2)]
    assert [outcome for outcome, _ in lengths] == ["done", "done"]
    length = min(seconds for _, seconds in lengths)  # a first call may take its pages slowly
    results = [None] * 6
    def interrupt(k):
        results[k] = run(name, n, length * (0.03 + 0.1 * k))
    workers = [threading.Thread(target=interrupt, args=(k,)) for k in range(len(results))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    interrupted = [latency for outcome, latency in results if outcome == "interrupted"]
    assert len(interrupted) >= 3, results  # the signal did come during the call
    assert max(interrupted) < BOUND, results
