#!/usr/bin/env python3
"""Works out the expected files of the end-to-end cases from the rules of the
two programs, independently of the binaries: single-precision arithmetic is
reproduced step by step with struct (every float32 operation is done in
double and rounded back, which is exact for + - * / and sqrt).

    derive.py            compare every derived file with expected/ (no writes)
    derive.py --show     also print the per-pair numbers behind each matrix
    derive.py --write    (re)write the derived files into expected/

Texts are handled one character per byte (latin-1), so that the bytes of the
non-UTF-8 cases come out as themselves. Expected files that the suite makes
at test time with gen.sh are compared with gen.sh's output.

The test e2e_derive runs it without arguments, so that the expected files
and the rules they come from cannot drift apart; it also documents where the
expected numbers come from.
"""
import math
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SHOW = '--show' in sys.argv


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def note(*args):
    if SHOW:
        print('   ', *args)


# ---------------------------------------------------------------- table
def read_table(name):
    """ID/Name header, then id, name, values; a field starting with N/n, or
    an empty one, is missing (None)."""
    lines = [l.strip('\t\r\n ') for l in open(os.path.join(HERE, 'fixtures', name))]
    lines = [l for l in lines if l]
    columns = lines[0].split('\t')[2:]
    genes = []
    for l in lines[1:]:
        fields = l.split('\t')
        vals = [None if v[:1] in ('N', 'n', '') else f32(float(v)) for v in fields[2:2 + len(columns)]]
        genes.append((fields[0], fields[1], vals))
    return columns, genes


# ---------------------------------------------------------------- console text
MI_TITLE = 'Mutual Information calculation program. Ver 1.0.0'
CE_TITLE = 'Multithread co-expression calculation program. Ver 1.0.0'
RIGHTS = 'Free software for research use, provided without any warranty.'

OUT5 = ("Output file name. by default output file name will be the same as input, "
        "but with ending '.ce'")
OUT6 = ("Output filtered-file name. by default output filtered-file name will be the "
        "same as input, but with ending '.flt'")
MI_DESC = ['Show this help message',
           'Set number of threads will be used to calculate the mutual information '
           'matrix. by default 2',
           'Not used',
           'A cell whose normalised value (0 to 1) exceeds it is copied below the diagonal. '
           'by default 0.95',
           'Input file name', OUT5, OUT6]
CE_DESC = ['Show this help message',
           "Set number of threads will be used to calculate the correlation matrix. "
           "It is good idea to use number of threads, equal or bigger by one than number "
           "of CPU's in your system. Usually one thread will be executed on one CPU, and "
           "in result you will get your data faster. PC with separate multiple CPU usually "
           "will work faster, than Duo or Quad processored system",
           'Soft treshold. power component in the treshold. by default 6',
           'Hard treshold. thrshold value for corellation filtering. by default 0.5',
           'Input file name', OUT5, OUT6,
           'Correlation method: pearson, spearman (ranks) or bicor (biweight '
           'midcorrelation, robust to outlying samples). by default pearson',
           "bicor only: the largest share of a gene's values on either side of its "
           'median that may count as outliers, above 0 and at most 1. by default 1 '
           '(no limit)']
# cecalc's table goes on after micalc's seven rows; a row without a short
# name keeps the long names in their column
ROWS = [('-h', '--help'), ('-t', '--threads='), ('-p', '--power='),
        ('-s', '--threshold='), ('-i', '--infile='), ('-o', '--outfile='),
        ('-f', '--outffile='), ('-m', '--method='), ('', '--maxpoutliers=')]


def banner(title):
    return '%s\n%s\n\n' % (title, RIGHTS)


def help_text(descs):
    out = ''
    for (short, long_), desc in zip(ROWS, descs):
        label = long_ + '[val]' if long_.endswith('=') else long_
        out += ('%3s, %-20s ' % (short, label)) if short else ('%5s%-20s ' % ('', label))
        piece, first = desc, True
        while True:
            if not first:
                out += '\n' + ' ' * 25
            first = False
            if len(piece) <= 55:
                out += piece
                break
            k = next((k for k in range(55, 0, -1) if piece[k] == ' '), 0)
            if k == 0:
                out += piece
                break
            out += piece[:k]
            piece = piece[k:]
        out += '\n'
    return out


def settings(threads, infile, outfile, outffile, power, threshold, method='pearson',
             maxp=1.0):
    """The settings block; cecalc names a method other than Pearson after
    the threshold, and for bicor a share of outliers below 1."""
    extra = ''
    if method != 'pearson':
        extra += '%25s: %s\n' % ('correlation method', method)
    if method == 'bicor' and maxp < 1:
        extra += '%25s: %g\n' % ('maxpoutliers', maxp)
    return ('%25s: %d\n%25s: %s\n%25s: %s\n%25s: %s\n%25s: %d\n%25s: %g\n%s\n%29s\n\n'
            % ('threads', threads, 'input data file', infile,
               'output coexpression file', outfile, 'output filtered file', outffile,
               'correlation pwr', power, 'threshold', f32(threshold), extra,
               '[please, wait...]'))


def load_error(path):
    return 'ERROR: problems with data loading! Check consistency of %s\n' % path


def write_error(path):
    return 'ERROR: problems with writing results! Check %s\n' % path


def cannot(prog, how, path, reason):
    """The system's reason of a result that could not be written, on
    standard error after the message on standard output."""
    return '%s: %s \'%s\'%s: %s\n' % (
        prog, how, path, ' for writing' if how == 'cannot open' else '', reason)
FULL = 'No space left on device'



# ---------------------------------------------------------------- cell value
def round_away(x):
    if x != x:
        return x  # NaN: to_cell makes it 0
    return math.floor(x + 0.5) if x > 0 else math.ceil(x - 0.5)


def to_cell(r):
    """r already rounded: low 8 bits of its 32-bit integer, 0 for NaN/out of range."""
    if r != r or abs(r) >= 2 ** 31:
        return 0
    v = int(r) & 0xff
    return v - 256 if v > 127 else v


# ---------------------------------------------------------------- mutual information
def d16(v):
    if v is None:
        v = float('nan')
    if v <= 0:
        return 0
    if v >= 16.0:
        return 16
    if v != v:
        return 0
    return int(v)


def margin(vals):
    m = [0] * 17
    for v in vals:
        m[d16(v)] += 1
    return m


def joint(a, b):
    t = [[0.0] * 17 for _ in range(17)]
    for x, y in zip(a, b):
        t[d16(x)][d16(y)] += 1.0
    return t


def mi_sum(R, C, T, scale, logn):
    s = 0.0
    for a in range(16, -1, -1):
        if R[a] == 0:
            continue
        for b in range(16, -1, -1):
            c = T[a][b]
            if c == 0 or C[b] == 0:
                continue
            q = f32(c / f32(C[b] * R[a]))
            s = f32(s + c * (logn + math.log2(q)))
    return f32(scale * s)


