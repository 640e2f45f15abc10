// Saving through a temporary file: a failed save never damages the destination.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with its content at the end.
class TScratchFolder {
 public:
  TScratchFolder() {
    char pattern[] = "/tmp/tolvo-atomic-XXXXXX";
    FPath = ::mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TScratchFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FPath))
      names.push_back(entry.path().filename());
    return names;
  }

 private:
  std::string FPath;
};

std::string Content(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& fileName, const std::string& text) {
  std::ofstream(fileName, std::ios::binary) << text;
}

mode_t ModeOf(const std::string& fileName) {
  struct stat info {};
  ::stat(fileName.c_str(), &info);
  return info.st_mode & 07777;
}

// A graphic whose writing fails halfway.
class TFailingGraphic : public TBitmap {
 public:
  void SaveToStream(TStream& stream) override {
    stream.WriteBuffer("partial", 7);
    throw EWriteError("Stream write error");
  }
};

TEST(AtomicSave, FailedSaveLeavesTheFileAndNoTemporary) {
  TScratchFolder folder;
  const std::string name = folder.File("picture.bmp");
  WriteText(name, "old content");
  TFailingGraphic graphic;
  EXPECT_THROW(graphic.SaveToFile(name), EWriteError);
  EXPECT_EQ(Content(name), "old content");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"picture.bmp"});
}

TEST(AtomicSave, FailedSaveCreatesNothing) {
  TScratchFolder folder;
  TFailingGraphic graphic;
  EXPECT_THROW(graphic.SaveToFile(folder.File("new.bmp")), EWriteError);
  EXPECT_TRUE(folder.Names().empty());
}

TEST(AtomicSave, ReplacedFileKeepsItsPermissionBits) {
  TScratchFolder folder;
  const std::string name = folder.File("picture.bmp");
  WriteText(name, "old");
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  bitmap.SaveToFile(name);
  EXPECT_EQ(ModeOf(name), 0640u);
  EXPECT_EQ(Content(name).substr(0, 2), "BM");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"picture.bmp"});
}

TEST(AtomicSave, NewFileGetsTheUsualPermissions) {
  TScratchFolder folder;
  const mode_t old = ::umask(027);
  TBitmap bitmap;
  bitmap.SaveToFile(folder.File("new.bmp"));
  ::umask(old);
  EXPECT_EQ(ModeOf(folder.File("new.bmp")), 0640u);
}

TEST(AtomicSave, UnwritableDestinationsRaiseCreateErrors) {
  TScratchFolder folder;
  TBitmap bitmap;
  try {
    bitmap.SaveToFile(folder.File("missing/picture.bmp"));
    FAIL();
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find("missing/picture.bmp"), std::string::npos);
  }
  // A folder in the way: the rename fails and the temporary goes.
  fs::create_directory(folder.File("taken"));
  WriteText(folder.File("taken/inside"), "x");
  EXPECT_THROW(bitmap.SaveToFile(folder.File("taken")), EFCreateError);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"taken"});
  EXPECT_THROW(SaveFileAtomically("", [](TStream&) {}), EFCreateError);
}

// A save through a symbolic link replaces the file at the end of the links, keeps every
// link, and leaves no temporary in either folder.
TEST(AtomicSave, LinkedDestinationsReplaceTheirTarget) {
  struct TCase {
    const char* Name;
    const char* LinkTo;      // the link's text, relative to the link's folder or absolute
    const char* Target;      // the file the save must reach
    const char* OldContent;  // nullptr: the target does not exist (a dangling link)
  };
  const TCase cases[] = {
      {"relative", "real.bmp", "real.bmp", "old"},
      {"into another folder", "sub/real.bmp", "sub/real.bmp", "old"},
      {"absolute", "", "real.bmp", "old"},  // the link holds the target's absolute path
      {"dangling", "sub/new.bmp", "sub/new.bmp", nullptr},
      {"chain of two", "second-link", "sub/real.bmp", "old"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchFolder folder;
    fs::create_directory(folder.File("sub"));
    const std::string target = folder.File(c.Target);
    if (c.OldContent != nullptr) {
      WriteText(target, c.OldContent);
      ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    }
    fs::create_symlink("sub/real.bmp", folder.File("second-link"));
    const std::string linkText = *c.LinkTo == '\0' ? target : c.LinkTo;
    fs::create_symlink(linkText, folder.File("link.bmp"));

    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    bitmap.SaveToFile(folder.File("link.bmp"));

    EXPECT_TRUE(fs::is_symlink(folder.File("link.bmp")));
    EXPECT_EQ(fs::read_symlink(folder.File("link.bmp")).string(), linkText);
    EXPECT_TRUE(fs::is_symlink(folder.File("second-link")));
    EXPECT_EQ(Content(target).substr(0, 2), "BM");
    if (c.OldContent != nullptr) {
      EXPECT_EQ(ModeOf(target), 0604u);
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder.File("")))
      EXPECT_EQ(entry.path().filename().string().rfind(".tolvo-", 0), std::string::npos)
          << entry.path();
  }
}

TEST(AtomicSave, LoopOfLinksRaisesACreateError) {
  TScratchFolder folder;
  fs::create_symlink("b.bmp", folder.File("a.bmp"));
  fs::create_symlink("a.bmp", folder.File("b.bmp"));
  TBitmap bitmap;
  try {
    bitmap.SaveToFile(folder.File("a.bmp"));
    FAIL();
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find("a.bmp"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(fs::is_symlink(folder.File("a.bmp")));
  EXPECT_EQ(folder.Names().size(), 2u);
}

}  // namespace
