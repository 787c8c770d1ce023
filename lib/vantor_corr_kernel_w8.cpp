// Builds CorrTileBlocks8 from the shared kernel text, 8 lanes wide.
#define CORR_W 8
#define CORR_R kCorrRows8
#define CORR_NB kCorrBlocks8
#define CORR_MR kCorrMaskedRows8
#define CORR_MNB kCorrMaskedBlocks8
#define CORR_KERNEL CorrTileBlocks8
#include "vantor_corr_kernel.inc"
