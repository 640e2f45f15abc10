/*
 * Checks the path helpers that split names into folder, extension and title, lower-case text,
 * resolve names with a tilde and tell whether a file exists. The splitting and lower-casing tests
 * work on plain strings, while the expansion and existence tests need real files in a scratch
 * folder. ExpandShortPathTest builds its small tree before each test and restores the current
 * directory afterwards, since one of its tests changes it.
 */
#include "app/path_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/app_test_support.h"

namespace tolvo {

namespace {

// In each row FolderPart plus Title gives Path again, and so does Stripped plus Extension. The
// folder therefore keeps its slash and the extension its dot.
struct TNameCase {
  const char* Path;
  const char* FolderPart;
  const char* Extension;
  const char* Stripped;
  const char* Title;
  const char* TitleWithoutExtension;
};

TEST(PathUtils, NamePartsOfPaths) {
  // Only the last dot of the file name counts: "photo.tar.BMP" splits into "photo.tar" and ".BMP".
  // A dot at the very end is an extension of its own.
  const TNameCase cases[] = {
      {"/pics/b.bmp", "/pics/", ".bmp", "/pics/b", "b.bmp", "b"},
      {"/pics/photo.tar.BMP", "/pics/", ".BMP", "/pics/photo.tar", "photo.tar.BMP", "photo.tar"},
      {"/pics/noext", "/pics/", "", "/pics/noext", "noext", "noext"},
      // A dot in a folder name is no extension of the file.
      {"/my.pics/noext", "/my.pics/", "", "/my.pics/noext", "noext", "noext"},
      {"pic.gif", "", ".gif", "pic", "pic.gif", "pic"},
      {"/pics/", "/pics/", "", "/pics/", "", ""},
      {"/pics/trailing.", "/pics/", ".", "/pics/trailing", "trailing.", "trailing"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(ExtractFilePath(c.Path), c.FolderPart);
    EXPECT_EQ(ExtractFileExt(c.Path), c.Extension);
    EXPECT_EQ(StripExtension(c.Path), c.Stripped);
    EXPECT_EQ(FileTitle(c.Path, false), c.Title);
    EXPECT_EQ(FileTitle(c.Path, true), c.TitleWithoutExtension);
  }
}

TEST(PathUtils, LowerCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(LowerCase("/SETUP"), "/setup");
  EXPECT_EQ(LowerCase("/Ty"), "/ty");
  // The two leading bytes are the UTF-8 form of a capital letter outside ASCII. They must come
  // back unchanged, or the character would be broken.
  EXPECT_EQ(LowerCase("\xC3\x84.BMP"), "\xC3\x84.bmp");
}

class ExpandShortPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Dir / "Program~Files");
    app_test::WriteFile(Dir / "Program~Files/Pic~1.BMP", "x");
    app_test::WriteFile(Dir / "plain.bmp", "x");
    FOldDir = std::filesystem::current_path();
  }
  // The current directory belongs to the whole process, so later tests would inherit it. TearDown
  // also runs before the member Dir is destroyed.
  void TearDown() override { std::filesystem::current_path(FOldDir); }

  app_test::TScratchDir Dir;
  std::filesystem::path FOldDir;
};

TEST_F(ExpandShortPathTest, ResolvesExistingTildeNamesToThemselves) {
  const std::string existing = Dir / "Program~Files/Pic~1.BMP";
  EXPECT_EQ(ExpandShortPath(existing), existing);
  // Empty components and a trailing slash are kept as they are.
  const std::string doubled = Dir.Path() + "//Program~Files/";
  EXPECT_EQ(ExpandShortPath(doubled), doubled);
}

TEST_F(ExpandShortPathTest, LeavesPathsWithoutTildeUnchanged) {
  EXPECT_EQ(ExpandShortPath(""), "");
  // Without a tilde the path need not exist; only names with a tilde are looked up.
  EXPECT_EQ(ExpandShortPath("/no/such/folder/pic.bmp"), "/no/such/folder/pic.bmp");
  EXPECT_EQ(ExpandShortPath(Dir / "plain.bmp"), Dir / "plain.bmp");
}

TEST_F(ExpandShortPathTest, MissingTildeComponentGivesEmptyText) {
  EXPECT_EQ(ExpandShortPath(Dir / "Program~Files/Pic~2.BMP"), "");
  // The short form is not matched to "Program~Files", and one missing component empties the whole
  // result.
  EXPECT_EQ(ExpandShortPath(Dir / "PROGRA~1/Pic~1.BMP"), "");
  // No shell expansion: a leading "~" is a name like any other.
  EXPECT_EQ(ExpandShortPath("~/plain.bmp"), "");
}

TEST_F(ExpandShortPathTest, RelativePathsStartAtTheCurrentDirectory) {
  std::filesystem::current_path(Dir.Path());
  EXPECT_EQ(ExpandShortPath("Program~Files/Pic~1.BMP"), "Program~Files/Pic~1.BMP");
  // The result stays relative, with its "./", instead of becoming absolute.
  EXPECT_EQ(ExpandShortPath("./Program~Files"), "./Program~Files");
  EXPECT_EQ(ExpandShortPath("Other~Files/Pic~1.BMP"), "");
}

TEST_F(ExpandShortPathTest, FolderThatCannotBeEnteredGivesEmptyText) {
  // A file is no folder.
  EXPECT_EQ(ExpandShortPath(Dir / "plain.bmp/Pic~1.BMP"), "");
  // Permission bits do not stop root, so the rest would fail there. The check above needs no such
  // permission and runs for every user.
  if (::geteuid() == 0) GTEST_SKIP() << "root searches every folder";
  ASSERT_EQ(::chmod((Dir / "Program~Files").c_str(), 0), 0);
  EXPECT_EQ(ExpandShortPath(Dir / "Program~Files/Pic~1.BMP"), "");
}

TEST(PathUtils, FileExistsIsFalseForFoldersMissingNamesAndDanglingLinks) {
  app_test::TScratchDir dir;
  app_test::WriteFile(dir / "a.gif", "x");
  // The target is never created, so the link itself exists but leads nowhere.
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.gif").c_str()), 0);
  EXPECT_TRUE(FileExists(dir / "a.gif"));
  // Saving through it creates its target and replaces nothing.
  EXPECT_FALSE(FileExists(dir / "dangling.gif"));
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_FALSE(FileExists(dir / "b.gif"));
  EXPECT_FALSE(FileExists(""));
}

}  // namespace

}  // namespace tolvo
