// The staged file: a new stored file is kept only when its change commits,
// and the file it replaces is removed only inside its own folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/utils/upload/upload.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

class StagedFileTest : public ::testing::Test {
 protected:
  testsupport::ScopedWorkDir dir_{"zv_staged"};
  const fs::path folder_ = "uploads/photos";
};

TEST_F(StagedFileTest, CommitKeepsNewAndRemovesOld) {
  WriteFile(folder_ / "old.png", "old");
  {
    upload::StagedFile f(folder_);
    f.Write("new.png", "new");
    EXPECT_EQ(f.StoredPath(), "uploads/photos/new.png");
    f.Replaces("/uploads/photos/old.png");  // stored paths may start with "/"
    EXPECT_TRUE(fs::exists(folder_ / "old.png"));
    f.Commit();
  }
  EXPECT_EQ(ReadFile(folder_ / "new.png"), "new");
  EXPECT_FALSE(fs::exists(folder_ / "old.png"));
}

TEST_F(StagedFileTest, FailureBeforeCommitRemovesNewKeepsOld) {
  WriteFile(folder_ / "old.png", "old");
  try {
    upload::StagedFile f(folder_);
    f.Write("new.png", "new");
    f.Replaces("uploads/photos/old.png");
    throw std::runtime_error("the save failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(folder_ / "new.png"));
  EXPECT_EQ(ReadFile(folder_ / "old.png"), "old");
  // Nothing else is left in the folder (no temporary files either).
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(StagedFileTest, OldFileOutsideItsFolderIsLeftAlone) {
  WriteFile("secret.txt", "keep");
  WriteFile("uploads/avatars/a.png", "keep");
  fs::create_directories(folder_);
  fs::create_symlink(fs::absolute("uploads/avatars"), folder_ / "link");
  for (const char* old : {"secret.txt", "/secret.txt", "uploads/photos/../../secret.txt", "uploads/avatars/a.png",
                          "uploads/photos/link/a.png", "uploads/photos"}) {
    upload::StagedFile f(folder_);
    f.Write("new.png", "new");
    f.Replaces(old);
    f.Commit();
    EXPECT_EQ(ReadFile("secret.txt"), "keep") << old;
    EXPECT_EQ(ReadFile("uploads/avatars/a.png"), "keep") << old;
  }
  EXPECT_EQ(ReadFile(folder_ / "new.png"), "new");
}

TEST_F(StagedFileTest, DropWithoutNewFileAndSameFileAgain) {
  WriteFile(folder_ / "old.png", "old");
  {
    upload::StagedFile drop(folder_);
    drop.Replaces("uploads/photos/old.png");
    drop.Commit();
  }
  EXPECT_FALSE(fs::exists(folder_ / "old.png"));

  {
    upload::StagedFile same(folder_);
    same.Write("x.png", "x2");
    same.Replaces("./uploads/photos/x.png");  // the change stores the same file again
    same.Commit();
  }
  EXPECT_EQ(ReadFile(folder_ / "x.png"), "x2");

  {
    upload::StagedFile moved(folder_);
    moved.Write("m.png", "m");
    upload::StagedFile owner = std::move(moved);  // the new owner decides
    owner.Commit();
  }
  EXPECT_EQ(ReadFile(folder_ / "m.png"), "m");
}

}  // namespace
