/*
 * Holds the two parallel tables behind micalc's command line, one with the switches and their
 * short help texts, the other with the longer manual wording. They are matched by position alone,
 * so a row added, removed or moved in one needs the same change in the other.
 */
#include "micalc_options.h"

namespace vantor {

// kEndOfOptions has to stay last: the extern declaration gives other files no length to stop at.
OptionEntry micalcOptions[] = {
    kHelpOption,
    ValueOption("-t", "--threads=",
                "Set number of threads will be used to calculate the mutual information "
                "matrix. by default 2"),
    ValueOption("-p", "--power=", kNotUsed),
    ValueOption("-s", "--threshold=",
                "A cell whose normalised value (0 to 1) exceeds it is copied below the "
                "diagonal. by default 0.95"),
    kInfileOption,
    kOutfileOption,
    kOutffileOption,
    kEndOfOptions,
};

// The three FILE rows are told apart only by their place: input, matrix, filtered table.
const char* const kMicalcManual[][3] = {
    {"", "Print the help on standard output and exit with status 0.", ""},
    {"N",
     "The threads that read the table, compute the rows of the matrix and write them. 0 means "
     "the default, -1 every core the process may run on; below -1 is refused. The matrix is "
     "the same for every thread count.",
     "2"},
    {"N",
     "Not used by micalc: taken as cecalc takes it (a whole number, checked as cecalc checks "
     "it), with no effect.",
     "1"},
    {"X",
     "The hard threshold: a cell [i][j] (i < j) whose normalised value (0 to 1) exceeds it is "
     "copied to [j][i]. Above 1 or below 0 is warned of: nothing, or everything, is copied.",
     "0.95"},
    {"FILE",
     "The input table (see INPUT); required. Without it micalc prints the help and exits with "
     "status 0.",
     ""},
    {"FILE", "The matrix file (see OUTPUT). A name ending in .gz is written gzip-compressed.",
     "the input path with .mi appended"},
    {"FILE",
     "Not written by micalc: the name is only shown in the settings block, as cecalc's "
     "filtered table would be named.",
     "the input path with .flt appended"},
};
// The 1 taken off is kEndOfOptions, which has no manual row: 8 entries against 7. Only counts are
// compared, so swapped rows still compile.
static_assert(sizeof kMicalcManual / sizeof kMicalcManual[0] ==
                  sizeof micalcOptions / sizeof micalcOptions[0] - 1,
              "a manual line for every row of micalc's table");

}  // namespace vantor
