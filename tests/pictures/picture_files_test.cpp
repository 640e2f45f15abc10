// The picture-file layer: formats told by their first bytes, the PNG table (every bit depth
// and color type, Adam7, tRNS) decoded to the pixels Pillow and ImageMagick wrote and
// converted by the built tolvo into GIFs with those pixels, damaged PNG and JPEG files
// refused with a clear message, JPEG decoded as Pillow decodes it, and GIF to PNG.
#include "pictures/picture_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/exceptions.h"

// POSIX leaves this declaration to the program. It must stand outside the namespace, or it would
// name a different variable; RunCommand hands it to the programs it starts so that they get the
// tests' environment.
extern char** environ;

namespace tolvo {

namespace {

namespace fs = std::filesystem;

const std::string kPython = "/usr/bin/python3";
// The macro has to be a string literal, because it is joined to "/tolvo" by literal concatenation.
const std::string kTolvo = TOLVO_BINARY_DIR "/tolvo";
const std::string kTable = std::string(TOLVO_SOURCE_TESTS_DIR) + "/pictures/make_png_table.py";

// Owns a fresh folder from construction to destruction and deletes it with its contents, so it
// can't be copied: two owners would remove the same folder.
class TScratch {
 public:
  TScratch() {
    // mkdtemp writes the chosen name over the six X in place, hence a string of its own rather
    // than a constant.
    std::string pattern = (fs::temp_directory_path() / "tolvo-pictures-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TScratch() {
    // The overload with an error code doesn't throw for file system errors; an exception leaving
    // the destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  // An empty name gives the folder itself with a trailing slash; the tests pass it that way to the
  // Python scripts as their output folder.
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

 private:
  fs::path FPath;
};

// A file that can't be opened gives an empty vector and no error, so a missing output shows up
// later as a failed comparison or size check.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held, which lets the damage loops use one name again and again.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program to its end with standard output into a file; the exit status.
int RunCommand(const std::vector<std::string>& command, const std::string& output = "/dev/null") {
  // No shell takes part: arguments with spaces, quotes or line breaks, such as the inline Python
  // scripts, arrive unchanged. There is no search through PATH either, so command[0] must be a
  // path.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, so the strings are copied. The pointers lead into args,
  // which must not change or go away before the spawn; the closing null marks the end of the list.
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, as does one that could not be started. That differs from
  // both the 0 and the 1 the tests expect, so a crash isn't taken for an orderly refusal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Also false when the interpreter itself can't be started, since RunCommand then returns -1.
bool PillowRuns() { return RunCommand({kPython, "-c", "import PIL"}) == 0; }

// Pillow's RGBA of a file (any format it reads), or empty.
std::vector<std::uint8_t> PillowRgba(const std::string& file, const TScratch& scratch) {
  const std::string out = scratch / "pillow.rgba";
  // With -c, Python puts "-c" in argv[0], so the file is argv[1]. The output is bare pixels
  // without a header, row by row, four bytes each.
  const int status = RunCommand({kPython, "-c",
                          "import sys\nfrom PIL import Image\n"
                          "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA')"
                          ".tobytes())",
                          file},
                         out);
  return status == 0 ? ReadBytes(out) : std::vector<std::uint8_t>{};
}

// A GIF shows no partial alpha: below 128 a pixel is transparent (its color does not
// matter), otherwise opaque in its color.
std::vector<std::uint8_t> AsGifShowsIt(std::vector<std::uint8_t> rgba) {
  // Expects whole RGBA pixels; an empty vector passes through unchanged. (200, 0, 0, 127) becomes
  // (0, 0, 0, 0), while (200, 0, 0, 128) becomes (200, 0, 0, 255).
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] < 128) {
      rgba[i] = rgba[i + 1] = rgba[i + 2] = rgba[i + 3] = 0;
    } else {
      rgba[i + 3] = 255;
    }
  }
  return rgba;
}

TEST(PictureFormat, ToldByTheFirstBytes) {
  // Heads containing zero bytes are given with their length, or the string would end at the first
  // zero. The literal before "ftypavif" is split because the f would otherwise be read as another
  // digit of \x1C.
  const struct {
    std::string Head;
    TPictureFileFormat Format;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1A\n", 8), TPictureFileFormat::ffPng},
      {"\xFF\xD8\xFF\xE0", TPictureFileFormat::ffJpeg},
      {"GIF89a", TPictureFileFormat::ffGif},
      {"BM6", TPictureFileFormat::ffBmp},
      {std::string("II*\0", 4), TPictureFileFormat::ffTiff},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), TPictureFileFormat::ffWebp},
      {std::string("\0\0\0\x1C" "ftypavif", 12), TPictureFileFormat::ffHeif},
      {"%PDF-1.4", TPictureFileFormat::ffPdf},
      {std::string("\x89PNG\r\n", 6), TPictureFileFormat::ffUnknown},  // cut short
      {"hello", TPictureFileFormat::ffUnknown},
      {"", TPictureFileFormat::ffUnknown},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.Head.data());
    EXPECT_EQ(DetectPictureFormat({bytes, c.Head.size()}), c.Format) << c.Head;
  }
}

