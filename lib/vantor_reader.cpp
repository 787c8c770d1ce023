// The table reader: the file's bytes are read once; the lines up to the
// header are taken one by one, the data lines after it in line-aligned
// chunks on several threads (count, prefix sum, fill), so that every record
// lands where a line-by-line reader would put it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "vantor_input.h"
#include "vantor_libdata.h"
#include "vantor_memory.h"
#include "vantor_parallel.h"
#include "vantor_parse.h"
#include "vantor_progress.h"
#include "vantor_text.h"

namespace vantor {

namespace {

const size_t kMinChunk = size_t(64) << 10;
const size_t kMaxChunk = size_t(4) << 20;  // also the step of the progress reports
const size_t kChunksPerThread = 4;         // some slack for uneven lines

inline bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The line that starts at p, trimmed to [b, e); the result is the start of
// the next line.
inline char* NextLine(char* p, char* end, char*& b, char*& e) {
  char* lf = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  b = p;
  e = lf != nullptr ? lf : end;
  while (b < e && IsBlank(*b)) ++b;
  while (e > b && IsBlank(e[-1])) --e;
  return lf != nullptr ? lf + 1 : end;
}

// The first bytes of a missing value field: N, n, and the tab that ends an
// empty one; one look-up for all three.
struct MissingStarts {
  bool is[256];
  constexpr MissingStarts() : is() {
    is[static_cast<unsigned char>('N')] = is[static_cast<unsigned char>('n')] = true;
    is[static_cast<unsigned char>('\t')] = true;
  }
};
constexpr MissingStarts kMissingStart;

inline char* FieldEnd(char* p, char* e) {
  char* tab = static_cast<char*>(std::memchr(p, '\t', static_cast<size_t>(e - p)));
  return tab != nullptr ? tab : e;
}

// A NUL-terminated copy of [b, e), NUL bytes inside included.
inline char* CopyRange(const char* b, const char* e) {
  return CopyText(b, static_cast<size_t>(e - b));
}

enum LineKind { LINE_SKIP, LINE_HEADER, LINE_DATA };

// A trimmed, non-empty line before the header; `tabs` gets a header's tab count.
LineKind ClassifyBeforeHeader(const char* b, const char* e, size_t& tabs) {
  const std::string_view line(b, static_cast<size_t>(e - b));
  if (line.find("ID") == std::string_view::npos || line.find("Name") == std::string_view::npos)
    return LINE_DATA;
  tabs = static_cast<size_t>(std::count(b, e, '\t'));
  return tabs < 2 ? LINE_SKIP : LINE_HEADER;
}

// The header's value-column names: fields 3 onward, every '/' made '_'.
char** TakeColumns(const char* b, const char* e, size_t tabs) {
  std::string line(b, e);
  std::replace(line.begin(), line.end(), '/', '_');
  const UValue count = static_cast<UValue>(tabs - 1);
  char** columns = new char*[count]();
  try {
    char* p = &line[0];
    char* end = p + line.size();
    p = FieldEnd(p, end) + 1;
    p = FieldEnd(p, end) + 1;
    for (UValue k = 0; k < count; ++k) {
      char* fe = FieldEnd(p, end);
      columns[k] = CopyRange(p, fe);
      p = fe + 1;
    }
  } catch (...) {
    FreeColumns(columns, count);
    throw;
  }
  return columns;
}

// The odd value fields of a run of lines: their counts, and where the
// first of each kind ends. The parse loop keeps no more: the field begins
// after the tab before its end (a value field always follows one), and its
// value is had again from its bytes.
struct OddFields {
  uint64_t count[2] = {0, 0};  // [0] partial numbers, [1] text
  char* end[2] = {nullptr, nullptr};
  UValue column[2] = {0, 0};

