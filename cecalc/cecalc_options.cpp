#include "cecalc_options.h"

namespace vantor {

// The help texts of rows 2 and 3 name other defaults than the driver applies
// (1 and 0.95); they are kept as users know them.
OptionEntry cecalcOptions[] = {
    {"-h", "--help", 0, nullptr, 0, "Show this help message"},
    {"-t", "--threads=", 1, nullptr, 0,
     "Set number of threads will be used to calculate the correlation matrix. It is good "
     "idea to use number of threads, equal or bigger by one than number of CPU's in your "
     "system. Usually one thread will be executed on one CPU, and in result you will get "
     "your data faster. PC with separate multiple CPU usually will work faster, than Duo or "
     "Quad processored system"},
    {"-p", "--power=", 1, nullptr, 0,
     "Soft treshold. power component in the treshold. by default 6"},
    {"-s", "--threshold=", 1, nullptr, 0,
     "Hard treshold. thrshold value for corellation filtering. by default 0.5"},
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
