#define CORR_W 16
#define CORR_KERNEL CorrRowKernel16
#include "corr_kernel.inc"
