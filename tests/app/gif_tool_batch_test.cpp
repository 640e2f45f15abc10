// tolvo-gif over many files and on standard input and output: -j, info, optimize --in-place
// and -o, frames -o, "-" for optimize and make. The files come out as one file at a time, in
// order, gives them; each error names its file, and the status is the worst of the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/gif_tool/gif_tool.h"
#include "app_test_support.h"
#include "gif_tool_test_support.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

using app_test::ReadFile;
using app_test::TScratchDir;
using app_test::WriteFile;
using gif_tool_test::RunTool;
using gif_tool_test::TRun;

// The tests read these files directly, so nothing may write here; the in-place runs work on copies
// from CopyAnimations.
const std::string kCorpus = TOLVO_TESTDATA_DIR "/gif";
const std::string kGifTool = TOLVO_BINARY_DIR "/tolvo-gif";

// Order matters: the tests keep expected results in vectors parallel to this one and pair them by
// index. The frames test also needs each file to yield at least one frame file beside frames.tsv.
const std::vector<std::string> kAnimations = {"img-mixed-disposal.gif", "nsgif-waves.gif",
                                              "igif-moon_impact.gif", "igif-interlaced.gif",
                                              "pil-comment_after_last_frame.gif"};

// Copies of the animations in folder, their paths in order.
std::vector<std::string> CopyAnimations(const TScratchDir& folder) {
  std::vector<std::string> copies;
  for (const std::string& name : kAnimations) {
    // Without an overwrite option copy_file throws when the target exists, so each call needs a
    // folder that does not hold these names yet.
    fs::copy_file(kCorpus + "/" + name, folder / name);
    copies.push_back(folder / name);
  }
  return copies;
}

// Takes head by value, so a call can pass the command and its options as a braced list and get
// back one argument line with the files at the end, in their order.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(GifToolBatch, JobsOptionIsCheckedWherever) {
  const std::string file = kCorpus + "/nsgif-waves.gif";
  const TRun plain = RunTool({"info", file});
  ASSERT_EQ(plain.Status, TGifToolStatus::gsDone);
  // The option may stand before the command, between command and file, or last, with its value
  // attached or separate. Each spelling must leave the output exactly as it is without the option.
  for (const std::vector<std::string>& line :
       std::vector<std::vector<std::string>>{{"-j", "1", "info", file},
                                             {"-j3", "info", file},
                                             {"--jobs=2", "info", file},
                                             {"info", "--jobs", "4", file},
                                             {"info", file, "-j", "2"}}) {
    const TRun run = RunTool(line);
    EXPECT_EQ(run.Status, TGifToolStatus::gsDone) << line[0] << ' ' << line[1];
    EXPECT_EQ(run.Out, plain.Out) << line[0] << ' ' << line[1];
  }
  struct TBad {
    std::vector<std::string> Line;
    const char* Error;
  };
  // Covers a value just below the range, a value that is no number, and a missing value both alone
  // and after a file. The message repeats the option as it was spelled, -j or --jobs.
  for (const TBad& bad : std::vector<TBad>{
           {{"-j", "0", "info", file}, "-j \"0\" is not a whole number from 1 to 1024"},
           {{"-j"}, "-j needs a value"},
           {{"info", file, "--jobs", "x"}, "--jobs \"x\" is not a whole number from 1 to 1024"},
           {{"info", file, "-j"}, "-j needs a value"}}) {
    const TRun run = RunTool(bad.Line);
    EXPECT_EQ(run.Status, TGifToolStatus::gsUsage) << bad.Error;
    EXPECT_NE(run.Err.find(bad.Error), std::string::npos) << run.Err;
  }
}

TEST(GifToolBatch, InfoOverFilesInOrderWithErrorsNamed) {
  TScratchDir scratch;
  // Only the six signature bytes: the file is recognisable as a GIF but ends before the screen
  // descriptor.
  WriteFile(scratch / "broken.gif", "GIF89a");
  std::vector<std::string> files;
  std::string expected;
  for (const std::string& name : kAnimations) files.push_back(kCorpus + "/" + name);
  // The broken file becomes files[2], so the three animations after it show that a failure does
  // not stop the run, while files[0] and files[1] stay good for the last check but one.
  files.insert(files.begin() + 2, scratch / "broken.gif");
  files.push_back(scratch / "missing.gif");
  std::string expectedErr;
  for (const std::string& file : files) {
    const TRun one = RunTool({"info", file});
    // With several files each report is preceded by a "file" line, which a single run does not
    // print. The failing files get that line too, followed by whatever their single run put out.
    expected += "file " + file + '\n' + one.Out;
    expectedErr += one.Err;
  }
  // Makes sure the reference itself names both bad files; otherwise two equally silent runs would
  // compare as equal.
  ASSERT_NE(expectedErr.find("broken.gif: "), std::string::npos);
  ASSERT_NE(expectedErr.find("missing.gif: "), std::string::npos);
  for (const char* jobs : {"1", "3"}) {
    const TRun all = RunTool(With({"-j", jobs, "info"}, files));
    EXPECT_EQ(all.Status, TGifToolStatus::gsFailed) << jobs;
    EXPECT_EQ(all.Out, expected) << jobs;
    EXPECT_EQ(all.Err, expectedErr) << jobs;
  }
  // Two good files alone succeed, so the failed status above comes from the bad files and not from
  // giving several.
  EXPECT_EQ(RunTool(With({"info"}, {files[0], files[1]})).Status, TGifToolStatus::gsDone);
  EXPECT_EQ(RunTool({"info", "-", "-"}).Status, TGifToolStatus::gsUsage);
}