// Each test gets its own folder and a newly written table of pictures. A skip or a failed
// assertion in SetUp also keeps the test body from running.
class PngTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PillowRuns()) GTEST_SKIP() << "Pillow is not installed";
    // The script's standard output becomes names.txt, one picture name per line; the tests add
    // .png for the picture and .rgba for its expected pixels.
    ASSERT_EQ(RunCommand({kPython, kTable, FScratch / ""}, FScratch / "names.txt"), 0);
    const std::vector<std::uint8_t> listed = ReadBytes(FScratch / "names.txt");
    std::istringstream names(std::string(listed.begin(), listed.end()));
    for (std::string name; std::getline(names, name);)
      if (!name.empty()) FNames.push_back(name);
    // Without a lower bound, an empty list would let the loops over the names pass without
    // checking a picture.
    ASSERT_GE(FNames.size(), 16u);
  }
  TScratch FScratch;
  std::vector<std::string> FNames;
};

TEST_F(PngTable, DecodesThePixelsTheWriterMeant) {
  for (const std::string& name : FNames) {
    SCOPED_TRACE(name);
    const TRgbaPicture picture = DecodePng(ReadBytes(FScratch / (name + ".png")));
    // With 7 pixels to a row, depths below 8 bits end in the middle of a byte: 7, 14 or 28 bits,
    // followed by padding the decoder has to skip.
    EXPECT_EQ(picture.Width, 7);
    EXPECT_EQ(picture.Height, 5);
    EXPECT_EQ(picture.Rgba, ReadBytes(FScratch / (name + ".rgba")));
  }
}

// The table's pictures have few colors, so the GIF holds them exactly. The expected pixels
// are the writer's, which are Pillow's too except for 16-bit grey (Pillow's RGBA clips it).
TEST_F(PngTable, ConvertsToGifWithThePixelsTheLibraryReads) {
  for (const std::string& name : FNames) {
    SCOPED_TRACE(name);
    const std::string gif = FScratch / (name + ".gif");
    ASSERT_EQ(RunCommand({kTolvo, "/ay", FScratch / (name + ".png"), gif}), 0);
    // Both sides go through AsGifShowsIt, so the color stored under a transparent pixel can't
    // cause a difference.
    const std::vector<std::uint8_t> expected = AsGifShowsIt(ReadBytes(FScratch / (name + ".rgba")));
    EXPECT_EQ(AsGifShowsIt(PillowRgba(gif, FScratch)), expected);
    if (name != "grey-16bit") {
      EXPECT_EQ(AsGifShowsIt(PillowRgba(FScratch / (name + ".png"), FScratch)), expected);
    }
  }
}