def mi_matrix(genes, threshold):
    vals = [g[2] for g in genes]
    n, N = len(vals), len(vals[0])
    inv, logn = f32(1.0 / N), f32(math.log2(N))
    thr = f32(threshold)
    M = [[1 if i == j else 0 for j in range(n)] for i in range(n)]
    for i in range(n - 2, -1, -1):
        Ri = margin(vals[i])
        H = mi_sum(Ri, Ri, joint(vals[i], vals[i]), inv, logn)
        M[i][i] = 100
        constant = max(Ri) == N  # zero entropy: the row's quotients are undefined
        for j in range(i + 1, n):
            x = mi_sum(Ri, margin(vals[j]), joint(vals[i], vals[j]), inv, logn)
            m = float('nan') if constant else f32(x / H)
            M[i][j] = 0 if m != m else to_cell(round_away(m * 100.0))
            if abs(m) > thr:
                M[j][i] = M[i][j]
            note('%s-%s: mi=%r H=%r m=%r cell=%d mirrored=%s'
                 % (genes[i][0], genes[j][0], x, H, m, M[i][j], M[j][i] != 0))
    return M


def mi_file(M):
    return ''.join('\t'.join('%5d' % c for c in row) + '\n' for row in M)


# ---------------------------------------------------------------- correlation
def centring_shift(vals):
    """The mean of a gene's valid values: summed in sample order in double,
    divided by their count, rounded once to float32; 0 without a value."""
    total, count = 0.0, 0
    for v in vals:
        if v is not None:
            total += v
            count += 1
    return f32(total / count) if count else 0.0


def pearson(a, b, centred=True):
    """The sums run on each gene's values less its centring shift; the
    constancy test looks at the values as read."""
    ca, cb = (centring_shift(a), centring_shift(b)) if centred else (0.0, 0.0)
    m = 0
    sx = sxx = sy = syy = sxy = 0.0
    xs, ys = [], []
    for x, y in zip(a, b):
        if x is None or y is None:
            continue
        xs.append(x)
        ys.append(y)
        x, y = f32(x - ca), f32(y - cb)
        m += 1
        sx = f32(sx + x)
        sxx = f32(sxx + f32(x * x))
        sy = f32(sy + y)
        syy = f32(syy + f32(y * y))
        sxy = f32(sxy + f32(x * y))
    if m <= 2 or len(set(xs)) == 1 or len(set(ys)) == 1:
        return 0.0  # too few joint samples, or a constant gene: no correlation
    N = f32(m)
    mx, my = f32(sx / N), f32(sy / N)
    vx = f32(f32(sxx / N) - f32(mx * mx))
    vy = f32(f32(syy / N) - f32(my * my))
    dx = f32(math.sqrt(vx)) if vx >= 0 else float('nan')
    dy = f32(math.sqrt(vy)) if vy >= 0 else float('nan')
    if dx == 0:
        dx = f32(1e-5)
    if dy == 0:
        dy = f32(1e-5)
    return f32(f32(f32(sxy / N) - f32(mx * my)) / f32(dx * dy))


def pearson_uncentred(a, b):
    """The formula before the centring, on the values as read: kept to see
    which scores the centring changed, and that each moved toward double
    precision."""
    return pearson(a, b, centred=False)


def pearson_double(a, b):
    """Pairwise-complete Pearson in double precision (R's cor, numpy); NaN
    with fewer than three joint samples or a constant gene."""
    pairs = [(x, y) for x, y in zip(a, b) if x is not None and y is not None]
    if len(pairs) < 3 or not all(map(math.isfinite, sum(pairs, ()))):
        return float('nan')
    mx = sum(x for x, _ in pairs) / len(pairs)
    my = sum(y for _, y in pairs) / len(pairs)
    xx = sum((x - mx) ** 2 for x, _ in pairs)
    yy = sum((y - my) ** 2 for _, y in pairs)
    if xx == 0 or yy == 0:
        return float('nan')
    return sum((x - mx) * (y - my) for x, y in pairs) / math.sqrt(xx * yy)


def ranks(vals):
    """Spearman's side of a gene: each valid value's rank among the gene's
    own valid values (1 first, ties their mean rank); missing stays missing."""
    valid = sorted(v for v in vals if v is not None)
    first = {}
    for k, v in enumerate(valid):
        first.setdefault(v, k)
    return [None if v is None else f32(first[v] + 1 + (valid.count(v) - 1) / 2.0)
            for v in vals]


# What the rules themselves contradict, found while deriving.
PROBLEMS = []

# Scores the centring changed: (table, threshold, power, id1, id2) ->
# (uncentred cell, cell, 100 r in double, link before, link now).
CHANGED = {}


def ce_matrix(genes, threshold, power, label='inline', method='pearson'):
    if method == 'spearman':
        genes = [(gid, name, ranks(vals)) for gid, name, vals in genes]
        label += ' (spearman)'
    n = len(genes)
    cut = f32(math.pow(f32(threshold), 1.0 / power))
    M = [[1 if i == j else 0 for j in range(n)] for i in range(n)]
    note('cut=%r' % cut)
    for i in range(n):
        for j in range(i + 1, n):
            c = pearson(genes[i][2], genes[j][2])
            M[i][j] = to_cell(round_away(f32(c * 100.0)))
            old = pearson_uncentred(genes[i][2], genes[j][2])
            old_cell = to_cell(round_away(f32(old * 100.0)))
            if old_cell != M[i][j] or (abs(old) > cut) != (abs(c) > cut):
                CHANGED[(label, threshold, power, genes[i][0], genes[j][0])] = (
                    old_cell, M[i][j], 100 * pearson_double(genes[i][2], genes[j][2]),
                    abs(old) > cut, abs(c) > cut)
            if abs(c) > cut:
                low = to_cell(round_away(math.pow(c, power) * 100.0))
                M[j][i] = low if low != 0 else 1  # a link always marks its lower cell
            note('%s-%s: c=%r c*100=%r cell=%d link=%s'
                 % (genes[i][0], genes[j][0], c, f32(c * 100.0), M[i][j], M[j][i] != 0))
    return M


def ce_files(columns, genes, M):
    n = len(genes)
    links = '"ID1"\t"ID2"\t"Correlation(*100)"\n'
    for i in range(n):
        for j in range(i + 1, n):
            if M[j][i] != 0:
                links += '%s\t%s\t%d\n' % (genes[i][0], genes[j][0], M[i][j])
    flt = '"ID"\t"Name"' + ''.join('\t"%s"' % c for c in columns) + '\n'
    for i, (gid, name, vals) in enumerate(genes):
        if any(M[max(i, k)][min(i, k)] != 0 for k in range(n) if k != i):
            flt += gid + '\t' + name + ''.join(
                '\tNA' if v is None else '\t%g' % v for v in vals) + '\n'
    return links, flt


# ---------------------------------------------------------------- the cases
def grouped(k):
    return '{:,}'.format(k)


def plural(k, word):
    return '%s %s%s' % (grouped(k), word, '' if k == 1 else 's')


def size_text(nbytes):
    if nbytes < 1000:
        return '%d bytes' % nbytes
    for unit, scale in (('TB', 1e12), ('GB', 1e9), ('MB', 1e6), ('kB', 1e3)):
        if nbytes >= scale:
            v = nbytes / scale
            return ('%.1f %s' if v < 10 else '%.0f %s') % (v, unit)


def ce_closing(ce_text, flt_text, outfile, outffile):
    """The closing line of a completed cecalc run, its time as @TIME@."""
    links = ce_text.count('\n') - 1
    genes = flt_text.count('\n') - 1
    return 'cecalc: %s among %s -> %s, %s (@TIME@ s)\n' % (
        plural(links, 'link'), plural(genes, 'gene'), outfile, outffile)


def mi_closing(n, mi_text, outfile):
    return 'micalc: %s x %s matrix -> %s (%s, @TIME@ s)\n' % (
        grouped(n), grouped(n), outfile, size_text(len(mi_text.encode('latin-1'))))


