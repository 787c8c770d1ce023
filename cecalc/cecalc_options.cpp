#include "cecalc_options.h"

namespace vantor {

// The help texts of rows 2 and 3 name other defaults than the settings
// apply (1 and 0.95); they are kept as users know them.
OptionEntry cecalcOptions[] = {
    kHelpOption,
    ValueOption("-t", "--threads=",
                "Set number of threads will be used to calculate the correlation matrix. It "
                "is good idea to use number of threads, equal or bigger by one than number "
                "of CPU's in your system. Usually one thread will be executed on one CPU, and "
                "in result you will get your data faster. PC with separate multiple CPU "
                "usually will work faster, than Duo or Quad processored system"),
    ValueOption("-p", "--power=", "Soft treshold. power component in the treshold. by default 6"),
    ValueOption("-s", "--threshold=",
                "Hard treshold. thrshold value for corellation filtering. by default 0.5"),
    kInfileOption,
    kOutfileOption,
    kOutffileOption,
    kEndOfOptions,
};

}  // namespace vantor
