// How results are counted and sized in messages, and whether a result of a
// known size fits where it is written.
#pragma once

#include <cstdint>
#include <string>

namespace vantor {

// 12625 -> "12,625".
std::string GroupedCount(uint64_t count);

// "1 link", "11,117 links": the count grouped, the noun plural unless 1.
std::string CountOf(uint64_t count, const char* noun);

// Bytes in decimal units: "60 bytes" below 1000, otherwise the largest of
// kB, MB, GB and TB that the size holds at least once, with one decimal
// below 10 ("1.5 kB") and none from 10 on ("956 MB").
std::string DecimalSize(uint64_t bytes);

// Reserves `bytes` for the regular file open at `fd`, the result `name`,
// without changing its size. False when the file cannot hold them: larger
// than the process's file size limit, or refused by the file system (no
// space, too large a file, no quota left; where the file system reserves
// nothing, more than its free space). `refusal` then names the result (as
// PrintableName shows it) and both sizes.
bool ReserveRoom(int fd, const char* name, uint64_t bytes, std::string& refusal);

}  // namespace vantor