def cases():
    out = {}
    mi_help = banner(MI_TITLE) + help_text(MI_DESC)
    ce_help = banner(CE_TITLE) + help_text(CE_DESC)
    mib = banner(MI_TITLE)
    ceb = banner(CE_TITLE)

    def mi(table, thr=0.95):
        note('micalc on %s, threshold %g' % (table, thr))
        return mi_file(mi_matrix(read_table(table)[1], thr))

    def ce(table, thr=0.95, power=1, method='pearson'):
        note('cecalc on %s, threshold %g, power %d, %s' % (table, thr, power, method))
        cols, genes = read_table(table)
        return ce_files(cols, genes, ce_matrix(genes, thr, power, table, method))

    out['mi_no_args'] = {'stdout': mi_help}
    out['mi_default'] = {
        'stdout': mib + settings(2, 'data.txt', 'data.txt.mi', 'data.txt.flt', 1, 0.95),
        'data.txt.mi': mi('mi_ab.txt')}
    out['mi_reversed'] = {
        'stdout': mib + settings(2, 'data.txt', 'data.txt.mi', 'data.txt.flt', 1, 0.95),
        'data.txt.mi': mi('mi_ba.txt')}
    out['mi_constant_row'] = {
        'stdout': mib + settings(2, 'data.txt', 'data.txt.mi', 'data.txt.flt', 1, 0.95),
        'data.txt.mi': mi('mi_constant.txt')}
    out['mi_outfile_zero_counts'] = {
        'stdout': mib + settings(2, 'data.txt', 'out.txt', 'data.txt.flt', 1, 0.95),
        'out.txt': mi('mi_ab.txt')}
    out['mi_default']['closing'] = mi_closing(
        len(read_table('mi_ab.txt')[1]), out['mi_default']['data.txt.mi'], 'data.txt.mi')
    out['mi_outfile_zero_counts']['closing'] = mi_closing(
        len(read_table('mi_ab.txt')[1]), out['mi_default']['data.txt.mi'], 'out.txt')
    # every cell mirrored, only those equal to the row's entropy (none above
    # 1), and none
    for case, thr in (('mi_threshold_minus_1', -1.0), ('mi_threshold_1', 1.0),
                      ('mi_threshold_above_1', 1.5)):
        out[case] = {
            'stdout': mib + settings(2, 'data.txt', 'data.txt.mi', 'data.txt.flt', 1, thr),
            'data.txt.mi': mi('mi_constant.txt', thr)}
    for threads in (1, 7, 64):
        out['mi_threads_%d' % threads] = {
            'stdout': mib + settings(threads, 'data.txt', 'data.txt.mi', 'data.txt.flt', 1, 0.95)}
    out['mi_missing_input'] = {
        'stdout': mib + settings(2, 'absent.txt', 'absent.txt.mi', 'absent.txt.flt', 1, 0.95)
        + load_error('absent.txt')}
    out['mi_empty_infile'] = {'stdout': mib + load_error('')}
    out['mi_long_value_case'] = {
        'stdout': mib + settings(2, 'Data.TXT', 'Data.TXT.mi', 'Data.TXT.flt', 1, 0.95),
        'Data.TXT.mi': mi('mi_ab.txt')}
    out['mi_disk_full'] = {
        'stdout': mib + settings(2, 'data.txt', '/dev/full', 'data.txt.flt', 1, 0.95)
        + write_error('/dev/full'),
        'stderr': cannot('micalc', 'cannot write', '/dev/full', FULL)}
    out['mi_missing_dir'] = {
        'stdout': mib + settings(2, 'data.txt', '@DIR@/nodir/out.mi', 'data.txt.flt', 1, 0.95)
        + write_error('@DIR@/nodir/out.mi'),
        'stderr': cannot('micalc', 'cannot create', '@DIR@/nodir/out.mi',
                         'No such file or directory')}

    five = ce('ce_five.txt')
    out['ce_help'] = {'stdout': ce_help}
    out['ce_default'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.95),
        'data.txt.ce': five[0], 'data.txt.flt': five[1]}
    half = ce('ce_five.txt', 0.5)
    out['ce_named_outputs'] = {
        'stdout': ceb + settings(3, 'data.txt', 'links.txt', 'kept.txt', 1, 0.5),
        'links.txt': half[0], 'kept.txt': half[1]}
    out['ce_default']['closing'] = ce_closing(five[0], five[1], 'data.txt.ce', 'data.txt.flt')
    # the ranks of each gene in place of its values: the settings block names
    # the method; -m pearson is the run without -m
    ranked = ce('ce_five.txt', 0.5, 1, 'spearman')
    out['ce_method_spearman'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.5,
                                 'spearman'),
        'data.txt.ce': ranked[0], 'data.txt.flt': ranked[1]}
    out['ce_named_outputs']['closing'] = ce_closing(half[0], half[1], 'links.txt', 'kept.txt')
    out['ce_zero_counts'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.95)}
    out['ce_missing_input'] = {
        'stdout': ceb + settings(2, 'absent.txt', 'absent.txt.ce', 'absent.txt.flt', 1, 0.95)
        + load_error('absent.txt')}
    out['ce_links_to_stdout'] = {
        'stdout': ceb + settings(2, 'data.txt', 'nodir/links.txt', 'data.txt.flt', 1, 0.95)
        + five[0],
        'stderr': fallback('nodir/links.txt', 'No such file or directory', 'the link list'),
        'closing': ce_closing(five[0], five[1], 'standard output', 'data.txt.flt')}
    out['ce_links_disk_full'] = {
        'stdout': ceb + settings(2, 'data.txt', '/dev/full', 'data.txt.flt', 1, 0.95)
        + write_error('/dev/full'),
        'stderr': cannot('cecalc', 'cannot write', '/dev/full', FULL)}
    out['ce_both_disk_full'] = {
        'stdout': ceb + settings(2, 'data.txt', '/dev/full', '/dev/full', 1, 0.95)
        + write_error('/dev/full') + write_error('/dev/full'),
        'stderr': 2 * cannot('cecalc', 'cannot write', '/dev/full', FULL)}
    miss = ce('ce_missing.txt')
    out['ce_missing_values'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.95),
        'data.txt.ce': miss[0], 'data.txt.flt': miss[1]}
    const = ce('ce_constant.txt')
    out['ce_constant_gene'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.95),
        'data.txt.ce': const[0], 'data.txt.flt': const[1]}
    weak = ce('ce_weak.txt', 0.0001, 6)
    out['ce_faint_link'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 6, 0.0001),
        'data.txt.ce': weak[0], 'data.txt.flt': weak[1],
        'closing': ce_closing(weak[0], weak[1], 'data.txt.ce', 'data.txt.flt')}
    far = ce('ce_far_from_zero.txt')
    out['ce_far_from_zero'] = {'data.txt.ce': far[0], 'data.txt.flt': far[1]}
    # the manifest compares its link list with ce_default's
    shifted = ce('ce_five_shifted.txt')
    if shifted[0] != five[0]:
        PROBLEMS.append('ce_five shifted by 10000 gives another link list')
    out['ce_shifted_genes'] = {'data.txt.flt': shifted[1]}
    return out


# ---------------------------------------------------------------- bad input
# Texts are str with one character per byte (latin-1), so that bytes that are
# no UTF-8 come out as themselves.
INF = float('inf')


