// The kept fuzz findings, the hand-made cases beside them and the fuzzers' seeds, each
// through the check of its target.
#include "Checks.h"
#include "kanji/Kanji.h"
#include "support/ReadMail.h"
#include "support/Rfc2047.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <utility>
#include <vector>

namespace quillo::fuzz {
namespace {

std::vector<std::filesystem::path> Files(const std::filesystem::path& Dir) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(Dir))
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Contents(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzFindings, EachPassesItsTargetsCheck) {
    int files = 0;
    for (const TTarget& target : Targets) {
        for (const char* root : {FINDINGS_DIR, SEEDS_DIR}) {
            for (const auto& file : Files(std::filesystem::path(root) / target.Name)) {
                ++files;
                try {
                    target.Check(Contents(file));
                } catch (const TViolation& e) {
                    ADD_FAILURE() << file << ": " << e.what();
                }
            }
        }
    }
    EXPECT_GT(files, 0) << "no findings under " << FINDINGS_DIR;
}

// The kit's reader, which judges the kanji target, is itself checked against a real one:
// Python's email package reads the subject and the display name made of each kept input (as
// converted text and as raw bytes) as the kit does.
TEST(FuzzFindings, KitReaderAgreesWithPython) {
    const auto files = Files(std::filesystem::path(FINDINGS_DIR) / "kanji");
    ASSERT_FALSE(files.empty());
    quillo::test::TempDir dir;
    for (const auto& file : files) {
        const std::string input = Contents(file);
        const TKanjiInput in = KanjiInputOf(input);
        const std::pair<const char*, std::string> texts[] = {
            {"converted", kanji::Convert(in.Text, in.Cp)}, {"raw", std::string(in.Text)}};
        for (const auto& [how, text] : texts) {
            SCOPED_TRACE(file.filename().string() + ", " + how);
            const std::string subject = kanji::EncodeHeader(text, 9);
            const std::string name = kanji::EncodeDisplayName(text, "t@x.jp");
            const std::string eml = dir.Write(
                "m.eml", "From: " + name + "<t@x.jp>\r\nSubject: " + subject + "\r\n\r\nbody\r\n");
            std::string kitSubject =
                quillo::test::ReadHeader(subject, quillo::test::THeaderKind::Unstructured);
            // Python drops the blanks that open a field's value.
            kitSubject.erase(0, kitSubject.find_first_not_of(' '));
            const std::string kitName =
                quillo::test::ReadHeader(name, quillo::test::THeaderKind::Phrase);
            using quillo::test::ReaderText;
            EXPECT_EQ(quillo::test::ReadMail({eml}),
                      "from " + ReaderText(kitName) + " <t@x.jp>\n" + "subject " +
                          ReaderText(kitSubject) + "\ndefects 0\ntext text/plain None body\\n\n");
        }
    }
}

} // namespace
} // namespace quillo::fuzz