TEST(GifToolBatch, OptimizeInPlaceAndIntoAFolderGiveWhatSingleRunsGive) {
  TScratchDir single;
  std::vector<std::string> expected;
  for (const std::string& name : kAnimations) {
    const TRun run = RunTool({"optimize", kCorpus + "/" + name, single / name});
    ASSERT_EQ(run.Status, TGifToolStatus::gsDone) << name << run.Err;
    expected.push_back(ReadFile(single / name));
  }
  for (const char* jobs : {"1", "2", "4"}) {
    SCOPED_TRACE(jobs);
    // A new folder for each job count, because the run overwrites its sources: a second round on
    // the same files would start from optimized ones.
    TScratchDir inPlace;
    const std::vector<std::string> files = CopyAnimations(inPlace);
    WriteFile(inPlace / "broken.gif", "GIF89a\x01");
    // The broken file goes second, so the remaining animations must still be optimized after it
    // fails.
    const TRun run =
        RunTool(With({"optimize", "-j", jobs, "--in-place", files[0], inPlace / "broken.gif"},
                     {files.begin() + 1, files.end()}));
    EXPECT_EQ(run.Status, TGifToolStatus::gsFailed);
    // rfind with position 0 can match only at the start, so the error output has to begin with
    // this text.
    EXPECT_EQ(run.Err.rfind("tolvo-gif: " + (inPlace / "broken.gif") + ": ", 0), 0u) << run.Err;
    // A file that cannot be optimized keeps its old bytes.
    EXPECT_EQ(ReadFile(inPlace / "broken.gif"), "GIF89a\x01");
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(ReadFile(files[i]), expected[i]) << files[i];
      // Each file's sizes, in the order given.
      EXPECT_NE(run.Out.find(files[i] + ": "), std::string::npos);
    }
    // Both names were found in the loop above, so neither position is npos and the comparison
    // really tells the order.
    EXPECT_LT(run.Out.find(files[0] + ": "), run.Out.find(files[1] + ": "));

    TScratchDir into;
    std::vector<std::string> sources;
    for (const std::string& name : kAnimations) sources.push_back(kCorpus + "/" + name);
    // The test does not create the out folder; the run has to, and it keeps each source's file
    // name inside it.
    const TRun folder = RunTool(With({"optimize", "-j", jobs, "-o", into / "out"}, sources));
    EXPECT_EQ(folder.Status, TGifToolStatus::gsDone) << folder.Err;
    for (std::size_t i = 0; i < kAnimations.size(); ++i)
      EXPECT_EQ(ReadFile(into / ("out/" + kAnimations[i])), expected[i]) << kAnimations[i];
  }
  struct TBad {
    std::vector<std::string> Line;
    const char* Error;
  };
  // These lines must be refused as usage errors, not as failed files, although the test creates
  // none of the names in them. Three names without -o or --in-place are refused because the plain
  // form is one source and one destination.
  for (const TBad& bad : std::vector<TBad>{
           {{"optimize", "--in-place", "-"}, "cannot be written in place or into a folder"},
           {{"optimize", "-o", "x", "a.gif", "-"}, "cannot be written in place or into a folder"},
           {{"optimize", "--in-place", "-o", "x", "a.gif"}, "--in-place and -o exclude"},
           {{"optimize", "--in-place"}, "optimize takes"},
           {{"optimize", "a.gif", "b.gif", "c.gif"}, "optimize takes"}}) {
    const TRun run = RunTool(bad.Line);
    EXPECT_EQ(run.Status, TGifToolStatus::gsUsage) << bad.Error;
    EXPECT_NE(run.Err.find(bad.Error), std::string::npos) << run.Err;
  }
}

