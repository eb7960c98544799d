// The public-vector tests on a clone without the shared test data: outside CI
// they skip and name the folder, under CI they fail. Component: CPU tests.
#include <gtest/gtest.h>

#include <string>

#include "common/test_support.h"

namespace {

TEST(VectorData, AbsentFolderSkipsOutsideCiAndFailsUnderCi)
{
	std::string const hidden = test_temp_dir() + "/no-testdata";
	std::string const filter =
		"M68kVectors.SharedSetMatchesOutsideReviewedList:Z80Vectors.PublicSetMatchesOutsideReviewedList";
	struct { char const *name; char const *ci; bool passes; char const *mark; } const cases[] = {
		{"plain clone", "-u CI", true, "[  SKIPPED ] 2 tests"},
		{"under CI", "CI=true", false, "[  FAILED  ] 2 tests"},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.name);
		std::string output;
		int status = test_run_self(filter, std::string(c.ci) + " KORVANE_TESTDATA=" + hidden, &output);
		EXPECT_EQ(status == 0, c.passes) << output;
		EXPECT_NE(output.find(c.mark), std::string::npos) << output;
		// Both tests say which folder is missing.
		for (char const *sub : {"/m68000 is absent", "/z80 is absent"}) {
			EXPECT_NE(output.find(hidden + sub), std::string::npos) << output;
		}
	}
}

}  // namespace