def c_text(field):
    """A field as the record keeps it: a NUL-terminated copy, so a NUL byte
    ends the text that the writers see."""
    return field.split('\0')[0]


def ce_on(columns, genes, thr=0.95, power=1, label='inline'):
    return ce_files(columns, genes, ce_matrix(genes, thr, power, label))


def bad_input_cases():
    out = {}
    mib = banner(MI_TITLE)
    ceb = banner(CE_TITLE)

    def mi_std(path, outfile=None, outffile=None):
        return mib + settings(2, path, outfile or path + '.mi', outffile or path + '.flt', 1, 0.95)

    def ce_std(path, outfile=None, outffile=None):
        return ceb + settings(2, path, outfile or path + '.ce', outffile or path + '.flt', 1, 0.95)

    # inputs that hold no table: a binary file (one line of random bytes, no
    # header: -97), a directory and /dev/null (no line can be read: -98), one
    # line of 100 MiB (no header: -97), 100,000 blank lines (-98)
    for prog, std in (('mi', mi_std), ('ce', ce_std)):
        out[prog + '_binary_input'] = {'stdout': std('data.bin') + load_error('data.bin')}
        out[prog + '_dir_input'] = {'stdout': std('tables') + load_error('tables')}
    # (/dev/null with its results named: a device input needs the names)
    out['mi_dev_null_input'] = {'stdout': mi_std('/dev/null', 'out.mi') + load_error('/dev/null')}
    out['ce_dev_null_input'] = {
        'stdout': ce_std('/dev/null', 'out.ce', 'out.flt') + load_error('/dev/null')}
    for prog, std in (('mi', mi_std), ('ce', ce_std)):
        out[prog + '_line_100mb'] = {'stdout': std('data.txt') + load_error('data.txt')}
        out[prog + '_blank_lines_only'] = {'stdout': std('data.txt') + load_error('data.txt')}

    # NUL bytes inside lines. micalc (mi_nul.txt): the header's second column
    # is "S\0 2"; gene A's 3\0009 is a number with more behind it and gene
    # B's \0001.5 no number (the field's text ends before the digits): both
    # missing; a line of a lone NUL is no blank line (NUL is not trimmed)
    # but a gene without name and values, with fewer fields than the header.
    out['mi_nul_bytes'] = {
        'stdout': mi_std('data.txt'),
        'data.txt.mi': mi_file(mi_matrix([
            ('A', 'gene', [0.5, 1.5, 2.5, None]),
            ('B', 'gene B', [0.5, None, 2.5, 2.5]),
            ('', '', [None] * 4)], 0.95))}
    # cecalc (ce_nul.txt): the header starts with a NUL and its second column
    # is S\0x2; ids and names end at their NUL (al\0pha, g\0z2); 4\0 9 and
    # \0 5 are missing; the lone NUL line is a gene with every value missing.
    nul = ce_on(['S1', c_text('S\0x2'), 'S3', 'S4'], [
        ('g1', c_text('al\0pha'), [1.0, 2.0, 3.0, 4.0]),
        (c_text('g\0z2'), 'beta', [2.0, None, 6.0, 8.0]),
        (c_text('\0'), '', [None] * 4),
        ('g3', 'gamma', [None, 1.0, 2.0, 3.0])])
    out['ce_nul_bytes'] = {'stdout': ce_std('data.txt'),
                           'data.txt.ce': nul[0], 'data.txt.flt': nul[1]}

    # a gene line of about 100 MiB: blanks before the id and an extra field
    # after the values change nothing
    out['mi_long_data_line'] = {'stdout': mi_std('data.txt')}
    longl = ce_on(['S1', 'S2', 'S3', 'S4'], [
        ('g1', 'alpha', [1.0, 2.0, 3.0, 4.0]), ('g2', 'beta', [2.0, 4.0, 6.0, 8.0])])
    out['ce_long_data_line'] = {'stdout': ce_std('data.txt'),
                                'data.txt.ce': longl[0], 'data.txt.flt': longl[1]}

    # 200,000 value columns, two genes with values in the first three (the
    # fields the lines lack are missing). Missing values fall into bin 0, so
    # the bin-0 margins hold 199,997 and 199,998 samples.
    wide_n = 200000
    g1 = [1.0, 2.0, 3.0] + [None] * (wide_n - 3)
    g2 = [0.5, 4.0, 6.5] + [None] * (wide_n - 3)
    out['mi_wide_header'] = {
        'stdout': mi_std('data.txt'),
        'data.txt.mi': mi_file(mi_matrix([('g1', 'one', g1), ('g2', 'two', g2)], 0.95))}
    wide = ce_on(['S%d' % k for k in range(1, wide_n + 1)],
                 [('g1', 'one', g1), ('g2', 'two', g2)])
    out['ce_wide_header'] = {'stdout': ce_std('data.txt'), 'data.txt.ce': wide[0],
                             'gen:wide_flt': wide[1]}
    # one gene alone: the 1 x 1 matrix keeps the driver's 1; no pair, so both
    # cecalc files hold their header only
    out['mi_wide_one_gene'] = {
        'stdout': mi_std('data.txt'),
        'data.txt.mi': mi_file(mi_matrix([('g1', 'one', g1)], 0.95))}
    one = ce_on(['S%d' % k for k in range(1, wide_n + 1)], [('g1', 'one', g1)])
    out['ce_wide_one_gene'] = {'stdout': ce_std('data.txt'), 'data.txt.ce': one[0],
                               'gen:wide_one_flt': one[1]}

    out['mi_blank_lines_between'] = {'stdout': mi_std('data.txt')}

    # bytes that are no UTF-8 in ids, names, column names and the file name,
    # written back as they are; \xa0 and \x85 are no blanks
    # (a value 2.5 before a \xa0 is not wholly a number: missing)
    out['mi_latin1'] = {'stdout': mi_std('caf\xe9.txt'),
                        'data.txt.mi': mi_file(mi_matrix(read_table_c('mi_latin1.txt')[1], 0.95))}
    five = read_table('ce_five.txt')[1]
    ids = ['\xff\xfe', 'g\xe92', '\xa0g3', 'g4', 'g5']
    names = ['alpha\xe9', 'b\xeata\xa0', '\x85gamma', 'delta', '\xc3(\xe9psilon']
    latin = ce_on(['S1', 'S\xe92', 'S3', 'S4', 'S5', '\xff\xfe6'],
                  [(i, nm, g[2]) for i, nm, g in zip(ids, names, five)])
    # (kept under ASCII names: the manifest maps caf\xe9.txt.ce to data.txt.ce)
    out['ce_latin1'] = {'stdout': ce_std('caf\xe9.txt'),
                        'data.txt.ce': latin[0], 'data.txt.flt': latin[1]}

    # fields of 10,000 digits, converted exactly: 0.333... is the float of
    # 1/3, 0.999... rounds to 1, 4.000...1 to 4, 1 and -1 followed by 9,999
    # zeros overflow to +infinity and -infinity: not finite, so missing
    third = f32(1.0 / 3.0)
    out['mi_long_digits'] = {
        'stdout': mi_std('data.txt'),
        'data.txt.mi': mi_file(mi_matrix([
            ('A', 'gene A', [0.5, 1.5, 2.5, 3.5]),
            ('B', 'gene B', [third, 1.0, None, None])], 0.95))}
    dig = ce_on(['S1', 'S2', 'S3', 'S4', 'S5'], [
        ('g1', 'one', [1.0, 2.0, 3.0, 4.0, None]),
        ('g2', 'two', [1.0, 2.0, 3.0, 4.0, None]),
        ('g3', 'three', [4.0, 3.0, 2.0, third, None]),
        ('g4', 'four', [8.0, 6.0, 4.0, third, 2.0])], label='ce_digits')
    out['ce_long_digits'] = {'stdout': ce_std('data.txt'),
                             'data.txt.ce': dig[0], 'data.txt.flt': dig[1]}
    huge = "'%s'..." % ('1' + '0' * 39)
    out['mi_long_digits']['stderr'] = reader_diag('micalc', counted(
        2, '', 'values are not finite numbers and read as missing', 'line 3, column 5 (S3), ' + huge))
    out['ce_long_digits']['stderr'] = reader_diag('cecalc', counted(
        2, '', 'values are not finite numbers and read as missing', 'line 2, column 7 (S5), ' + huge))
    # the long line's extra field, the wide tables' short lines
    for p, prog in (('mi', 'micalc'), ('ce', 'cecalc')):
        out[p + '_long_data_line']['stderr'] = reader_diag(prog, counted(
            1, "data line has more fields than the header's 6", '', 'line 2, 7 fields'))
        short = "fields than the header's %d" % (wide_n + 2)
        out[p + '_wide_header']['stderr'] = reader_diag(prog, counted(
            2, '', 'data lines have fewer ' + short, 'line 2, 5 fields'))
        out[p + '_wide_one_gene']['stderr'] = reader_diag(prog, counted(
            1, 'data line has fewer ' + short, '', 'line 2, 5 fields'))

    # the input path given twice: the last value counts; "--infile=" with
    # nothing after it leaves the earlier value
    out['mi_infile_twice'] = {'stdout': mi_std('b.txt')}
    out['mi_infile_long_empty'] = {'stdout': mi_std('a.txt')}
    out['ce_infile_twice'] = {'stdout': ce_std('b.txt')}

    # result paths that are directories: micalc cannot write its matrix;
    # cecalc writes a list it cannot open to standard output, and says so
    five_files = ce_on(*read_table('ce_five.txt'))
    out['mi_outfile_dir'] = {'stdout': mi_std('data.txt', 'outdir') + write_error('outdir'),
                             'stderr': cannot('micalc', 'cannot open', 'outdir', 'Is a directory')}
    out['ce_outfile_dir'] = {'stdout': ce_std('data.txt', 'outdir') + five_files[0],
                             'stderr': fallback('outdir', 'Is a directory', 'the link list')}
    out['ce_filtered_dir'] = {
        'stdout': ce_std('data.txt', None, 'outdir/') + five_files[1],
        'stderr': fallback('outdir/', 'Is a directory', 'the filtered table')}
    out['ce_both_dir'] = {
        'stdout': ce_std('data.txt', 'outdir/', 'outdir') + five_files[0] + five_files[1],
        'stderr': fallback('outdir/', 'Is a directory', 'the link list')
        + fallback('outdir', 'Is a directory', 'the filtered table')}

    # /dev/full: micalc never writes the filtered file; cecalc's filtered
    # table fails while its link list is written
    out['mi_filtered_disk_full'] = {'stdout': mi_std('data.txt', None, '/dev/full')}
    out['ce_filtered_disk_full'] = {
        'stdout': ce_std('data.txt', None, '/dev/full') + write_error('/dev/full'),
        'stderr': cannot('cecalc', 'cannot write', '/dev/full', FULL)}

    # a result path that names the input table: refused after loading,
    # before anything is computed or written
    for name, path in (('', 'data.txt'), ('_dot', './data.txt'),
                       ('_absolute', '@DIR@/data.txt'), ('_link', 'link.txt')):
        out['mi_outfile_is_input' + name] = {
            'stdout': mi_std('data.txt', path) + write_error(path)}
    out['mi_filtered_is_input'] = {'stdout': mi_std('data.txt', None, 'data.txt')}
    out['ce_outfile_is_input'] = {
        'stdout': ce_std('data.txt', 'data.txt') + write_error('data.txt')}
    out['ce_filtered_is_input'] = {
        'stdout': ce_std('data.txt', None, 'data.txt') + write_error('data.txt')}
    out['ce_both_are_input'] = {
        'stdout': ce_std('data.txt', 'data.txt', './data.txt')
        + write_error('data.txt') + write_error('./data.txt')}
    out['ce_filtered_is_input_link'] = {
        'stdout': ce_std('data.txt', None, 'link.txt') + write_error('link.txt')}
    out['ce_outfile_is_input_hard_link'] = {
        'stdout': ce_std('data.txt', 'copy.txt') + write_error('copy.txt')}
    out['ce_input_link_outfile_is_target'] = {
        'stdout': ce_std('link.txt', './data.txt') + write_error('./data.txt')}

    # both results named one file: refused, the filtered table's path named;
    # a device takes both
    out['ce_both_one_file'] = {
        'stdout': ce_std('data.txt', 'same.out', 'same.out') + write_error('same.out')}
    out['ce_both_one_file_dot'] = {
        'stdout': ce_std('data.txt', 'out/same.out', './out/same.out')
        + write_error('./out/same.out')}
    out['ce_both_dev_null'] = {'stdout': ce_std('data.txt', '/dev/null', '/dev/null')}
    return out


