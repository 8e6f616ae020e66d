// The picture check and the confined removal of stored files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/utils/upload/upload.h"

namespace {

namespace fs = std::filesystem;

// Each constant is a minimal content prefix of its kind. The lengths are given explicitly because
// the WebP header contains zero bytes that a plain C string would end at.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "rest-of-jpeg";
const std::string kWebp = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);

// The lower-cased name extension must be an allowed picture extension, and the content must be a
// known picture kind. The returned extension follows the content, so JPEG data named x.png comes
// back as .jpg. Where the name already matches the content, its own spelling is kept, as with
// .jpeg. After "x.png/evil" the name has no extension.
TEST(UploadImage, ChecksNameAndContent) {
  struct Case {
    const char* name;
    std::string data;
    upload::ImageError error;
    const char* ext;
  };
  const std::vector<Case> cases = {
      {"a.png", kPng, upload::ImageError::kNone, ".png"},
      {"A.PNG", kPng, upload::ImageError::kNone, ".png"},
      {"dir/x.JPEG", kJpeg, upload::ImageError::kNone, ".jpeg"},
      {"x.jpg", kJpeg, upload::ImageError::kNone, ".jpg"},
      {"x.webp", kWebp, upload::ImageError::kNone, ".webp"},
      // A real picture under another picture's name is stored under its own kind.
      {"x.png", kJpeg, upload::ImageError::kNone, ".jpg"},
      {"x.svg", "<svg onload=alert(1)>", upload::ImageError::kFormat, ""},
      {"x.png", "<html><script>alert(1)</script>", upload::ImageError::kFormat, ""},
      {"x.html", kPng, upload::ImageError::kFormat, ""},
      {"noext", kPng, upload::ImageError::kFormat, ""},
      {"x.png/evil", kPng, upload::ImageError::kFormat, ""},
      {"x.gif", "GIF89a", upload::ImageError::kFormat, ""},
  };
  for (const auto& c : cases) {
    auto got = upload::CheckImage(c.name, c.data, 1024);
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_EQ(got.extension, c.ext) << c.name;
  }
  // Archives take no webp.
  EXPECT_EQ(upload::CheckImage("x.webp", kWebp, 1024, upload::ArchiveImageExtensions()).error,
            upload::ImageError::kFormat);
  // With the archive list, WebP is refused by content as well as by name.
  EXPECT_EQ(upload::CheckImage("x.jpg", kWebp, 1024, upload::ArchiveImageExtensions()).error,
            upload::ImageError::kFormat);
}

// A file of exactly the cap, 100 bytes, passes, and 101 bytes is too large. The message gives the
// cap in whole MB: 2 MiB becomes "2MB".
TEST(UploadImage, SizeCapIsInclusive) {
  std::string exact = kPng + std::string(100 - kPng.size(), 'x');
  EXPECT_TRUE(upload::CheckImage("a.png", exact, 100).ok());
  EXPECT_EQ(upload::CheckImage("a.png", exact + "x", 100).error, upload::ImageError::kTooLarge);
  EXPECT_EQ(upload::TooLargeMessage(2 * upload::kMiB), "Ukuran file maksimal 2MB");
}

// A version-4 UUID is 36 characters long. Index 14 holds the version digit 4, and index 19 holds a
// variant digit from 8 to b. Two calls differ.
TEST(UploadImage, UUIDsAreVersion4) {
  const std::string a = upload::NewUUID();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_NE(a, upload::NewUUID());
}

// Each test runs with a fresh temporary root as the working directory, so the relative upload
// paths land there. TearDown restores the old directory before removing the root.
class RemoveInsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zv-upload-" + upload::NewUUID());
    fs::create_directories(root_ / "uploads/photos/students");
    fs::create_directories(root_ / "uploads/avatars");
    old_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(root_);
  }
  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path root_, old_;
};

// RemoveInside returns true only when it removed a file inside the given folder. A leading "/" or
// "./" is read relative to the working directory.
TEST_F(RemoveInsideTest, StaysInsideItsFolder) {
  Touch("uploads/photos/students/a.jpg");
  Touch("uploads/photos/students/b.jpg");
  Touch("uploads/photos/students/c.jpg");
  Touch("uploads/avatars/x.png");
  Touch("secret.txt");

  EXPECT_TRUE(upload::RemoveInside("uploads/photos/students", "uploads/photos/students/a.jpg"));
  EXPECT_TRUE(upload::RemoveInside("uploads/photos/students", "/uploads/photos/students/b.jpg"));
  EXPECT_TRUE(upload::RemoveInside("uploads/photos/students", "./uploads/photos/students/c.jpg"));
  EXPECT_FALSE(fs::exists("uploads/photos/students/a.jpg"));

  // A path in another folder, one that climbs out with "..", a file outside uploads, the folder
  // itself and an empty path are all refused. Every one of those files stays.
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", "uploads/avatars/x.png"));
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", "uploads/photos/students/../../avatars/x.png"));
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", "uploads/photos/students/../../../secret.txt"));
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", "secret.txt"));
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", "uploads/photos/students"));
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", ""));
  EXPECT_TRUE(fs::exists("uploads/avatars/x.png"));
  EXPECT_TRUE(fs::exists("secret.txt"));

  // A link inside the folder is never followed to what it points at.
  fs::create_symlink(root_ / "secret.txt", "uploads/photos/students/link.jpg");
  // A symlink to a file is refused rather than removed, and so is a path through a symlinked
  // folder. Both targets survive.
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", "uploads/photos/students/link.jpg"));
  fs::create_directory_symlink(root_ / "uploads/avatars", "uploads/photos/students/sub");
  EXPECT_FALSE(upload::RemoveInside("uploads/photos/students", "uploads/photos/students/sub/x.png"));
  EXPECT_TRUE(fs::exists("secret.txt"));
  EXPECT_TRUE(fs::exists("uploads/avatars/x.png"));
}

// WriteFile creates the missing folder chain and writes the bytes unchanged.
TEST_F(RemoveInsideTest, WriteFileCreatesTheFolder) {
  upload::WriteFile("uploads/images/institutions", "logo_1.png", kPng);
  std::ifstream in("uploads/images/institutions/logo_1.png", std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, kPng);
  // No temporary file is left beside it.
  int files = 0;
  // Counting the regular files shows that only the final file is left in the folder.
  for (const auto& e : fs::directory_iterator("uploads/images/institutions")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
