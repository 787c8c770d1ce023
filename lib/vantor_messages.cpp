// Every text a user reads about a table or a run that failed, in one
// place: the reader's reasons and notes, and the failure lines that the
// programs print and the packages raise.
#include "vantor_messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vantor_libdata.h"
#include "vantor_text.h"

namespace vantor {

// The header's extern declarations give these const arrays external linkage; without them they
// would be private to this file. The first three end in a space because the path or name is
// appended directly; kNoThreadMessage is complete as it stands.
const char kLoadFailureLead[] = "ERROR: problems with data loading! Check consistency of ";
const char kWriteFailureLead[] = "ERROR: problems with writing results! Check ";
const char kOutOfMemoryLead[] = "ERROR: not enough memory to process ";
const char kNoThreadMessage[] = "ERROR: no thread could be started";

// Megabytes are decimal here: a need of 2.5e9 bytes prints as 2500.0 MB. snprintf bounds the text
// to the buffer.
std::string CorrMatrixTooLargeMessage(uint32_t n, double need, uint64_t left) {
  char text[200];
  std::snprintf(text, sizeof text,
                "ERROR: a %u x %u correlation matrix needs %.1f MB, and %.1f MB are left", n, n,
                need / 1e6, left == UINT64_MAX ? 0.0 : left / 1e6);
  return text;
}

namespace {

// "1 <one>: <place>" or "N <many>; the first: <place>".
std::string Counted(uint64_t count, const std::string& one, const std::string& many,
                    const std::string& place) {
  // Callers test for a count above 0 first; a 0 would take the plural branch and name a first
  // place that does not exist.
  if (count == 1) return "1 " + one + ": " + place;
  return std::to_string(count) + " " + many + "; the first: " + place;
}

// A text cut to kOddTextBytes, quoted, "..." behind when it was longer.
std::string ShownCut(const std::string& text, uint64_t length) {
  // `length` is the full length of the value and `text` the part that was kept, so the raw sizes
  // are compared, not the size of the printable form.
  return "'" + PrintableQuoted(text) + "'" + (length > text.size() ? "..." : "");
}

// odd.column counts value columns from 0, while the user counts from 1 with ID and Name in front,
// hence the 3: column 0 is reported as column 3. The name in parentheses is left out when the
// column has none.
std::string OddPlace(const OddValues& odd) {
  std::string place =
      "line " + std::to_string(odd.line) + ", column " + std::to_string(odd.column + 3);
  if (!odd.columnName.empty()) place += " (" + PrintableQuoted(odd.columnName) + ")";
  return place + ", " + ShownCut(odd.text, odd.length);
}

// `one` and `many` carry their own verb, so that the singular and plural sentences both read
// correctly after "value" or "values".
std::string OddText(const OddValues& odd, const char* one, const char* many) {
  return Counted(odd.count, std::string("value ") + one, std::string("values ") + many,
                 OddPlace(odd));
}

std::string ShapeText(const FieldCounts& c, const char* than, uint64_t headerFields) {
  const std::string header =
      than + std::string(" fields than the header's ") + std::to_string(headerFields);
  return Counted(c.count, "data line has " + header, "data lines have " + header,
                 "line " + std::to_string(c.line) + ", " + std::to_string(c.fields) +
                     (c.fields == 1 ? " field" : " fields"));
}

// "N values" or "1 value".
std::string Values(uint64_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

}  // namespace

// Returns the reason alone, without a lead or a line end. Which members of `f` matter depends on
// f.problem: `error` is an errno value for the open and read failures, `offset` serves the read
// and gzip cases, `line` the missing data. `path` must not be null, as strcmp reads it.
std::string LoadFailureText(const LoadFailure& f, const char* path) {
  const std::string p = "'" + PrintableName(path) + "'";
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
    // A first line with commas and no tab suggests the wrong separator, so that case gets advice
    // on tabs instead of the general description of a header.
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
    // Starts from the total of missing values and adds the first unreadable one when there is any.
    // With 12 values, 2 of them not numbers, it reads "all its 12 values are missing (2 of them
    // are not numbers; the first: ...)".
    case LOAD_NO_NUMBER: {
      std::string text = p + " holds no value that is a number: " +
                         (f.values == 1 ? "its 1 value is missing"
                                        : "all its " + Values(f.values) + " are missing");
      const OddValues& odd = f.notNumbers;
      // With no such value there is no place to show, so the text ends before the parenthesis.
      if (odd.count == 0) return text;
      return text + " (" +
             (odd.count == 1
                  ? std::string("1 of them is not a number: ")
                  : std::to_string(odd.count) + " of them are not numbers; the first: ") +
             OddPlace(odd) + ")";
    }
    // Leaves the switch for the general sentence below, which also serves a problem value that
    // matches no case.
    case LOAD_OK:
      break;
  }
  return p + " could not be loaded";
}

// Gives at most one text per kind of oddity, in a fixed order: line shapes, repeated ids, then
// values. Each kind is tested on its own, so one report can yield several texts, and an empty
// vector means there was nothing to note.
std::vector<std::string> OddValuesTexts(const LoadReport& report) {
  std::vector<std::string> out;
  if (report.fewer.count > 0) out.push_back(ShapeText(report.fewer, "fewer", report.headerFields));
  if (report.more.count > 0) out.push_back(ShapeText(report.more, "more", report.headerFields));
  const RepeatedIds& r = report.repeated;
  if (r.count > 0)
    out.push_back(Counted(r.count, "id appears more than once", "ids appear more than once",
                          ShownCut(r.id, r.length) + ", lines " + std::to_string(r.firstLine) +
                              " and " + std::to_string(r.line)));
  // The three kinds of odd value share one layout and differ only in wording; all three tell the
  // user that the value was read as missing.
  if (report.text.count > 0)
    out.push_back(OddText(report.text, "is not a number and reads as missing",
                          "are not numbers and read as missing"));
  if (report.partial.count > 0)
    out.push_back(OddText(report.partial, "is not wholly a number and reads as missing",
                          "are not wholly numbers and read as missing"));
  if (report.nonfinite.count > 0)
    out.push_back(OddText(report.nonfinite, "is not a finite number and reads as missing",
                          "are not finite numbers and read as missing"));
  return out;
}

}  // namespace vantor
