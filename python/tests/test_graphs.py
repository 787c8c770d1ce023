"""The links as networkx and igraph graphs and as GraphML, read back by the
libraries users open them with: the same nodes, edges, r and score."""

import gzip
import os
import stat
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import vantor

WRITE_FAILURE = "problems with writing results! Check "

# ids that XML must escape (& < > " and a carriage return), one beyond
# ASCII, and an unlinked gene last
IDS = ["a&b", "<c>", 'd"e\r', "f\u00e9", "unlinked"]


def _values():
    rng = np.random.default_rng(3)
    base = rng.normal(size=12)
    rows = [base, base * 2 + rng.normal(scale=0.05, size=12), -base + rng.normal(scale=0.1, size=12),
            base + rng.normal(scale=0.3, size=12), rng.normal(size=12)]
    return np.array(rows, dtype=np.float32)


@pytest.fixture(scope="module")
def links():
    got = vantor.coexpression(vantor.Table(IDS, None, [f"s{k}" for k in range(12)], _values()),
                              threshold=0.7)
    # the fixture needs both signs, and an unlinked gene
    assert (got.score < 0).any() and (got.score > 0).any() and not got.linked[-1]
    return got


def _expected_edges(links, names):
    return {frozenset((names[a], names[b])): (r, int(s))
            for a, b, r, s in zip(links.i.tolist(), links.j.tolist(), links.r, links.score)}


def _linked_ids(links):
    return [IDS[k] for k in np.flatnonzero(links.linked)]


def _edges_of(pairs):
    """{frozenset(pair): (float32 r, score)} of (u, v, r, score) read back;
    each score must be a whole number."""
    out = {}
    for u, v, r, score in pairs:
        assert float(score) == int(score)
        out[frozenset((u, v))] = (np.float32(r), int(score))
    return out


def test_graphml_is_this_document():
    links = vantor.Links(np.array([0, 0], np.uint32), np.array([1, 2], np.uint32),
                         np.array([96, -85], np.int8), np.ones(4, bool), ids=['a&b', '<c>', 'd"e\r', "z"],
                         r=np.array([0.96, -0.85], np.float32))
    links.linked[3] = False
    import vantor._graphs as graphs

    assert graphs.graphml(links, None).decode() == textwrap.dedent("""\
        <?xml version="1.0" encoding="UTF-8"?>
        <graphml xmlns="http://graphml.graphdrawing.org/xmlns" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" \
xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns \
http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">
          <key id="name" for="node" attr.name="name" attr.type="string"/>
          <key id="r" for="edge" attr.name="r" attr.type="double"/>
          <key id="score" for="edge" attr.name="score" attr.type="int"/>
          <graph id="G" edgedefault="undirected">
            <node id="a&amp;b"><data key="name">a&amp;b</data></node>
            <node id="&lt;c&gt;"><data key="name">&lt;c&gt;</data></node>
            <node id="d&quot;e&#13;"><data key="name">d&quot;e&#13;</data></node>
            <edge source="a&amp;b" target="&lt;c&gt;"><data key="r">0.95999997854232788</data>\
<data key="score">96</data></edge>
            <edge source="a&amp;b" target="d&quot;e&#13;"><data key="r">-0.85000002384185791</data>\
<data key="score">-85</data></edge>
          </graph>
        </graphml>
        """)


def test_graphml_reads_back_with_networkx(links, tmp_path):
    nx = pytest.importorskip("networkx", reason="networkx is not installed (Debian python3-networkx)")
    path = tmp_path / "links.graphml"
    vantor.write_links(path, links, format="graphml")
    g = nx.read_graphml(path)
    assert not g.is_directed()
    assert list(g.nodes) == _linked_ids(links)
    assert [g.nodes[n]["name"] for n in g.nodes] == _linked_ids(links)
    got = _edges_of((u, v, d["r"], d["score"]) for u, v, d in g.edges(data=True))
    assert got == _expected_edges(links, IDS)
    assert all(isinstance(d["score"], int) for _, _, d in g.edges(data=True))


def test_graphml_reads_back_with_igraph(links, tmp_path):
    igraph = pytest.importorskip("igraph", reason="igraph is not installed (Debian python3-igraph)")
    path = tmp_path / "links.graphml"
    vantor.write_links(path, links, format="graphml")
    g = igraph.Graph.Read_GraphML(os.fspath(path))
    assert not g.is_directed()
    assert g.vs["name"] == _linked_ids(links)
    # igraph's reader leaves an escaped & of an XML attribute (the node id)
    # as its character reference; the name, element text, comes back whole
    assert g.vs["id"] == [t.replace("&", "&#38;") for t in _linked_ids(links)]
    names = g.vs["name"]
    got = _edges_of((names[e.source], names[e.target], e["r"], e["score"]) for e in g.es)
    assert got == _expected_edges(links, IDS)


@pytest.mark.parametrize("weight", ["r", "score", None])
def test_to_networkx_holds_every_link(links, weight):
    pytest.importorskip("networkx", reason="networkx is not installed (Debian python3-networkx)")
    g = links.to_networkx(weight=weight)
    assert list(g.nodes) == _linked_ids(links)
    edges = list(g.edges(data=True))
    assert _edges_of((u, v, d["r"], d["score"]) for u, v, d in edges) == _expected_edges(links, IDS)
    for _, _, d in edges:
        assert d.get("weight") == (None if weight is None else d[weight])
        assert type(d["r"]) is float and type(d["score"]) is int


