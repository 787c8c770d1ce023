"""The end-to-end fixture tables: the package's files and cells against the
programs', under a few option sets, and the load failures' text."""

import re
import warnings

import pytest

import vantor
from helpers import E2E, assert_package_files, need_programs, run_cecalc, run_micalc


def manifest_fixtures():
    """The fixture files that the micalc and cecalc cases copy in."""
    names = set()
    for line in (E2E / "cases.txt").read_text().splitlines():
        fields = [f.strip() for f in line.split("|")]
        if line.startswith("#") or len(fields) < 6 or fields[1] not in ("micalc", "cecalc"):
            continue
        for word in fields[2].split():
            name = word.split("=")[0]
            if ":" not in name and (E2E / "fixtures" / name).is_file():
                names.add(name)
    return sorted(names)


FIXTURES = manifest_fixtures()
READER_NOTE = re.compile(rb"^\d+ (values?|data lines?|ids?) ")
# threshold, power, threads: the defaults; a mid cut at power 2; the faint
# link case's cut; a negative cut that links every pair
OPTIONS = [(0.95, 1, 2), (0.5, 2, 3), (0.0001, 6, 1), (-1.0, 1, 7)]


def test_manifest_has_fixtures():
    assert len(FIXTURES) >= 10 and "ce_five.txt" in FIXTURES and "binary.bin" in FIXTURES


@need_programs
@pytest.mark.parametrize("threshold,power,threads", OPTIONS)
@pytest.mark.parametrize("fixture", FIXTURES)
def test_fixture_matches_programs(fixture, threshold, power, threads, tmp_path):
    path = E2E / "fixtures" / fixture
    ce_status, ce_out, ce, flt, ce_err = run_cecalc(path, tmp_path, threshold, power, threads, notes=True)
    mi_status, mi_out, mi, mi_err = run_micalc(path, tmp_path, threshold, threads, notes=True)
    # the reader's lines on standard error: the same from both programs
    assert ce_err.replace(b"\ncecalc: ", b"\n").removeprefix(b"cecalc: ") == \
        mi_err.replace(b"\nmicalc: ", b"\n").removeprefix(b"micalc: ")
    if ce_status == 255:
        assert mi_status == 255
        with pytest.raises(vantor.LoadError) as failure:
            vantor.read_table(path, threads=threads)
        # the programs' last line and their reason, the package's message
        reason = failure.value.reason.encode()
        assert ce_out.rstrip(b"\n").split(b"\n")[-1] + b": " + reason == str(failure.value).encode()
        assert ce_err == b"cecalc: " + reason + b"\n"
        return
    assert ce_status == 0 and mi_status == 0
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = vantor.read_table(path, threads=threads)
    # the reader's lines among the programs' (beside their other notes), one warning each
    reader_lines = [line.removeprefix(b"cecalc: ") for line in ce_err.splitlines()
                    if READER_NOTE.match(line.removeprefix(b"cecalc: "))]
    assert [str(w.message).encode() for w in caught] == reader_lines
    links = vantor.coexpression(table, threshold=threshold, power=power, threads=threads)
    if "" in [table.ids[k] for k in links.linked.nonzero()[0]]:
        # a linked gene with an empty id (a line that is one NUL): the
        # programs write a line that reads back shifted; the package refuses
        with pytest.raises(ValueError, match="id '' of gene [0-9]+ is empty"):
            vantor.write_filtered(tmp_path / "pkg.flt", table, links)
        return
    assert_package_files(tmp_path, table, threshold, power, threads, ce, flt, mi)
