// Conversion of a table's value field to a DValue: the C library's strtod
// rounded to single precision, with an exact fast path for plain decimals.
#pragma once

#include <cstddef>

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

// How much of a field strtod reads: all of it but blanks behind (a number),
// a number with more behind it, or nothing at all (text); and a whole
// number whose DValue is an infinity or a NaN. A NUL inside a field ends
// strtod's text, so the bytes after it are more behind the number. The
// reader takes only FORM_NUMBER as a value; every other form is missing.
enum ValueForm { FORM_NUMBER, FORM_PARTIAL, FORM_TEXT, FORM_NONFINITE };

// The reference: the form of the `length` bytes at text (text[length]
// a NUL), by strtod's end, the bytes after it and the rounded value.
ValueForm ValueFormLiteral(const char* text, size_t length);

// The end of a parsed field and its form (returned in registers).
struct ParsedField {
  char* end;
  ValueForm form;
};

// The value field that starts at b and ends at the first tab from b on, or
// at e: converted into v as ParseValue converts it (*e writable likewise);
// the result is the field's end and its form as ValueFormLiteral gives it.
// A plain decimal is scanned once, for its end and its value.
ParsedField ParseField(char* b, char* e, DValue& v);

}  // namespace vantor
