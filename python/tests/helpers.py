"""The real programs beside the package: run them, read their files."""

import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import vantor

MICALC = os.environ.get("VANTOR_MICALC")
CECALC = os.environ.get("VANTOR_CECALC")
E2E = pathlib.Path(os.environ.get("VANTOR_E2E", pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"))

need_programs = pytest.mark.skipif(
    not (MICALC and CECALC),
    reason="VANTOR_MICALC and VANTOR_CECALC name the programs (the CTest test python_package sets them)")


def _run(program, table, args):
    return subprocess.run([program, "-i", os.fspath(table)] + args, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


# a completed run's closing line, the warnings of numbers that link nothing
# or everything, micalc's note on single-bin genes: not the reader's notes
# that the tests compare
_RUN_LINES = re.compile(
    rb"^(micalc|cecalc): (.* -> .*[( ]\d+\.\d\d s\)|(threshold|power) '.*' is (above 1|below 0|negative): .*"
    rb"|[\d,]+ of [\d,]+ genes have a single bin: .*)$")


def _notes(stderr):
    return b"".join(line for line in stderr.splitlines(keepends=True)
                    if not _RUN_LINES.match(line.rstrip(b"\n")))


def options(threshold, power, threads):
    # repr round-trips through strtod: the program narrows the same double
    return ["-s", repr(float(threshold)), "-p", str(power), "-t", str(threads)]


def run_cecalc(table, work, threshold, power, threads, notes=False, extra=()):
    """(status, stdout, .ce bytes, .flt bytes); None for a file not written.
    Standard error, without the closing line and the threshold and power
    warnings, stays empty, unless `notes`: then it comes last. `extra`: more
    options, after the others."""
    ce, flt = work / "prog.ce", work / "prog.flt"
    p = _run(CECALC, table, ["-o", os.fspath(ce), "-f", os.fspath(flt)] + options(threshold, power, threads)
             + list(extra))
    err = _notes(p.stderr)
    assert notes or err == b""
    return (p.returncode, p.stdout, _bytes(ce), _bytes(flt)) + ((err,) if notes else ())


def run_micalc(table, work, threshold, threads, notes=False):
    """(status, stdout, .mi bytes or None), and standard error as run_cecalc."""
    mi = work / "prog.mi"
    p = _run(MICALC, table, ["-o", os.fspath(mi)] + options(threshold, 1, threads))
    err = _notes(p.stderr)
    assert notes or err == b""
    return (p.returncode, p.stdout, _bytes(mi)) + ((err,) if notes else ())


def _bytes(path):
    return path.read_bytes() if path.exists() else None


def package_ce(work, table, links):
    """The .ce and .flt bytes that the package writes."""
    vantor.write_links(work / "pkg.ce", links, ids=table.ids)
    vantor.write_filtered(work / "pkg.flt", table, links)
    return (work / "pkg.ce").read_bytes(), (work / "pkg.flt").read_bytes()


def package_mi(work, matrix):
    vantor.write_matrix(work / "pkg.mi", matrix)
    return (work / "pkg.mi").read_bytes()


def parse_mi(data):
    """A .mi file as its int8 cells."""
    rows = [[int(c) for c in line.split(b"\t")] for line in data.split(b"\n")[:-1]]
    return np.array(rows, dtype=np.int8).reshape(len(rows), -1)


def parse_ce(data):
    """A .ce file as (id1, id2, score) triples of bytes, bytes and int."""
    lines = data.split(b"\n")
    assert lines[0] == b'"ID1"\t"ID2"\t"Correlation(*100)"' and lines[-1] == b""
    out = []
    for line in lines[1:-1]:
        a, b, s = line.split(b"\t")
        out.append((a, b, int(s)))
    return out


def link_triples(table, links):
    ids = [t.encode("utf-8", "surrogateescape") for t in table.ids]
    return [(ids[i], ids[j], int(s)) for i, j, s in zip(links.i, links.j, links.score)]


def assert_same_links(a, b):
    for name in ("i", "j", "score", "r", "linked"):
        x, y = getattr(a, name), getattr(b, name)
        assert x.dtype == y.dtype and np.array_equal(x, y), name


def assert_package_files(work, table, threshold, power, threads, ce, flt, mi):
    """The package's links, matrix and files on `table` against the programs'
    bytes; the links and the matrix for further checks."""
    links = vantor.coexpression(table, threshold=threshold, power=power, threads=threads)
    assert package_ce(work, table, links) == (ce, flt)
    assert link_triples(table, links) == parse_ce(ce)
    matrix = vantor.mutual_information(table, threshold=threshold, threads=threads)
    assert package_mi(work, matrix) == mi
    assert np.array_equal(matrix, parse_mi(mi))
    return links, matrix
