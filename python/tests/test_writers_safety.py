"""What the writers leave on disk when a write is refused or fails, and the
ids and names they refuse because the reader would not give them back."""

import os
import shutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import vantor
from helpers import E2E

EARLIER = b"an earlier result, longer than nothing\n"
WRITE_FAILURE = "problems with writing results! Check "


def earlier_result(folder, name):
    """A result file holding EARLIER and a second (hard) link to it."""
    path = folder / name
    path.write_bytes(EARLIER)
    os.link(path, folder / "other-link")
    return path


def assert_untouched(folder, path):
    """The earlier result and its other link whole, nothing else beside them."""
    assert path.read_bytes() == EARLIER
    assert (folder / "other-link").read_bytes() == EARLIER
    assert sorted(os.listdir(folder)) == sorted([path.name, "other-link"])


# Writers of results larger than 100 kB, as source text for a child
# process too: a random table whose every pair is linked at the cut -1.
SETUP = """
import warnings
import numpy as np
import vantor
rng = np.random.default_rng(5)
values = rng.normal(size=(300, 40))
ids = [f"gene{k}" for k in range(300)]
with warnings.catch_warnings():
    warnings.simplefilter("ignore")  # the cut below 0
    links = vantor.coexpression(values, threshold=-1.0)
matrix = rng.integers(-128, 128, size=(300, 300), dtype=np.int8)
WRITERS = {
    "links": lambda p: vantor.write_links(p, links, ids=ids),
    "filtered": lambda p: vantor.write_filtered(p, values, links),
    "matrix": lambda p: vantor.write_matrix(p, matrix),
}
"""
namespace = {}
exec(SETUP, namespace)
WRITERS = namespace["WRITERS"]

# (writer, result name): a plain name whose size is known is refused
# before it is written; the filtered table and a .gz name fail at a write
FAILING = [("links", "out.ce"), ("filtered", "out.flt"), ("matrix", "out.mi"),
           ("matrix", "out.mi.gz")]


@pytest.mark.parametrize("call", [
    # the module refuses these links after the Python layer took them
    lambda p: vantor.write_links(p, vantor.Links(
        np.array([1, 0], np.uint32), np.array([2, 1], np.uint32), np.zeros(2, np.int8),
        np.ones(3, bool)), ids="abc"),
    lambda p: vantor.write_links(p, vantor.Links(
        np.array([0], np.uint32), np.array([3], np.uint32), np.zeros(1, np.int8),
        np.ones(3, bool)), ids="abc"),
    lambda p: vantor.write_filtered(p, vantor.Table(["", "b"], None, ["S"], np.ones((2, 1))),
                                    np.ones(2, bool)),
], ids=["links out of order", "link beyond the genes", "id that would not read back"])
def test_refused_write_leaves_the_earlier_result(call, tmp_path):
    path = earlier_result(tmp_path, "out.txt")
    with pytest.raises(ValueError):
        call(path)
    assert_untouched(tmp_path, path)


@pytest.mark.parametrize("writer,name", FAILING, ids=[f"{w} {n}" for w, n in FAILING])
def test_write_beyond_the_file_size_limit_leaves_the_earlier_result(writer, name, tmp_path):
    path = earlier_result(tmp_path, name)
    child = SETUP + textwrap.dedent(f"""
        import resource, signal, sys
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            WRITERS[{writer!r}]({os.fspath(path)!r})
        except OSError as e:
            print(e)
            sys.exit(0)
        sys.exit(1)
    """)
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout == f"ERROR: {WRITE_FAILURE}{path}\n"
    assert_untouched(tmp_path, path)


