/*
 * Tests TPicture, which holds one graphic of some class, and the registry that finds that class by
 * extension, name or clipboard format. The registry is shared by the whole program, so tests that
 * add classes use the PictureRegistry fixture, which removes them afterwards. Stored picture data
 * is a length byte, the class name and the graphic's own data; reading looks the name up in the
 * registry, creates a graphic and lets it load the rest. Failed reads must leave the old graphic
 * in place.
 */
#include "platform/picture.h"

#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tolvo {

namespace {

// A bitmap class of its own, so registering it cannot disturb the real classes.
class TStripBitmap : public TBitmap {
 public:
  // This name is written into picture data and must match the one in kStripClass, or reading back
  // would not find the class.
  std::string ClassName() const override { return "TStripBitmap"; }
};
// A second level of descent, so the tests can tell whether a search reaches beyond direct
// children.
class TWideStripBitmap : public TStripBitmap {
 public:
  std::string ClassName() const override { return "TWideStripBitmap"; }
};

std::unique_ptr<TGraphic> CreateStrip() { return std::make_unique<TStripBitmap>(); }
std::unique_ptr<TGraphic> CreateWideStrip() { return std::make_unique<TWideStripBitmap>(); }

// Each descriptor links to its parent, forming the chain wide strip, strip, bitmap that the
// registry's descendant searches rely on. Lookups return a descriptor's address, so these objects
// must live as long as they are registered.
const TGraphicClass kStripClass("TStripBitmap", &BitmapClass(), &CreateStrip);
const TGraphicClass kWideStripClass("TWideStripBitmap", &kStripClass, &CreateWideStrip);

// Registers the two strip classes and withdraws them again.
class PictureRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // One extension has a dot and capitals and the other has neither; both must come out as plain
    // lower case in filters and lookups.
    TPicture::RegisterFileFormat(".STR", "Strips", kStripClass);
    TPicture::RegisterFileFormat("wst", "Wide strips", kWideStripClass);
  }
  // Withdrawing the strip class takes the wide one with it. One test has already done this itself,
  // so a second call must do no harm.
  void TearDown() override { TPicture::UnregisterGraphicClass(kStripClass); }
};

// Width and height differ, and the two colored pixels sit in opposite corners, so swapped sizes or
// flipped rows would be noticed.
std::unique_ptr<TBitmap> SmallBitmap() {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(3, 2);
  bitmap->Canvas().SetPixel(0, 0, RGBColor(255, 0, 0));
  bitmap->Canvas().SetPixel(2, 1, RGBColor(0, 0, 255));
  return bitmap;
}

// Only E is caught here; an exception of another type leaves the helper and fails the test through
// the framework. The message must match in full.
template <typename E>
void ExpectThrowWithMessage(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "nothing thrown, expected " << message;
  } catch (const E& error) {
    EXPECT_EQ(error.what(), message);
  }
}

}  // namespace

