#include "micalc_options.h"

namespace vantor {

OptionEntry micalcOptions[] = {
    kHelpOption,
    ValueOption("-t", "--threads=",
                "Set number of threads will be used to calculate the mutual information "
                "matrix. by default 2"),
    ValueOption("-p", "--power=", "Not used"),
    ValueOption("-s", "--threshold=", "Not used"),
    kInfileOption,
    kOutfileOption,
    kOutffileOption,
    kEndOfOptions,
};

}  // namespace vantor