# ---------------------------------------------------------------- diagnostics
# One line each on standard error, the program's name first; they change no
# result and no status. Arguments are named as given (before the parser
# lowers them), each with its likely meaning where there is one.
def diag(prog, text):
    return '%s: %s\n' % (prog, text)


def fallback(path, reason, what):
    """cecalc's line for a result file that cannot be opened (reason: the
    system's text for the open's error): it goes to standard output."""
    return diag('cecalc', "cannot open '%s' (%s); %s follows on standard output"
                % (path, reason, what))


def meaning(text, meant):
    return text + (" (did you mean '%s'?)" % meant if meant else '')


def unknown(arg, meant=None):
    return meaning("'%s': unknown option" % arg, meant)


def apart(arg, meant):
    """A long name without '=': its value stood apart, or after a blank."""
    return meaning("'%s': long options take '=value'" % arg, meant)


def bare(arg, meant=None):
    return meaning("'%s': not an option" % arg, meant)


def read_as(name, value, number):
    """A value that strtol/strtod do not read wholly (blanks aside)."""
    return "%s '%s' read as %s" % (name, value, number)


def diagnostic_cases():
    out = {}
    mib = banner(MI_TITLE)
    ceb = banner(CE_TITLE)

    # An argument the run cannot use stops it before the table is read: the
    # banner, the line for each, then "nothing was run", status 255.
    def stopped(prog, *lines):
        return {'stdout': banner(MI_TITLE if prog == 'micalc' else CE_TITLE),
                'stderr': ''.join(diag(prog, line) for line in lines)
                + diag(prog, 'nothing was run (see %s -h)' % prog)}

    # a bare argument: with no -i it is likely the input
    out['mi_bare_argument'] = stopped('micalc', bare('data.txt', '-i data.txt'))
    out['ce_bare_argument'] = stopped('cecalc', bare('data.txt', '-i data.txt'))
    # options the table does not have, glued or apart values
    out['mi_unknown_options'] = stopped('micalc', unknown('-x'), unknown('-s0.8', '-s 0.8'),
                                        unknown('--thresh=0.8', '--threshold=0.8'),
                                        apart('--threshold', '--threshold=0.8'))
    out['ce_unknown_option'] = stopped('cecalc', unknown('-x'), unknown('--verbose'))
    out['ce_short_glued'] = stopped('cecalc', unknown('-s0.8', '-s 0.8'))
    out['ce_long_apart'] = stopped('cecalc', apart('--threshold', '--threshold=0.8'))
    out['ce_long_blank_inside'] = stopped(
        'cecalc', apart('--threshold 0.8', '--threshold=0.8'))
    out['ce_long_abridged'] = stopped('cecalc', unknown('--thresh=0.8', '--threshold=0.8'))
    # values that are not wholly numbers (blanks aside), and -t below -1
    out['mi_threshold_text'] = stopped('micalc', "threshold 'abc' is not a number")
    out['mi_threads_text'] = stopped('micalc', "threads '3x' is not a whole number")
    out['ce_threshold_comma'] = stopped('cecalc', "threshold '0,8' is not a number")
    out['ce_power_fraction'] = stopped('cecalc', "power '2.5' is not a whole number")
    out['mi_threads_negative'] = stopped('micalc', "threads '-3' is below -1")
    # a method the program does not have, a share of outliers out of (0, 1]
    out['ce_method_unknown'] = stopped(
        'cecalc', "method 'kendall' is not one of pearson, spearman, bicor")
    out['ce_maxpoutliers_zero'] = stopped('cecalc', "maxpoutliers '0' is not in (0, 1]")
    # a share of outliers for a method that has none: the run goes on
    out['ce_maxpoutliers_unused'] = {
        'stderr': diag('cecalc', "maxpoutliers '0.05' has no effect: the method is pearson, "
                       "not bicor")}
    # numbers that link nothing, or everything: a warning, and the run goes on
    out['mi_threshold_above_1'] = {
        'stderr': diag('micalc', "threshold '1.5' is above 1: no score exceeds it")}
    out['mi_threshold_minus_1'] = {
        'stderr': diag('micalc', "threshold '-1' is below 0: every score exceeds it")}

    # the version line alone, the version being the banner title's; a -V
    # that is an option's value is that value
    out['mi_version'] = {'stdout': 'micalc %s\n' % MI_TITLE.split('Ver ')[-1]}
    out['ce_version'] = {'stdout': 'cecalc %s\n' % CE_TITLE.split('Ver ')[-1]}
    out['mi_version_as_value'] = {
        'stdout': mib + settings(2, 'data.txt', '-V', 'data.txt.flt', 1, 0.95)}
    return out


