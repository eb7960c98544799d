// The public-vector tests on a clone without the shared test data: outside CI
// they skip and name the folder, under CI they fail. Component: CPU tests.
#include <gtest/gtest.h>

#include "common/test_support.h"

namespace {

TEST(VectorData, AbsentFolderSkipsOutsideCiAndFailsUnderCi)
{
	test_data_absence_check(
		"M68kVectors.SharedSetMatchesOutsideReviewedList:Z80Vectors.PublicSetMatchesOutsideReviewedList", 2,
		{"/m68000", "/z80"}, "the CPU tests' public vectors");
}

}  // namespace