TEST_F(PngTable, DamagedFilesAreRefusedWithTheReason) {
  const std::vector<std::uint8_t> good = ReadBytes(FScratch / "rgb-8bit.png");
  struct TDamage {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
  };
  std::vector<TDamage> damages;
  // 8 bytes leave just the signature, 20 end inside the header chunk and 33 end right behind it (8
  // + 4 length + 4 type + 13 data + 4 checksum); 50 lies somewhere after that.
  for (const std::size_t length : {std::size_t{8}, std::size_t{20}, std::size_t{33}, std::size_t{50}})
    damages.push_back({"cut at " + std::to_string(length),
                       {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)}});
  // The end chunk is 12 bytes: a zero length, the type and a checksum. The image data before it is
  // complete, yet the file must still be refused.
  damages.push_back({"without its end", {good.begin(), good.end() - 12}});
  std::vector<std::uint8_t> badCrc = good;
  // The checksum follows the signature (8), the chunk's length and type (8) and its data (13), so
  // it starts at 29.
  badCrc[29] ^= 0xFF;  // the header's checksum
  damages.push_back({"a header checksum wrong", badCrc});
  std::vector<std::uint8_t> badData = good;
  // Counted from the end, 12 bytes are the end chunk and 4 the data chunk's checksum, so this hits
  // the last bytes of the data. The checksum stays as it was and no longer fits.
  badData[good.size() - 20] ^= 0x55;  // inside the compressed data
  damages.push_back({"compressed data damaged", badData});
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    try {
      (void)DecodePng(damage.Bytes);
      // Not fatal, so the converter is still tried with this file and the remaining damages get
      // their turn.
      ADD_FAILURE() << "decoded";
    } catch (const EInvalidGraphic& error) {
      // rfind with position 0 can match only at the start, which makes this a test for the prefix;
      // the reason after it is left open.
      EXPECT_EQ(std::string(error.what()).rfind("Damaged PNG file: ", 0), 0u) << error.what();
    }
    // The converter names the file and writes nothing.
    const std::string file = FScratch / "damaged.png";
    WriteBytes(file, damage.Bytes);
    const std::string gif = FScratch / "damaged.gif";
    EXPECT_EQ(RunCommand({kTolvo, "/ay", file, gif}), 1);
    // The same destination name serves all rounds, so a file left behind by one would fail the
    // later ones too.
    EXPECT_FALSE(fs::exists(gif));
  }
}

// A camera's orientation tag turns the picture as it is to be seen, as Pillow's
// exif_transpose does; the metadata is read in either byte order.
TEST(Jpeg, AppliesTheOrientationTag) {
  if (!PillowRuns()) GTEST_SKIP() << "Pillow is not installed";
  TScratch scratch;
  // The yellow 8 x 4 corner on a 24 x 16 picture makes the eight orientations look different from
  // one another. The expected pictures are saved as PNG, which adds no loss of its own.
  ASSERT_EQ(RunCommand({kPython, "-c",
                 "import sys\nfrom PIL import Image, ImageDraw, ImageOps\n"
                 "im = Image.new('RGB', (24, 16), (20, 40, 200))\n"
                 "ImageDraw.Draw(im).rectangle((0, 0, 7, 3), fill=(250, 250, 0))\n"
                 "for n in range(1, 9):\n"
                 "  exif = Image.Exif()\n"
                 "  exif[0x0112] = n\n"
                 "  name = sys.argv[1] + '/o%d' % n\n"
                 "  im.save(name + '.jpg', quality=95, exif=exif)\n"
                 "  ImageOps.exif_transpose(Image.open(name + '.jpg')).save(name + '.png')\n",
                 scratch / ""}),
            0);
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const std::string name = scratch / ("o" + std::to_string(n));
    std::vector<std::uint8_t> bytes = ReadBytes(name + ".jpg");
    const TRgbaPicture expected = DecodePng(ReadBytes(name + ".png"));
    // The order matters: the first round decodes the file as Pillow wrote it, the second changes
    // the same bytes in place.
    for (const bool otherOrder : {false, true}) {
      SCOPED_TRACE(otherOrder);
      if (otherOrder) {
        // The same metadata written in the other byte order: the header, the folder's
        // offset, its entry count and the one entry (tag, type, count, value).
        const auto at = std::search(bytes.begin(), bytes.end(), std::begin("Exif"),
                                    std::end("Exif") - 1);
        ASSERT_NE(at, bytes.end());
        // Skips "Exif" and its two zero bytes. Offsets inside the metadata count from here.
        std::uint8_t* tiff = &*at + 6;
        const bool big = tiff[0] == 'M';
        // Reads in the file's original order, as big is fixed beforehand. The bytes 0 0 0 8 in big
        // order and 8 0 0 0 in little order both give 8.
        const auto read = [&](std::size_t from, int count) {
          std::uint32_t value = 0;
          for (int i = 0; i < count; ++i)
            value |= std::uint32_t{tiff[from + std::size_t(i)]} << 8 * (big ? count - 1 - i : i);
          return value;
        };
        // Must be read before the bytes are turned, because read would misunderstand them
        // afterwards.
        const std::uint32_t folder = read(4, 4);
        // The code below turns a single entry; further ones would be left in the old order.
        ASSERT_EQ(read(folder, 2), 1u);
        tiff[0] = tiff[1] = big ? 'I' : 'M';
        const auto turn = [&](std::size_t from, int count) {
          std::reverse(tiff + from, tiff + from + count);
        };
        turn(2, 2);
        turn(4, 4);
        turn(folder, 2);
        // Offsets count from the folder, whose first two bytes are the entry count. The value is a
        // 2-byte number at the front of a 4-byte field, so just those two are swapped: 0 6 0 0
        // becomes 6 0 0 0.
        for (const auto& [offset, count] :
             {std::pair{2, 2}, std::pair{4, 2}, std::pair{6, 4}, std::pair{10, 2}})
          turn(folder + std::size_t(offset), count);
      }
      const TRgbaPicture picture = DecodeJpeg(bytes);
      ASSERT_EQ(picture.Width, expected.Width);
      ASSERT_EQ(picture.Height, expected.Height);
      // The size query has to apply the orientation as well: 5 to 8 swap the sides, so 24 x 16 is
      // reported as 16 x 24.
      const TPictureSize size = DecodeJpegSize(bytes);
      EXPECT_EQ(size.Width, expected.Width);
      EXPECT_EQ(size.Height, expected.Height);
      int worst = 0;
      for (std::size_t i = 0; i < picture.Rgba.size(); ++i)
        worst = std::max(worst, std::abs(int{expected.Rgba[i]} - int{picture.Rgba[i]}));
      // One step per channel is allowed, since JPEG decoders may round differently. The size
      // assertions above keep both index ranges equal.
      EXPECT_LE(worst, 1);
    }
  }
}