@pytest.mark.parametrize("weight", ["r", "score", None])
def test_to_igraph_holds_every_link(links, weight):
    pytest.importorskip("igraph", reason="igraph is not installed (Debian python3-igraph)")
    g = links.to_igraph(weight=weight)
    assert not g.is_directed() and g.vs["name"] == _linked_ids(links)
    names = g.vs["name"]
    assert _edges_of((names[e.source], names[e.target], e["r"], e["score"])
                     for e in g.es) == _expected_edges(links, IDS)
    assert ("weight" in g.es.attributes()) == (weight is not None)
    if weight is not None:
        assert g.es["weight"] == g.es[weight]


def test_links_of_an_array_are_named_by_row_numbers(links, tmp_path):
    nx = pytest.importorskip("networkx", reason="networkx is not installed (Debian python3-networkx)")
    plain = vantor.coexpression(_values(), threshold=0.7)
    genes = np.flatnonzero(plain.linked).tolist()
    assert list(plain.to_networkx().nodes) == genes
    vantor.write_links(tmp_path / "plain.graphml", plain, format="graphml")
    assert list(nx.read_graphml(tmp_path / "plain.graphml").nodes) == [str(k) for k in genes]
    # ids given for such links name the nodes
    named = plain.to_networkx(ids=IDS)
    assert list(named.nodes) == _linked_ids(links)


@pytest.mark.parametrize("method,module,message", [
    ("to_networkx", "networkx",
     "to_networkx needs networkx (pip install networkx, or Debian python3-networkx)"),
    ("to_igraph", "igraph", "to_igraph needs igraph (pip install igraph, or Debian python3-igraph)"),
])
def test_a_missing_library_is_named(links, method, module, message, monkeypatch):
    monkeypatch.setitem(sys.modules, module, None)  # import then raises ImportError
    with pytest.raises(ImportError) as raised:
        getattr(links, method)()
    assert str(raised.value) == message


@pytest.mark.parametrize("ids,message", [
    (["a", "", "c"], "id '' of gene 1 is empty"),
    (["a", "b\x01", "c"], r"id 'b\\x01' of gene 1 holds the character U\+0001"),
    (["a", "b\udcff", "c"], "of gene 1 is not UTF-8 text"),
    (["a", "c", "a"], "id 'a' names genes 0 and 2: node ids must differ"),
])
def test_ids_graphml_cannot_carry_are_refused(ids, message, tmp_path):
    links = vantor.Links(np.array([0, 0], np.uint32), np.array([1, 2], np.uint32),
                         np.array([90, 91], np.int8), np.ones(3, bool), ids=ids,
                         r=np.array([0.9, 0.91], np.float32))
    path = tmp_path / "out.graphml"
    path.write_bytes(b"earlier")
    with pytest.raises(ValueError, match=message):
        vantor.write_links(path, links, format="graphml")
    assert os.listdir(tmp_path) == ["out.graphml"] and path.read_bytes() == b"earlier"


def test_an_unknown_format_is_refused(links, tmp_path):
    with pytest.raises(ValueError, match="format must be 'ce' or 'graphml', not 'gml'"):
        vantor.write_links(tmp_path / "out", links, format="gml")
    assert os.listdir(tmp_path) == []


def test_graphml_replaces_the_file_whole(links, tmp_path):
    path = tmp_path / "out.graphml"
    path.write_bytes(b"earlier")
    os.link(path, tmp_path / "other-link")
    os.chmod(path, 0o646)  # beyond the umask: carried over all the same
    os.symlink("out.graphml", tmp_path / "via-link")
    vantor.write_links(tmp_path / "via-link", links, format="graphml")
    vantor.write_links(tmp_path / "fresh.graphml", links, format="graphml")
    assert path.read_bytes() == (tmp_path / "fresh.graphml").read_bytes() != b"earlier"
    assert (tmp_path / "other-link").read_bytes() == b"earlier"
    assert os.path.islink(tmp_path / "via-link")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o646
    assert sorted(os.listdir(tmp_path)) == ["fresh.graphml", "other-link", "out.graphml", "via-link"]


def test_a_gz_name_is_compressed(links, tmp_path):
    vantor.write_links(tmp_path / "out.graphml", links, format="graphml")
    vantor.write_links(tmp_path / "out.graphml.gz", links, format="graphml")
    assert gzip.decompress((tmp_path / "out.graphml.gz").read_bytes()) == \
        (tmp_path / "out.graphml").read_bytes()
    ET.parse(tmp_path / "out.graphml")  # well-formed


def test_a_failed_write_leaves_the_earlier_result(tmp_path):
    path = tmp_path / "out.graphml"
    path.write_bytes(b"earlier")
    child = textwrap.dedent(f"""
        import resource, signal, sys
        import numpy as np
        import vantor
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        links = vantor.coexpression(np.random.default_rng(1).normal(size=(60, 8)), threshold=0.0)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        try:
            vantor.write_links({os.fspath(path)!r}, links, format="graphml")
        except OSError as e:
            print(e)
            sys.exit(0)
        sys.exit(1)
    """)
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout == f"ERROR: {WRITE_FAILURE}{path}\n"
    assert os.listdir(tmp_path) == ["out.graphml"] and path.read_bytes() == b"earlier"


def test_an_unopenable_path_raises_its_oserror(links, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        vantor.write_links(tmp_path / "no" / "out.graphml", links, format="graphml")
    assert raised.value.filename == os.fspath(tmp_path / "no" / "out.graphml")
