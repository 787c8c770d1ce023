#include "writers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cell_texts.h"
#include "output_file.h"
#include "standard_output.h"
#include "vantor_text.h"
#include "vantor_parallel.h"
#include "vantor_progress.h"

namespace vantor {

namespace {

// Plain text gathered for gzip members of about this size.
const size_t kMemberBytes = size_t(1) << 20;

// Writes the rows to a file opened by OpenOutput and gives it its name, or
// abandons it, so that a failed write leaves an earlier result whole.
template <class FillRow>
bool WriteRows(OutputFile& file, const UValue& n, FillRow fill) {
  const size_t size = 6 * static_cast<size_t>(n) + 1 + 2;  // a line, its NUL, 2 bytes of slack
  std::unique_ptr<char[]> buffer(new char[size]);
  char* const line = buffer.get();
  // the plain size is known: a file system that cannot hold it refuses it
  // before any byte is written
  if (!file.gzip && !ReserveOutput(file, 6 * static_cast<uint64_t>(n) * n)) {
    AbandonOutput(file);
    return false;
  }
  bool ok = true;
  std::string plain, packed;
  // rows gathered into large writes; for a .gz name, into members of about
  // kMemberBytes
  auto put = [&] {
    if (file.gzip) {
      packed.clear();
      if (!AppendGzipMember(plain.data(), plain.size(), packed)) ok = false;
      WriteOutput(file, packed.data(), packed.size());
    } else {
      WriteOutput(file, plain.data(), plain.size());
    }
    plain.clear();
  };
  for (UValue i = 0; i < n && ok && !file.failed; ++i) {
    const size_t length = fill(i, line, size);
    plain.append(line, length);
    if (plain.size() >= kMemberBytes) put();
  }
  // an empty matrix is still one (empty) member: an empty file is no gzip file
  if (!plain.empty() || (file.gzip && n == 0)) put();
  if (!ok || file.failed) {
    AbandonOutput(file);
    return false;
  }
  return CloseOutput(file);
}

template <class FillRow>
bool WriteRows(const char* path, const UValue& n, FillRow fill) {
  OutputFile file;
  return OpenOutput(path, file) && WriteRows(file, n, fill);
}

}  // namespace

bool WriteMatrix(OutputFile& file, const UValue& n, CValue** matrix) {
  const CellTexts& cells = MatrixCellTexts();
  return WriteRows(file, n, [&](UValue i, char* line, size_t) {
    FormatMatrixRow(cells, matrix[i], n, line);
    return 6 * static_cast<size_t>(n);
  });
}

bool WriteMatrix(const char* path, const Gene* /*genes*/, const UValue& n,
                 CValue** matrix) {
  OutputFile file;
  return OpenOutput(path, file) && WriteMatrix(file, n, matrix);
}

bool WriteMatrixLiteral(const char* path, const Gene* /*genes*/, const UValue& n,
                        CValue** matrix) {
  return WriteRows(path, n, [&](UValue i, char* line, size_t size) {
    size_t at = 0;
    for (UValue j = 0; j < n; ++j) {
      at += std::snprintf(line + at, size - at, "%5d", static_cast<int>(matrix[i][j]));
      line[at++] = (j + 1 < n) ? '\t' : '\n';
    }
    return at;
  });
}

namespace {

const char* const kLinkList = "the link list";
const char* const kFilteredTable = "the filtered table";

// Writes to `path`, or to standard output when it cannot be opened; false
// when the file or standard output failed. Plain text, whatever the name:
// these are the reference forms.
template <class Body>
bool WriteStream(const char* path, const char* what, Body body) {
  errno = 0;
  std::ofstream file(path);
  if (!file) {
    const int error = errno;
    ReportFallback(PrintableName(path).c_str(), error, what);
    std::ostream& out = FallbackOutput();
    body(out);
    out.flush();
    return !out.fail();  // standard output may be full or closed too
  }
  body(file);
  file.close();
  return !file.fail();
}

// Genes with at least one link, in one pass over the lower triangle's rows.
std::vector<bool> LinkedGenes(CValue** matrix, UValue n) {
  std::vector<bool> linked(n, false);
  for (UValue i = 1; i < n; ++i) {
    const CValue* row = matrix[i];
    for (UValue j = 0; j < i; ++j) {
      if (row[j] != 0) {
        linked[i] = true;
        linked[j] = true;
      }
    }
  }
  return linked;
}

}  // namespace

namespace {

void WriteLinkLine(std::ostream& out, const Gene* genes, CValue** matrix, UValue i, UValue j) {
  out << genes[i].id << '\t' << genes[j].id << '\t' << static_cast<int>(matrix[i][j])
      << std::endl;
}

const char* const kLinksHeader = "\"ID1\"\t\"ID2\"\t\"Correlation(*100)\"";

}  // namespace

bool WriteLinks(const char* path, const Gene* genes, const UValue& n,
                CValue** matrix) {
  return WriteStream(path, kLinkList, [&](std::ostream& out) {
    out << kLinksHeader << std::endl;
    // The lower triangle is read a band of 64 columns at a time, row by
    // row, so that each row's cache line is read once instead of a column
    // per gene; the pairs still come out ordered by i and, within one i, by j.
    const UValue kBand = 64;
    std::vector<std::vector<UValue>> linkedRows(kBand);
    for (UValue i0 = 0; i0 + 1 < n; i0 += kBand) {
      const UValue width = n - i0 < kBand ? n - i0 : kBand;
      for (auto& rows : linkedRows) rows.clear();
      for (UValue j = i0 + 1; j < n; ++j) {
        const CValue* band = matrix[j] + i0;
        const UValue columns = j - i0 < width ? j - i0 : width;  // columns i < j only
        if (columns == kBand) {
          uint64_t words[kBand / 8], any = 0;
          std::memcpy(words, band, kBand);
          for (uint64_t w : words) any |= w;
          if (any == 0) continue;  // the common case: no link in this band
        }
        for (UValue c = 0; c < columns; ++c)
          if (band[c] != 0) linkedRows[c].push_back(j);
      }
      for (UValue c = 0; c < width; ++c)
        for (UValue j : linkedRows[c]) WriteLinkLine(out, genes, matrix, i0 + c, j);
    }
  });
}

bool WriteLinksLiteral(const char* path, const Gene* genes, const UValue& n,
                       CValue** matrix) {
  return WriteStream(path, kLinkList, [&](std::ostream& out) {
    out << kLinksHeader << std::endl;
    for (UValue i = 0; i + 1 < n; ++i)
      for (UValue j = i + 1; j < n; ++j)
        if (matrix[j][i] != 0) WriteLinkLine(out, genes, matrix, i, j);
  });
}

namespace {

// The filtered table's header line, without its line end.
std::string FilteredHeader(const Gene* genes) {
  std::string header = "\"ID\"\t\"Name\"";
  for (UValue k = 0; k < genes[0].count; ++k) {
    header += "\t\"";
    header += genes[0].columns[k];
    header += '"';
  }
  return header;
}

// Gene g's line of the filtered table, without its line end: text(t) for
// each piece of text, value(v) for each valid value.
template <class Text, class Value>
void FilteredLine(const Gene& g, Text text, Value value) {
  text(g.id);
  text("\t");
  text(g.name);
  for (UValue k = 0; k < g.count; ++k) {
    text("\t");
    if (g.valid[k] != 0)
      value(g.values[k]);
    else
      text("NA");
  }
}

// The filtered table, writing gene i when linked(i); the values go through
// the stream's own float insertion.
template <class Linked>
bool WriteFilteredRows(const char* path, const Gene* genes, const UValue& n, Linked linked) {
  return WriteStream(path, kFilteredTable, [&](std::ostream& out) {
    out << FilteredHeader(genes) << std::endl;
    for (UValue i = 0; i < n; ++i) {
      if (!linked(i)) continue;
      FilteredLine(genes[i], [&out](const char* t) { out << t; }, [&out](DValue v) { out << v; });
      out << std::endl;
    }
  });
}

}  // namespace

bool WriteFiltered(const char* path, const Gene* genes, const UValue& n,
                   CValue** matrix) {
  const std::vector<bool> linked = LinkedGenes(matrix, n);
  return WriteFilteredRows(path, genes, n, [&linked](UValue i) { return linked[i]; });
}

bool WriteFilteredLiteral(const char* path, const Gene* genes, const UValue& n,
                          CValue** matrix) {
  // the first k != i whose lower cell (max, min) is not 0: a column per gene
  return WriteFilteredRows(path, genes, n, [matrix, n](UValue i) {
    for (UValue k = 0; k < n; ++k)
      if (k != i && (i < k ? matrix[k][i] : matrix[i][k]) != 0) return true;
    return false;
  });
}

// ---------------------------------------------------------------- from the rows' links

namespace {

// Chunks 0 .. count-1 formatted on up to `threads` threads, a window of them
// at a time, and handed to `emit` in order on the calling thread.
template <class Format, class Emit>
void FormatInOrder(uint64_t count, UValue threads, Format format, Emit emit) {
  const uint64_t workers = std::max<uint64_t>(1, std::min<uint64_t>(threads, 256));
  const uint64_t window = 4 * workers;
  std::vector<std::string> texts(std::min(window, count));
  for (uint64_t first = 0; first < count; first += window) {
    const uint64_t m = std::min(window, count - first);
    std::atomic<uint64_t> next(0);
    auto body = [&](uint32_t) {
      uint64_t k;
      while (NextIndex(next, m, k)) {
        texts[k].clear();
        format(first + k, texts[k]);
      }
    };
    RunOnThreads(static_cast<uint32_t>(std::min(workers, m)), body);
    for (uint64_t k = 0; k < m; ++k) emit(texts[k]);
  }
}

// Text made of whole lines, each ending in '\n', on standard output a line
// at a time with a flush after each, as the stream writers do.
void PutLinesFlushed(const std::string& text) {
  std::ostream& out = FallbackOutput();
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    out.write(text.data() + begin, static_cast<std::streamsize>(end - begin)) << std::endl;
    begin = end + 1;
  }
}

// Writes `header` (whole lines) and then the chunks to the result's file, or
// to standard output when it did not open; false when the file or standard
// output failed. A .gz name gets a gzip member per piece (the header, each
// chunk that is not empty), compressed on the thread that formats it;
// standard output gets plain text. `total` is the plain bytes, for progress.
template <class Format>
bool WriteChunks(ResultOutput& result, const char* what, const std::string& header,
                 uint64_t chunks, uint64_t total, UValue threads, Format format) {
  OutputFile& file = result.file;
  if (result.toStandardOutput) {
    ReportFallback(PrintableName(result.path).c_str(), result.openError, what);
    errno = 0;
    PutLinesFlushed(header);
    FormatInOrder(chunks, threads, format, PutLinesFlushed);
    std::ostream& out = FallbackOutput();
    out.flush();
    if (!out.fail()) return true;
    // standard output may be full or closed too
    const int error = errno;
    result.failure = std::string("cannot write ") + what + " on standard output";
    if (error != 0) result.failure += std::string(": ") + std::strerror(error);
    return false;
  }
  const auto close = [&result, &file] {
    const bool ok = CloseOutput(file);
    result.bytes = file.written;
    if (!ok) result.failure = file.failure;
    return ok;
  };
  if (file.gzip) {
    std::atomic<bool> noMemory(false);
    std::string packed;
    if (!AppendGzipMember(header.data(), header.size(), packed)) noMemory = true;
    WriteOutput(file, packed.data(), packed.size());
    uint64_t done = 0;
    FormatInOrder(
        chunks, threads,
        [&](uint64_t chunk, std::string& out) {
          std::string plain;
          format(chunk, plain);
          if (!plain.empty() && !AppendGzipMember(plain.data(), plain.size(), out))
            noMemory = true;
        },
        [&](const std::string& text) {
          WriteOutput(file, text.data(), text.size());
          ReportProgress(PROGRESS_WRITING, ++done, chunks);
        });
    if (noMemory) {
      AbandonOutput(file);
      throw std::bad_alloc();
    }
    return close();
  }
  uint64_t written = 0;
  auto put = [&](const std::string& text) {
    WriteOutput(file, text.data(), text.size());
    written += text.size();
    ReportProgress(PROGRESS_WRITING, written, total);
  };
  put(header);
  FormatInOrder(chunks, threads, format, put);
  return close();
}

void AppendInt(std::string& out, int v) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// Decimal digits of a cell, with its sign.
unsigned CellWidth(int v) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return (v < 0) + (a >= 100 ? 3 : a >= 10 ? 2 : 1);
}

}  // namespace

