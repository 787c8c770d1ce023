// Conversion of a table's value field to a DValue: the C library's strtod
// rounded to single precision, with an exact fast path for plain decimals.
#pragma once

#include "vantor_const.h"

namespace vantor {

// The reference: strtod in the C locale on the NUL-terminated text, the
// double then rounded to the nearest DValue.
DValue ParseValueLiteral(const char* text);

// True when [b, e) is an optional '-', digits with at most one '.' (at least
// one digit), and an optional exponent: 'e' or 'E', an optional sign and at
// least one digit; nothing else.
bool IsPlainDecimal(const char* b, const char* e);

// The field [b, e) converted exactly as ParseValueLiteral converts its text
// up to the first NUL. *e must be writable: a field that is no plain decimal
// goes through strtod with a NUL put at *e for the call and the byte
// restored after it.
DValue ParseValue(char* b, char* e);

// The value field that starts at b and ends at the first tab from b on, or
// at e: converted into v as ParseValue converts it (*e writable likewise);
// the result is the field's end. A plain decimal is scanned once, for its
// end and its value.
char* ParseField(char* b, char* e, DValue& v);

}  // namespace vantor
