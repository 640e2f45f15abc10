#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "platform/exceptions.h"

namespace {

TEST(WorkingDirSettings, MissingFileOrValueReadsEmpty) {
  app_test::TScratchDir dir;
  EXPECT_EQ(TWorkingDirSettings(dir / "none.conf").Read(), "");
  app_test::WriteFile(dir / "other.conf", "[General]\nsomethingElse=1\n");
  EXPECT_EQ(TWorkingDirSettings(dir / "other.conf").Read(), "");
}

TEST(WorkingDirSettings, WrittenFolderIsReadBack) {
  app_test::TScratchDir dir;
  const std::string file = dir / "Kelpra/Tolvo.conf";
  const char* folders[] = {"/pics/", "/with blank/and=equals;semi/", "/\xC3\xA4rger/", ""};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    TWorkingDirSettings(file).Write(folder);
    EXPECT_EQ(TWorkingDirSettings(file).Read(), folder);
  }
  EXPECT_NE(app_test::ReadFile(file).find("sWorkingDir="), std::string::npos);
}

TEST(WorkingDirSettings, UnwritableFileRaises) {
  app_test::TScratchDir dir;
  // A file where the settings folder should be, which stops even root.
  app_test::WriteFile(dir / "Kelpra", "not a folder");
  EXPECT_THROW(TWorkingDirSettings(dir / "Kelpra/Tolvo.conf").Write("/pics/"), Exception);
}

}  // namespace