# ---------------------------------------------------------------- the reader's reports
# A value field is missing when it is empty or starts with N or n; any
# other reads as strtod reads its text up to its first NUL. A field that
# strtod reads nothing of is not a number and reads as 0; one with more than
# C blanks behind its number is not wholly a number and reads as that
# number. After loading, one line counts each kind and names the first:
# its line in the file (1-based), its field (the id is field 1) and column
# name, its first 40 bytes (printable ASCII as it is, \ and ' escaped, any
# other byte as \xHH, "..." after the quote when cut), for a partial number
# the value it reads as (%g). A load that fails says why, after the
# programs' message.
C_BLANKS = ' \t\n\v\f\r'
STRTOD = re.compile(r'[ \t\n\v\f\r]*[+-]?(?:0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)'
                    r'(?:[pP][+-]?[0-9]+)?|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?'
                    r'|[iI][nN][fF](?:[iI][nN][iI][tT][yY])?|[nN][aA][nN](?:\([0-9A-Za-z_]*\))?)')
HEADER_FORM = 'a line with ID, Name and at least two tabs, as ID<tab>Name<tab>S1...'


def reader_diag(prog, text):
    return '%s: %s\n' % (prog, text)


def f32_or_inf(x):
    """x rounded to single precision, infinite from FLT_MAX + half an ulp on."""
    try:
        return f32(x)
    except OverflowError:
        return math.copysign(INF, x)


def c_value(field):
    """(value, form) of a field that is not missing: form 'number',
    'partial', 'text' or 'nonfinite'; only a number is valid."""
    m = STRTOD.match(c_text(field))
    if m is None:
        return None, 'text'
    number = m.group().strip(C_BLANKS)
    rest = field[m.end():]
    if rest.strip(C_BLANKS) != '':
        return None, 'partial'
    sign = -1.0 if number[0] == '-' else 1.0
    bare = number.lstrip('+-').lower()
    if bare.startswith('inf') or bare.startswith('nan'):
        return None, 'nonfinite'
    value = f32_or_inf(sign * (float.fromhex(bare) if bare.startswith('0x') else float(bare)))
    if math.isinf(value):
        return None, 'nonfinite'
    return value, 'number'


def quoted(field):
    return len(field) >= 2 and field[0] == '"' and field[-1] == '"'


def unquoted(field):
    """An id, a name or a column name: a field quoted at both ends is its
    inside, each "" in it one quote."""
    if not quoted(field):
        return field
    inside, out, k = field[1:-1], '', 0
    while k < len(inside):
        out += inside[k]
        k += 2 if inside[k:k + 2] == '""' else 1
    return out


def shown(text):
    out = ''
    for c in text:
        if c in '\\\'':
            out += '\\' + c
        elif ' ' <= c <= '~':
            out += c
        else:
            out += '\\x%02x' % ord(c)
    return out


def read_table_c(name):
    """The table as the reader takes it: (columns, genes, odd). A value is
    valid only when its whole field (inside its quotes, blanks aside) is a
    finite number as strtod reads it; odd maps each other form to [count,
    first], first being (line, field, column name, text), and 'fewer',
    'more' and 'repeated' to the shape notes."""
    raw = open(os.path.join(HERE, 'fixtures', name), 'rb').read().decode('latin-1')
    columns, genes = None, []
    odd = {'text': [0, None], 'partial': [0, None], 'nonfinite': [0, None],
           'fewer': [0, None], 'more': [0, None], 'repeated': [0, None]}
    for number, line in enumerate(raw.split('\n'), 1):
        trimmed = line.strip('\t\r\n ')
        if not trimmed:
            continue
        fields = trimmed.split('\t')
        if columns is None and 'ID' in trimmed and 'Name' in trimmed:
            if len(fields) >= 3:
                columns = [c_text(unquoted(f.replace('/', '_'))) for f in fields[2:]]
            continue
        # the tabs that the trimming took from the line's end were empty fields
        tail = line.rstrip('\r\n')[len(line.rstrip('\r\n').rstrip('\t\r\n ')):]
        genes.append((number, fields, tail.count('\t')))
    out, seen, ids_seen_twice = [], {}, set()
    width = len(columns) + 2
    for number, fields, trailing in genes:
        for form, bad, count in (('fewer', len(fields) + trailing < width, len(fields) + trailing),
                                 ('more', len(fields) > width, len(fields))):
            if bad:
                odd[form][0] += 1
                if odd[form][1] is None:
                    odd[form][1] = (number, count)
        gid = c_text(unquoted(fields[0]))
        if gid in seen:
            if gid not in ids_seen_twice:
                ids_seen_twice.add(gid)
                odd['repeated'][0] += 1
            if odd['repeated'][1] is None:
                odd['repeated'][1] = (gid, seen[gid], number)
        else:
            seen[gid] = number
        vals = []
        for k, column in enumerate(columns):
            v = fields[2 + k] if 2 + k < len(fields) else ''
            t = v[1:-1] if quoted(v) else v
            if t[:1] in ('N', 'n', ''):
                vals.append(None)
                continue
            value, form = c_value(t)
            vals.append(value)
            if form != 'number':
                odd[form][0] += 1
                if odd[form][1] is None:
                    odd[form][1] = (number, k + 3, column, v)
        out.append((gid, c_text(unquoted(fields[1])) if len(fields) > 1 else '', vals))
    return columns, out, odd


