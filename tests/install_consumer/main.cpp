// A program outside the tree that links the installed library.
#include <cstdio>

#include <vantor_libutil.h>

int main() {
  const vantor::DValue d[] = {1, 2, 3, 4};
  const vantor::UValue sz = 4;
  const vantor::DValue m = vantor::pmean(d, sz);
  std::printf("pmean(1, 2, 3, 4) = %g\n", m);
  return m == 2.5f ? 0 : 1;
}