bool OpenResult(const char* path, uint64_t bytes, ResultOutput& out) {
  out.path = path;
  out.bytes = 0;
  out.openError = 0;
  out.failure.clear();
  errno = 0;
  out.toStandardOutput = !OpenOutput(path, out.file);
  if (out.toStandardOutput) {
    out.openError = errno;
    return true;
  }
  if (out.file.gzip || ReserveOutput(out.file, bytes)) return true;
  out.failure = out.file.failure;
  AbandonOutput(out.file);
  return false;
}

namespace {

const char* const kLinksHeaderLine = "\"ID1\"\t\"ID2\"\t\"Correlation(*100)\"\n";

std::vector<uint32_t> IdLengths(const Gene* genes, UValue n) {
  std::vector<uint32_t> idLength(n);
  for (UValue i = 0; i < n; ++i) idLength[i] = static_cast<uint32_t>(std::strlen(genes[i].id));
  return idLength;
}

uint64_t LinkBytes(const std::vector<uint32_t>& idLength, UValue n, const RowLinks* rows) {
  uint64_t bytes = 0;
  for (UValue r = 0; r < n; ++r)
    ForEachLink(rows[r], r, [&](UValue j, CValue score) {
      bytes += idLength[r] + idLength[j] + 3 + CellWidth(score);
    });
  return bytes;
}

}  // namespace