def counted(count, one, many, place):
    return ('1 %s: ' % one if count == 1 else '%d %s; the first: ' % (count, many)) + place


def cut(text):
    return "'%s'" % shown(text[:40]) + ('...' if len(text) > 40 else '')


def odd_place(first):
    line, field, column, value_text = first
    place = 'line %d, column %d' % (line, field) + (' (%s)' % shown(column) if column else '')
    return place + ", '%s'" % shown(value_text[:40]) + ('...' if len(value_text) > 40 else '')


def odd_lines(prog, name):
    """The notes after a load of fixture `name`."""
    columns, _, odd = read_table_c(name)
    text = ''
    width = len(columns) + 2
    for form in ('fewer', 'more'):
        count, first = odd[form]
        if count:
            than = '%s fields than the header\'s %d' % (form, width)
            text += reader_diag(prog, counted(count, 'data line has ' + than, 'data lines have ' + than,
                                              'line %d, %d field%s' % (first[0], first[1],
                                                                       '' if first[1] == 1 else 's')))
    count, first = odd['repeated']
    if count:
        text += reader_diag(prog, counted(count, 'id appears more than once', 'ids appear more than once',
                                          '%s, lines %d and %d' % (cut(first[0]), first[1], first[2])))
    for form, one, many in (('text', 'is not a number and reads as missing',
                             'are not numbers and read as missing'),
                            ('partial', 'is not wholly a number and reads as missing',
                             'are not wholly numbers and read as missing'),
                            ('nonfinite', 'is not a finite number and reads as missing',
                             'are not finite numbers and read as missing')):
        count, first = odd[form]
        if count:
            text += reader_diag(prog, counted(count, 'value ' + one, 'values ' + many, odd_place(first)))
    return text


def no_header(path, first_line):
    """No header line; the first non-empty line says whether the table looks
    comma-separated (two commas or more, no tab)."""
    if '\t' not in first_line and first_line.count(',') >= 2:
        return ("'%s' has no header line and looks comma-separated (its first line has commas "
                "and no tab); the table must be tab-separated, its header as "
                "ID<tab>Name<tab>S1..." % path)
    return "'%s' has no header line: %s" % (path, HEADER_FORM)


def first_line_of(name):
    raw = open(os.path.join(HERE, 'fixtures', name), 'rb').read().decode('latin-1')
    return next(l.strip('\t\r\n ') for l in raw.split('\n') if l.strip('\t\r\n '))


def reader_cases():
    out = {}
    mib = banner(MI_TITLE)
    ceb = banner(CE_TITLE)

    def mi_std(path):
        return mib + settings(2, path, path + '.mi', path + '.flt', 1, 0.95)

    def ce_std(path):
        return ceb + settings(2, path, path + '.ce', path + '.flt', 1, 0.95)

    # why the existing load failures fail
    def failing(case, prog, text):
        out[case] = {'stderr': reader_diag(prog, text)}

    for p, prog in (('mi', 'micalc'), ('ce', 'cecalc')):
        failing(p + '_missing_input', prog, "cannot open 'absent.txt': No such file or directory")
        failing(p + '_binary_input', prog, no_header('data.bin', first_line_of('binary.bin')))
        failing(p + '_dir_input', prog, "'tables' is a directory")
        failing(p + '_dev_null_input', prog, "'/dev/null' is empty")
        failing(p + '_line_100mb', prog, no_header('data.txt', 'x'))  # gen.sh: 100 MiB of x
        failing(p + '_blank_lines_only', prog, "'data.txt' holds only blank lines")
    # cut short: the file ends inside the member
    for p, prog, cut in (('mi', 'micalc', 'mi_ab_cut.txt.gz'), ('ce', 'cecalc', 'ce_five_cut.txt.gz')):
        failing(p + '_gzip_cut', prog,
                "'data.txt.gz' is cut short: its gzip data stops inside a member, at byte offset %d"
                % os.path.getsize(os.path.join(HERE, 'fixtures', cut)))
    # the odd values of the existing fixtures: \0001.5 is text, 3\0009 and
    # 4\0 9 numbers with more behind them, and so is 2.5 before a \xa0
    out['mi_nul_bytes'] = {'stderr': odd_lines('micalc', 'mi_nul.txt')}
    out['ce_nul_bytes'] = {'stderr': odd_lines('cecalc', 'ce_nul.txt')}
    out['mi_latin1'] = {'stderr': odd_lines('micalc', 'mi_latin1.txt')}

    # empty fields, as pandas writes missing values: missing, at the start
    # and the end of a line, before a CR, in a row, a line of them only
    columns, genes, _ = read_table_c('empty_fields.txt')
    out['mi_empty_fields'] = {'data.txt.mi': mi_file(mi_matrix(genes, 0.95))}
    empty = ce_on(columns, genes)
    out['ce_empty_fields'] = {'data.txt.ce': empty[0], 'data.txt.flt': empty[1]}
    # text values read as 0 (abc, -, ?), numbers with more behind them read
    # as the number (1,5 as 1, 2x as 2); " 4 " is a number
    columns, genes, _ = read_table_c('text_values.txt')
    texts = ce_on(columns, genes)
    out['ce_text_values'] = {'stderr': odd_lines('cecalc', 'text_values.txt'),
                             'data.txt.ce': texts[0], 'data.txt.flt': texts[1]}
    out['mi_text_values'] = {'stderr': odd_lines('micalc', 'text_values.txt'),
                             'data.txt.mi': mi_file(mi_matrix(genes, 0.95))}

    # failures and their reasons: "-" is a file name; a comma-separated
    # table; a header and no data line (at line 2, after an empty one); a
    # wrong check value (inflate stops after its 4 bytes, before the length);
    # a newline after the gzip data
    out['ce_dash_input'] = {
        'stdout': ce_std('-') + load_error('-'),
        'stderr': reader_diag('cecalc', "cannot open '-': No such file or directory ('-' is a file "
                                        "name here; standard input is /dev/stdin)")}
    out['mi_comma_separated'] = {
        'stdout': mi_std('data.csv') + load_error('data.csv'),
        'stderr': reader_diag('micalc', no_header('data.csv', first_line_of('comma.csv')))}
    out['ce_header_only'] = {
        'stdout': ce_std('data.txt') + load_error('data.txt'),
        'stderr': reader_diag('cecalc', "'data.txt' has no data line after its header (line 2)")}
    crc = os.path.getsize(os.path.join(HERE, 'fixtures', 'mi_ab_crc.txt.gz'))
    out['mi_gzip_damaged'] = {
        'stdout': mi_std('data.txt.gz') + load_error('data.txt.gz'),
        'stderr': reader_diag('micalc', "'data.txt.gz' holds damaged gzip data near byte offset %d "
                                        "(incorrect data check)" % (crc - 4))}
    gz = os.path.getsize(os.path.join(HERE, 'fixtures', 'ce_five.txt.gz'))
    out['ce_gzip_trailing'] = {
        'stdout': ce_std('data.txt.gz') + load_error('data.txt.gz'),
        'stderr': reader_diag('cecalc', "'data.txt.gz' holds bytes that are no gzip member after its "
                                        "gzip data, from byte offset %d" % gz)}

    # an input that is no regular file, its results not named: the run ends
    # before reading instead of making /dev/null.ce beside the device
    out['mi_device_input_unnamed'] = {
        'stdout': mi_std('/dev/null'),
        'stderr': diag('micalc', "the input '/dev/null' is not a regular file: name the result "
                                 "with -o")}
    out['ce_device_input_unnamed'] = {
        'stdout': ce_std('/dev/null'),
        'stderr': diag('cecalc', "the input '/dev/null' is not a regular file: name the results "
                                 "with -o and -f")}
    out['ce_device_input_half_named'] = {
        'stdout': ceb + settings(2, '/dev/null', 'x.ce', '/dev/null.flt', 1, 0.95),
        'stderr': diag('cecalc', "the input '/dev/null' is not a regular file: name the filtered "
                                 "table with -f")}
    return out


