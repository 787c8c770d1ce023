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

// What the first byte of a value field says, in one look-up: a number to
// parse, a missing value (N, n, and the tab that ends an empty field), or a
// quote that may open a quoted field.
enum FieldStart : unsigned char { START_PARSE, START_MISSING, START_QUOTE };
struct FieldStarts {
  FieldStart of[256];
  constexpr FieldStarts() : of() {
    of[static_cast<unsigned char>('N')] = of[static_cast<unsigned char>('n')] = START_MISSING;
    of[static_cast<unsigned char>('\t')] = START_MISSING;
    of[static_cast<unsigned char>('"')] = START_QUOTE;
  }
};
constexpr FieldStarts kFieldStart;

inline char* FieldEnd(char* p, char* e) {
  char* tab = static_cast<char*>(std::memchr(p, '\t', static_cast<size_t>(e - p)));
  return tab != nullptr ? tab : e;
}

// A NUL-terminated copy of [b, e), NUL bytes inside included.
inline char* CopyRange(const char* b, const char* e) {
  return CopyText(b, static_cast<size_t>(e - b));
}

// [b, e) begins and ends with a double quote: a quoted field.
inline bool Quoted(const char* b, const char* e) {
  return e - b >= 2 && *b == '"' && e[-1] == '"';
}

