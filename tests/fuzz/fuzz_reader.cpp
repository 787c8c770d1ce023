// Any bytes as the expression table: LoadGenes must return a well-formed gene
// array, or -98 / -97 / -96 with no array, agree with a small model of the
// line rules (trim, skip empty lines, the first line with "ID", "Name" and
// two tabs is the header, every other line a data line; quoted fields stand
// for their text; a value is one whole finite number or missing), and agree
// with LoadGenesLiteral in every record and in what the report tells. Bytes
// that begin with the gzip magic are decompressed instead; fuzz_gzip covers
// those.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vantor_libdata.h"

using namespace vantor;
using vantor_fuzz::Bits;

namespace {

std::string Trimmed(const std::string& s) {
  const char* set = "\t\n\r ";
  size_t b = s.find_first_not_of(set);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// A quoted field's text: without the quotes at both ends, "" made one quote.
std::string Unquoted(const std::string& f) {
  if (f.size() < 2 || f.front() != '"' || f.back() != '"') return f;
  std::string out;
  for (size_t k = 1; k + 1 < f.size(); ++k) {
    out += f[k];
    if (f[k] == '"' && k + 2 < f.size() && f[k + 1] == '"') ++k;
  }
  return out;
}

// A value field's text (quotes off, "" kept: it makes no number either way)
// read as a number, or false when it is missing.
bool NumberOf(const std::string& field, float& v) {
  const bool quoted = field.size() >= 2 && field.front() == '"' && field.back() == '"';
  const std::string t = quoted ? field.substr(1, field.size() - 2) : field;
  if (t.empty() || t[0] == 'N' || t[0] == 'n') return false;
  char* stop;
  const double d = std::strtod(t.c_str(), &stop);
  const size_t read = static_cast<size_t>(stop - t.c_str());
  if (read == 0 || t.find_first_not_of(" \t\n\v\f\r", read) != std::string::npos) return false;
  v = NarrowToDValue(d);
  return std::isfinite(v);
}

struct Model {
  int32_t result = 0;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // the fields of each data line
};

Model Expect(const std::string& text) {
  Model m;
  bool header = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (!header && line.find("ID") != std::string::npos &&
        line.find("Name") != std::string::npos) {
      std::vector<std::string> f = Fields(line);
      if (f.size() < 3) continue;  // fewer than two tabs: ignored
      header = true;
      for (size_t k = 2; k < f.size(); ++k) {
        for (char& c : f[k])
          if (c == '/') c = '_';
        m.columns.push_back(Unquoted(f[k]));
      }
      continue;
    }
    m.rows.push_back(Fields(line));
  }
  m.result = m.rows.empty() ? -98 : !header ? -97 : static_cast<int32_t>(m.rows.size());
  if (m.result > 0) {
    bool number = false;
    float v;
    for (const std::vector<std::string>& f : m.rows)
      for (size_t k = 2; k < f.size() && k < m.columns.size() + 2; ++k) number = number || NumberOf(f[k], v);
    if (!number) m.result = -96;
  }
  return m;
}

// The record's text: a copy of the field up to its first NUL, as stored.
bool SameText(const char* stored, const std::string& field) {
  return std::string(stored) == std::string(field.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = vantor_fuzz::Scratch("table.tsv");
  vantor_fuzz::WriteWhole(path, data, size);
  const Model model = Expect(std::string(reinterpret_cast<const char*>(data), size));

  Gene* genes = nullptr;
  LoadReport report;
  const int32_t result = LoadGenes(path, genes, 1 + static_cast<UValue>(size % 3), report);
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
    // read as gzip, not as text: fuzz_gzip checks those
    FUZZ_CHECK(result >= 0 ? genes != nullptr : genes == nullptr);
    FreeGenes(genes);
    return 0;
  }
  FUZZ_CHECK(result == model.result);
  // the reference reader: the same records and the same report
  Gene* literal = nullptr;
  LoadReport literalReport;
  FUZZ_CHECK(LoadGenesLiteral(path, literal, literalReport) == result);
  FUZZ_CHECK(OddValuesTexts(report) == OddValuesTexts(literalReport));
  if (result == -96)
    FUZZ_CHECK(LoadFailureText(report.failure, "T") == LoadFailureText(literalReport.failure, "T"));
  if (result < 0) {
    FUZZ_CHECK(genes == nullptr && literal == nullptr);
    return 0;
  }
  for (UValue i = 0; i < static_cast<UValue>(result); ++i) {
    FUZZ_CHECK(std::string(genes[i].id) == literal[i].id);
    FUZZ_CHECK(std::string(genes[i].name) == literal[i].name);
    for (UValue k = 0; k < genes[i].count; ++k)
      FUZZ_CHECK(genes[i].valid[k] == literal[i].valid[k] &&
                 Bits(genes[i].values[k]) == Bits(literal[i].values[k]));
  }
  FreeGenes(literal);
  FUZZ_CHECK(genes != nullptr);
  const UValue n = getGenesLength(genes);
  FUZZ_CHECK(n == static_cast<UValue>(result));
  FUZZ_CHECK(genes[n].values == nullptr && genes[n].id == nullptr && genes[n].valid == nullptr);

  const UValue count = genes[0].count;
  char** const columns = genes[0].columns;
  FUZZ_CHECK(count >= 1);
  FUZZ_CHECK(count == model.columns.size());
  for (UValue k = 0; k < count; ++k) FUZZ_CHECK(SameText(columns[k], model.columns[k]));

  for (UValue i = 0; i < n; ++i) {
    const Gene& g = genes[i];
    const std::vector<std::string>& f = model.rows[i];
    FUZZ_CHECK(g.count == count);
    FUZZ_CHECK(g.columns == columns);
    FUZZ_CHECK(g.id != nullptr && g.name != nullptr && g.valid != nullptr);
    FUZZ_CHECK(SameText(g.id, Unquoted(f[0])));
    FUZZ_CHECK(SameText(g.name, f.size() > 1 ? Unquoted(f[1]) : std::string()));
    UValue ones = 0;
    for (UValue k = 0; k < count; ++k) {
      FUZZ_CHECK(g.valid[k] == 0 || g.valid[k] == 1);
      ones += g.valid[k];
      // a field the line lacks is missing, like one that is no whole finite number
      float v = 0;
      const bool number = k + 2 < f.size() && NumberOf(f[k + 2], v);
      FUZZ_CHECK(g.valid[k] == (number ? 1 : 0));
      FUZZ_CHECK(Bits(g.values[k]) == (number ? Bits(v) : 0x7fc00000u));
    }
    FUZZ_CHECK(g.validCount == ones);
  }
  FreeGenes(genes);
  return 0;
}
