// Checks what micalc or cecalc wrote for a big table against the literal
// per-pair computation, on a sample of rows:
//   big_check ce TABLE GENES LINKS FILTERED POWER THRESHOLD ROWS SEED
//   big_check mi TABLE GENES MATRIX THRESHOLD ROWS SEED
// It loads TABLE with LoadGenes, expects GENES genes, and picks ROWS rows:
// the first two, the last two, the middle one, the rest at random (SEED),
// and the first two of each awkward kind from a random place on.
// For each sampled gene r it recomputes every pair that holds r and compares:
// - ce: the link-list lines that hold r (as first or second id) with their
//   scores, and whether r has a line in the filtered table, and that line;
// - mi: line r of the matrix file and column r of every line.
// The files are also checked whole where that is cheap: the format of every
// line, the order of the pairs, the linked genes of the link list against
// the genes of the filtered table, the matrix's diagonal and its mirror rule.
// Prints a summary; exits 0 when everything agrees, 1 otherwise, 2 on bad use.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantor_libadvdata.h"
#include "vantor_libdata.h"

using namespace vantor;

namespace {

int g_failures = 0;

void Fail(const std::string& what) {
  if (g_failures < 30) std::printf("MISMATCH: %s\n", what.c_str());
  ++g_failures;
}

// A rounded score as a cell: the integer's low 8 bits in two's complement; a
// NaN, or a value outside the signed 32-bit range, gives 0.
int Cell(double rounded) {
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return 0;
  const int32_t v = static_cast<int32_t>(rounded);
  return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu));
}

// The first two, the middle, the last two and random rows up to `rows`; then
// for each awkward kind of gene, the first two of that kind from a random
// place on (when the table has them).
template <class Awkward>
std::vector<UValue> SampleRows(UValue n, UValue rows, uint32_t seed,
                               const std::vector<Awkward>& kinds) {
  std::set<UValue> picked;
  for (UValue r : {0u, 1u, n / 2, n - 2, n - 1})
    if (r < n) picked.insert(r);
  std::mt19937 rng(seed);
  while (picked.size() < std::min(rows, n)) picked.insert(static_cast<UValue>(rng() % n));
  for (const Awkward& is : kinds) {
    const UValue start = static_cast<UValue>(rng() % n);
    int found = 0;
    for (UValue step = 0; step < n && found < 2; ++step) {
      const UValue g = (start + step) % n;
      if (is(g)) {
        picked.insert(g);
        ++found;
      }
    }
  }
  return std::vector<UValue>(picked.begin(), picked.end());
}

Gene* Load(const char* path, UValue expected) {
  Gene* genes = nullptr;
  LoadGenes(path, genes);
  if (genes == nullptr) {
    std::printf("cannot load %s\n", path);
    std::exit(1);
  }
  const UValue n = getGenesLength(genes);
  if (n != expected) {
    std::printf("%s: %u genes, expected %u\n", path, n, expected);
    std::exit(1);
  }
  return genes;
}

// ---------------------------------------------------------------- cecalc

// The pool's rule for the pair i < j: upper cell roundf(c * 100), and the
// lower cell that marks the link: round(pow(c, power) * 100), or 1 when that
// cell is 0, for |c| > cut; 0 (as the matrix was made) otherwise.
struct Pair {
  int upper;
  int lower;
};

Pair Literal(const Gene* genes, UValue i, UValue j, int power, float cut) {
  const float c = PearsonCorr(&genes[i], &genes[j]);
  Pair p{Cell(std::roundf(c * 100.0f)), 0};
  if (std::fabs(c) > cut) {
    const int soft = Cell(std::round(std::pow(static_cast<double>(c), power) * 100.0));
    p.lower = soft != 0 ? soft : 1;
  }
  return p;
}

std::string FilteredLine(const Gene& g) {
  std::ostringstream out;
  out << g.id << '\t' << g.name;
  for (UValue k = 0; k < g.count; ++k) {
    out << '\t';
    if (g.valid[k])
      out << g.values[k];
    else
      out << "NA";
  }
  return out.str();
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return f;
    start = tab + 1;
  }
}

