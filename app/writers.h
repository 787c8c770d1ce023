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

#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// The whole matrix, one "%5d" cell per column, tab-separated. An unopenable
// path is skipped and reported as a failure.
bool WriteMatrix(const char* path, const Gene* genes, const UValue& n,
                 CValue** matrix);

// The same file with every cell formatted by "%5d": the reference form.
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

}  // namespace vantor
