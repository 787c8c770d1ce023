// The reader's column names as the record's owners release them: each name
// an allocation of its own, then the array, through the first record. The
// sanitizer build catches a leak or a wrong delete.
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "vantor_libdata.h"

using vantor::Gene;
using vantor::UValue;
using vantor::testing_support::TempFile;

// Quoted names lose their quotes ("" is one quote), '/' becomes '_', and a
// table released name by name, as a caller that owns the records may, is
// released whole.
TEST(ColumnNames, LoadedNamesAreReleasedOneByOne) {
  TempFile file("ID\tName\tS1\t\"q\"\"t\"\tA/B\t\tS5\ng1\tA\t1\t2\t3\t4\t5\n", "table");
  Gene* genes = nullptr;
  ASSERT_EQ(1, vantor::LoadGenes(file.path(), genes));
  const char* const want[] = {"S1", "q\"t", "A_B", "", "S5"};
  ASSERT_EQ(5u, genes[0].count);
  for (UValue k = 0; k < 5; ++k) EXPECT_STREQ(want[k], genes[0].columns[k]) << "column " << k;
  for (UValue k = 0; k < genes[0].count; ++k) delete[] genes[0].columns[k];
  delete[] genes[0].columns;
  for (UValue i = 0; genes[i].values != nullptr; ++i) vantor::FreeGene(&genes[i]);
  delete[] genes;
}
