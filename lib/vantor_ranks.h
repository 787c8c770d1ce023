// The ranks of each gene's values (the engine's rank correlation takes
// them before its kernels) and the correlation of each link, which both
// packages report beside the scores, so that R and Python give the same bits.
#pragma once

#include <atomic>
#include <cstdint>

#include "vantor_corr_pool.h"
#include "vantor_libdata.h"
#include "vantor_links.h"

namespace vantor {

// The ranks 1 .. k of the gene's k valid values, in ranks[0 .. count-1]:
// tied values share the mean of their ranks. A valid NaN takes no rank and
// is NaN there, as is every missing value; the other values are ranked
// among themselves. Ranks are exact up to 2^23 values.
void RankGene(const Gene& gene, DValue* ranks);

// RankGene for genes 0 .. n-1 on up to `threads` threads (0 means 1): gene
// i's ranks follow those of genes 0 .. i-1 in `ranks` (at i * count where
// every gene has the same count). When `stop` is set meanwhile, the genes
// not yet started are left as they are and false comes back.
bool RankGenes(const Gene* genes, uint64_t n, DValue* ranks, UValue threads,
               const std::atomic<bool>* stop = nullptr);

// The correlation of every link in rows[0 .. n-1], in the order of the link
// list (by row, then column): PearsonCorr(genes[i], genes[j]), the value
// whose score the pool stored. r holds the total of the rows' counts. On up
// to `threads` threads (0 means 1). When `stop` is set meanwhile, the rows
// not yet started are left as they are and false comes back.
bool LinkCorrelations(const Gene* genes, const RowLinks* rows, uint64_t n, DValue* r,
                      UValue threads, const std::atomic<bool>* stop = nullptr);

// LinkCorrelations by `method`: each link's value with the bits the pool
// stored its score from, the method's value on the genes as the kernels
// read them (ranks, or bicor's weighted deviations at `maxPOutliers`).
bool MethodLinkCorrelations(const Gene* genes, const RowLinks* rows, UValue n, DValue* r,
                            CorrMethod method, double maxPOutliers, UValue threads,
                            const std::atomic<bool>* stop = nullptr);

}  // namespace vantor