  __attribute__((noinline)) void Note(ValueForm form, char* e, UValue k) {
    const int kind = form == FORM_TEXT ? 1 : 0;
    if (count[kind]++ > 0) return;
    end[kind] = e;
    column[kind] = k;
  }
};

// One record from a trimmed, non-empty data line. A value field that goes
// through strtod gets a NUL at its end for the call and its byte back after
// it; the bytes touched are the line's own, so chunks on other threads never
// see them.
void FillLine(Gene& g, char* b, char* e, UValue count, char** columns, OddFields& odd) {
  char* end = FieldEnd(b, e);
  g.id = CopyRange(b, end);
  const bool hasName = end < e;
  if (hasName) {
    char* nameBegin = end + 1;
    end = FieldEnd(nameBegin, e);
    g.name = CopyRange(nameBegin, end);
  } else {
    g.name = CopyRange(e, e);
  }
  g.values = new DValue[count];
  g.count = count;
  g.valid = new unsigned char[count]();
  g.columns = columns;
  // locals: a store through the byte flags could alias the record's fields
  DValue* const values = g.values;
  unsigned char* const valid = g.valid;
  UValue validCount = 0;
  UValue i = 0;
  for (bool more = hasName && end < e; more && i < count; ++i) {  // a value field follows
    char* fb = end + 1;
    // fb < e: a trimmed line ends in no tab
    const unsigned char first = static_cast<unsigned char>(*fb);
    if (kMissingStart.is[first]) {
      values[i] = DV_NAN;
      end = first == '\t' ? fb : FieldEnd(fb, e);  // a tab at once: an empty field
    } else {
      const ParsedField field = ParseField(fb, e, values[i]);
      end = field.end;
      if (__builtin_expect(field.form != FORM_NUMBER, 0)) odd.Note(field.form, end, i);
      valid[i] = 1;
      ++validCount;
    }
    more = end < e;
  }
  for (; i < count; ++i) values[i] = DV_NAN;  // the fields that the line lacks are missing
  g.validCount = validCount;
}

// The bytes of the id and the name that FillLine copies from a trimmed,
// non-empty line.
inline uint64_t NameBytes(char* b, char* e) {
  char* idEnd = FieldEnd(b, e);
  if (idEnd == e) return static_cast<uint64_t>(e - b);
  return static_cast<uint64_t>(FieldEnd(idEnd + 1, e) - b) - 1;
}

// The data lines in [p, end); `names` gets the bytes of their ids and names.
uint64_t CountLines(char* p, char* end, uint64_t& names) {
  uint64_t lines = 0;
  names = 0;
  char *b, *e;
  while (p < end) {
    p = NextLine(p, end, b, e);
    if (b < e) {
      ++lines;
      names += NameBytes(b, e);
    }
  }
  return lines;
}

// At most what the heap takes for a block of n bytes: glibc's malloc hands
// out blocks of at least 32 bytes in steps of 16, 8 of them its own, and
// maps a large one in whole pages.
inline uint64_t HeapBlock(uint64_t n) {
  if (n >= (uint64_t(128) << 10)) return (n + 16 + 4095) & ~uint64_t(4095);
  return std::max<uint64_t>(32, (n + 8 + 15) & ~uint64_t(15));
}

// What the records of `genes` data lines of `count` values take, with the
// column names of a header of `headerBytes`. `names` is the bytes of the
// lines' ids and names: a copy of n bytes takes at most n + 32 with its NUL,
// or n + n / 16 when it is mapped in pages. Throws std::bad_alloc for a size
// beyond any memory.
uint64_t RecordBytes(uint64_t genes, UValue count, uint64_t names, uint64_t headerBytes) {
  const uint64_t perGene = HeapBlock(uint64_t(count) * sizeof(DValue)) + HeapBlock(count) + 2 * 32;
  if (perGene > (UINT64_MAX / 4) / (genes + 1)) throw std::bad_alloc();
  const uint64_t columns = HeapBlock(uint64_t(count) * sizeof(char*)) + headerBytes +
                           headerBytes / 16 + 32 * uint64_t(count);
  return HeapBlock((genes + 1) * sizeof(Gene)) + genes * perGene + names + names / 16 + columns;
}

void FreeRecords(Gene* genes, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) FreeGene(&genes[i]);
  delete[] genes;
}

// Where the header is, and how many data lines stand before it.
struct HeaderScan {
  char* begin = nullptr;  // the trimmed header line, null when there is none
  char* end = nullptr;
  size_t tabs = 0;
  char* dataBegin = nullptr;  // the line after the header
  uint64_t before = 0;        // data lines before the header
  uint64_t beforeNames = 0;   // the bytes of their ids and names
  const char* first = nullptr;  // the first non-empty trimmed line, null when there is none
  const char* firstEnd = nullptr;
};

HeaderScan FindHeader(char* p, char* end) {
  HeaderScan h;
  while (p < end) {
    char *b, *e;
    char* next = NextLine(p, end, b, e);
    if (b < e && h.first == nullptr) {
      h.first = b;
      h.firstEnd = e;
    }
    if (b < e) {
      const LineKind kind = ClassifyBeforeHeader(b, e, h.tabs);
      if (kind == LINE_DATA) {
        ++h.before;
        h.beforeNames += NameBytes(b, e);
      }
      if (kind == LINE_HEADER) {
        h.begin = b;
        h.end = e;
        h.dataBegin = next;
        return h;
      }
    }
    p = next;
  }
  return h;
}

// The table from its bytes. The lines before the header are taken one by
// one; the lines after it are cut into line-aligned chunks, and on one round
// of threads every chunk's data lines are counted, the calling thread then
// sums the counts into where each chunk's records start and makes the record
// array, and every chunk fills its own run of records. Records therefore
// stand in file order whatever the number of threads.
class TableParse {
 public:
  TableParse(char* begin, char* end, const HeaderScan& header, uint64_t fileSize, UValue threads)
      : begin_(begin), end_(end), header_(header), columnCount_(static_cast<UValue>(header.tabs - 1)) {
    const size_t rest = static_cast<size_t>(end - header.dataBegin);
    size_t chunk = rest / (static_cast<size_t>(threads) * kChunksPerThread) + 1;
    chunk = std::min(std::max(chunk, kMinChunk), kMaxChunk);
    bounds_.push_back(header.dataBegin);
    while (bounds_.back() < end) {
      char* from = bounds_.back();
      char* cut = static_cast<size_t>(end - from) <= chunk ? end : from + chunk;
      if (cut < end) {
        // on to the end of the line that the cut falls in
        void* lf = std::memchr(cut - 1, '\n', static_cast<size_t>(end - cut + 1));
        cut = lf != nullptr ? static_cast<char*>(lf) + 1 : end;
      }
      bounds_.push_back(cut);
    }
    chunks_ = bounds_.size() - 1;
    first_.assign(chunks_ + 1, 0);
    names_.assign(chunks_, 0);
    odd_.assign(chunks_, OddFields());
    workers_ = PoolSize(threads, chunks_);
    scale_ = fileSize > 0 ? fileSize : static_cast<uint64_t>(end - begin);
  }