int CheckCoexpression(char** argv) {
  const UValue expected = static_cast<UValue>(std::strtoul(argv[3], nullptr, 10));
  const char* linksPath = argv[4];
  const char* filteredPath = argv[5];
  const int power = static_cast<int>(std::strtol(argv[6], nullptr, 10));
  const float threshold = static_cast<float>(std::strtod(argv[7], nullptr));
  const UValue rows = static_cast<UValue>(std::strtoul(argv[8], nullptr, 10));
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[9], nullptr, 10));
  Gene* genes = Load(argv[2], expected);
  const UValue n = expected;
  const float cut = static_cast<float>(
      std::pow(static_cast<double>(threshold), 1.0 / static_cast<double>(power)));

  std::unordered_map<std::string, UValue> index;
  for (UValue i = 0; i < n; ++i) index[genes[i].id] = i;
  if (index.size() != n) {
    std::printf("the table's ids are not unique\n");
    return 1;
  }

  // awkward genes: a valid infinity or NaN; constant over three or more
  // valid values; fewer than three valid values
  const std::vector<std::function<bool(UValue)>> kinds = {
      [&](UValue g) {
        for (UValue k = 0; k < genes[g].count; ++k)
          if (genes[g].valid[k] && !std::isfinite(genes[g].values[k])) return true;
        return false;
      },
      [&](UValue g) {
        std::set<float> seen;
        for (UValue k = 0; k < genes[g].count; ++k)
          if (genes[g].valid[k]) seen.insert(genes[g].values[k]);
        return genes[g].validCount >= 3 && seen.size() == 1;
      },
      [&](UValue g) { return genes[g].validCount < 3; },
  };
  const std::vector<UValue> sample = SampleRows(n, rows, seed, kinds);
  std::vector<char> sampled(n, 0);
  for (UValue r : sample) sampled[r] = 1;

  // the link list: header, pairs i < j in order, every linked gene noted;
  // the lines of sampled genes kept as "i j score"
  std::ifstream links(linksPath);
  std::string line;
  if (!std::getline(links, line) || line != "\"ID1\"\t\"ID2\"\t\"Correlation(*100)\"")
    Fail("link list header: " + line);
  std::vector<char> linked(n, 0);
  std::set<std::string> got;
  uint64_t pairs = 0;
  uint64_t last = 0;
  while (std::getline(links, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() != 3 || !index.count(f[0]) || !index.count(f[1])) {
      Fail("link list line: " + line);
      continue;
    }
    const UValue i = index[f[0]], j = index[f[1]];
    const uint64_t key = static_cast<uint64_t>(i) * n + j;
    if (!(i < j) || (pairs > 0 && key <= last)) Fail("link list order at: " + line);
    last = key;
    ++pairs;
    linked[i] = linked[j] = 1;
    if (sampled[i] || sampled[j]) got.insert(std::to_string(i) + " " + std::to_string(j) + " " + f[2]);
  }
  if (!links.eof()) Fail("link list not read to its end");

  // the filtered table: header, then the linked genes in order, exactly those
  std::ifstream filtered(filteredPath);
  std::string header = "\"ID\"\t\"Name\"";
  for (UValue k = 0; k < genes[0].count; ++k) header += std::string("\t\"") + genes[0].columns[k] + "\"";
  if (!std::getline(filtered, line) || line != header) Fail("filtered table header: " + line);
  std::vector<char> listed(n, 0);
  std::vector<std::string> listedLine(n);
  uint64_t kept = 0;
  long previous = -1;
  while (std::getline(filtered, line)) {
    const std::string id = line.substr(0, line.find('\t'));
    if (!index.count(id)) {
      Fail("filtered table line: " + line);
      continue;
    }
    const UValue g = index[id];
    if (static_cast<long>(g) <= previous) Fail("filtered table order at " + id);
    previous = g;
    listed[g] = 1;
    if (sampled[g]) listedLine[g] = line;
    ++kept;
  }
  for (UValue g = 0; g < n; ++g)
    if (listed[g] != linked[g])
      Fail(std::string(genes[g].id) + (linked[g] ? " is linked but not in the filtered table"
                                                 : " is in the filtered table without a link"));

  // the sampled genes, every pair that holds them
  std::set<std::string> want;
  UValue withLinks = 0;
  for (UValue r : sample) {
    bool any = false;
    for (UValue k = 0; k < n; ++k) {
      if (k == r) continue;
      const UValue i = std::min(r, k), j = std::max(r, k);
      const Pair p = Literal(genes, i, j, power, cut);
      if (p.lower == 0) continue;
      any = true;
      want.insert(std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(p.upper));
    }
    withLinks += any;
    if (any != (listed[r] != 0))
      Fail(std::string(genes[r].id) + (any ? " missing from" : " wrongly in") + " the filtered table");
    if (any && listed[r] && listedLine[r] != FilteredLine(genes[r]))
      Fail("filtered line of " + std::string(genes[r].id) + ": " + listedLine[r] +
           " instead of " + FilteredLine(genes[r]));
  }
  for (const std::string& w : want)
    if (!got.count(w)) Fail("link missing or with another score (i j score): " + w);
  for (const std::string& g : got)
    if (!want.count(g)) Fail("link that should not be there (i j score): " + g);

  std::printf("cecalc: %u genes, cut %.9g, %llu links, %llu genes in the filtered table\n", n,
              static_cast<double>(cut), static_cast<unsigned long long>(pairs),
              static_cast<unsigned long long>(kept));
  std::printf("sampled %zu genes (%u with links): %zu of their links compared\n", sample.size(),
              withLinks, want.size());
  // a sample without links, or with nothing but links, proves little
  if (withLinks == 0 || withLinks == sample.size()) Fail("the sample does not show both cases");
  FreeGenes(genes);
  return g_failures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- micalc

