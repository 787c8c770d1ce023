// Builds CorrTileBlocks4 from the shared kernel text, 4 lanes wide.
#define CORR_W 4
#define CORR_R kCorrRows4
#define CORR_NB kCorrBlocks4
#define CORR_MR kCorrMaskedRows4
#define CORR_MNB kCorrMaskedBlocks4
#define CORR_KERNEL CorrTileBlocks4
#include "vantor_corr_kernel.inc"