TEST(GifToolBatch, FramesOfManyFilesGoIntoFoldersOfTheirNames) {
  TScratchDir scratch;
  std::vector<std::string> sources;
  for (const std::string& name : kAnimations) {
    sources.push_back(kCorpus + "/" + name);
    const std::string stem = fs::path(name).stem().string();
    // The form for one source names its target folder itself. These folders are the reference for
    // the -o run, which must derive the same stem, such as nsgif-waves from nsgif-waves.gif.
    ASSERT_EQ(RunTool({"frames", "-j", "1", sources.back(), scratch / ("one/" + stem)}).Status,
              TGifToolStatus::gsDone);
  }
  const TRun all = RunTool(With({"frames", "-j", "3", "--format", "png", "-o", scratch / "png"}, sources));
  ASSERT_EQ(all.Status, TGifToolStatus::gsDone) << all.Err;
  const TRun bmp = RunTool(With({"frames", "-j", "3", "-o", scratch / "all"}, sources));
  ASSERT_EQ(bmp.Status, TGifToolStatus::gsDone) << bmp.Err;
  for (const std::string& name : kAnimations) {
    const std::string stem = fs::path(name).stem().string();
    std::vector<std::string> names;
    // Files are looked up by name below, so the unspecified order of directory_iterator does not
    // matter.
    for (const auto& entry : fs::directory_iterator(scratch / ("one/" + stem)))
      names.push_back(entry.path().filename().string());
    // More than one entry means at least one besides frames.tsv, so the PNG check below has
    // something to look at.
    ASSERT_GT(names.size(), 1u) << stem;
    for (const std::string& file : names) {
      EXPECT_EQ(ReadFile(scratch / ("all/" + stem + "/" + file)),
                ReadFile(scratch / ("one/" + stem + "/" + file)))
          << stem << '/' << file;
      // The table keeps its name in either format. For the others the last four characters are
      // replaced, so a.bmp is looked for as a.png; the PNG files are checked for existence only.
      if (file != "frames.tsv") {
        EXPECT_TRUE(fs::exists(scratch / ("png/" + stem + "/" + file.substr(0, file.size() - 4) +
                                          ".png")));
      }
    }
  }
  // Standard input has no file name from which a folder could be named.
  EXPECT_EQ(RunTool({"frames", "-o", scratch / "x", "-"}).Status, TGifToolStatus::gsUsage);
}

// Through the program itself: standard input and output are real pipes.
TEST(GifToolBatch, OptimizeAndMakeOnStandardStreams) {
  TScratchDir scratch;
  const std::string source = kCorpus + "/img-mixed-disposal.gif";
  ASSERT_EQ(RunTool({"optimize", source, scratch / "file.gif"}).Status, TGifToolStatus::gsDone);
  // The last argument is fed to the program as its standard input. Since the output must equal the
  // file byte for byte, a single message on standard output would break the comparison.
  const app_test::TRunResult piped = app_test::RunProgram(
      kGifTool, {"optimize", "-", "-"}, {"PATH=/usr/bin:/bin"}, ReadFile(source));
  EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
  EXPECT_EQ(piped.Out, ReadFile(scratch / "file.gif"));
  // The sizes go to the error output, naming the streams.
  EXPECT_NE(piped.Err.find("-: "), std::string::npos) << piped.Err;

  const app_test::TRunResult toFile = app_test::RunProgram(
      kGifTool, {"optimize", "-", scratch / "in.gif"}, {"PATH=/usr/bin:/bin"}, ReadFile(source));
  EXPECT_EQ(toFile.ExitCode, 0) << toFile.Err;
  EXPECT_EQ(ReadFile(scratch / "in.gif"), ReadFile(scratch / "file.gif"));
  const app_test::TRunResult fromFile =
      app_test::RunProgram(kGifTool, {"optimize", source, "-"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(fromFile.Out, ReadFile(scratch / "file.gif"));

  // The second frame swaps the two rows of the first, so all six pixels differ between the frames.
  const std::string frame1 = app_test::MakeBmp24(3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0});
  const std::string frame2 = app_test::MakeBmp24(3, 2, {0, 0, 0, 0xFF0000, 0x00FF00, 0x0000FF});
  WriteFile(scratch / "a.bmp", frame1);
  WriteFile(scratch / "b.bmp", frame2);
  // Unlike optimize, make takes its destination first and the sources after it, so the "-" below
  // stands for standard output.
  ASSERT_EQ(RunTool({"make", scratch / "made.gif", scratch / "a.bmp", scratch / "b.bmp"}).Status,
            TGifToolStatus::gsDone);
  const app_test::TRunResult made = app_test::RunProgram(
      kGifTool, {"make", "-", scratch / "a.bmp", scratch / "b.bmp"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(made.ExitCode, 0) << made.Err;
  EXPECT_EQ(made.Out, ReadFile(scratch / "made.gif"));
  EXPECT_NE(made.Err.find("2 frames written to -"), std::string::npos) << made.Err;
}

}  // namespace

}  // namespace tolvo
