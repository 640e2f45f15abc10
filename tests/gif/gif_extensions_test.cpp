/*
 * Feeds hand-made extension bytes to a frame's extension list and checks the objects that come
 * out, the warnings and errors raised on the way, and the bytes written back. A shared fixture
 * holds the image, its one frame and the warnings. Most tests read a block sequence into that
 * frame, look at the resulting extensions, then often save the list and compare it with the input
 * or its normalised form. Others build extensions directly to check setters, default values and
 * refusals. Error texts are compared literally, so rewording a codec message breaks these tests.
 */
#include "gif/gif_extensions.h"

#include <gtest/gtest.h>

#include "gif/gif_image.h"
#include "gif_test_helpers.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame of its own image that reads extension blocks from bytes.
struct ExtensionFixture {
  // Declared before the image so that it is destroyed after it, since the image is attached to
  // this log.
  WarningLog warnings;
  TGIFImage image;
  // Not owned: the image takes ownership in the constructor, so this pointer is good only while
  // the image keeps the frame.
  TGIFSubImage* frame;

  ExtensionFixture() {
    warnings.Attach(image);
    auto owned = std::make_unique<TGIFSubImage>(&image);
    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty.
    frame = owned.get();
    image.AddFrame(std::move(owned));
  }

  // Reads the bytes as the frame's extensions; returns the error text, "" on success.
  std::string Read(const Bytes& bytes, std::int64_t* endPosition = nullptr) {
    TMemoryStream stream(bytes);
    std::string error = ErrorOf([&] { frame->FrameExtensions().LoadFromStream(stream, frame); });
    // Set after a reported error as well as after success, so a test can see where reading stopped
    // in either case.
    if (endPosition != nullptr) *endPosition = stream.Position();
    return error;
  }

  TGIFExtension& At(int index) { return frame->FrameExtensions().Extensions(index); }
  int Count() const { return frame->FrameExtensions().Count(); }

  // Saves just the extension list, with no file header or image data around it, so the result
  // compares directly with the builder's bytes.
  Bytes Written() {
    TMemoryStream stream;
    frame->FrameExtensions().SaveToStream(stream);
    return stream.TakeBytes();
  }
};

// Keeps the first `from` bytes and drops the rest. `from` must not exceed the size, or the end
// iterator runs past the buffer.
Bytes Without(Bytes bytes, std::size_t from) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(from));
}

}  // namespace

TEST(GifExtensions, GraphicControlFlags) {
  ExtensionFixture f;
  // 0x09 is binary 01001: bit 0 marks transparency, bit 1 (wait for input) is clear, and bits 2 to
  // 4 hold disposal 2.
  ASSERT_EQ(f.Read(GifBuilder().GraphicControl(0x09, 300, 7).Bytes()), "");
  auto& control = dynamic_cast<TGIFGraphicControlExtension&>(f.At(0));
  // The frame links to the very object in the list, not to a copy, which is why the setter calls
  // below show up in the frame's own answers.
  EXPECT_EQ(f.frame->ControlExtension(), &control);
  EXPECT_EQ(control.DisposalMethod(), 2);
  EXPECT_EQ(DisposalFromByte(control.DisposalMethod()), TFrameDisposal::fdRestoreBackground);
  EXPECT_FALSE(control.WaitForInput());
  EXPECT_TRUE(control.IsTransparent());
  EXPECT_TRUE(f.frame->HasTransparency());
  EXPECT_EQ(control.Delay(), 300);
  EXPECT_EQ(control.TransparentIndex(), 7);

  control.ControlData().SetFlagBits(0x01);
  // Replaces only the disposal bits: 3 shifted left by two is 0x0C, and the transparency bit kept
  // from 0x01 makes 0x0D.
  control.SetDisposalMethod(3);
  EXPECT_EQ(control.ControlData().FlagBits(), 0x0D);
  control.SetIsTransparent(false);
  EXPECT_EQ(control.ControlData().FlagBits(), 0x0C);
  EXPECT_FALSE(f.frame->HasTransparency());
  // The value is masked to three bits, so 0xFF is stored as 7, giving 0x1C without touching
  // neighbouring flags. No disposal enumerator stands for 7, hence the nullopt.
  control.SetDisposalMethod(0xFF);
  EXPECT_EQ(control.ControlData().FlagBits(), 0x1C);
  EXPECT_EQ(DisposalFromByte(control.DisposalMethod()), std::nullopt);
}

