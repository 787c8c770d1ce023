#define CORR_W 4
#define CORR_KERNEL CorrRowKernel4
#include "corr_kernel.inc"