  ~TableParse() {
    if (records_ != nullptr) FreeRecords(records_, total_);
    FreeColumns(columns_, columnCount_);
  }

  // The data-line count and the records, handed over, and the odd values
  // into `report`; -98 when there are no data lines. Throws std::bad_alloc.
  int32_t Run(Gene*& genes, LoadReport& report) {
    auto body = [this](uint32_t worker) { Work(worker); };
    RunOnThreads(workers_, body);
    if (failed_) throw std::bad_alloc();
    if (stage_ != FILLING) return -98;
    ReportProgress(PROGRESS_READING, 2 * scale_, 2 * scale_);
    TellOdd(1, report.text);
    TellOdd(0, report.partial);
    genes = records_;
    records_ = nullptr;
    columns_ = nullptr;
    return static_cast<int32_t>(total_);
  }

 private:
  enum Stage { COUNTING, FILLING, STOPPED };

  void Work(uint32_t worker) {
    uint64_t c;
    while (NextIndex(nextCount_, chunks_, c)) {
      first_[c + 1] = CountLines(bounds_[c], bounds_[c + 1], names_[c]);
      if (counted_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks_) {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
      }
    }
    if (worker == 0) {
      Stage next = STOPPED;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return counted_.load(std::memory_order_acquire) == chunks_; });
      }
      try {
        next = Prepare() ? FILLING : STOPPED;
      } catch (...) {
        failed_ = true;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      stage_ = next;
      changed_.notify_all();
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stage_ != COUNTING; });
    }
    if (stage_ != FILLING) return;
    try {
      while (!failed_.load(std::memory_order_relaxed) && NextIndex(nextFill_, chunks_, c)) {
        Gene* g = records_ + first_[c];
        char *b, *e;
        for (char* p = bounds_[c]; p < bounds_[c + 1];) {
          p = NextLine(p, bounds_[c + 1], b, e);
          if (b < e) FillLine(*g++, b, e, columnCount_, columns_, odd_[c]);
        }
        Parsed(static_cast<uint64_t>(bounds_[c + 1] - bounds_[c]), worker == 0);
      }
    } catch (...) {
      failed_ = true;
    }
  }

  // Between counting and filling, on the calling thread alone: where each
  // chunk's records start, the columns, the record array, and the records of
  // the lines before the header. False when there is no data line.
  bool Prepare() {
    first_[0] = header_.before;
    uint64_t names = header_.beforeNames;
    for (uint64_t c = 0; c < chunks_; ++c) {
      first_[c + 1] += first_[c];
      names += names_[c];
    }
    if (first_[chunks_] == 0) return false;
    // a count that the result cannot carry needs far more memory than there is
    if (first_[chunks_] > static_cast<uint64_t>(INT32_MAX)) throw std::bad_alloc();
    // a few bytes of text can make records far beyond the memory: they
    // stop here, before any is made
    NeedMemory(RecordBytes(first_[chunks_], columnCount_, names,
                           static_cast<uint64_t>(header_.end - header_.begin)));
    columns_ = TakeColumns(header_.begin, header_.end, header_.tabs);
    records_ = new Gene[first_[chunks_] + 1]();
    total_ = first_[chunks_];
    uint64_t filled = 0;
    size_t tabs;
    for (char* p = begin_; filled < header_.before;) {
      char *b, *e;
      p = NextLine(p, header_.begin, b, e);
      if (b < e && ClassifyBeforeHeader(b, e, tabs) == LINE_DATA)
        FillLine(records_[filled++], b, e, columnCount_, columns_, oddBefore_);
    }
    return true;
  }

  // The first odd field of one kind in file order (the lines before the
  // header first, then the chunks), its line counted from the start.
  void TellOdd(int kind, OddValues& out) {
    out = OddValues();
    const OddFields* first = oddBefore_.count[kind] > 0 ? &oddBefore_ : nullptr;
    out.count = oddBefore_.count[kind];
    for (const OddFields& o : odd_) {
      if (first == nullptr && o.count[kind] > 0) first = &o;
      out.count += o.count[kind];
    }
    if (first == nullptr) return;
    char* const e = first->end[kind];
    char* b = e;
    while (b[-1] != '\t') --b;
    out.line = 1 + static_cast<uint64_t>(std::count(begin_, b, '\n'));
    out.column = first->column[kind];
    out.value = ParseValue(b, e);  // the threads are done: ParseValue may borrow *e
    out.length = static_cast<uint64_t>(e - b);
    out.text.assign(b, std::min<uint64_t>(out.length, kOddTextBytes));
    const char* name = columns_[out.column];
    out.columnName.assign(name, std::min(std::strlen(name), kOddTextBytes));
  }

  // Progress while filling, reported by the calling thread every few MB: the
  // second half of the scale that the reading began.
  void Parsed(uint64_t n, bool caller) {
    const uint64_t now = parsed_.fetch_add(n, std::memory_order_relaxed) + n;
    if (!caller || now - lastReport_ < kMaxChunk) return;
    lastReport_ = now;
    const double part = static_cast<double>(now) / static_cast<double>(end_ - begin_);
    ReportProgress(PROGRESS_READING, scale_ + static_cast<uint64_t>(part * static_cast<double>(scale_)),
                   2 * scale_);
  }

  char* const begin_;
  char* const end_;
  const HeaderScan header_;
  const UValue columnCount_;
  std::vector<char*> bounds_;  // chunk c is [bounds_[c], bounds_[c + 1])
  uint64_t chunks_ = 0;
  UValue workers_ = 1;
  std::vector<uint64_t> first_;  // counts, then the first record of each chunk
  std::vector<uint64_t> names_;  // the bytes of each chunk's ids and names
  std::vector<OddFields> odd_;   // each chunk's odd values
  OddFields oddBefore_;          // those of the lines before the header
  std::atomic<uint64_t> nextCount_{0}, counted_{0}, nextFill_{0}, parsed_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  Stage stage_ = COUNTING;  // under mutex_ until it leaves COUNTING
  std::atomic<bool> failed_{false};  // out of memory somewhere
  char** columns_ = nullptr;
  Gene* records_ = nullptr;
  uint64_t total_ = 0;
  uint64_t scale_ = 0;
  uint64_t lastReport_ = 0;  // the calling thread's alone
};