uint64_t LinkRowsBytes(const Gene* genes, UValue n, const RowLinks* rows) {
  return std::strlen(kLinksHeaderLine) + LinkBytes(IdLengths(genes, n), n, rows);
}

bool WriteLinkRows(const char* path, const Gene* genes, const UValue& n, const RowLinks* rows,
                   UValue threads) {
  ResultOutput out;
  return OpenResult(path, LinkRowsBytes(genes, n, rows), out) &&
         WriteLinkRows(out, genes, n, rows, threads);
}

bool WriteLinkRows(ResultOutput& result, const Gene* genes, const UValue& n, const RowLinks* rows,
                   UValue threads) {
  // rows in chunks of about kLinks links, so that a chunk is a large write
  const uint64_t kLinks = 32768;
  std::vector<UValue> starts;  // first row of each chunk
  uint64_t inChunk = kLinks;
  for (UValue r = 0; r < n; ++r) {
    if (rows[r].count == 0) continue;
    if (inChunk >= kLinks) {
      starts.push_back(r);
      inChunk = 0;
    }
    inChunk += rows[r].count;
  }
  const uint64_t chunks = starts.size();
  auto rowEnd = [&](uint64_t chunk) { return chunk + 1 < chunks ? starts[chunk + 1] : n; };

  const std::vector<uint32_t> idLength = IdLengths(genes, n);
  const std::string header(kLinksHeaderLine);
  const uint64_t bytes = header.size() + LinkBytes(idLength, n, rows);
  return WriteChunks(result, kLinkList, header, chunks, bytes, threads,
                     [&](uint64_t chunk, std::string& out) {
                       for (UValue r = starts[chunk]; r < rowEnd(chunk); ++r) {
                         ForEachLink(rows[r], r, [&](UValue j, CValue score) {
                           out.append(genes[r].id, idLength[r]);
                           out += '\t';
                           out.append(genes[j].id, idLength[j]);
                           out += '\t';
                           AppendInt(out, score);
                           out += '\n';
                         });
                       }
                     });
}

