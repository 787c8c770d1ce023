"""The links as a network: networkx and igraph graphs, and a GraphML file
that Cytoscape and Gephi open. The nodes are the linked genes (the genes
of the filtered table), in gene order; the edges the links, in the order
of the link list, each with its r and score."""

import numpy as np

from . import _inputs, _vantor

WEIGHTS = ("r", "score", None)


def _missing(method, package, debian):
    return ImportError(f"{method} needs {package} (pip install {package}, or Debian {debian})")


def _endpoints(links):
    i, j = np.asarray(links.i, dtype=np.int64), np.asarray(links.j, dtype=np.int64)
    if i.shape != j.shape or i.ndim != 1:
        raise ValueError("i and j differ in length")
    return i, j


def _node_names(links, ids, genes):
    """The text of each linked gene: its id, or its row number without ids.
    Two linked genes of one id would be one node: refused."""
    ids = links.ids if ids is None else list(ids)
    if ids is None:
        return [str(k) for k in genes]
    if len(ids) != len(links.linked):
        raise ValueError(f"{len(ids)} ids for {len(links.linked)} genes")
    names = [ids[k] for k in genes]
    first = {}
    for k, name in zip(genes, names):
        if name in first:
            raise ValueError(f"id {name!r} names genes {first[name]} and {k}: node ids must differ")
        first[name] = k
    return names


def _graph_parts(links, ids, weight):
    """(linked genes, their names, edges as node positions, r or None, score)."""
    if weight not in WEIGHTS:
        raise ValueError(f"weight must be 'r', 'score' or None, not {weight!r}")
    i, j = _endpoints(links)
    score = np.asarray(links.score).astype(np.int64)
    r = None if links.r is None else np.asarray(links.r, dtype=np.float32)
    if score.shape != i.shape or (r is not None and r.shape != i.shape):
        raise ValueError("i, j, score and r differ in length")
    if weight == "r" and r is None:
        raise ValueError("weight='r' needs the links' r (these links have none)")
    genes = np.union1d(i, j)
    if genes.size and (genes[0] < 0 or genes[-1] >= len(links.linked)):
        raise ValueError(f"a link names a gene outside the {len(links.linked)} genes")
    names = _node_names(links, ids, genes.tolist())
    return genes, names, np.searchsorted(genes, i), np.searchsorted(genes, j), r, score


def _edge_attributes(r, score, weight, k):
    attributes = {"score": int(score[k])}
    if r is not None:
        attributes["r"] = float(r[k])
    if weight is not None:
        attributes["weight"] = attributes[weight]
    return attributes


def to_networkx(links, ids, weight):
    try:
        import networkx as nx
    except ImportError:
        raise _missing("to_networkx", "networkx", "python3-networkx") from None
    genes, names, a, b, r, score = _graph_parts(links, ids, weight)
    if ids is None and links.ids is None:
        names = genes.tolist()  # the row numbers themselves, as frame() shows them
    g = nx.Graph()
    g.add_nodes_from(names)
    g.add_edges_from((names[a[k]], names[b[k]], _edge_attributes(r, score, weight, k))
                     for k in range(len(a)))
    return g


def to_igraph(links, ids, weight):
    try:
        import igraph
    except ImportError:
        raise _missing("to_igraph", "igraph", "python3-igraph") from None
    genes, names, a, b, r, score = _graph_parts(links, ids, weight)
    g = igraph.Graph(n=len(genes), edges=list(zip(a.tolist(), b.tolist())), directed=False)
    g.vs["name"] = [str(n) for n in names]
    g.es["score"] = score.tolist()
    if r is not None:
        g.es["r"] = [float(x) for x in r]
    if weight is not None:
        g.es["weight"] = g.es[weight]
    return g


# ---------------------------------------------------------------- GraphML

_ESCAPES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\r": "&#13;"}


def _xml_text(raw, k):
    """An id as XML text: UTF-8, & < > " and carriage return escaped; a
    control character that XML 1.0 cannot carry at all is refused."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError(f"id {raw!r} of gene {k} is not UTF-8 text, which GraphML must be") from None
    if not text:
        raise ValueError(f"id '' of gene {k} is empty: a node needs an id")
    for c in text:
        o = ord(c)
        if (o < 0x20 and c != "\r") or o in (0xFFFE, 0xFFFF) or 0xD800 <= o <= 0xDFFF:
            raise ValueError(f"id {text!r} of gene {k} holds the character U+{o:04X}, "
                             "which XML cannot carry")
    return "".join(_ESCAPES.get(c, c) for c in text)


def _double(x):
    # 17 digits give back the float32 exactly once narrowed (and match the
    # R package's file byte for byte)
    if np.isnan(x):
        return "NaN"
    if np.isinf(x):
        return "INF" if x > 0 else "-INF"
    return "%.17g" % float(x)


def graphml(links, ids):
    """The GraphML document of the links, as bytes."""
    genes, names, a, b, r, score = _graph_parts(links, ids, None)
    raw = _inputs.text_bytes(names, "id")
    texts = [_xml_text(t, k) for t, k in zip(raw, genes.tolist())]
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<graphml xmlns="http://graphml.graphdrawing.org/xmlns" '
             'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
             'xsi:schemaLocation="http://graphml.graphdrawing.org/xmlns '
             'http://graphml.graphdrawing.org/xmlns/1.0/graphml.xsd">',
             '  <key id="name" for="node" attr.name="name" attr.type="string"/>']
    if r is not None:
        lines.append('  <key id="r" for="edge" attr.name="r" attr.type="double"/>')
    lines.append('  <key id="score" for="edge" attr.name="score" attr.type="int"/>')
    lines.append('  <graph id="G" edgedefault="undirected">')
    lines.extend(f'    <node id="{t}"><data key="name">{t}</data></node>' for t in texts)
    for k in range(len(a)):
        weights = f'<data key="r">{_double(r[k])}</data>' if r is not None else ""
        lines.append(f'    <edge source="{texts[a[k]]}" target="{texts[b[k]]}">{weights}'
                     f'<data key="score">{int(score[k])}</data></edge>')
    lines.extend(["  </graph>", "</graphml>", ""])
    return "\n".join(lines).encode("utf-8")
