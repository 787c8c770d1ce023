#include "result_matrix.h"

#include <cstddef>
#include <new>

#include <sys/mman.h>

namespace vantor {

CValue** NewZeroMatrix(UValue n) {
  const size_t bytes = static_cast<size_t>(n) * n;
  CValue** matrix = new CValue*[n > 0 ? n : 1];
  CValue* cells = nullptr;
  if (bytes > 0) {
    // anonymous pages come zeroed from the kernel and are first touched by
    // whichever thread writes them, not by one thread clearing them all
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      delete[] matrix;
      throw std::bad_alloc();
    }
    cells = static_cast<CValue*>(map);
  }
  for (UValue i = 0; i < n; ++i) matrix[i] = cells + static_cast<size_t>(i) * n;
  return matrix;
}

CValue** NewResultMatrix(UValue n) {
  CValue** matrix = NewZeroMatrix(n);
  for (UValue i = 0; i < n; ++i) matrix[i][i] = 1;
  return matrix;
}

void FreeResultMatrix(CValue** matrix, UValue n) {
  if (matrix == nullptr) return;
  if (n > 0) munmap(matrix[0], static_cast<size_t>(n) * n);
  delete[] matrix;
}

}  // namespace vantor