TEST(Picture, BitmapClassIsRegisteredFromTheStart) {
  // With a single format there is no leading "All" entry, unlike the filters of classes with
  // registered descendants.
  EXPECT_EQ(TPicture::GraphicFilter(BitmapClass()), "Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(TPicture::GraphicExtension(BitmapClass()), "bmp");
  EXPECT_EQ(TPicture::GraphicFileMask(BitmapClass()), "*.bmp");
  for (const char* extension : {"bmp", ".bmp", "BMP", ".Bmp"}) {
    EXPECT_EQ(TPicture::ClassForExtension(extension), &BitmapClass()) << extension;
  }
  EXPECT_EQ(TPicture::ClassForName("TBitmap"), &BitmapClass());
  EXPECT_EQ(TPicture::ClassForClipboardFormat(CF_BITMAP), &BitmapClass());
  EXPECT_EQ(TPicture::ClassForExtension("xyz"), nullptr);
}

TEST_F(PictureRegistry, FiltersListTheClassAndItsDescendants) {
  EXPECT_EQ(TPicture::GraphicFilter(kWideStripClass), "Wide strips (*.wst)|*.wst");
  EXPECT_EQ(TPicture::GraphicFilter(kStripClass),
            "All (*.str;*.wst)|*.str;*.wst|Strips (*.str)|*.str|Wide strips (*.wst)|*.wst");
  EXPECT_EQ(TPicture::GraphicFilter(BitmapClass()),
            "All (*.bmp;*.str;*.wst)|*.bmp;*.str;*.wst|Bitmaps (*.bmp)|*.bmp|"
            "Strips (*.str)|*.str|Wide strips (*.wst)|*.wst");
  // The class's own extension wins over a descendant's registered earlier or later.
  EXPECT_EQ(TPicture::GraphicExtension(kStripClass), "str");
  EXPECT_EQ(TPicture::GraphicExtension(BitmapClass()), "bmp");
  // Asked about the base class, the registry answers with the extension of the bitmap class below
  // it.
  EXPECT_EQ(TPicture::GraphicExtension(GraphicClass()), "bmp");
  EXPECT_EQ(TPicture::ClassForExtension("WST"), &kWideStripClass);
}

TEST_F(PictureRegistry, UnregisteringAClassWithdrawsItsDescendants) {
  // The format goes to the descendant, while the parent is what gets unregistered, so the
  // clipboard list must follow the class chain as well.
  TPicture::RegisterClipboardFormat(0xC123, kWideStripClass);
  EXPECT_TRUE(TPicture::SupportsClipboardFormat(0xC123));
  TPicture::UnregisterGraphicClass(kStripClass);
  EXPECT_EQ(TPicture::ClassForExtension("str"), nullptr);
  EXPECT_EQ(TPicture::ClassForExtension("wst"), nullptr);
  EXPECT_FALSE(TPicture::SupportsClipboardFormat(0xC123));
  EXPECT_EQ(TPicture::ClassForName("TWideStripBitmap"), nullptr);
  EXPECT_EQ(TPicture::GraphicFilter(BitmapClass()), "Bitmaps (*.bmp)|*.bmp");
}

TEST_F(PictureRegistry, AnExtensionRegisteredAgainGoesToTheNewerClass) {
  // The new entry replaces the old "str" one and goes to the end, which is why wst comes first in
  // the filter below. Both entries now belong to the wide class and are still found through its
  // parent.
  TPicture::RegisterFileFormat("STR", "Strips again", kWideStripClass);
  EXPECT_EQ(TPicture::ClassForExtension("str"), &kWideStripClass);
  EXPECT_EQ(TPicture::GraphicFilter(kStripClass),
            "All (*.wst;*.str)|*.wst;*.str|Wide strips (*.wst)|*.wst|"
            "Strips again (*.str)|*.str");
}

TEST_F(PictureRegistry, PictureDataNamesTheClassAndRestoresTheGraphic) {
  auto source = std::make_unique<TStripBitmap>();
  // Copies a plain bitmap into the derived class: the pixels change, while the object remains a
  // TStripBitmap and is written under that name.
  source->Assign(SmallBitmap().get());
  TPicture picture(std::move(source));
  TMemoryStream stream;
  picture.WriteData(stream);
  const std::vector<std::uint8_t>& bytes = stream.Bytes();
  // Guards the fixed indexes below, the highest of which is 13.
  ASSERT_GT(bytes.size(), 13u);
  EXPECT_EQ(bytes[0], 12);
  // The name has 12 letters, so it fills bytes 1 to 12 and the graphic's data starts at 13.
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 13), "TStripBitmap");
  EXPECT_EQ(bytes[13], 'B');  // the bitmap's own data follows the name

  TPicture copy;
  // Writing left the position at the end, so it must go back before reading.
  stream.SetPosition(0);
  copy.ReadData(stream);
  // The exact class must come back, not just a bitmap; it also has to hold before the cast below
  // can be relied on.
  ASSERT_NE(dynamic_cast<TStripBitmap*>(copy.Graphic()), nullptr);
  auto& bitmap = static_cast<TBitmap&>(*copy.Graphic());
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(bitmap.Canvas().Pixel(2, 1), RGBColor(0, 0, 255));
}

TEST(Picture, EmbeddedPictureDataIsReadThroughTheRegistry) {
  TMemoryStream bmp;
  SmallBitmap()->SaveToStream(bmp);
  // Wraps finished bitmap bytes in the picture format without going through WriteData, so reading
  // is tested apart from writing.
  const std::vector<std::uint8_t> data = MakePictureData("TBitmap", bmp.Bytes());
  TBytesStream stream(data);
  TPicture picture;
  picture.ReadData(stream);
  ASSERT_NE(dynamic_cast<TBitmap*>(picture.Graphic()), nullptr);
  EXPECT_EQ(picture.Width(), 3);
}