# The scores the centring moved away from double precision, and why: each
# gene's shift is the mean of all its valid values, so it helps a pair only
# as far as that mean is near the mean of the pair's joint samples.
AWAY_FROM_DOUBLE = {
    ('ce_missing.txt', 'n1', 'n2'):
        "n2's 1000000 lies on the sample n1 misses: n2's shift (200001.2) is far from "
        "the joint values, which cancel again (NaN)",
    ('ce_missing.txt', 'n2', 'n4'): "the same for n2 against n4, which misses that sample too",
}


def check_changes():
    """Every score the centring changed moved toward double precision, but
    for the pairs above; returns the number of failures."""
    bad = 0
    away_seen = set()
    for (label, thr, power, a, b), (old, new, want, was, now) in sorted(CHANGED.items()):
        toward = want == want and abs(new - want) < abs(old - want)
        note('centring: %s -s %g -p %d %s-%s: cell %d -> %d (double %.4f), link %s -> %s%s'
             % (label, thr, power, a, b, old, new, want, was, now, '' if toward else ', away'))
        if toward:
            continue
        if (label, a, b) in AWAY_FROM_DOUBLE:
            away_seen.add((label, a, b))
            continue
        print('centring moved %s %s-%s away from double precision: %d -> %d (double %.4f)'
              % (label, a, b, old, new, want))
        bad += 1
    for key in set(AWAY_FROM_DOUBLE) - away_seen:
        print('listed as moved away, but not: %s %s-%s' % key)
        bad += 1
    return bad


def mistake_cases():
    """A user's mistakes that the reader and the options used to take as data."""
    out = {}
    ceb = banner(CE_TITLE)
    ce_std = ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.95)
    five = ce_on(*read_table('ce_five.txt'))

    # the Description column: its texts are missing, so no link changes
    columns, genes, _ = read_table_c('ce_description.txt')
    desc = ce_on(columns, genes)
    if desc[0] != five[0]:
        PROBLEMS.append('a text column changes the links of ce_five')
    out['ce_text_column'] = {'stderr': odd_lines('cecalc', 'ce_description.txt'),
                             'closing': ce_closing(desc[0], desc[1], 'data.txt.ce', 'data.txt.flt'),
                             'data.txt.flt': desc[1]}
    # every field quoted: the plain table's records
    columns, genes, odd = read_table_c('ce_quoted.txt')
    if ce_on(columns, genes) != five or any(count for count, _ in odd.values()):
        PROBLEMS.append('the quoted ce_five reads otherwise than the plain one')
    out['mi_five'] = {'data.txt.mi': mi_file(mi_matrix(read_table('ce_five.txt')[1], 0.95))}
    if mi_file(mi_matrix(genes, 0.95)) != out['mi_five']['data.txt.mi']:
        PROBLEMS.append('micalc on the quoted ce_five differs')

    columns, genes, _ = read_table_c('ce_odd_genes.txt')
    odd_files = ce_on(columns, genes, 0.5)
    out['ce_odd_genes'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.5),
        'stderr': odd_lines('cecalc', 'ce_odd_genes.txt'),
        'closing': ce_closing(odd_files[0], odd_files[1], 'data.txt.ce', 'data.txt.flt'),
        'data.txt.ce': odd_files[0], 'data.txt.flt': odd_files[1]}

    # no number at all: the values count the records times the columns
    columns, genes, odd = read_table_c('ce_no_numbers.txt')
    count, first = odd['text']
    reason = ("'data.txt' holds no value that is a number: all its %d values are missing "
              "(%d of them are not numbers; the first: %s)"
              % (len(genes) * len(columns), count, odd_place(first)))
    out['ce_no_numbers'] = {'stdout': ce_std + load_error('data.txt'),
                            'stderr': reader_diag('cecalc', reason)}
    out['mi_no_numbers'] = {
        'stdout': banner(MI_TITLE) + settings(2, 'data.txt', 'data.txt.mi', 'data.txt.flt', 1, 0.95)
        + load_error('data.txt'),
        'stderr': reader_diag('micalc', reason)}

    columns, genes = read_table('ce_five.txt')
    neg = ce_on(columns, genes, 80.0, -2)
    out['ce_power_negative'] = {
        'stdout': ceb + settings(2, 'data.txt', 'data.txt.ce', 'data.txt.flt', -2, 80.0),
        'stderr': diag('cecalc', "power '-2' is negative: every |r|^power is 1 or more"),
        'closing': ce_closing(neg[0], neg[1], 'data.txt.ce', 'data.txt.flt'),
        'data.txt.ce': neg[0], 'data.txt.flt': neg[1]}
    out['ce_threads_every_core'] = {
        'stdout': ceb + settings(-1, 'data.txt', 'data.txt.ce', 'data.txt.flt', 1, 0.95)}

    counts = read_table('mi_counts.txt')[1]
    out['mi_single_bin'] = {
        'stderr': diag('micalc', "2 of 3 genes have a single bin: the bins are the values' "
                                 "integer parts 0 to 16, for log2-scale data"),
        'data.txt.mi': mi_file(mi_matrix(counts, 0.95))}
    return out


def main():
    import subprocess
    write = '--write' in sys.argv
    bad = 0
    every = cases()
    every.update(bad_input_cases())
    for case, files in diagnostic_cases().items():
        every.setdefault(case, {}).update(files)  # mi_threshold_text's stderr joins its stdout
    for case, files in mistake_cases().items():
        every.setdefault(case, {}).update(files)
    for case, files in reader_cases().items():
        every.setdefault(case, {}).update(files)  # a reason joins a failing case's stdout
    bad += check_changes()
    for problem in PROBLEMS:
        print(problem)
        bad += 1
    for case, files in every.items():
        for name, text in files.items():
            if name.startswith('gen:'):
                # an expected file that the suite generates at test time
                made = subprocess.run(['bash', os.path.join(HERE, 'gen.sh'), name[4:]],
                                      check=True, stdout=subprocess.PIPE).stdout
                if made.decode('latin-1') != text:
                    print('differs: gen.sh %s (case %s)' % (name[4:], case))
                    bad += 1
                continue
            path = os.path.join(HERE, 'expected', case, name)
            if write:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', newline='', encoding='latin-1') as fh:
                    fh.write(text)
                continue
            have = (open(path, newline='', encoding='latin-1').read()
                    if os.path.exists(path) else None)
            if have != text:
                print('differs: expected/%s/%s' % (case, name))
                bad += 1
    return 1 if bad else 0

if __name__ == '__main__':
    sys.exit(main())
