// The three result files. Each returns false when a file it opened, or the
// standard output it fell back to, could not be fully written or closed, so
// that a full disk never ends as a success.
//
// A path ending in ".gz" is written gzip-compressed by WriteMatrix,
// WriteLinkRows and WriteFilteredGenes (the programs' writers): the same
// bytes once decompressed. The other writers write plain text. A result that falls back to standard
// output is plain text there, and a line on standard error names the path
// that could not be opened and the system's reason.
#pragma once

#include <cstdint>
#include <string>

#include "output_file.h"
#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// The whole matrix, one "%5d" cell per column, tab-separated. An unopenable
// path is skipped and reported as a failure. Written under a temporary name
// and renamed over the path once complete (output_file.h), so that a failed
// write leaves an earlier file whole; the plain size is reserved first.
bool WriteMatrix(const char* path, const Gene* genes, const UValue& n,
                 CValue** matrix);

// The same on a file that OpenOutput opened, which is closed or abandoned
// here: for a caller that needs to know why the path did not open.
bool WriteMatrix(OutputFile& file, const UValue& n, CValue** matrix);

// The same file with every cell formatted by "%5d": the reference form,
// written as WriteMatrix.
bool WriteMatrixLiteral(const char* path, const Gene* genes, const UValue& n,
                        CValue** matrix);

// The linked pairs (non-zero lower cell) with their upper-cell score. An
// unopenable path goes to standard output instead.
bool WriteLinks(const char* path, const Gene* genes, const UValue& n,
                CValue** matrix);

// The same list with the lower triangle read column by column: the reference form.
bool WriteLinksLiteral(const char* path, const Gene* genes, const UValue& n,
                       CValue** matrix);

// The input rows of every gene with at least one link. An unopenable path
// goes to standard output instead.
bool WriteFiltered(const char* path, const Gene* genes, const UValue& n,
                   CValue** matrix);

// The same table with each gene's link searched along its row and column:
// the reference form.
bool WriteFilteredLiteral(const char* path, const Gene* genes, const UValue& n,
                          CValue** matrix);

// The link list from the links that the correlation step found row by row:
// the bytes of WriteLinks on the matrix they came from. Lines are formatted
// on up to `threads` threads and a file gets large writes; the fallback to
// standard output flushes each line, as WriteLinks does.
bool WriteLinkRows(const char* path, const Gene* genes, const UValue& n, const RowLinks* rows,
                   UValue threads);

// The filtered table of the genes whose flag is non-zero: the bytes of
// WriteFiltered on a matrix with those genes linked. Formatted and written
// as WriteLinkRows.
bool WriteFilteredGenes(const char* path, const Gene* genes, const UValue& n,
                        const uint8_t* linked, UValue threads);

// The bytes of the plain text that WriteLinkRows and WriteFilteredGenes
// write for these links: what their files need.
uint64_t LinkRowsBytes(const Gene* genes, UValue n, const RowLinks* rows);
uint64_t FilteredGenesBytes(const Gene* genes, UValue n, const uint8_t* linked, UValue threads);

// A result of the two writers below, opened before it is written, so that a
// run knows that all its results fit before it writes any of them.
struct ResultOutput {
  const char* path = nullptr;
  OutputFile file;     // not open: the result goes to standard output
  int openError = 0;   // why it did not open
  uint64_t bytes = 0;  // written to the file, once written
  std::string failure;  // why it was refused or failed: one line
  bool toStandardOutput = false;  // its file did not open
};

// Opens `path` for a result of `bytes` bytes of plain text and reserves them
// (not for a .gz name, whose size is not known before). False when its file
// cannot hold them: `failure` says why, and no file is left. A path that
// cannot be opened is no refusal: the result goes to standard output.
bool OpenResult(const char* path, uint64_t bytes, ResultOutput& out);

// The writers above on a result opened by OpenResult; false, with
// `failure`, when its file or standard output could not take it whole.
bool WriteLinkRows(ResultOutput& out, const Gene* genes, const UValue& n, const RowLinks* rows,
                   UValue threads);
bool WriteFilteredGenes(ResultOutput& out, const Gene* genes, const UValue& n,
                        const uint8_t* linked, UValue threads);

// A text the caller made (the packages' GraphML network) as a result opened
// by OpenResult, written as the writers above write theirs: under a
// temporary name renamed over the path once whole, keeping the replaced
// file's owner, mode, ACL and extended attributes; a ".gz" name compressed.
bool WriteResultText(ResultOutput& out, const std::string& text);

}  // namespace vantor