// The matrix file, mapped: cell (i, j) is the 5 characters at i*6n + 6j,
// followed by a tab or, for the last column, a line end.
class MatrixFile {
 public:
  MatrixFile(const char* path, UValue n) : n_(n) {
    const int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::printf("cannot open %s\n", path);
      std::exit(1);
    }
    size_ = static_cast<size_t>(st.st_size);
    const size_t want = static_cast<size_t>(6) * n * n;
    if (size_ != want) {
      std::printf("%s: %zu bytes, expected %zu (n lines of 6n)\n", path, size_, want);
      std::exit(1);
    }
    data_ = static_cast<const char*>(mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0));
    close(fd);
    if (data_ == MAP_FAILED) {
      std::printf("cannot map %s\n", path);
      std::exit(1);
    }
  }
  ~MatrixFile() { munmap(const_cast<char*>(data_), size_); }

  // The cell's value, or 1000 for a field that is not "%5d" of -128 .. 127
  // followed by the right separator.
  int Get(UValue i, UValue j) const {
    const char* p = data_ + (static_cast<size_t>(i) * n_ + j) * 6;
    if (p[5] != (j + 1 == n_ ? '\n' : '\t')) return 1000;
    int k = 0;
    while (k < 4 && p[k] == ' ') ++k;  // right-aligned: at least one character
    const bool negative = p[k] == '-';
    if (negative) ++k;
    if (k == 5 || p[k] < '0' || p[k] > '9') return 1000;
    if (p[k] == '0' && (negative || k != 4)) return 1000;  // no leading zero, no "-0"
    int v = 0;
    for (; k < 5; ++k) {
      if (p[k] < '0' || p[k] > '9') return 1000;
      v = v * 10 + (p[k] - '0');
    }
    if (negative) v = -v;
    return v < -128 || v > 127 ? 1000 : v;
  }

 private:
  UValue n_;
  size_t size_ = 0;
  const char* data_ = nullptr;
};

