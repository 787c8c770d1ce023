"""A 10,000 x 100 co-expression call copies the values at most once.

Each input kind runs in a fresh interpreter, which measures two things over
the call alone:
- the peak of the memory that tracemalloc traces: numpy reports its array
  data there, so every array the package makes is counted (the C++
  library's own allocations are not);
- the growth of the peak resident set over the resident set before the
  call: the kernel's high-water mark (VmHWM), reset to the resident set
  just before the call, with glibc told to map every large block of its
  own and to return it when freed, so that reused memory hides nothing.
  (getrusage's peak would not do: after a spawn it holds the peak of the
  parent, pytest, when that is higher.)
The bounds allow the validity mask (1 byte a value), the allowed copies (4
bytes a value each) and, for the resident set, the library's SIMD layout
(about 4 bytes a value) and 3 MiB for its per-gene terms, the workers' tile
buffers and the threads; one copy more exceeds either bound."""

import os
import subprocess
import sys
import textwrap

import pytest

N, M = 10000, 100
MIB = 2**20
VALUES = N * M * 4  # one float32 copy
MASK = N * M

PROBE = textwrap.dedent(f"""
    import sys, tracemalloc
    import numpy as np
    import vantor

    kind = sys.argv[1]
    rng = np.random.default_rng(7)
    dtype = np.float32 if kind.startswith("float32") else np.float64
    x = np.empty(({N}, {M}), dtype, order="F" if kind.endswith(" F") else "C")
    x[...] = rng.standard_normal(({N}, {M}))
    if kind == "frame":
        import pandas as pd
        x = pd.DataFrame(x, index=["g%d" % k for k in range({N})])
    vantor.coexpression(np.arange(12, dtype=np.float32).reshape(4, 3) % 5)  # threads, caches

    def kib(field):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

    tracemalloc.start()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the high-water mark := the resident set
    before = kib("VmRSS")
    links = vantor.coexpression(x, threshold=0.99, threads=2)
    traced = tracemalloc.get_traced_memory()[1]
    grown = (kib("VmHWM") - before) * 1024
    print(traced, grown, len(links))
""")

# input kind: copies of the values the call may make
KINDS = {"float32 C": 0, "float64 C": 1, "float64 F": 1, "float32 F": 1, "frame": 1}


@pytest.mark.parametrize("kind", KINDS)
def test_values_copied_at_most_once(kind, tmp_path):
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", MALLOC_TRIM_THRESHOLD_="0")
    out = subprocess.run([sys.executable, "-c", PROBE, kind], env=env, check=True,
                         stdout=subprocess.PIPE).stdout.split()
    traced, grown, links = (int(v) for v in out)
    assert links == 0  # no |c| > 0.99 among random genes: the links take no room
    copies = KINDS[kind]
    assert traced <= copies * VALUES + MASK + MIB // 2, f"traced {traced / MIB:.2f} MiB"
    assert grown <= copies * VALUES + MASK + VALUES + 3 * MIB, f"resident set grew {grown / MIB:.2f} MiB"


LINKS_PROBE = textwrap.dedent("""
    import resource
    import numpy as np
    import vantor

    # 4,000 genes that all link: about 9 MB of links, where the address
    # space leaves room for the table and the interpreter only
    rng = np.random.default_rng(3)
    base = rng.standard_normal(16).astype(np.float32)
    x = base + 0.01 * rng.standard_normal((4000, 16)).astype(np.float32)
    vantor.coexpression(x[:3])  # threads, caches
    with open("/proc/self/statm") as f:
        size = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + 4 * 2**20, resource.RLIM_INFINITY))
    try:
        vantor.coexpression(x, threshold=0.5, threads=3)
        print("computed")
    except MemoryError:
        print("MemoryError")
""")


def test_links_beyond_the_memory_raise_memory_error():
    out = subprocess.run([sys.executable, "-c", LINKS_PROBE], check=True,
                         stdout=subprocess.PIPE).stdout.split()
    assert out == [b"MemoryError"]