TEST(GifExtensions, GraphicControlBodyIsKeptAsRead) {
  ExtensionFixture f;
  // Length byte 5 and a terminator of 9: still six bytes, written back unchanged.
  const Bytes bytes = GifBuilder().GraphicControl(0xE2, 1, 2, 5, 9).Bytes();
  ASSERT_EQ(f.Read(bytes), "");
  EXPECT_EQ(f.Written(), bytes);
}

TEST(GifExtensions, ShortGraphicControlWarnsAndKeepsWhatCame) {
  ExtensionFixture f;
  // After introducer and label only three of the six body bytes are there. The missing ones stay
  // zero and the extension is kept with a warning, not refused.
  ASSERT_EQ(f.Read({0x21, 0xF9, 0x04, 0x01, 0x10}), "");
  EXPECT_EQ(f.warnings.Messages, std::vector<std::string>{"Premature end of data"});
  ASSERT_EQ(f.Count(), 1);
  const auto& control = dynamic_cast<TGIFGraphicControlExtension&>(f.At(0));
  EXPECT_EQ(control.ControlData().Bytes, (std::array<std::uint8_t, 6>{0x04, 0x01, 0x10, 0, 0, 0}));
  // The transparency bit of a short body does not reach the frame.
  EXPECT_FALSE(f.frame->HasTransparency());
}

TEST(GifExtensions, FirstControlExtensionIsTheFramesLink) {
  ExtensionFixture f;
  // Only the second block has the transparency bit. The link still goes to the first, so the
  // frame's transparency does not depend on the linked extension alone.
  ASSERT_EQ(f.Read(GifBuilder().GraphicControl(0x00, 1).GraphicControl(0x01, 2, 3).Bytes()), "");
  ASSERT_EQ(f.Count(), 2);
  EXPECT_EQ(f.frame->ControlExtension(), &f.At(0));
  EXPECT_TRUE(f.frame->HasTransparency());

  // Freeing the transparent second one clears the flag; freeing the first drops the link.
  f.frame->FrameExtensions().Delete(1);
  EXPECT_FALSE(f.frame->HasTransparency());
  EXPECT_EQ(f.frame->ControlExtension(), &f.At(0));
  f.frame->FrameExtensions().Delete(0);
  EXPECT_EQ(f.frame->ControlExtension(), nullptr);
}

TEST(GifExtensions, TransparentIndexIsCheckedAgainstTheTable) {
  ExtensionFixture f;
  // Built on its own and not added to the list; it reaches the color tables through the frame it
  // is given.
  TGIFGraphicControlExtension control(f.frame);
  // With no colors in any table there is nothing to check against, so 9 is accepted as it is.
  control.SetTransparentIndex(9);
  EXPECT_EQ(control.TransparentIndex(), 9);
  EXPECT_TRUE(f.warnings.Messages.empty());

  for (int i = 0; i < 4; ++i) f.frame->LocalColorTable().AppendColor(RGBColor(i, 0, 0));
  // Four entries allow indexes 0 to 3. The same 9 now gives a warning and falls back to 0 instead
  // of throwing.
  control.SetTransparentIndex(9);
  EXPECT_EQ(control.TransparentIndex(), 0);
  EXPECT_EQ(f.warnings.Messages, std::vector<std::string>{"Invalid color index"});
  control.SetTransparentIndex(3);
  EXPECT_EQ(control.TransparentIndex(), 3);
  EXPECT_EQ(control.TransparentColor(), RGBColor(3, 0, 0));
}

