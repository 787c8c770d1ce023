// Rows' links as bytes, to travel between the processes of one run.
#pragma once

#include <cstdint>
#include <vector>

#include "vantor_links.h"

namespace vantor {

// Appends row r's links (of a table of n genes) to `out`.
void PackRowLinks(const RowLinks& row, uint64_t r, uint64_t n, std::vector<char>& out);

// Moves the rows packed in [data, data + size) into rows[r]; each must be
// empty before. False, with the rows read so far in place, when the bytes
// do not hold whole rows of this table.
bool UnpackRowLinks(const char* data, uint64_t size, uint64_t n, RowLinks* rows);

}  // namespace vantor
