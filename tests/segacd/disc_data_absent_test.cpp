// The disc tests on a clone without the shared test data: outside CI they
// skip, naming the folder and what it holds; under CI they fail.
// Component: Sega CD tests.
#include <gtest/gtest.h>

#include <string>

#include "common/test_support.h"

namespace {

TEST(DiscData, AbsentFolderSkipsOutsideCiAndFailsUnderCi)
{
	std::string const hidden = test_temp_dir() + "/no-testdata";
	std::string const filter = "CdImage.SharedFixtureMatchesTheGenerator:ChdImage.AFrameInTheMiddleOfAHunk";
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
		EXPECT_NE(output.find(hidden + "/disc is absent"), std::string::npos) << output;
		EXPECT_NE(output.find("disc fixture"), std::string::npos) << output;
		EXPECT_EQ(output.find("public vectors live"), std::string::npos) << output;
	}
}

}  // namespace
