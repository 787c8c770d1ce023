// Descriptive statistics over plain DValue arrays, in single precision.
// The _i forms skip every non-finite element.
#pragma once

#include "vantor_const.h"

namespace vantor {

DValue psum(const DValue* d, const UValue& sz);
DValue pmean(const DValue* d, const UValue& sz);
DValue pvar(const DValue* d, const UValue& sz);
DValue pstd(const DValue* d, const UValue& sz);

DValue psum_i(const DValue* d, const UValue& sz);
DValue pmean_i(const DValue* d, const UValue& sz, UValue& n);
DValue pvar_i(const DValue* d, const UValue& sz, UValue& n);
DValue pstd_i(const DValue* d, const UValue& sz, UValue& n);

// Moves the non-finite elements to the end (keeping their order) and sorts the rest.
void SortFinite(DValue* d, const UValue& sz);

}  // namespace vantor
