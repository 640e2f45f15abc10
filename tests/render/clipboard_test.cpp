// GIF images and bitmaps on a clipboard kept in memory, and the clipboard format names.
#include "render/clipboard.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "gif/gif_errors.h"
#include "render/registration.h"
#include "render/render_test_helpers.h"

namespace tolvo {

namespace {

// A clipboard in memory. Like the system's, it publishes what was set when it closes;
// formats in Refused are not taken.
class TMemoryClipboard : public TClipboard {
 public:
  void Open() override {
    // A second Open without a Close between fails the test and leaves the counter as it was.
    ASSERT_FALSE(IsOpen);
    IsOpen = true;
    ++Opens;
  }
  // Publishes only if something was cleared or set, so a session that merely reads leaves the
  // published data alone. Pending replaces the whole published set and is not merged into it.
  void Close() override {
    IsOpen = false;
    if (Cleared) Published = Pending;
    Cleared = false;
    Pending.clear();
  }
  // The flag makes Close publish even when nothing is set afterwards, which is how the clipboard
  // ends up empty.
  void Clear() override {
    Cleared = true;
    Pending.clear();
  }
  // Setting data counts as clearing: formats published earlier disappear at Close even without a
  // call to Clear. A closed clipboard or a refused format returns false and leaves Pending
  // unchanged.
  bool SetData(TClipboardFormat format, TClipboardData data) override {
    if (!IsOpen || Refused.count(format) != 0) return false;
    Cleared = true;
    Pending[format] = std::move(data);
    return true;
  }
  // Looks only at published data, so what was set in the open session is not visible until Close.
  bool HasFormat(TClipboardFormat format) const override { return Published.count(format) != 0; }
  std::optional<TClipboardData> GetData(TClipboardFormat format) const override {
    const auto found = Published.find(format);
    if (found == Published.end()) return std::nullopt;
    return found->second;
  }

  bool IsOpen = false;
  bool Cleared = false;
  int Opens = 0;
  std::set<TClipboardFormat> Refused;
  std::map<TClipboardFormat, TClipboardData> Pending;
  std::map<TClipboardFormat, TClipboardData> Published;
};

// Runs each test between its own startup and shutdown, so the tests do not lean on one another's
// registrations.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override { GIFImageStartup(); }
  void TearDown() override { GIFImageShutdown(); }
};

// A 3 x 2 frame placed at (1, 1) on a 4 x 3 screen, with a comment, index 1 transparent.
std::vector<std::uint8_t> SmallGifBytes() {
  // The pixels form two rows, 0 1 2 over 3 2 1. The offset and the delay of 7 let the paste test
  // see that frame details survive, which a plain bitmap would lose.
  return render_test::FourColorScreen(4, 3)
      .Comment({"made for the clipboard"})
      .GraphicControl(0x01, 7, 1)
      .Descriptor(1, 1, 3, 2)
      .Pixels(2, {0, 1, 2, 3, 2, 1})
      .Trailer()
      .Bytes();
}

// Writes the graphic to memory so that two images can be compared by their complete file bytes.
std::vector<std::uint8_t> Saved(TGraphic& graphic) {
  TMemoryStream stream;
  graphic.SaveToStream(stream);
  return stream.Bytes();
}

}  // namespace

TEST(ClipboardFormatNames, SameNameSameIdentifier) {
  const TClipboardFormat first = RegisterClipboardFormatName("Tolvo Names Test");
  // Registered formats have identifiers from 0xC000 up, apart from predefined ones such as
  // CF_BITMAP.
  EXPECT_GE(first, 0xC000);
  EXPECT_EQ(RegisterClipboardFormatName("TOLVO names test"), first);
  EXPECT_NE(RegisterClipboardFormatName("Tolvo Names Test 2"), first);
  // Lookup ignores case, but the spelling registered first is the one kept.
  EXPECT_EQ(ClipboardFormatName(first), "Tolvo Names Test");
  // Predefined and unregistered identifiers give an empty name instead of an error.
  EXPECT_EQ(ClipboardFormatName(CF_BITMAP), "");
  EXPECT_EQ(ClipboardFormatName(0xFFFF), "");
}

TEST_F(Clipboard, CopyingAGifPutsItsFileAndItsScreenBitmap) {
  const auto image = render_test::LoadGif(SmallGifBytes());
  TMemoryClipboard clipboard;
  CopyToClipboard(clipboard, *image);
  EXPECT_FALSE(clipboard.IsOpen);
  // Both formats must go in during one session: Close replaces the published set, so a second
  // session would leave only its own format.
  EXPECT_EQ(clipboard.Opens, 1);
  ASSERT_EQ(clipboard.Published.size(), 2u);
  EXPECT_EQ(clipboard.Published.at(GIFClipboardFormat), Saved(*image));

  TBitmap bitmap;
  TBytesStream stream(clipboard.Published.at(CF_BITMAP));
  bitmap.LoadFromStream(stream);
  EXPECT_EQ(bitmap.Width(), 4);  // the logical screen, not the frame
  EXPECT_EQ(bitmap.Height(), 3);
  // The frame starts at (1, 1), so its first pixel, index 0, lands here.
  EXPECT_EQ(bitmap.Canvas().Pixel(1, 1), render_test::kRed);
}