// A field's text as CopyRange copies it, a quoted field's without its
// quotes and with each "" in it made one quote.
char* CopyField(const char* b, const char* e) {
  if (!Quoted(b, e)) return CopyRange(b, e);
  char* copy = new char[static_cast<size_t>(e - b) - 1];
  char* out = copy;
  for (const char* p = b + 1; p < e - 1; ++p) {
    *out++ = *p;
    if (*p == '"' && p + 1 < e - 1 && p[1] == '"') ++p;
  }
  *out = '\0';
  return copy;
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

// A header field [b, e) as CopyField copies it, every '/' made '_', into
// `out` with its NUL; the result is the byte after the NUL. At most e - b + 1
// bytes.
char* CopyHeaderField(const char* b, const char* e, char* out) {
  const bool quoted = Quoted(b, e);
  if (quoted) {
    ++b;
    --e;
  }
  for (const char* p = b; p < e; ++p) {
    *out++ = *p == '/' ? '_' : *p;
    if (quoted && *p == '"' && p + 1 < e && p[1] == '"') ++p;
  }
  *out++ = '\0';
  return out;
}

// The header's value-column names: fields 3 onward, every '/' made '_',
// each copied straight from the line (a wide table's header is not copied
// whole first). Each name is an allocation of its own: the record's owners
// release the names one by one.
char** TakeColumns(char* b, char* e, size_t tabs) {
  const UValue count = static_cast<UValue>(tabs - 1);
  char** columns = new char*[count]();
  try {
    char* p = FieldEnd(b, e) + 1;
    p = FieldEnd(p, e) + 1;
    for (UValue k = 0; k < count; ++k) {
      char* fe = FieldEnd(p, e);
      columns[k] = new char[static_cast<size_t>(fe - p) + 1];
      CopyHeaderField(p, fe, columns[k]);
      p = fe + 1;
    }
  } catch (...) {
    FreeColumns(columns, count);
    throw;
  }
  return columns;
}

// What is odd in a run of lines: the value fields read as missing, by kind
// (their count, where the first ends, its column), and the lines with fewer
// or more fields than the header (their count, where the first begins, its
// field count). The parse loop keeps no more: a value field begins after the
// tab before its end (a value field always follows one).
// The first of each kind is kept as text and line number, not as a place in
// the bytes: the text may be given back before the notes are told.
struct LineNotes {
  uint64_t lineNow = 0;  // the line being filled, counted from 1 at the file's start
  // by ValueForm - 1: [0] partial numbers, [1] text, [2] non-finite numbers
  uint64_t count[3] = {0, 0, 0};
  uint64_t oddLine[3] = {0, 0, 0};
  UValue column[3] = {0, 0, 0};
  uint64_t length[3] = {0, 0, 0};
  std::string text[3];
  // [0] fewer fields, [1] more
  uint64_t lines[2] = {0, 0};
  uint64_t shapeLine[2] = {0, 0};
  uint64_t fields[2] = {0, 0};

  // e ends a value field, so a tab stands before it
  __attribute__((noinline)) void Odd(ValueForm form, char* e, UValue k) {
    const int kind = static_cast<int>(form) - 1;
    if (count[kind]++ > 0) return;
    char* b = e;
    while (b[-1] != '\t') --b;
    oddLine[kind] = lineNow;
    column[kind] = k;
    length[kind] = static_cast<uint64_t>(e - b);
    text[kind].assign(b, std::min<uint64_t>(length[kind], kOddTextBytes));
  }
  __attribute__((noinline)) void Shape(int kind, uint64_t n) {
    if (lines[kind]++ > 0) return;
    shapeLine[kind] = lineNow;
    fields[kind] = n;
  }
};

// A value field that begins with a quote, up to its tab or e: a quoted one
// is its text between the quotes, judged as an unquoted field (a "" in it
// makes no number either way, so it is judged as it stands); a lone quote
// is text. `marked`: the text marks a missing value (empty, N or n).
__attribute__((noinline)) ParsedField QuotedValue(char* b, char* e, DValue& v, bool& marked) {
  char* const end = FieldEnd(b, e);
  marked = false;
  if (!Quoted(b, end)) return {end, FORM_TEXT};
  char* const tb = b + 1;
  char* const te = end - 1;  // the closing quote: ParseField may borrow it
  if (tb == te || *tb == 'N' || *tb == 'n') {
    marked = true;
    return {end, FORM_NUMBER};
  }
  return {end, ParseField(tb, te, v).form};
}

// The hash of an id as stored, up to its NUL.
inline uint64_t IdHash(const char* id) { return std::hash<std::string_view>()(std::string_view(id)); }

// The tabs in [b, e).
inline uint64_t Tabs(const char* b, const char* e) {
  return static_cast<uint64_t>(std::count(b, e, '\t'));
}

// One record from a trimmed, non-empty data line [b, e) whose untrimmed end
// is `lineEnd`. A value field that goes through strtod gets a NUL at its end
// for the call and its byte back after it; the bytes touched are the line's
// own, so chunks on other threads never see them.
void FillLine(Gene& g, char* b, char* e, char* lineEnd, UValue count, char** columns,
              LineNotes& notes) {
  char* end = FieldEnd(b, e);
  g.id = CopyField(b, end);
  const bool hasName = end < e;
  if (hasName) {
    char* nameBegin = end + 1;
    end = FieldEnd(nameBegin, e);
    g.name = CopyField(nameBegin, end);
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
  bool more = hasName && end < e;  // a value field follows
  for (; more && i < count; ++i) {
    char* fb = end + 1;
    // fb < e: a trimmed line ends in no tab
    const unsigned char first = static_cast<unsigned char>(*fb);
    const FieldStart start = kFieldStart.of[first];
    if (__builtin_expect(start == START_PARSE, 1)) {
      const ParsedField field = ParseField(fb, e, values[i]);
      end = field.end;
      if (__builtin_expect(field.form != FORM_NUMBER, 0)) {
        values[i] = DV_NAN;
        notes.Odd(field.form, end, i);
      } else {
        valid[i] = 1;
        ++validCount;
      }
    } else if (start == START_MISSING) {
      values[i] = DV_NAN;
      end = first == '\t' ? fb : FieldEnd(fb, e);  // a tab at once: an empty field
    } else {
      bool marked;
      const ParsedField field = QuotedValue(fb, e, values[i], marked);
      end = field.end;
      if (marked || field.form != FORM_NUMBER) {
        values[i] = DV_NAN;
        if (!marked) notes.Odd(field.form, end, i);
      } else {
        valid[i] = 1;
        ++validCount;
      }
    }
    more = end < e;
  }
  if (__builtin_expect(more, 0)) {
    notes.Shape(1, uint64_t(count) + 2 + Tabs(end, e));  // *end is the tab of one more field
  } else if (i < count) {
    const uint64_t fields = (hasName ? 2 : 1) + uint64_t(i) + Tabs(e, lineEnd);
    if (fields < uint64_t(count) + 2) notes.Shape(0, fields);
  }
  for (; i < count; ++i) values[i] = DV_NAN;  // the fields that the line lacks are missing
  g.validCount = validCount;
}

// The end of the untrimmed line before `next` (NextLine's result for it).
inline char* LineEnd(char* next) { return next[-1] == '\n' ? next - 1 : next; }

// The bytes of the id and the name that FillLine copies from a trimmed,
// non-empty line.
inline uint64_t NameBytes(char* b, char* e) {
  char* idEnd = FieldEnd(b, e);
  if (idEnd == e) return static_cast<uint64_t>(e - b);
  return static_cast<uint64_t>(FieldEnd(idEnd + 1, e) - b) - 1;
}

// The data lines in [p, end); `names` gets the bytes of their ids and
// names, `all` the number of lines, blank ones included.
uint64_t CountLines(char* p, char* end, uint64_t& names, uint64_t& all) {
  uint64_t lines = 0;
  names = 0;
  all = 0;
  char *b, *e;
  while (p < end) {
    p = NextLine(p, end, b, e);
    ++all;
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
// column names of a header of `headerBytes`. `names` is the bytes of the lines' ids and names: a copy of n
// bytes takes at most n + 32 with its NUL, or n + n / 16 when it is mapped in
// pages. Throws std::bad_alloc for a size beyond any memory.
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

// The odd values of all three kinds as one: their count, and the first in
// file order.
OddValues FirstOf(const OddValues& a, const OddValues& b, const OddValues& c) {
  OddValues first;
  for (const OddValues* o : {&a, &b, &c}) {
    if (o->count == 0) continue;
    if (first.count == 0 || o->line < first.line ||
        (o->line == first.line && o->column < first.column)) {
      const uint64_t count = first.count;
      first = *o;
      first.count = count;
    }
    first.count += o->count;
  }
  return first;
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
    lineBase_.assign(chunks_ + 1, 0);
    release_ = static_cast<size_t>(end - begin) >= TextReleaseFrom();
    notes_.assign(chunks_, LineNotes());
    workers_ = PoolSize(threads, chunks_);
    threads_ = threads;
    scale_ = fileSize > 0 ? fileSize : static_cast<uint64_t>(end - begin);
  }

  ~TableParse() {
    if (records_ != nullptr) FreeRecords(records_, total_);
    FreeColumns(columns_, columnCount_);
  }

  // The data-line count and the records, handed over, and what is odd in
  // them into `report`; -98 when there are no data lines, -96 when no value
  // is a number (report.failure then says which). Throws std::bad_alloc.
  int32_t Run(Gene*& genes, LoadReport& report) {
    auto body = [this](uint32_t worker) { Work(worker); };
    RunOnThreads(workers_, body);
    if (failed_) throw std::bad_alloc();
    if (stage_ != FILLING) return -98;
    ReportProgress(PROGRESS_READING, 2 * scale_, 2 * scale_);
    TellOdd(1, report.text);
    TellOdd(0, report.partial);
    TellOdd(2, report.nonfinite);
    uint64_t valid = 0;
    for (uint64_t i = 0; i < total_; ++i) valid += records_[i].validCount;
    if (valid == 0) {
      report.failure.values = total_ * columnCount_;
      report.failure.notNumbers = FirstOf(report.text, report.partial, report.nonfinite);
      return -96;
    }
    report.headerFields = uint64_t(columnCount_) + 2;
    TellShape(0, report.fewer);
    TellShape(1, report.more);
    TellRepeats(report.repeated);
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
      first_[c + 1] = CountLines(bounds_[c], bounds_[c + 1], names_[c], lineBase_[c + 1]);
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
        uint64_t r = first_[c];
        LineNotes& notes = notes_[c];
        notes.lineNow = lineBase_[c];
        char *b, *e;
        for (char* p = bounds_[c]; p < bounds_[c + 1];) {
          p = NextLine(p, bounds_[c + 1], b, e);
          ++notes.lineNow;
          if (b < e) {
            FillLine(records_[r], b, e, LineEnd(p), columnCount_, columns_, notes);
            hashes_[r] = IdHash(records_[r].id);
            recordLines_[r++] = notes.lineNow;
          }
        }
        // nothing reads a chunk's text once its records are made
        if (release_) ReleasePages(bounds_[c], bounds_[c + 1]);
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
    lineBase_[0] = static_cast<uint64_t>(std::count(
        static_cast<const char*>(begin_), static_cast<const char*>(header_.dataBegin), '\n'));
    for (uint64_t c = 0; c < chunks_; ++c) {
      first_[c + 1] += first_[c];
      names += names_[c];
      lineBase_[c + 1] += lineBase_[c];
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
    hashes_.assign(total_, 0);
    recordLines_.assign(total_, 0);
    uint64_t filled = 0;
    size_t tabs;
    for (char* p = begin_; filled < header_.before;) {
      char *b, *e;
      p = NextLine(p, header_.begin, b, e);
      ++notesBefore_.lineNow;
      if (b < e && ClassifyBeforeHeader(b, e, tabs) == LINE_DATA) {
        FillLine(records_[filled], b, e, LineEnd(p), columnCount_, columns_, notesBefore_);
        hashes_[filled] = IdHash(records_[filled].id);
        recordLines_[filled] = notesBefore_.lineNow;
        ++filled;
      }
    }
    return true;
  }

  // The notes of the lines before the header, then the chunks', in file order.
  template <class F>
  void EachNotes(F f) const {
    f(notesBefore_);
    for (const LineNotes& n : notes_) f(n);
  }

  // The first odd field of one kind in file order, its line counted from the start.
  void TellOdd(int kind, OddValues& out) {
    out = OddValues();
    const LineNotes* first = nullptr;
    EachNotes([&](const LineNotes& n) {
      if (first == nullptr && n.count[kind] > 0) first = &n;
      out.count += n.count[kind];
    });
    if (first == nullptr) return;
    out.line = first->oddLine[kind];
    out.column = first->column[kind];
    out.length = first->length[kind];
    out.text = first->text[kind];
    const char* name = columns_[out.column];
    out.columnName.assign(name, std::min(std::strlen(name), kOddTextBytes));
  }

  // The first line of fewer (kind 0) or more (1) fields in file order.
  void TellShape(int kind, FieldCounts& out) {
    out = FieldCounts();
    const LineNotes* first = nullptr;
    EachNotes([&](const LineNotes& n) {
      if (first == nullptr && n.lines[kind] > 0) first = &n;
      out.count += n.lines[kind];
    });
    if (first == nullptr) return;
    out.line = first->shapeLine[kind];
    out.fields = first->fields[kind];
  }

  // The repeats among `count` records (their numbers at `members`, in file
  // order), in an open-addressed table of record numbers: a repeat is not
  // entered, so every later one meets the first, and the first repeat found
  // is the first in the file.
  struct PartRepeats {
    uint64_t count = 0;
    uint64_t first = 0, again = UINT64_MAX;  // record numbers
  };
  PartRepeats RepeatsAmong(const uint32_t* members, uint64_t count) const {
    PartRepeats out;
    uint64_t slots = 16;
    while (slots < 2 * count) slots <<= 1;
    std::vector<uint32_t> table(slots, 0);  // record + 1; 0 is a free slot
    std::vector<unsigned char> repeated(slots, 0);  // by slot: its id counted as repeated
    for (uint64_t m = 0; m < count; ++m) {
      const uint32_t i = members[m];
      const uint64_t h = hashes_[i];
      for (uint64_t s = h & (slots - 1);; s = (s + 1) & (slots - 1)) {
        const uint32_t j = table[s];
        if (j == 0) {
          table[s] = i + 1;
          break;
        }
        if (hashes_[j - 1] == h && std::strcmp(records_[i].id, records_[j - 1].id) == 0) {
          if (repeated[s] == 0) {
            repeated[s] = 1;
            if (out.count++ == 0) {
              out.first = j - 1;
              out.again = i;
            }
          }
          break;
        }
      }
    }
    return out;
  }

  // Ids that more than one record has. The records are parted by the top
  // bits of their ids' hashes, so that every part's table stays small enough
  // for the cache and the parts can go on several threads; an id's repeats
  // all fall in one part.
  void TellRepeats(RepeatedIds& out) {
    out = RepeatedIds();
    const int kBits = 6;
    const uint64_t parts = uint64_t(1) << kBits;
    std::vector<uint64_t> start(parts + 1, 0);
    for (uint64_t i = 0; i < total_; ++i) ++start[(hashes_[i] >> (64 - kBits)) + 1];
    for (uint64_t p = 0; p < parts; ++p) start[p + 1] += start[p];
    std::vector<uint32_t> members(total_);
    {
      std::vector<uint64_t> at(start.begin(), start.end() - 1);
      for (uint64_t i = 0; i < total_; ++i)
        members[at[hashes_[i] >> (64 - kBits)]++] = static_cast<uint32_t>(i);
    }
    std::vector<PartRepeats> found(parts);
    std::atomic<uint64_t> next(0);
    auto body = [&](uint32_t) {
      uint64_t p;
      while (NextIndex(next, parts, p))
        found[p] = RepeatsAmong(members.data() + start[p], start[p + 1] - start[p]);
    };
    RunOnThreads(total_ >= 65536 ? PoolSize(threads_, parts) : 1, body);
    PartRepeats all;
    for (const PartRepeats& f : found) {
      all.count += f.count;
      if (f.count > 0 && f.again < all.again) {
        all.first = f.first;
        all.again = f.again;
      }
    }
    out.count = all.count;
    if (out.count == 0) return;
    const char* id = records_[all.first].id;
    out.length = std::strlen(id);
    out.id.assign(id, std::min<uint64_t>(out.length, kOddTextBytes));
    out.firstLine = recordLines_[all.first];
    out.line = recordLines_[all.again];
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
  UValue threads_ = 1;
  std::vector<uint64_t> hashes_;  // each record's IdHash
  std::vector<uint64_t> recordLines_;  // each record's line, counted from 1
  // the lines before each chunk (its count of them until Prepare sums them)
  std::vector<uint64_t> lineBase_;
  bool release_ = false;  // each chunk's text given back once it is parsed
  std::vector<uint64_t> first_;  // counts, then the first record of each chunk
  std::vector<uint64_t> names_;  // the bytes of each chunk's ids and names
  std::vector<LineNotes> notes_;  // what is odd in each chunk
  LineNotes notesBefore_;         // and in the lines before the header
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
  {
    const LoadFailure read = report.failure;
    report = LoadReport();
    report.failure = read;
  }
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
  if (result == -96) {
    const LoadFailure why = failure;
    report = LoadReport();  // no odd values without records
    report.failure = why;
    return Failed(result, LOAD_NO_NUMBER, report.failure);
  }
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

}  // namespace vantor
