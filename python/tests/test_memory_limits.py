"""Under an address-space limit (ulimit -v) the scores either come out or
raise MemoryError, on any number of threads: the interpreter never ends.
Threads that started in a process short of memory once made glibc abort it
(status 127) when a worker first touched the C++ runtime's thread-local
storage, which a throw of std::bad_alloc needs.

Each case runs in a fresh interpreter (one that has run out of memory
before keeps free blocks that hide the fault), its limit a little above
what the process already takes."""

import subprocess
import sys
import textwrap

PROBE = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import vantor

    name, threads, extra = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = np.random.default_rng(1)
    base = rng.standard_normal(40).astype(np.float32)
    # 8,000 genes that link widely: the links or the matrix need more than
    # the smaller limits leave
    x = (base + 0.5 * rng.standard_normal((8000, 40))).astype(np.float32)
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + extra * 2**20, resource.RLIM_INFINITY))
    try:
        if name == "coexpression":
            vantor.coexpression(x, threshold=0.5, threads=threads)
        else:
            vantor.correlation(x, method=name, threads=threads)
        print("computed")
    except MemoryError:
        print("MemoryError")
""")

# (call, threads, MiB above the process's size)
CASES = ([("coexpression", t, extra) for t in (1, 2, 15, 64) for extra in (175, 375)]
         + [(name, t, 175) for name in ("pearson", "spearman", "bicor") for t in (15, 64)])


def test_calls_under_an_address_space_limit_raise_memory_error_or_compute():
    outcomes = {}
    for at in range(0, len(CASES), 6):  # a few at a time
        running = [(case, subprocess.Popen([sys.executable, "-c", PROBE, *map(str, case)],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True))
                   for case in CASES[at:at + 6]]
        for case, child in running:
            out, err = child.communicate(timeout=120)
            outcomes[case] = (child.returncode, out.strip(), err.strip()[-200:])
    failed = {case: got for case, got in outcomes.items()
              if got[0] != 0 or got[1] not in ("computed", "MemoryError")}
    assert not failed
    assert any(got[1] == "MemoryError" for got in outcomes.values())  # the limits do bite