namespace {

// A value as the output stream's default float insertion writes it: "%g",
// 6 significant digits, no trailing zeros.
void AppendValue(std::string& out, DValue v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(v),
                                 std::chars_format::general, 6).ptr;
  out.append(text, end);
}

const uint64_t kFilteredChunkGenes = 1024;

}  // namespace

uint64_t FilteredGenesBytes(const Gene* genes, UValue n, const uint8_t* linked, UValue threads) {
  if (n == 0) return 0;
  const uint64_t chunks = (static_cast<uint64_t>(n) + kFilteredChunkGenes - 1) / kFilteredChunkGenes;
  std::atomic<uint64_t> next(0), total(FilteredHeader(genes).size() + 1);
  // each value's text is as long as the writer's: counted by formatting it
  auto body = [&](uint32_t) {
    uint64_t chunk, bytes = 0;
    std::string text;
    while (NextIndex(next, chunks, chunk)) {
      const uint64_t end = std::min<uint64_t>(n, (chunk + 1) * kFilteredChunkGenes);
      for (uint64_t i = chunk * kFilteredChunkGenes; i < end; ++i) {
        if (linked[i] == 0) continue;
        FilteredLine(genes[i], [&bytes](const char* t) { bytes += std::strlen(t); },
                     [&](DValue v) {
                       text.clear();
                       AppendValue(text, v);
                       bytes += text.size();
                     });
        ++bytes;
      }
    }
    total += bytes;
  };
  RunOnThreads(PoolSize(static_cast<uint32_t>(std::min<UValue>(threads, 256)), chunks), body);
  return total.load();
}

bool WriteResultText(ResultOutput& result, const std::string& text) {
  return WriteChunks(result, "the network", text, 0, text.size(), 1,
                     [](uint64_t, std::string&) {});
}

bool WriteFilteredGenes(const char* path, const Gene* genes, const UValue& n,
                        const uint8_t* linked, UValue threads) {
  // no reservation: its size costs a pass over the values
  ResultOutput out;
  return OpenResult(path, 0, out) && WriteFilteredGenes(out, genes, n, linked, threads);
}

bool WriteFilteredGenes(ResultOutput& result, const Gene* genes, const UValue& n,
                        const uint8_t* linked, UValue threads) {
  const std::string header = FilteredHeader(genes) + '\n';
  const uint64_t kGenes = kFilteredChunkGenes;
  const uint64_t chunks = (static_cast<uint64_t>(n) + kGenes - 1) / kGenes;
  return WriteChunks(result, kFilteredTable, header, chunks, 0, threads,
                     [&](uint64_t chunk, std::string& out) {
    const uint64_t end = std::min<uint64_t>(n, (chunk + 1) * kGenes);
    for (uint64_t i = chunk * kGenes; i < end; ++i) {
      if (linked[i] == 0) continue;
      FilteredLine(genes[i], [&out](const char* t) { out += t; },
                   [&out](DValue v) { AppendValue(out, v); });
      out += '\n';
    }
  });
}

}  // namespace vantor
