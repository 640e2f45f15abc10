/*
 * Checks how the working folder is kept as sWorkingDir in the [General] section of an INI-style
 * file: reading it, writing it without disturbing other lines, and choosing among several files.
 * Most tests name one scratch file, while the fallback test lets the settings find their files
 * through XDG_CONFIG_HOME and XDG_CONFIG_DIRS and must put both variables back. Where Qt is
 * available, QSettings is the reference: each side reads what the other wrote, and hand-written
 * files must give the same value in both.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "platform/exceptions.h"

#ifdef TOLVO_HAVE_QSETTINGS
#include <QSettings>
#include <QString>
#endif

namespace tolvo {

namespace {

// A missing file and a missing key are no errors. Both read as empty text, so the result of Read
// alone does not tell them from a stored empty folder.
TEST(WorkingDirSettings, MissingFileOrValueReadsEmpty) {
  app_test::TScratchDir dir;
  EXPECT_EQ(TWorkingDirSettings(dir / "none.conf").Read(), "");
  app_test::WriteFile(dir / "other.conf", "[General]\nsomethingElse=1\n");
  EXPECT_EQ(TWorkingDirSettings(dir / "other.conf").Read(), "");
}

TEST(WorkingDirSettings, WrittenFolderIsReadBack) {
  app_test::TScratchDir dir;
  // The Kelpra folder does not exist yet, so the first Write has to create it.
  const std::string file = dir / "Kelpra/Tolvo.conf";
  // All values go to the same file in turn, so each Write must also replace the value before it.
  // The blank, "=", ";" and the non-ASCII letter would be cut or changed by a writer that does not
  // quote them where needed.
  const char* folders[] = {"/pics/", "/with blank/and=equals;semi/", "/\xC3\xA4rger/", ""};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    TWorkingDirSettings(file).Write(folder);
    EXPECT_EQ(TWorkingDirSettings(file).Read(), folder);
  }
  // The last value written was empty, and the key is still there: an empty folder is stored as a
  // value, not by removing the line.
  EXPECT_NE(app_test::ReadFile(file).find("sWorkingDir="), std::string::npos);
}

TEST(WorkingDirSettings, UnwritableFileRaises) {
  app_test::TScratchDir dir;
  // A file where the settings folder should be, which stops even root.
  app_test::WriteFile(dir / "Kelpra", "not a folder");
  EXPECT_THROW(TWorkingDirSettings(dir / "Kelpra/Tolvo.conf").Write("/pics/"), Exception);
}

// Storing the folder touches only its own line; other keys, sections and comments stay.
TEST(WorkingDirSettings, WriteKeepsTheRestOfTheFile) {
  // Before is the file's text ahead of the Write, where empty means that there is no file. After
  // is the complete text expected, so a stray blank line fails too.
  struct TCase {
    const char* Before;
    const char* After;
  };
  // An existing value is replaced where it stands, and the same key under [Other] is left alone. A
  // missing key goes directly below the section header, which is matched in any letter case:
  // "[general]" followed by "a=1" gets the new line between them. Without such a section, a new
  // one is put at the top of the file, with a blank line after it.
  const TCase cases[] = {
      {"", "[General]\nsWorkingDir=/new/\n"},
      {"[General]\nsWorkingDir=/old/\n", "[General]\nsWorkingDir=/new/\n"},
      {"[General]\na=1\nsWorkingDir=/old/\nb=2\n\n[Other]\nsWorkingDir=/x/\n",
       "[General]\na=1\nsWorkingDir=/new/\nb=2\n\n[Other]\nsWorkingDir=/x/\n"},
      {"; note\n[general]\na=1\n", "; note\n[general]\nsWorkingDir=/new/\na=1\n"},
      {"[Other]\nk=v\n", "[General]\nsWorkingDir=/new/\n\n[Other]\nk=v\n"},
      // A second value, which a reader would have taken, goes.
      {"[General]\nsWorkingDir=/a/\n[General]\nsWorkingDir=/b/\n",
       "[General]\nsWorkingDir=/new/\n[General]\n\n"},
  };
  app_test::TScratchDir dir;
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Before);
    // Each case gets a file of its own, so no text is carried over from the case before.
    const std::string file = dir / ("case" + std::to_string(index++) + ".conf");
    if (c.Before[0] != '\0') app_test::WriteFile(file, c.Before);
    TWorkingDirSettings(file).Write("/new/");
    EXPECT_EQ(app_test::ReadFile(file), c.After);
    EXPECT_EQ(TWorkingDirSettings(file).Read(), "/new/");
  }
}

// The per-user file and its fallbacks, from the environment as the settings class finds them.
TEST(WorkingDirSettings, FilesFollowTheEnvironment) {
  // A null pointer means that the variable is unset. Files lists the candidates in the order in
  // which they are searched.
  struct TCase {
    const char* Home;
    const char* ConfigHome;
    const char* ConfigDirs;
    std::vector<std::string> Files;
  };
  // Unset and empty variables give the same defaults, "/.config" below the home folder and
  // "/etc/xdg". A relative configuration folder is taken from the current directory: "rel/cfg"
  // becomes "/cwd/rel/cfg". Among the system folders, every application file comes before the
  // first organization file, so "/a/:/b//c" yields both Kelpra/Tolvo.conf paths and only then both
  // Kelpra.conf paths. Doubled and trailing slashes are dropped.
  const TCase cases[] = {
      {"/home/u",
       nullptr,
       nullptr,
       {"/home/u/.config/Kelpra/Tolvo.conf", "/home/u/.config/Kelpra.conf",
        "/etc/xdg/Kelpra/Tolvo.conf", "/etc/xdg/Kelpra.conf"}},
      {"/home/u/",
       "",
       "",
       {"/home/u/.config/Kelpra/Tolvo.conf", "/home/u/.config/Kelpra.conf",
        "/etc/xdg/Kelpra/Tolvo.conf", "/etc/xdg/Kelpra.conf"}},
      {nullptr,
       nullptr,
       nullptr,
       {"/.config/Kelpra/Tolvo.conf", "/.config/Kelpra.conf", "/etc/xdg/Kelpra/Tolvo.conf",
        "/etc/xdg/Kelpra.conf"}},
      {"//home//u/./x/..",
       "rel/cfg",
       "/a/:/b//c",
       {"/cwd/rel/cfg/Kelpra/Tolvo.conf", "/cwd/rel/cfg/Kelpra.conf", "/a/Kelpra/Tolvo.conf",
        "/b/c/Kelpra/Tolvo.conf", "/a/Kelpra.conf", "/b/c/Kelpra.conf"}},
      // An empty entry of XDG_CONFIG_DIRS stands for the root.
      {"/h",
       "/cfg",
       "/d1::/d2",
       {"/cfg/Kelpra/Tolvo.conf", "/cfg/Kelpra.conf", "/d1/Kelpra/Tolvo.conf", "/Kelpra/Tolvo.conf",
        "/d2/Kelpra/Tolvo.conf", "/d1/Kelpra.conf", "/Kelpra.conf", "/d2/Kelpra.conf"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Home ? c.Home : "(unset)") + " " +
                 (c.ConfigHome ? c.ConfigHome : "(unset)"));
    // All inputs, even the current directory, are arguments, so this test leaves the process
    // environment alone.
    EXPECT_EQ(WorkingDirSettingsFiles(c.Home, c.ConfigHome, c.ConfigDirs, "/cwd"), c.Files);
  }
}

// Without a value of its own, the per-user file gives way to the organization's file beside
// it and then to the system's folders; the first file that holds the key wins, even with an
// empty value.
TEST(WorkingDirSettings, ReadFallsBackInOrder) {
  app_test::TScratchDir dir;
  std::filesystem::create_directories(dir / "cfg/Kelpra");
  std::filesystem::create_directories(dir / "sys/Kelpra");
  // The values are copied into strings because a later setenv may invalidate the pointers that
  // getenv returned.
  const std::string saved[] = {
      std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "",
      std::getenv("XDG_CONFIG_DIRS") ? std::getenv("XDG_CONFIG_DIRS") : ""};
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "sys").c_str(), 1);
  // This is created after the variables are set, and the one object serves the whole test. Read
  // must look at the files anew on each call to notice those written below.
  const TWorkingDirSettings settings;
  EXPECT_EQ(settings.Read(), "");
  // The files appear from the lowest rank to the highest, so each new one that holds the key must
  // take over from the one before.
  app_test::WriteFile(dir / "sys/Kelpra.conf", "[General]\nsWorkingDir=/system-org/\n");
  EXPECT_EQ(settings.Read(), "/system-org/");
  app_test::WriteFile(dir / "sys/Kelpra/Tolvo.conf", "[General]\nsWorkingDir=/system/\n");
  EXPECT_EQ(settings.Read(), "/system/");
  app_test::WriteFile(dir / "cfg/Kelpra.conf", "[General]\nsWorkingDir=/org/\n");
  EXPECT_EQ(settings.Read(), "/org/");
  // The per-user file now exists but lacks the key, so the search goes on to the organization's
  // file.
  app_test::WriteFile(dir / "cfg/Kelpra/Tolvo.conf", "[General]\nother=1\n");
  EXPECT_EQ(settings.Read(), "/org/");
  // Here the key is present with an empty value, which ends the search; "/org/" must no longer
  // show through.
  app_test::WriteFile(dir / "cfg/Kelpra/Tolvo.conf", "[General]\nsWorkingDir=\n");
  EXPECT_EQ(settings.Read(), "");
  settings.Write("/user/");
  EXPECT_EQ(settings.Read(), "/user/");
  EXPECT_EQ(app_test::ReadFile(dir / "cfg/Kelpra/Tolvo.conf"), "[General]\nsWorkingDir=/user/\n");
  // The index pairs each name with its entry in saved, so both must keep the same order. The
  // checks above are EXPECTs, which continue after a failure, so the variables are restored even
  // then.
  for (int k = 0; k < 2; ++k) {
    const char* name = k == 0 ? "XDG_CONFIG_HOME" : "XDG_CONFIG_DIRS";
    if (saved[k].empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, saved[k].c_str(), 1);
    }
  }
}

#ifdef TOLVO_HAVE_QSETTINGS

// On Unix the native format is an INI-style text file, and QSettings keeps keys without a group in
// its [General] section. That is why the key is asked for without a prefix.
std::string QtRead(const std::string& file) {
  return QSettings(QString::fromStdString(file), QSettings::NativeFormat)
      .value(QStringLiteral("sWorkingDir"))
      .toString()
      .toStdString();
}

// Folder names that the settings class must quote or escape: what it writes reads back here,
// and what is written here reads back through it.
TEST(WorkingDirSettings, AgreesWithQSettingsOnTrickyFolders) {
  // The names aim at characters with a meaning in the file format: blanks at either end, commas
  // that separate list items, semicolons that start comments, a leading "@" that marks typed
  // values, quotes, backslashes and control characters. The name with a NUL needs its length of 5,
  // since a plain C string would end after "nul". Its literal is split so that the digit does not
  // become part of the octal escape, and likewise the "f" after "\x01".
  const std::string folders[] = {
      "/pics/",
      "/with blank/",
      " lead/",
      "trail /",
      "/a,b/",
      "/semi;colon/",
      "/x=y/",
      "/q\"uo\"te/",
      "/back\\slash\\",
      "@at",
      "@@two",
      "@Invalid()",
      "@ByteArray(x)",
      "@String(y)",
      "/\xC3\xA4rger/\xE2\x82\xAC/\xF0\x9F\x98\x80/",
      "tab\there",
      std::string("nul\0"
                  "1",
                  5),
      "nl\nx\r\x01"
      "f",
      "#hash",
      "[br]",
      "\\x41",
      "/semi;colon, comma and \"quote\"/",
      "",
      " ",
      "\x7F",
      "/%20/%U0041/",
  };
  app_test::TScratchDir dir;
  int index = 0;
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string byQt = dir / ("qt" + std::to_string(index) + ".conf");
    {
      // QSettings writes pending changes when it is destroyed, so this block has to close before
      // the file is read below.
      QSettings settings(QString::fromStdString(byQt), QSettings::NativeFormat);
      settings.setValue(QStringLiteral("sWorkingDir"), QString::fromStdString(folder));
    }
    EXPECT_EQ(TWorkingDirSettings(byQt).Read(), folder) << app_test::ReadFile(byQt);
    // Both file names of a round share one number, so the index moves on only here, after its
    // second use.
    const std::string byUs = dir / ("us" + std::to_string(index++) + ".conf");
    TWorkingDirSettings(byUs).Write(folder);
    EXPECT_EQ(QtRead(byUs), folder) << app_test::ReadFile(byUs);
    // Equal bytes ask for more than reading each other's files: quoting and escaping must be
    // chosen the same way too.
    EXPECT_EQ(app_test::ReadFile(byUs), app_test::ReadFile(byQt));
  }
}

// Files written by hand or by other programs: every value reads as the settings class reads
// it.
TEST(WorkingDirSettings, ReadsHandWrittenFilesAsQSettings) {
  // The texts vary the spelling of the section, blanks, line ends, a byte order mark, repeated
  // keys, quoted and continued lines, escapes and malformed UTF-8. The last one ends in a
  // backslash with no line break after it. One literal is split after "\xE4" because the following
  // "b" is a hex digit and would extend the escape.
  const std::string files[] = {
      "[General]\nsWorkingDir=/plain/\n",
      "sWorkingDir=/before any section/\n",
      "[general]\nsWorkingDir=/lower-case section/\n",
      "  [ General ]  \n  sWorkingDir  =   /spaces around/   \n",
      "[General]\r\nsWorkingDir=/crlf/\r\n",
      "\xEF\xBB\xBF[General]\nsWorkingDir=/bom/\n",
      "[General]\nsworkingdir=/other case/\n",
      "[General]\nsWorkingDir=/first/\nsWorkingDir=/last/\n",
      "[General]\nsWorkingDir=/a/\n[Other]\nsWorkingDir=/other/\n[General]\nsWorkingDir=/b/\n",
      "[%General]\nsWorkingDir=/group named General/\n",
      "[Other]\nsWorkingDir=/other only/\n",
      "[General]\nsWorkingDir=/value/ ; comment\n",
      "[General]\n; sWorkingDir=/commented/\n",
      "[General]\nsWorkingDir=\"/quoted ; part/\"  \n",
      "[General]\nsWorkingDir=\"/two\nlines/\"\n",
      "[General]\nsWorkingDir=/continued\\\n/line/\n",
      "[General]\nsWorkingDir=a, b\n",
      "[General]\nsWorkingDir=\"a\" tail\n",
      "[General]\nsWorkingDir=\\x41\\x42\\101x\\q\\\"\n",
      "[General]\nsWorkingDir=\\x1F600\\xd83d\\xde00\\xd83dz\n",
      "[General]\nsWorkingDir=a\xE4"
      "b\xED\xA0\x80\xC0\xAF\xF4\x90\x80\x80\n",
      "[General]\nsWorkingDir=cut\xE4\xBC\n",
      "[General]\nsWorkingDir=@single\n",
      "[General]\nsWorkingDir=@String(/s/)\n",
      "[General]\nsWorkingDir=@ByteArray(/b/)\n",
      "[General]\nsWorkingDir=@Invalid()\n",
      "[General]\nsWorking%44ir=/escaped key/\n",
      "[General]\nsWorking%U0044ir=/long escape/\n",
      "[General]\nsWorkingDir\n",
      "[General]\n=no key\nsWorkingDir=/after/\n",
      "[General\nsWorkingDir=/unclosed section/\n",
      "[General]\n\"sWorkingDir\"=/quoted key/\n",
      "[General]\nsWorkingDir=  \"  \"  \n",
      "[General]\nsWorkingDir=\t/tabs/\t\n",
      "[General]\nsWorkingDir=/ends in a backslash/  \\",
  };
  app_test::TScratchDir dir;
  int index = 0;
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    const std::string file = dir / ("hand" + std::to_string(index++) + ".conf");
    app_test::WriteFile(file, text);
    // No expected value is listed; whatever Qt reads, empty text included, is the right answer.
    EXPECT_EQ(TWorkingDirSettings(file).Read(), QtRead(file));
  }
}

#endif  // TOLVO_HAVE_QSETTINGS

}  // namespace

}  // namespace tolvo