int CheckMutualInformation(char** argv) {
  const UValue expected = static_cast<UValue>(std::strtoul(argv[3], nullptr, 10));
  const char* matrixPath = argv[4];
  const float threshold = static_cast<float>(std::strtod(argv[5], nullptr));
  const UValue rows = static_cast<UValue>(std::strtoul(argv[6], nullptr, 10));
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10));
  Gene* genes = Load(argv[2], expected);
  const UValue n = expected;
  const UValue N = genes[0].count;
  for (UValue i = 0; i < n; ++i)
    if (genes[i].count != N) {
      std::printf("gene %u has %u values, not %u\n", i, genes[i].count, N);
      return 1;
    }

  // the literal sums: inv = 1/N and logN = log2 N rounded to single
  // precision, one margin per gene, the row gene's entropy from its self table
  const DValue inv = static_cast<DValue>(1.0 / N);
  const DValue logN = static_cast<DValue>(std::log2(static_cast<double>(N)));
  std::vector<GeneMargin> margins(n);
  std::vector<DValue> entropy(n);
  std::vector<char> oneBin(n);
  DValue table[D16_BINS][D16_BINS];
  for (UValue i = 0; i < n; ++i) {
    std::memset(&margins[i], 0, sizeof margins[i]);
    margin_d16(genes[i].values, N, margins[i].margin);
    margins[i].gene = &genes[i];
    margins[i].ready = true;
    joint_d16(genes[i].values, genes[i].values, N, table);
    entropy[i] = mi_d16(margins[i], margins[i], table, inv, logN);
    int bins = 0;
    for (UValue b = 0; b < D16_BINS; ++b) bins += margins[i].margin[b] != 0;
    oneBin[i] = bins == 1;
  }
  // The pair i < j: upper cell round(100 m), m = MI / H_i; 0 for a row gene
  // whose values all fall into one bin (zero entropy). `mirrored` when |m|
  // exceeds the threshold.
  auto pair = [&](UValue i, UValue j, bool& mirrored) {
    mirrored = false;
    if (oneBin[i]) return 0;
    joint_d16(genes[i].values, genes[j].values, N, table);
    const DValue m = mi_d16(margins[i], margins[j], table, inv, logN) / entropy[i];
    mirrored = std::fabs(m) > threshold;
    return Cell(std::round(static_cast<double>(m) * 100.0));
  };

  MatrixFile file(matrixPath, n);

  // the whole file: every cell well formed, the diagonal, the mirror rule
  uint64_t mirroredCells = 0;
  for (UValue i = 0; i < n; ++i) {
    for (UValue j = 0; j < n; ++j) {
      const int v = file.Get(i, j);
      if (v == 1000) {
        Fail("cell " + std::to_string(i) + "," + std::to_string(j) + " is no \"%5d\" field");
        continue;
      }
      if (i == j && v != (i + 1 == n ? 1 : 100))
        Fail("diagonal " + std::to_string(i) + ": " + std::to_string(v));
      if (j < i && v != 0) {
        ++mirroredCells;
        if (v != file.Get(j, i))
          Fail("cell " + std::to_string(i) + "," + std::to_string(j) + " is no copy of its mirror");
      }
    }
  }

  // the sampled genes: line r and column r
  // awkward genes: all values in one bin; values beyond the bin edges
  const std::vector<std::function<bool(UValue)>> kinds = {
      [&](UValue g) { return oneBin[g] != 0; },
      [&](UValue g) {
        for (UValue k = 0; k < N; ++k)
          if (genes[g].valid[k] && (genes[g].values[k] >= 16.0f || genes[g].values[k] < 0.0f))
            return true;
        return false;
      },
  };
  const std::vector<UValue> sample = SampleRows(n, rows, seed, kinds);
  uint64_t compared = 0, mirroredInSample = 0, oneBinRows = 0;
  for (UValue r : sample) {
    oneBinRows += oneBin[r];
    for (UValue k = 0; k < n; ++k) {
      int atRow, atColumn;  // cells (r, k) and (k, r)
      if (k == r) {
        atRow = atColumn = r + 1 == n ? 1 : 100;
      } else {
        const UValue i = std::min(r, k), j = std::max(r, k);
        bool mirrored;
        const int upper = pair(i, j, mirrored);
        const int lower = mirrored ? upper : 0;
        mirroredInSample += mirrored;
        atRow = r < k ? upper : lower;
        atColumn = r < k ? lower : upper;
      }
      const int gotRow = file.Get(r, k), gotColumn = file.Get(k, r);
      if (gotRow != atRow)
        Fail("cell " + std::to_string(r) + "," + std::to_string(k) + ": " +
             std::to_string(gotRow) + " instead of " + std::to_string(atRow));
      if (gotColumn != atColumn)
        Fail("cell " + std::to_string(k) + "," + std::to_string(r) + ": " +
             std::to_string(gotColumn) + " instead of " + std::to_string(atColumn));
      compared += 2;
    }
  }
  std::printf("micalc: %u genes of %u samples, %llu mirrored cells in the file\n", n, N,
              static_cast<unsigned long long>(mirroredCells));
  std::printf("sampled %zu genes (%llu with all values in one bin): %llu cells compared, "
              "%llu of the sampled pairs mirrored\n",
              sample.size(), static_cast<unsigned long long>(oneBinRows),
              static_cast<unsigned long long>(compared),
              static_cast<unsigned long long>(mirroredInSample));
  if (mirroredInSample == 0) Fail("no sampled pair is mirrored");
  FreeGenes(genes);
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 2;
  if (argc == 10 && std::strcmp(argv[1], "ce") == 0)
    status = CheckCoexpression(argv);
  else if (argc == 8 && std::strcmp(argv[1], "mi") == 0)
    status = CheckMutualInformation(argv);
  else
    std::fprintf(stderr,
                 "usage: big_check ce TABLE GENES LINKS FILTERED POWER THRESHOLD ROWS SEED\n"
                 "       big_check mi TABLE GENES MATRIX THRESHOLD ROWS SEED\n");
  if (status == 1) std::printf("%d mismatches\n", g_failures);
  return status;
}