// A failure's code into `failure`, with its problem unless the read has
// named one already (a file that could not be opened or read has no bytes).
int32_t Failed(int32_t code, LoadProblem problem, LoadFailure& failure) {
  failure.code = code;
  if (failure.problem == LOAD_OK) failure.problem = problem;
  return code;
}

// The bytes [b, e) of a line look comma-separated: two commas or more, no tab.
bool LooksCommaSeparated(const char* b, const char* e) {
  return std::find(b, e, '\t') == e && std::count(b, e, ',') >= 2;
}

}  // namespace

int32_t LoadGenesFromInput(InputBytes& bytes, uint64_t fileSize, Gene*& genes, UValue threads,
                           LoadReport& report) {
  delete[] genes;
  genes = nullptr;
  report.text = OddValues();
  report.partial = OddValues();
  LoadFailure& failure = report.failure;
  if (bytes.size() == 0) return Failed(-98, LOAD_EMPTY, failure);
  char* const begin = bytes.data();
  char* const end = begin + bytes.size();
  const HeaderScan header = FindHeader(begin, end);
  if (header.begin == nullptr) {
    failure.commas = header.first != nullptr && LooksCommaSeparated(header.first, header.firstEnd);
    return Failed(header.before == 0 ? -98 : -97,
                  header.first == nullptr ? LOAD_BLANK : LOAD_NO_HEADER, failure);
  }
  TableParse parse(begin, end, header, fileSize, threads == 0 ? 1 : threads);
  const int32_t result = parse.Run(genes, report);
  if (result < 0) {
    failure.line =
        1 + static_cast<uint64_t>(std::count(static_cast<const char*>(begin),
                                             static_cast<const char*>(header.begin), '\n'));
    return Failed(result, LOAD_NO_DATA, failure);
  }
  failure = LoadFailure();  // a read error that left a table is no failure of the load
  return result;
}

