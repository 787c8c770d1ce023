#include "micalc_options.h"

namespace vantor {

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

}  // namespace vantor