TEST(Jpeg, DecodesAsPillowAndRefusesDamagedFiles) {
  if (!PillowRuns()) GTEST_SKIP() << "Pillow is not installed";
  TScratch scratch;
  // 61 x 43 is no multiple of the 8-pixel JPEG block, so the blocks at the right and bottom edges
  // are partly filled.
  ASSERT_EQ(RunCommand({kPython, "-c",
                 "import sys\nfrom PIL import Image, ImageDraw\n"
                 "im = Image.radial_gradient('L').resize((61, 43)).convert('RGB')\n"
                 "ImageDraw.Draw(im).rectangle((5, 5, 30, 20), fill=(200, 30, 90))\n"
                 "im.save(sys.argv[1] + '/rgb.jpg', quality=90)\n"
                 "im.save(sys.argv[1] + '/progressive.jpg', progressive=True)\n"
                 "im.convert('L').save(sys.argv[1] + '/grey.jpg')\n"
                 "im.convert('CMYK').save(sys.argv[1] + '/cmyk.jpg')\n",
                 scratch / ""}),
            0);
  for (const std::string name : {"rgb", "progressive", "grey", "cmyk"}) {
    SCOPED_TRACE(name);
    const std::string file = scratch / (name + std::string(".jpg"));
    const TRgbaPicture picture = DecodeJpeg(ReadBytes(file));
    EXPECT_EQ(picture.Width, 61);
    EXPECT_EQ(picture.Height, 43);
    const std::vector<std::uint8_t> pillow = PillowRgba(file, scratch);
    // Fatal on purpose: the loop below indexes both vectors, and a failed Pillow run gives an
    // empty one.
    ASSERT_EQ(pillow.size(), picture.Rgba.size());
    int worst = 0;
    for (std::size_t i = 0; i < pillow.size(); ++i)
      worst = std::max(worst, std::abs(int{pillow[i]} - int{picture.Rgba[i]}));
    EXPECT_LE(worst, 1);
  }
  const std::vector<std::uint8_t> good = ReadBytes(scratch / "rgb.jpg");
  // The last cut removes just the two-byte end marker, so even a file with its picture data
  // complete must be refused.
  for (const std::size_t length : {std::size_t{3}, std::size_t{100}, good.size() / 2, good.size() - 2}) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    try {
      (void)DecodeJpeg(cut);
      ADD_FAILURE() << "decoded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_EQ(std::string(error.what()).rfind("Damaged JPEG file: ", 0), 0u) << error.what();
    }
    WriteBytes(scratch / "cut.jpg", cut);
    EXPECT_EQ(RunCommand({kTolvo, "/ay", scratch / "cut.jpg", scratch / "cut.gif"}), 1);
    EXPECT_FALSE(fs::exists(scratch / "cut.gif"));
  }
  // A JPEG source converts to GIF like a bitmap.
  EXPECT_EQ(RunCommand({kTolvo, "/ay", scratch / "grey.jpg"}), 0);
  // Without a destination argument the GIF appears beside the source, under its name with the new
  // ending.
  EXPECT_TRUE(fs::exists(scratch / "grey.gif"));
}

