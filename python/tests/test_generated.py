"""Generated tables: the programs' files against the package's three routes,
the file (the reader), float64 arrays of the same numbers, and DataFrames."""

import numpy as np
import pandas as pd
import pytest

import vantor
from helpers import (assert_package_files, assert_same_links, need_programs, package_ce,
                     run_cecalc, run_micalc)

FLT_MAX = float.fromhex("0x1.fffffep127")
# values around the narrowing's edges: the float range up to just below its
# rounding midpoint (a value whose float is infinite reads as missing, as
# the tests of the reader show), ties to even, subnormals
EDGES = [FLT_MAX, float.fromhex("0x1.fffffefffffffp127"), -float.fromhex("0x1.fffffefffffffp127"),
         1 + 2**-24, 1 + 3 * 2**-24, 1e-46, 1.4e-45, 0.1, 16.0, 1.0, 0.9999999999]
MISSING = ["NA", "na", "NaN", "nan", "N/A", "null", "none"]
THRESHOLDS = [0.95, 0.5, 0.8, 0.3, 0.0, -0.5, 0.0001, 1.0, 0.999]
POWERS = [1, 1, 2, 3, 6, -1, -2]


def generate(seed):
    """(text, float64 values with NaN where missing, valid mask, ids, names)
    of one table: every value a finite number, as the reader takes no other."""
    rng = np.random.default_rng(seed)
    n = int(rng.choice([1, 2, 3, 4, 5, 8, 9, 16, 17, 24, 33, 40]))
    m = int(rng.choice([1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 32, 33, 65]))
    style = seed % 5
    if style == 0:
        x = rng.uniform(0, 18, (n, m))
    elif style == 1:
        x = rng.normal(8, 4, (n, m))
    elif style == 2:
        x = rng.integers(0, 17, (n, m)).astype(float)
    elif style == 3:
        x = rng.standard_normal((n, m)) * 10.0 ** int(rng.integers(-30, 30))
    else:
        x = rng.standard_normal((n, m))
    # related genes (links), constant genes
    for g in range(1, n):
        r = rng.random()
        if r < 0.3:
            x[g] = x[rng.integers(g)] * rng.choice([-2.0, -1.0, 0.5, 1.0, 3.0]) + rng.normal(0, 0.05, m)
        elif r < 0.4:
            x[g] = x[g, 0]
    valid = np.ones((n, m), bool)
    rate = rng.choice([0.0, 0.0, 0.05, 0.3])
    valid &= rng.random((n, m)) >= rate
    if rng.random() < 0.1:
        valid[rng.integers(n)] = False  # a gene without values
    if rng.random() < 0.1:
        valid[:, rng.integers(m)] = False  # a sample without values
    if rng.random() < 0.2:
        for _ in range(int(rng.integers(1, 4))):
            x[rng.integers(n), rng.integers(m)] = EDGES[rng.integers(len(EDGES))]
    valid[0, 0] |= not valid.any()  # a table without a number is refused
    x[~valid] = np.nan

    # unique ids: a repeated one is a note on standard error
    ids = [f"g{k}" if rng.random() < 0.9 else f"gène{k}" for k in range(n)]
    names = [f"name {k}" for k in range(n)]
    header = ["ID", "Name"] + [f"S{k}" if k % 7 else f"S{k}/b" for k in range(m)]
    end = "\r\n" if seed % 11 == 0 else "\n"
    lines = ["\t".join(header)]
    for g in range(n):
        fields = [ids[g], names[g]]
        for k in range(m):
            if valid[g, k]:
                fields.append(repr(float(x[g, k])))
            else:
                fields.append(MISSING[rng.integers(len(MISSING))])
        lines.append("\t".join(fields))
    text = (end.join(lines) + end).encode()
    return text, x, valid, ids, names, rng


@need_programs
@pytest.mark.parametrize("seed", range(300))
def test_generated_table(seed, tmp_path):
    text, x, valid, ids, names, rng = generate(seed)
    threshold = float(rng.choice(THRESHOLDS))
    power = int(rng.choice(POWERS))
    threads = int(rng.choice([1, 2, 3, 7]))
    path = tmp_path / "table.txt"
    path.write_bytes(text)
    status, _, ce, flt = run_cecalc(path, tmp_path, threshold, power, threads)
    assert status == 0
    status, _, mi = run_micalc(path, tmp_path, threshold, threads)
    assert status == 0

    # the file route
    table = vantor.read_table(path, threads=threads)
    links, matrix = assert_package_files(tmp_path, table, threshold, power, threads, ce, flt, mi)

    # float64 arrays of the same numbers: NaN alone marks the missing ones
    mask = None
    narrowed = vantor.Table(table.ids, table.names, table.columns, x, mask)
    assert np.array_equal(narrowed.valid, table.valid)
    assert np.array_equal(narrowed.values.view(np.uint32), table.values.view(np.uint32))
    assert_same_links(vantor.coexpression(x, mask, threshold=threshold, power=power, threads=threads),
                      links)
    assert np.array_equal(vantor.mutual_information(x, mask, threshold=threshold, threads=threads),
                          matrix)

    # a DataFrame of them: the array route, ids from the index
    frame = pd.DataFrame(x, index=table.ids, columns=table.columns)
    frame.insert(0, "Name", table.names)
    framed = vantor.coexpression(frame, mask, threshold=threshold, power=power, threads=threads)
    assert_same_links(framed, links)
    assert framed.frame().equals(links.frame())
    assert np.array_equal(vantor.mutual_information(frame, mask, threshold=threshold, threads=threads),
                          matrix)
    assert package_ce(tmp_path, vantor.Table.from_frame(frame, mask), framed) == (ce, flt)