TEST(GifExtensions, LoopExtension) {
  struct Case {
    std::string name;
    Bytes input;
    std::uint16_t loops;
    std::uint32_t bufferHint;
    Bytes written;  // empty: same as input
  };
  // Sub-block id 1 is followed by a 16-bit loop count, low byte first.
  const Bytes netscapeLoop = GifBuilder().Application("NETSCAPE2.0", {{1, 0, 0}}).Bytes();
  const std::vector<Case> cases{
      {"loop 0", netscapeLoop, 0, 0, {}},
      {"loop and buffer",
       GifBuilder().Application("NETSCAPE2.0", {{1, 5, 0}, {2, 0, 16, 0, 0}}).Bytes(),
       5,
       4096,
       {}},
      {"other signature", GifBuilder().Application("ANIMEXTS1.0", {{1, 3, 0}}).Bytes(), 3, 0, {}},
      // Unknown sub-block ids and bytes beyond a known sub-block are skipped.
      {"extra bytes", GifBuilder().Application("NETSCAPE2.0", {{1, 2, 0, 9, 9}, {7, 1, 2}}).Bytes(),
       2, 0, GifBuilder().Application("NETSCAPE2.0", {{1, 2, 0}}).Bytes()},
      // The id is the low three bits.
      {"masked id", GifBuilder().Application("NETSCAPE2.0", {{9, 4, 0}}).Bytes(), 4, 0,
       GifBuilder().Application("NETSCAPE2.0", {{1, 4, 0}}).Bytes()},
  };
  for (const Case& c : cases) {
    // The trace names the failing case, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    ExtensionFixture f;
    ASSERT_EQ(f.Read(c.input), "");
    ASSERT_EQ(f.Count(), 1);
    // The pointer form of the cast yields null on a wrong class, so the assertion below can stop
    // the test before the pointer is used.
    const auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&f.At(0));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount(), c.loops);
    EXPECT_EQ(loop->BufferHint(), c.bufferHint);
    EXPECT_EQ(f.Written(), c.written.empty() ? c.input : c.written);
  }
  // 2 bytes for introducer and label, 1 + 11 for the signature block, 1 + 3 for the loop sub-block
  // and 1 terminator make 19.
  EXPECT_EQ(netscapeLoop.size(), 19u);
}

TEST(GifExtensions, LoopSubBlocksTooShortForTheirId) {
  // Id 1 needs two bytes after it and id 2 needs four; each block here is one byte short. Extra
  // bytes are tolerated, missing ones are an error, and the failed extension does not stay in the
  // list.
  for (const Bytes& block : {Bytes{1, 0}, Bytes{2, 0, 0, 0}}) {
    ExtensionFixture f;
    EXPECT_EQ(f.Read(GifBuilder().Application("NETSCAPE2.0", {block}).Bytes()), "Invalid GIF data");
    EXPECT_EQ(f.Count(), 0);
  }
}

TEST(GifExtensions, UnknownApplicationKeptByteForByte) {
  ExtensionFixture f;
  const Bytes bytes =
      GifBuilder().Application("XMP DataXMP", {{'<', 'x', '/', '>'}, {1, 2, 3}}).Bytes();
  ASSERT_EQ(f.Read(bytes), "");
  const auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(&f.At(0));
  ASSERT_NE(unknown, nullptr);
  ASSERT_EQ(unknown->RawBlocks().size(), 2u);
  EXPECT_EQ(unknown->RawBlocks()[1]->Bytes(), (Bytes{1, 2, 3}));
  EXPECT_EQ(f.Written(), bytes);
}

TEST(GifExtensions, ApplicationBlockLength) {
  // Length 10: ten signature bytes, written back with length 11 and a zero eleventh byte.
  {
    ExtensionFixture f;
    ASSERT_EQ(f.Read(GifBuilder().Application("ABCDEFGHIJ", {{5}}, 10).Bytes()), "");
    EXPECT_NE(dynamic_cast<TGIFUnknownAppExtension*>(&f.At(0)), nullptr);
    // The explicit length 11 keeps the embedded zero byte; built from the plain literal, the
    // string would end after J.
    EXPECT_EQ(f.Written(),
              GifBuilder().Application(std::string("ABCDEFGHIJ\0", 11), {{5}}).Bytes());
  }
  // Length 14: identified by its first 11 bytes, written back with length 11.
  {
    ExtensionFixture f;
    // The loop count of 6 comes out right only if the three surplus bytes are consumed before the
    // sub-blocks are read.
    ASSERT_EQ(f.Read(GifBuilder().Application("NETSCAPE2.0xyz", {{1, 6, 0}}, 14).Bytes()), "");
    const auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&f.At(0));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount(), 6);
    EXPECT_EQ(f.Written(), GifBuilder().Application("NETSCAPE2.0", {{1, 6, 0}}).Bytes());
  }
  // Below 10: refused.
  {
    ExtensionFixture f;
    EXPECT_EQ(f.Read(GifBuilder().Application("ABCDE", {}, 5).Bytes()),
              "Unsupported Application Extension block size");
  }
}

