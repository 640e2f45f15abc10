// Saving through a temporary file: a failed save never damages the destination.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/interrupt_cleanup.h"
#include "support/save_faults.h"

namespace tolvo {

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

// A bitmap large enough for several buffered writes (about 200 KB).
TBitmap& LargeBitmap() {
  static TBitmap bitmap;
  if (bitmap.Width() == 0) {
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(301, 230);
  }
  return bitmap;
}

struct TSavePath {
  const char* Name;
  std::function<void(const std::string&)> Save;
};

const TSavePath kSavePaths[] = {
    {"bitmap", [](const std::string& name) { LargeBitmap().SaveToFile(name); }},
    {"memory stream",
     [](const std::string& name) {
       TMemoryStream stream;
       stream.WriteBuffer("memory stream bytes", 19);
       stream.SaveToFile(name);
     }},
};

// Every call of the save failing in turn, for a replaced and a new file: the error names the
// file and the system's reason, the old bytes stay, and no temporary is left.
TEST(AtomicSave, EachFailingCallKeepsTheDestination) {
  for (const TSavePath& path : kSavePaths) {
    for (const auto call : save_faults::kEveryCall) {
      for (const bool existing : {true, false}) {
        SCOPED_TRACE(std::string(path.Name) + ", failing " + save_faults::CallName(call) +
                     (existing ? ", replacing" : ", new file"));
        TScratchFolder folder;
        const std::string name = folder.File("picture.bmp");
        if (existing) WriteText(name, "old content");
        try {
          const save_faults::TSaveFault fault(call, ENOSPC);
          path.Save(name);
          ADD_FAILURE() << "the save reported success";
        } catch (const EStreamError& error) {
          const std::string message = error.what();
          EXPECT_NE(message.find("\"" + name + "\""), std::string::npos) << message;
          EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
          if (call == save_faults::TFailingCall::fcRename)
            EXPECT_NE(dynamic_cast<const EFCreateError*>(&error), nullptr) << message;
          else
            EXPECT_NE(dynamic_cast<const EWriteError*>(&error), nullptr) << message;
        }
        if (existing) {
          EXPECT_EQ(Content(name), "old content");
          EXPECT_EQ(folder.Names(), std::vector<std::string>{"picture.bmp"});
        } else {
          EXPECT_TRUE(folder.Names().empty());
        }
      }
    }
  }
}

// The disk filling after any number of bytes: partial writes are continued, and wherever
// the space ends the save fails cleanly; with room for everything it succeeds.
TEST(AtomicSave, DiskFullAfterAnyNumberOfBytes) {
  TScratchFolder folder;
  const std::string reference = folder.File("reference.bmp");
  LargeBitmap().SaveToFile(reference);
  const std::string expected = Content(reference);
  const std::string name = folder.File("picture.bmp");
  for (const std::size_t room :
       {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{65536}, std::size_t{65537},
        expected.size() - 1, expected.size()}) {
    SCOPED_TRACE(room);
    WriteText(name, "old content");
    const save_faults::TSaveFault fault(save_faults::TFailingCall::fcWrite, ENOSPC, room);
    if (room < expected.size()) {
      EXPECT_THROW(LargeBitmap().SaveToFile(name), EWriteError);
      EXPECT_EQ(Content(name), "old content");
    } else {
      LargeBitmap().SaveToFile(name);
      EXPECT_EQ(Content(name), expected);
    }
    EXPECT_EQ(folder.Names().size(), 2u);
  }
}

// A real file-size limit (as a full disk, the system refuses the bytes): run in a child so
// the limit stays there. The child reports through its exit status.
TEST(AtomicSave, FileSizeLimitFailsCleanly) {
  TScratchFolder folder;
  const std::string name = folder.File("picture.bmp");
  WriteText(name, "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    try {
      LargeBitmap().SaveToFile(name);
    } catch (const EWriteError& error) {
      ::_exit(std::string(error.what()).find(std::strerror(EFBIG)) != std::string::npos ? 0 : 4);
    } catch (...) {
      ::_exit(5);
    }
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Content(name), "old content");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"picture.bmp"});
}

// What the signal handlers do: every live temporary goes, finished saves are forgotten.
TEST(AtomicSave, LiveTemporariesAreRemovedOnRequest) {
  TScratchFolder folder;
  std::string pattern = folder.File(".tolvo-XXXXXX");
  int slot = -1;
  const int fd = CreateLiveTemporary(pattern, slot);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_GE(slot, 0);
  std::string kept = folder.File(".tolvo-XXXXXX");
  int keptSlot = -1;
  ::close(CreateLiveTemporary(kept, keptSlot));
  ForgetLiveTemporary(keptSlot);
  RemoveLiveTemporaries();
  ForgetLiveTemporary(slot);
  EXPECT_FALSE(fs::exists(pattern));
  EXPECT_TRUE(fs::exists(kept));
}

}  // namespace

}  // namespace tolvo
