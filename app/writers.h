// The three result files. Each returns false when a file it opened could not
// be fully written or closed, so that a full disk never ends as a success.
#pragma once

#include "vantor_libdata.h"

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

}  // namespace vantor