TEST(GifExtensions, SignaturesAreCaseSensitive) {
  ExtensionFixture f;
  // A signature that differs only in case is no error: it falls back to the unknown application
  // class.
  ASSERT_EQ(f.Read(GifBuilder().Application("netscape2.0", {{1, 6, 0}}).Bytes()), "");
  EXPECT_NE(dynamic_cast<TGIFUnknownAppExtension*>(&f.At(0)), nullptr);
  EXPECT_EQ(AppExtensionClasses().ClassForSignature(TAppSignatureRec::FromText("NETSCAPE2.0")),
            &TGIFAppExtNSLoop::Class());
  EXPECT_EQ(ExtensionClasses().ClassForLabel(0x02), nullptr);
  EXPECT_EQ(ExtensionClasses().ClassForLabel(0xFF), &TGIFApplicationExtension::Class());
}

TEST(GifExtensions, CommentsAndPlainText) {
  ExtensionFixture f;
  const std::string longLine(300, 'c');
  auto comment = std::make_unique<TGIFCommentExtension>(f.frame);
  // The line is longer than the 255 bytes a sub-block can hold. The empty one must be left out
  // when writing, because a zero length byte would end the comment early.
  comment->CommentLines() = {longLine, "", "end"};
  f.frame->FrameExtensions().Add(std::move(comment));
  auto text = std::make_unique<TGIFTextExtension>(f.frame);
  text->TextLines() = {"hi"};
  // Two different bytes make the byte order visible: the width is expected as 0x34, 0x12.
  text->PlainTextData().SetTextGridWidth(0x1234);
  f.frame->FrameExtensions().Add(std::move(text));

  const Bytes written = f.Written();
  Bytes expected{0x21, 0xFE, 255};
  expected.insert(expected.end(), 255, 'c');
  expected.push_back(45);
  expected.insert(expected.end(), 45, 'c');
  expected.insert(expected.end(), {3, 'e', 'n', 'd', 0, 0x21, 0x01, 12, 0, 0, 0, 0, 0x34, 0x12});
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 2, 'h', 'i', 0});
  EXPECT_EQ(written, expected);

  ExtensionFixture back;
  ASSERT_EQ(back.Read(written), "");
  ASSERT_EQ(back.Count(), 2);
  // Reading makes one line per sub-block, so the 300-character line comes back as 255 and 45, and
  // the empty line is gone.
  EXPECT_EQ(dynamic_cast<TGIFCommentExtension&>(back.At(0)).CommentLines(),
            (std::vector<std::string>{std::string(255, 'c'), std::string(45, 'c'), "end"}));
  const auto& backText = dynamic_cast<TGIFTextExtension&>(back.At(1));
  EXPECT_EQ(backText.TextLines(), std::vector<std::string>{"hi"});
  EXPECT_EQ(backText.PlainTextData().TextGridWidth(), 0x1234);
  EXPECT_EQ(backText.PlainTextData().DataLength(), 12);
}