TEST(Picture, BadPictureDataLeavesThePictureAsItWas) {
  TPicture picture(SmallBitmap());
  // Comparing this pointer later shows that the very same object is kept, not an equal
  // replacement.
  const TGraphic* before = picture.Graphic();

  const std::vector<std::uint8_t> unknown = MakePictureData("TNoSuchImage", {});
  ExpectThrowWithMessage<EInvalidGraphic>(
      [&] {
        TBytesStream stream(unknown);
        picture.ReadData(stream);
      },
      "Unknown picture class \"TNoSuchImage\"");
  // An unknown name is refused before the held graphic is touched.
  EXPECT_EQ(picture.Graphic(), before);

  // The name is cut short: the stream runs out.
  const std::vector<std::uint8_t> cut = {7, 'T', 'B', 'i'};
  EXPECT_THROW(
      {
        TBytesStream stream(cut);
        picture.ReadData(stream);
      },
      EReadError);
  EXPECT_EQ(picture.Graphic(), before);

  // The class is known but its data is no bitmap.
  const std::vector<std::uint8_t> junk =
      MakePictureData("TBitmap", std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_THROW(
      {
        TBytesStream stream(junk);
        picture.ReadData(stream);
      },
      EInvalidGraphic);
  // Here the class was found and only its loading failed, so the new graphic must be complete
  // before it replaces the old one.
  EXPECT_EQ(picture.Graphic(), before);
}

TEST(Picture, AnEmptyPictureIsOneZeroByte) {
  TPicture empty;
  TMemoryStream stream;
  empty.WriteData(stream);
  // The braces make one element of value 0: a class name of length zero with nothing after it.
  EXPECT_EQ(stream.Bytes(), std::vector<std::uint8_t>{0});

  TPicture picture(SmallBitmap());
  stream.SetPosition(0);
  // Reading into a filled picture shows that the zero byte clears the graphic instead of being
  // passed over.
  picture.ReadData(stream);
  EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST(Picture, LoadFromFileRefusesUnknownExtensions) {
  TPicture picture;
  // The complaint is about the extension, so no file has to exist at this path.
  ExpectThrowWithMessage<EInvalidGraphic>([&] { picture.LoadFromFile("/tmp/a.b/photo.xyz"); },
                                          "Unknown picture file extension (.xyz)");
  // The dot of a folder is no extension.
  ExpectThrowWithMessage<EInvalidGraphic>([&] { picture.LoadFromFile("/tmp/a.bmp/photo"); },
                                          "Unknown picture file extension (.)");
  EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST(Picture, AssignCopiesIntoAGraphicOfTheSameClassAndForwardsChanges) {
  const auto bitmap = SmallBitmap();
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&](TObject*) { ++changes; };
  picture.Assign(bitmap.get());
  ASSERT_NE(picture.Graphic(), nullptr);
  // The picture holds a copy of its own, so later changes to either bitmap do not reach the other.
  EXPECT_NE(picture.Graphic(), bitmap.get());
  EXPECT_EQ(picture.Graphic()->ClassName(), "TBitmap");
  EXPECT_EQ(picture.Width(), 3);
  // How often Assign notifies is left open beyond at least once, so later counts are measured from
  // here.
  const int afterAssign = changes;
  EXPECT_GE(afterAssign, 1);

  static_cast<TBitmap*>(picture.Graphic())->Canvas().SetPixel(1, 1, clBlack);
  // Drawing on the held bitmap must reach the picture's OnChange, exactly once for one pixel.
  EXPECT_EQ(changes, afterAssign + 1);

  TPicture other;
  // Assigning from another picture copies its graphic too, rather than sharing it.
  other.Assign(&picture);
  EXPECT_EQ(other.Width(), 3);
  EXPECT_NE(other.Graphic(), picture.Graphic());

  // Null is a valid source and empties the picture.
  other.Assign(nullptr);
  EXPECT_EQ(other.Graphic(), nullptr);
}

}  // namespace tolvo
