// The n x n result matrix: n row pointers into one block of n * n cells.
#pragma once

#include "vantor_const.h"

namespace vantor {

// n rows of n cells in one allocation of untouched zero pages: 0 everywhere,
// the diagonal included. Throws std::bad_alloc.
CValue** NewZeroMatrix(UValue n);
// The same with 1 on the diagonal.
CValue** NewResultMatrix(UValue n);
// Releases a matrix of either kind; null is allowed.
void FreeResultMatrix(CValue** matrix, UValue n);

}  // namespace vantor