int32_t LoadGenesFromInput(InputBytes& bytes, uint64_t fileSize, Gene*& genes, UValue threads) {
  LoadReport report;
  return LoadGenesFromInput(bytes, fileSize, genes, threads, report);
}

int32_t LoadGenes(const char* fileName, Gene*& genes, UValue threads, LoadReport& report) {
  delete[] genes;
  genes = nullptr;
  report = LoadReport();
  InputBytes bytes;
  uint64_t fileSize = 0;
  if (!ReadInput(fileName, bytes, fileSize, threads, report.failure))  // a damaged gzip file
    return Failed(-98, LOAD_GZIP_DAMAGED, report.failure);
  return LoadGenesFromInput(bytes, fileSize, genes, threads, report);
}

int32_t LoadGenes(const char* fileName, Gene*& genes, UValue threads) {
  LoadReport report;
  return LoadGenes(fileName, genes, threads, report);
}

int32_t LoadGenes(const char* fileName, Gene*& genes) { return LoadGenes(fileName, genes, 1); }

namespace {

// Bytes as a message shows them: printable ASCII as it is, a backslash and
// a quote escaped, every other byte as \xHH.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// `readAs`: the value it reads as follows the text.
std::string OddText(const OddValues& odd, const char* one, const char* many, bool readAs) {
  std::string place =
      "line " + std::to_string(odd.line) + ", column " + std::to_string(odd.column + 3);
  if (!odd.columnName.empty()) place += " (" + Shown(odd.columnName) + ")";
  place += ", '" + Shown(odd.text) + "'" + (odd.length > odd.text.size() ? "..." : "");
  if (readAs) {
    char value[32];
    std::snprintf(value, sizeof value, " read as %g", static_cast<double>(odd.value));
    place += value;
  }
  if (odd.count == 1) return std::string("1 value ") + one + ": " + place;
  return std::to_string(odd.count) + " values " + many + "; the first: " + place;
}

}  // namespace

