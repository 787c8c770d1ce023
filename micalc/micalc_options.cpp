#include "micalc_options.h"

namespace vantor {

OptionEntry micalcOptions[] = {
    {"-h", "--help", 0, nullptr, 0, "Show this help message"},
    {"-t", "--threads=", 1, nullptr, 0,
     "Set number of threads will be used to calculate the mutual information matrix. by "
     "default 2"},
    {"-p", "--power=", 1, nullptr, 0, "Not used"},
    {"-s", "--threshold=", 1, nullptr, 0, "Not used"},
    {"-i", "--infile=", 1, nullptr, 0, "Input file name"},
    {"-o", "--outfile=", 1, nullptr, 0,
     "Output file name. by default output file name will be the same as input, but with "
     "ending '.ce'"},
    {"-f", "--outffile=", 1, nullptr, 0,
     "Output filtered-file name. by default output filtered-file name will be the same as "
     "input, but with ending '.flt'"},
    {nullptr, nullptr, 0, nullptr, 0, nullptr},
};

}  // namespace vantor
