// The biweight midcorrelation: each gene's values become its weighted
// deviations from its median (BicorGene), once per gene; the correlation of
// two genes is then the cosine of those values over their joint samples
// (UncentredCorr), which the same kernels as Pearson's compute.
//
// With missing values the median, the median absolute deviation and the
// weights come from each gene's own valid values, not from the samples a
// pair shares: a gene's weights are the same in every pair, which is what
// lets them be made once. Only the final sums run over the joint samples.
#pragma once

#include <atomic>
#include <cstdint>

#include "vantor_libdata.h"

namespace vantor {

// The gene's weighted deviations in out[0 .. count-1], from its valid values
// in double precision, rounded once to single: with med their median (the
// mean of the middle two for an even count) and mad the median of
// |x - med|, u = (x - med) / (9 mad), a = (1 - u^2)^2 (x - med) where
// |u| < 1, else 0, scaled so that the squares of a over the valid values
// add to 1. A gene whose mad is 0 takes (x - mean) scaled likewise, and a
// constant gene 0 everywhere.
//
// maxPOutliers p < 1 limits the share of the valid values on either side of
// the median that weigh little or nothing: the scale below the median is the
// larger of 9 mad and 2 (med - q(p)), the one above the larger of 9 mad and
// 2 (q(1 - p) - med), q being the quantile of the valid values with linear
// interpolation between order statistics (R's default), so that no more
// than the share p lies beyond |u| = 1/2 on a side; the rule of the R
// package users know for this correlation. p >= 1 (or NaN) is no limit;
// p < 0 counts as 0.
//
// Missing values are NaN in out. A valid NaN or infinity makes every
// valid value of the gene NaN, as it makes every Pearson correlation of the
// gene NaN.
void BicorGene(const Gene& gene, double maxPOutliers, DValue* out);

// BicorGene for genes 0 .. n-1 on up to `threads` threads (0 means 1): gene
// i's values follow those of genes 0 .. i-1 in `out`. When `stop` is set
// meanwhile, the genes not yet started are left as they are and false comes
// back.
bool BicorGenes(const Gene* genes, uint64_t n, double maxPOutliers, DValue* out, UValue threads,
                const std::atomic<bool>* stop = nullptr);

// The correlation of two genes' values over their joint samples with the
// means taken as 0: the sums of x*x, y*y and x*y in sample order in single
// precision, finished by PearsonFinish with zero sums of x and y. 0 with
// fewer than three joint samples or where either gene's values are all
// equal over them (PearsonCorr's rule). On BicorGene's values this is the
// biweight midcorrelation.
DValue UncentredCorr(const Gene* a, const Gene* b);

}  // namespace vantor
