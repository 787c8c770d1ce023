#define CORR_W 8
#define CORR_KERNEL CorrRowKernel8
#include "corr_kernel.inc"
