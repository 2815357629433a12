// The test helpers that are too heavy to compile in every test source.
#include "test_util.h"

#include <map>
// GCC 12 warns falsely inside <regex> when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

namespace varda::test {

int expect_whole_child_lines(const std::string &text, int children, int lines, const std::string &other)
{
    std::string alternatives = R"(child(\d) line(\d{4}) ([a-z])\4{39})";
    if (!other.empty())
        alternatives += "|" + other;
    // A bracketed stamp comes first and group 1 holds the rest, so a child line fills groups 2 to
    // 4 (child digit, four-digit number, fill letter 40 times in all), while an `other` line
    // leaves group 2 unmatched.
    const std::regex whole(R"(\[[^\]]+\]()" + alternatives + ")");
    std::map<int, std::vector<int>> seen;
    std::istringstream in(text);
    int others = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, whole)) << "torn line: " << line;
        // A torn line ends the check early, its failure already recorded.
        if (m.empty())
            return others;
        if (m[2].matched) {
            const int k = std::stoi(m[2]);
            // The fill letter follows the child's number: child 2 writes 'c'.
            EXPECT_EQ(m[4].str()[0], 'a' + k) << line;
            seen[k].push_back(std::stoi(m[3]));
        } else {
            ++others;
        }
    }
    for (int k = 0; k < children; ++k) {
        EXPECT_EQ(seen[k].size(), static_cast<size_t>(lines)) << "child " << k;
        // Bounded by what was seen, so a writer with missing lines fails without indexing past its
        // list.
        for (int i = 0; i < lines && i < static_cast<int>(seen[k].size()); ++i)
            EXPECT_EQ(seen[k][i], i) << "child " << k;
    }
    return others;
}

}  // namespace varda::test