TEST(GifExtensions, ListStopsWhereTheFrameGoesOn) {
  struct Case {
    std::string name;
    Bytes bytes;
    int extensions;
    // Where the next reader takes over. The control block is 8 bytes long, so 8 means the byte
    // that ended the list was left unread.
    std::int64_t endPosition;
    std::vector<std::string> warnings;
  };
  const Bytes control = GifBuilder().GraphicControl(0).Bytes();
  const auto then = [&](std::initializer_list<std::uint8_t> tail) {
    Bytes bytes = control;
    bytes.insert(bytes.end(), tail);
    return bytes;
  };
  // A descriptor, a trailer or the end of the stream ends the list quietly; another byte ends it
  // with a warning. None of them is an error.
  const std::vector<Case> cases{
      {"descriptor", then({0x2C, 1}), 1, 8, {}},
      {"trailer", then({0x3B}), 1, 8, {}},
      {"end of stream", control, 1, 8, {}},
      {"padding zero", then({0x00, 0x2C}), 1, 8, {"Invalid extension introducer"}},
      {"junk", then({0x99}), 1, 8, {"Invalid extension introducer"}},
      {"nothing", {}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtensionFixture f;
    std::int64_t end = -1;
    ASSERT_EQ(f.Read(c.bytes, &end), "");
    EXPECT_EQ(f.Count(), c.extensions);
    EXPECT_EQ(end, c.endPosition);
    EXPECT_EQ(f.warnings.Messages, c.warnings);
  }
}

TEST(GifExtensions, MalformedBlocksAbort) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::string error;
  };
  const Bytes comment = GifBuilder().Comment({"ok"}).Bytes();
  // A cut while the extension's class is still being determined reports an unknown type; one in
  // the data after that reports a premature end. The application signature shows both, depending
  // on its announced length.
  const std::vector<Case> cases{
      {"unregistered label", {0x21, 0x02, 0x00}, "Unknown extension type"},
      {"no label byte", {0x21}, "Unknown extension type"},
      {"label 0x2A", GifBuilder().Extension(0x2A, {{1}}).Bytes(), "Unknown extension type"},
      {"application cut in the length", {0x21, 0xFF}, "Unknown extension type"},
      {"application cut in a 10-byte signature",
       {0x21, 0xFF, 10, 'A', 'B'},
       "Unknown extension type"},
      {"application cut in an 11-byte signature",
       {0x21, 0xFF, 11, 'A', 'B'},
       "Premature end of data"},
      {"cut inside a comment sub-block", Without(comment, 4), "Premature end of data"},
      {"cut inside plain text header", {0x21, 0x01, 12, 0, 0}, "Premature end of data"},
      {"cut inside a loop count",
       {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0},
       "Premature end of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtensionFixture f;
    EXPECT_EQ(f.Read(c.bytes), c.error);
    // The extension being read when the error came is not left behind half filled.
    EXPECT_EQ(f.Count(), 0);
  }
}

// A comment cut right after a sub-block ends like a terminated one.
TEST(GifExtensions, EndOfStreamEndsSubBlocks) {
  ExtensionFixture f;
  const Bytes comment = GifBuilder().Comment({"ok"}).Bytes();
  // Dropping the last byte removes only the zero terminator. The cut at 4 in the test above falls
  // between "o" and "k", inside the sub-block, and is refused.
  ASSERT_EQ(f.Read(Without(comment, comment.size() - 1)), "");
  EXPECT_EQ(dynamic_cast<TGIFCommentExtension&>(f.At(0)).CommentLines(),
            std::vector<std::string>{"ok"});
}

TEST(GifExtensions, EveryExtensionNeeds89a) {
  ExtensionFixture f;
  EXPECT_EQ(TGIFCommentExtension(f.frame).RequiredVersion(), TGIFFormatVersion::fv89a);
  EXPECT_EQ(TGIFAppExtNSLoop(f.frame).RequiredVersion(), TGIFFormatVersion::fv89a);
  // A newly made loop extension already carries its signature, so it can be identified without
  // having been read from a stream.
  TGIFAppExtNSLoop fresh(f.frame);
  EXPECT_EQ(fresh.AppSignature(), TAppSignatureRec::FromText("NETSCAPE2.0"));
  EXPECT_EQ(TGIFUnknownAppExtension(f.frame).AppSignature(), TAppSignatureRec{});
}

TEST(GifExtensions, ReadingIntoTheWrongClassIsRefused) {
  ExtensionFixture f;
  TGIFCommentExtension comment(f.frame);
  // An extension's own load reads introducer and label again and compares the label with its
  // class, here 0xF9 against a comment's 0xFE.
  TMemoryStream stream(GifBuilder().GraphicControl(0).Bytes());
  EXPECT_EQ(ErrorOf([&] { comment.LoadFromStream(stream); }),
            "Internal error: Extension Instance does not match Extension Label");
  // The label byte is the right one for a comment, so only the introducer can cause this refusal.
  TMemoryStream notAnExtension(Bytes{0x2C, 0xFE});
  EXPECT_EQ(ErrorOf([&] { comment.LoadFromStream(notAnExtension); }),
            "Invalid extension introducer");
}

}  // namespace tolvo
