// The MI row kernels: the sums of mi_d16 for eight column genes at once,
// their terms read from a table. One kernel per instruction set, each in a
// file of its own compiled with that set's flags; this header holds only
// plain data, so that no inline code is compiled with those flags.
// Internal to the library.
#pragma once

#include <cstdint>

namespace vantor {

const unsigned kMILanes = 8;

// The column genes in blocks of kMILanes, one gene a lane. Slot s of a
// block holds, for each lane, the s-th occupied bin of the lane's gene in
// descending bin order: its sample mask and its count. The blocks come in
// groups of kMIGroup whose blocks have the same number of slots, that of
// the group's widest gene, so that a kernel can run a group's sum chains
// side by side; the slots past a gene's own, and the lanes past the last
// gene, are all zero (mask and count), which gives a zero term.
const unsigned kMIGroup = 4;

struct MIBlocksView {
  uint32_t words;           // 64-bit words per mask
  uint32_t blocks;          // a multiple of kMIGroup
  const uint32_t* first;    // blocks + 1 entries: each block's first slot
  const uint64_t* masks;    // per slot: words x kMILanes, word-major
  const uint32_t* margins;  // per slot: kMILanes counts
};

// The row gene: its occupied bins in descending order, and for each the
// start of its terms in the table. The term of a joint count c with a
// column count m sits at terms[sa][m * stride[sa] + c]; it is 0.0 for c = 0.
struct MIRowView {
  uint32_t slots;
  const uint64_t* masks;  // slot-major, `words` words each
  const double* terms[17];
  int32_t stride[17];
};

// out[b * kMILanes + lane] = the running sum of mi_d16 (before its scale)
// of the row against the gene in that lane, for every block b >= b0 (a
// multiple of kMIGroup); the
// cells are visited row bin by row bin, column slot by column slot, which
// for each lane is the order of mi_d16 with zero terms in between.
void MIBlockSumsPortable(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out);
void MIBlockSumsPopcnt(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out);
void MIBlockSumsAvx2(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out);
void MIBlockSumsAvx512(const MIBlocksView& B, const MIRowView& R, uint32_t b0, float* out);

}  // namespace vantor