TEST(GifToPng, FirstFrameWithItsTransparencyAsAlpha) {
  if (!PillowRuns()) GTEST_SKIP() << "Pillow is not installed";
  TScratch scratch;
  // A 9x6 screen whose first frame (5x4 at 2,1) has a transparent index; a second frame
  // must not show.
  ASSERT_EQ(RunCommand({kPython, "-c",
                 "import sys\nfrom PIL import Image\n"
                 "a = Image.new('P', (9, 6), 0)\n"
                 "a.putpalette([10, 20, 30, 200, 0, 0, 0, 200, 0, 0, 0, 200])\n"
                 "for x in range(9):\n"
                 "  for y in range(6): a.putpixel((x, y), (x + y) % 4)\n"
                 "b = a.copy(); b.paste(1, (0, 0, 9, 6))\n"
                 "a.save(sys.argv[1], save_all=True, append_images=[b], transparency=3,"
                 " duration=100, disposal=1)\n",
                 scratch / "anim.gif"}),
            0);
  ASSERT_EQ(RunCommand({kTolvo, "/ay", scratch / "anim.gif", scratch / "anim.png"}), 0);
  const std::vector<std::uint8_t> png = PillowRgba(scratch / "anim.png", scratch);
  // Pillow's own first frame of the GIF, RGBA.
  const std::vector<std::uint8_t> gif = PillowRgba(scratch / "anim.gif", scratch);
  // 9 x 6 pixels of four bytes are 216; a failed conversion by Pillow would give 0.
  ASSERT_EQ(png.size(), std::size_t{9 * 6 * 4});
  EXPECT_EQ(AsGifShowsIt(png), AsGifShowsIt(gif));
  // Equal pictures alone would not prove transparency, as both might be opaque. Index 3 is the
  // transparent one and sits where (x + y) % 4 is 3, for example at (1, 2), so some alpha bytes
  // must be 0.
  int clear = 0;
  for (std::size_t i = 3; i < png.size(); i += 4) clear += png[i] == 0 ? 1 : 0;
  EXPECT_GT(clear, 0);

  // A bitmap's bottom-left color with /ty becomes alpha 0 in a PNG as in a GIF; a GIF
  // destination keeps what it always was.
  ASSERT_EQ(RunCommand({kTolvo, "/ay", scratch / "anim.png", scratch / "again.gif"}), 0);
  EXPECT_EQ(AsGifShowsIt(PillowRgba(scratch / "again.gif", scratch)), AsGifShowsIt(png));
}

TEST(PictureFiles, OtherContentIsNamed) {
  TScratch scratch;
  const std::string webp = scratch / "photo.webp";
  // Just a container head with a zero size and no picture: the refusal has to come from
  // recognizing the content, not from decoding it.
  WriteBytes(webp, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '});
  try {
    (void)ReadPictureFile(webp, "");
    ADD_FAILURE() << "read";
  } catch (const EInvalidGraphic& error) {
    EXPECT_STREQ(error.what(), "This is a WebP file; only BMP, GIF, PNG and JPEG files can be read");
  }
  EXPECT_EQ(RunCommand({kTolvo, "/ay", webp, scratch / "out.gif"}), 1);
  EXPECT_FALSE(fs::exists(scratch / "out.gif"));
  EXPECT_THROW((void)ReadPictureFile(scratch.operator/(""), ""), EFOpenError);  // a folder
}

TEST(PictureFiles, PngWrittenReadsBack) {
  TRgbaPicture picture;
  picture.Width = 3;
  picture.Height = 2;
  // Six pixels with alphas 255, 0, 128, 255, 255 and 1. The second keeps its color 4, 5, 6 under
  // alpha 0, so the round trip must neither clear nor premultiply colors.
  picture.Rgba = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255, 0, 0, 0, 255, 255, 255, 255, 1};
  picture.HasAlpha = true;
  EXPECT_EQ(DecodePng(EncodePng(picture)).Rgba, picture.Rgba);
  picture.HasAlpha = false;
  // A picture written without alpha reads back opaque, so the expected alpha bytes are set to 255
  // before the comparison.
  for (std::size_t i = 3; i < picture.Rgba.size(); i += 4) picture.Rgba[i] = 255;
  const TRgbaPicture back = DecodePng(EncodePng(picture));
  EXPECT_EQ(back.Rgba, picture.Rgba);
  EXPECT_FALSE(back.HasAlpha);
}

}  // namespace

}  // namespace tolvo