@pytest.fixture
def small_disk(tmp_path):
    """A folder on a file system of 64 KiB, or a skip where none can be mounted."""
    folder = tmp_path / "disk"
    folder.mkdir()
    if shutil.which("mount") is None or os.geteuid() != 0:
        pytest.skip("no small file system: mounting one needs mount(8) and root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", os.fspath(folder)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("no small file system: mount -t tmpfs failed here")
    yield folder
    subprocess.run(["umount", os.fspath(folder)], check=True)


@pytest.mark.parametrize("writer,name", FAILING, ids=[f"{w} {n}" for w, n in FAILING])
def test_full_disk_leaves_the_earlier_result_or_no_file(writer, name, small_disk):
    path = earlier_result(small_disk, name)
    with pytest.raises(OSError, match=WRITE_FAILURE):
        WRITERS[writer](path)
    assert_untouched(small_disk, path)
    os.remove(path)
    os.remove(small_disk / "other-link")
    with pytest.raises(OSError, match=WRITE_FAILURE):
        WRITERS[writer](path)
    assert os.listdir(small_disk) == []


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_new_result_replaces_the_name_and_not_the_other_link(writer, tmp_path):
    path = earlier_result(tmp_path, "out.txt")
    WRITERS[writer](path)
    WRITERS[writer](tmp_path / "fresh.txt")
    assert path.read_bytes() == (tmp_path / "fresh.txt").read_bytes() != EARLIER
    assert (tmp_path / "other-link").read_bytes() == EARLIER


def test_unopenable_path_raises_its_oserror_and_changes_nothing(tmp_path):
    (tmp_path / "folder").mkdir()
    for write in WRITERS.values():
        with pytest.raises(IsADirectoryError) as failure:
            write(tmp_path / "folder")
        assert failure.value.filename == os.fspath(tmp_path / "folder")
        with pytest.raises(FileNotFoundError):
            write(tmp_path / "absent" / "out.txt")
    assert os.listdir(tmp_path) == ["folder"] and os.listdir(tmp_path / "folder") == []


# ---------------------------------------------------------------- ids and names

def one_table(id_, name):
    """Two genes that are linked; the first one's id and name given."""
    return vantor.Table([id_, "other"], [name, "n"], ["S1", "S2", "S3"],
                        np.array([[1.0, 2.0, 4.0], [2.0, 4.0, 8.5]]))


REFUSED = [
    ("", "", "id '' of gene 0 is empty"),
    (" x", "n", "id ' x' of gene 0 begins with a space or carriage return"),
    ("\rx", "n", "id '\\\\rx' of gene 0 begins with a space or carriage return"),
    ('"x"', "n", "id '\"x\"' of gene 0 is in double quotes"),
    ('""', "n", "id '\"\"' of gene 0 is in double quotes"),
    ("x", '"n"', "name '\"n\"' of gene 0 is in double quotes"),
]


@pytest.mark.parametrize("id_,name,message", REFUSED, ids=[repr(r[:2]) for r in REFUSED])
def test_text_that_would_not_read_back_is_refused(id_, name, message, tmp_path):
    table = one_table(id_, name)
    links = vantor.coexpression(table, threshold=0.5)
    assert links.linked.all()
    with pytest.raises(ValueError, match=message):
        vantor.write_filtered(tmp_path / "t.flt", table, links)
    if name == "n":  # the link list holds the ids alone
        with pytest.raises(ValueError, match=message):
            vantor.write_links(tmp_path / "t.ce", links, ids=table.ids)
    assert os.listdir(tmp_path) == []


# texts that the reader gives back as they are: blanks inside or at the end
# of an id (a tab follows it), anywhere in a name (values follow it), an
# empty name, a lone or unmatched quote
READ_BACK = [("x ", "n"), ("x\r", "n"), ("a b", " n "), ("x", ""), ("x", "\r"), ('"x', '"'),
             ('x"', 'n"'), ("x", 'a "b" c')]


@pytest.mark.parametrize("id_,name", READ_BACK, ids=[repr(r) for r in READ_BACK])
def test_text_that_reads_back_is_written(id_, name, tmp_path):
    table = one_table(id_, name)
    vantor.write_filtered(tmp_path / "t.flt", table, np.ones(2, bool))
    back = vantor.read_table(tmp_path / "t.flt")
    assert back.ids == table.ids and back.names == table.names


@pytest.mark.filterwarnings("ignore")  # the fixture's odd lines, the cut below 0
def test_only_the_genes_written_are_looked_at(tmp_path):
    # a line that is one NUL gives a gene with an empty id: the programs
    # write it when it is linked (every pair is at the cut -1), which reads
    # back shifted by a field; the package refuses that, and writes the
    # table when that gene is not written
    table = vantor.read_table(E2E / "fixtures" / "ce_nul.txt")
    empty = table.ids.index("")
    for threshold in (0.95, -1.0):
        links = vantor.coexpression(table, threshold=threshold)
        if not links.linked[empty]:
            vantor.write_filtered(tmp_path / "t.flt", table, links)
            vantor.write_links(tmp_path / "t.ce", links, ids=table.ids)
            continue
        with pytest.raises(ValueError, match=f"id '' of gene {empty} is empty"):
            vantor.write_filtered(tmp_path / "refused.flt", table, links)
    assert not (tmp_path / "refused.flt").exists()