std::string LoadFailureText(const LoadFailure& f, const char* path) {
  const std::string p = std::string("'") + path + "'";
  const std::string offset = "byte offset " + std::to_string(f.offset);
  const char* const header = "a line with ID, Name and at least two tabs, as ID<tab>Name<tab>S1...";
  const char* const tabbed = "the table must be tab-separated, its header as ID<tab>Name<tab>S1...";
  switch (f.problem) {
    case LOAD_CANNOT_OPEN:
      // "-" is no alias of standard input here, which users of other tools may expect
      return "cannot open " + p + ": " + std::strerror(f.error) +
             (std::strcmp(path, "-") == 0 && f.error == ENOENT
                  ? " ('-' is a file name here; standard input is /dev/stdin)"
                  : "");
    case LOAD_DIRECTORY:
      return p + " is a directory";
    case LOAD_READ_ERROR:
      return "cannot read " + p + " at " + offset + ": " + std::strerror(f.error);
    case LOAD_EMPTY:
      return p + " is empty";
    case LOAD_BLANK:
      return p + " holds only blank lines";
    case LOAD_NO_HEADER:
      if (f.commas)
        return p +
               " has no header line and looks comma-separated (its first line has commas and no "
               "tab); " +
               tabbed;
      return p + " has no header line: " + header;
    case LOAD_NO_DATA:
      return p + " has no data line after its header (line " + std::to_string(f.line) + ")";
    case LOAD_GZIP_CUT:
      return p + " is cut short: its gzip data stops inside a member, at " + offset;
    case LOAD_GZIP_DAMAGED:
      return p + " holds damaged gzip data near " + offset +
             (f.detail.empty() ? "" : " (" + f.detail + ")");
    case LOAD_GZIP_TRAILING:
      return p + " holds bytes that are no gzip member after its gzip data, from " + offset;
    case LOAD_OK:
      break;
  }
  return p + " could not be loaded";
}

std::vector<std::string> OddValuesTexts(const LoadReport& report) {
  std::vector<std::string> out;
  if (report.text.count > 0)
    out.push_back(OddText(report.text, "is not a number and reads as 0",
                          "are not numbers and read as 0", false));
  if (report.partial.count > 0)
    out.push_back(OddText(report.partial, "is not wholly a number and reads as its leading number",
                          "are not wholly numbers and read as their leading number", true));
  return out;
}

}  // namespace vantor
