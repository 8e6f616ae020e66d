// The staged folder of unpacked media: hostile names never become paths,
// links are never followed, files reach their folder only on commit, and a
// failed import leaves nothing; plus which files count as question media.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/utils/upload/staged_folder.h"
#include "internal/utils/upload/upload.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::size_t CountFiles(const fs::path& dir) {
  std::size_t n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

class StagedFolderTest : public ::testing::Test {
 protected:
  testsupport::ScopedWorkDir dir_{"zv_staged_folder"};
};

TEST(ConfinedNameTest, RefusesEveryNameThatCouldLeaveItsFolder) {
  for (const char* ok : {"a.png", "sub/a.png", "a b/c..d.png", ".hidden.png", "x..png"}) {
    EXPECT_EQ(upload::ConfinedName(ok), std::string(ok)) << ok;
  }
  const std::string with_nul("a\0b.png", 7);
  for (const std::string& bad :
       {std::string(""), std::string("."), std::string(".."), std::string("../x"), std::string("a/../../x"),
        std::string("a/./b"), std::string("/abs"), std::string("media\\..\\x"), std::string("C:x"), std::string("a:b"),
        std::string("dir/"), std::string("a//b"), with_nul}) {
    EXPECT_FALSE(upload::ConfinedName(bad).has_value()) << bad;
  }
}

TEST(QuestionMediaTest, ExtensionAndContentMustAgree) {
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  const std::string jpeg("\xFF\xD8\xFF\xE0rest....", 12);
  const std::string mp3 = "ID3\x03restrest";
  const std::string mp4 = std::string("\0\0\0\x18", 4) + "ftypisomrest";
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
  EXPECT_TRUE(upload::IsQuestionMedia("a.png", png));
  EXPECT_TRUE(upload::IsQuestionMedia("sub/A.JPG", jpeg));
  EXPECT_TRUE(upload::IsQuestionMedia("s.mp3", mp3));
  EXPECT_TRUE(upload::IsQuestionMedia("v.mp4", mp4));
  EXPECT_TRUE(upload::IsQuestionMedia("v.m4a", mp4));
  EXPECT_FALSE(upload::IsQuestionMedia("a.svg", svg));
  EXPECT_FALSE(upload::IsQuestionMedia("a.png", svg));   // content does not match
  EXPECT_FALSE(upload::IsQuestionMedia("a.jpg", png));   // another picture kind
  EXPECT_FALSE(upload::IsQuestionMedia("a.html", png));  // not an editor extension
  EXPECT_FALSE(upload::IsQuestionMedia("noext", png));
}

TEST_F(StagedFolderTest, FilesReachTheirFolderOnlyOnCommit) {
  const fs::path target = "uploads/banks/7/media";
  {
    upload::StagedFolder staged;
    staged.Write("a.png", "A");
    auto f = staged.Create("sub/deeper/b.png");
    f.Write("B1");
    f.Write("B2");
    f.Close();
    staged.Write("a.png", "A2");  // a later entry of the same name replaces it
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(staged.CommitInto(target), 2u);
  }
  EXPECT_EQ(ReadFile(target / "a.png"), "A2");
  EXPECT_EQ(ReadFile(target / "sub/deeper/b.png"), "B1B2");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(target / "a.png").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(CountFiles(upload::kStagingRoot), 0u);

  // Into a folder that exists: files of the same name are replaced, others stay.
  WriteFile(target / "keep.png", "K");
  {
    upload::StagedFolder staged;
    staged.Write("a.png", "A3");
    EXPECT_EQ(staged.CommitInto(target), 1u);
  }
  EXPECT_EQ(ReadFile(target / "a.png"), "A3");
  EXPECT_EQ(ReadFile(target / "keep.png"), "K");
  EXPECT_EQ(CountFiles(upload::kStagingRoot), 0u);
}

TEST_F(StagedFolderTest, FailureLeavesNothingAnywhere) {
  try {
    upload::StagedFolder staged;
    staged.Write("a.png", "A");
    staged.Write("sub/b.png", "B");
    throw std::runtime_error("the transaction failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(CountFiles("."), 0u);
}

TEST_F(StagedFolderTest, LinksAreNeverFollowed) {
  WriteFile("outside/secret.txt", "rahasia");
  const fs::path target = "uploads/banks/8/media";
  fs::create_directories(target);
  // A link inside the target folder pointing out: the commit does not write through it.
  fs::create_directory_symlink(fs::absolute("outside"), target / "sub");
  upload::StagedFolder staged;
  EXPECT_THROW(staged.Create("../x.png"), std::invalid_argument);
  EXPECT_THROW(staged.Create("/etc/x.png"), std::invalid_argument);
  staged.Write("sub/secret.txt", "overwritten?");
  staged.Write("ok.png", "ok");
  EXPECT_EQ(staged.CommitInto(target), 1u);
  EXPECT_EQ(ReadFile("outside/secret.txt"), "rahasia");
  EXPECT_EQ(ReadFile(target / "ok.png"), "ok");

  // A staged file where a folder of a later name should be: refused.
  upload::StagedFolder two;
  two.Write("a", "file");
  EXPECT_THROW(two.Create("a/b.png"), std::runtime_error);
}

}  // namespace
