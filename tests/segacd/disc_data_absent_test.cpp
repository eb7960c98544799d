// The disc tests on a clone without the shared test data: outside CI they
// skip, naming the folder and what it holds; under CI they fail.
// Component: Sega CD tests.
#include <gtest/gtest.h>

#include "common/test_support.h"

namespace {

TEST(DiscData, AbsentFolderSkipsOutsideCiAndFailsUnderCi)
{
	test_data_absence_check("CdImage.SharedFixtureMatchesTheGenerator:ChdImage.AFrameInTheMiddleOfAHunk", 2,
	                        {"/disc"}, "the Sega CD tests' disc fixture");
}

}  // namespace
