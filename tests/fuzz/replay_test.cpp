// The kept fuzz findings, the hand-made cases beside them and the fuzzers' seeds, each
// through the check of its target.
#include "Checks.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace quillo::fuzz {
namespace {

TEST(FuzzFindings, EachPassesItsTargetsCheck) {
    int files = 0;
    for (const TTarget& target : Targets) {
        for (const char* root : {FINDINGS_DIR, SEEDS_DIR}) {
            const std::filesystem::path dir = std::filesystem::path(root) / target.Name;
            if (!std::filesystem::is_directory(dir)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string input{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
                ++files;
                try {
                    target.Check(input);
                } catch (const TViolation& e) {
                    ADD_FAILURE() << entry.path() << ": " << e.what();
                }
            }
        }
    }
    EXPECT_GT(files, 0) << "no findings under " << FINDINGS_DIR;
}

} // namespace
} // namespace quillo::fuzz