TEST_F(Clipboard, PastedGifIsTheCopiedImage) {
  const auto image = render_test::LoadGif(SmallGifBytes());
  TMemoryClipboard clipboard;
  CopyToClipboard(clipboard, *image);

  const std::unique_ptr<TGraphic> pasted = PasteFromClipboard(clipboard);
  // The clipboard offers both a GIF and a bitmap; the cast succeeds only if pasting prefers the
  // GIF.
  auto* gif = dynamic_cast<TGIFImage*>(pasted.get());
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(Saved(*gif), Saved(*image));
  ASSERT_EQ(gif->Images().Count(), 1);
  // Right and bottom are exclusive: 1 + 3 = 4 and 1 + 2 = 3.
  EXPECT_EQ(gif->Images().Frames(0).BoundsRect(), Rect(1, 1, 4, 3));
  ASSERT_NE(gif->Images().Frames(0).ControlExtension(), nullptr);
  EXPECT_EQ(gif->Images().Frames(0).ControlExtension()->Delay(), 7);
  EXPECT_FALSE(clipboard.IsOpen);
}

TEST_F(Clipboard, PastingABitmapGivesABitmapAndAOneFrameImage) {
  TMemoryClipboard clipboard;
  auto bitmap = render_test::SolidBitmap(3, 2, render_test::kBlue);
  bitmap->Canvas().SetPixel(0, 0, render_test::kRed);
  // Converted after painting, so that both colors pass through the 8-bit format before the copy.
  bitmap->SetPixelFormat(TPixelFormat::pf8bit);
  CopyToClipboard(clipboard, *bitmap);
  ASSERT_EQ(clipboard.Published.size(), 1u);

  const std::unique_ptr<TGraphic> pasted = PasteFromClipboard(clipboard);
  auto* asBitmap = dynamic_cast<TBitmap*>(pasted.get());
  ASSERT_NE(asBitmap, nullptr);
  EXPECT_EQ(render_test::Colors(*asBitmap), render_test::Colors(*bitmap));

  TGIFImage image;
  // No data is passed, so the bytes have to come from the clipboard itself.
  LoadFromClipboardFormat(image, clipboard, CF_BITMAP, nullptr, nullptr);
  ASSERT_EQ(image.Images().Count(), 1);
  EXPECT_EQ(image.Width(), 3);
  // The frame stores color indexes, so the pixel is compared through the frame's color map.
  EXPECT_EQ(
      image.Images().Frames(0).EffectiveColorMap().ColorAt(image.Images().Frames(0).PixelAt(0, 0)),
      render_test::kRed);
}

TEST_F(Clipboard, UnsupportedFormatsAndMissingDataAreRefused) {
  TMemoryClipboard clipboard;
  TGIFImage image;
  // Real bytes are passed with the unknown format, so the refusal is due to the format and not to
  // missing data.
  const TClipboardData text = {'h', 'i'};
  EXPECT_EQ(render_test::ErrorOf(
                [&] { LoadFromClipboardFormat(image, clipboard, 0xC999, &text, nullptr); }),
            gif_msg::UnsupportedClipboardFormat);
  // The GIF format, but the clipboard holds none.
  EXPECT_EQ(render_test::ErrorOf([&] {
              LoadFromClipboardFormat(image, clipboard, GIFClipboardFormat, nullptr, nullptr);
            }),
            gif_msg::UnsupportedClipboardFormat);
  // Pasting from a clipboard without a usable format returns null, where loading a named format
  // raises an error.
  EXPECT_EQ(PasteFromClipboard(clipboard), nullptr);
  EXPECT_FALSE(clipboard.IsOpen);
}

TEST_F(Clipboard, DamagedGifDataRaisesTheReadersError) {
  TMemoryClipboard clipboard;
  // Placed directly in the published set, since no image would save such data: the six signature
  // bytes are followed by a single byte of the screen descriptor.
  clipboard.Published[GIFClipboardFormat] = {'G', 'I', 'F', '8', '9', 'a', 1};
  EXPECT_EQ(render_test::ErrorOf([&] { PasteFromClipboard(clipboard); }),
            gif_msg::PrematureEndOfData);
  // The clipboard must be closed even when reading throws, or the next Open would fail.
  EXPECT_FALSE(clipboard.IsOpen);
}

TEST_F(Clipboard, RefusedGifDataRaisesAndLeavesTheClipboardClosed) {
  const auto image = render_test::LoadGif(SmallGifBytes());
  TMemoryClipboard clipboard;
  clipboard.Refused.insert(GIFClipboardFormat);
  // SetData reports the refusal only by returning false; the copy has to turn that into an
  // exception and still close the clipboard.
  EXPECT_EQ(render_test::ErrorOf([&] { CopyToClipboard(clipboard, *image); }),
            gif_msg::FailedToStoreOnClipboard);
  EXPECT_FALSE(clipboard.IsOpen);
  EXPECT_EQ(clipboard.Published.count(GIFClipboardFormat), 0u);
}

TEST_F(Clipboard, AnEmptyImageAddsNothing) {
  TGIFImage empty;
  TMemoryClipboard clipboard;
  // An old entry, there to show that copying an empty image removes earlier data too.
  clipboard.Published[CF_BITMAP] = {1};
  TClipboardFormat format = 0;
  TClipboardData data;
  HPALETTE palette;
  {
    // The block ends this transfer before the copy below starts a session of its own, as Open does
    // not accept a second one.
    TClipboardTransfer transfer(clipboard);
    SaveToClipboardFormat(empty, clipboard, format, data, palette);
  }
  EXPECT_EQ(format, 0);
  EXPECT_TRUE(data.empty());
  // Copying it empties the clipboard and puts nothing there.
  CopyToClipboard(clipboard, empty);
  EXPECT_TRUE(clipboard.Published.empty());
}

}  // namespace tolvo
