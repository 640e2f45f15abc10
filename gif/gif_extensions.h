// Extension blocks of a GIF file: graphic control (timing, transparency, disposal), plain
// text, comment and application extensions (the loop extension and unknown applications
// kept byte for byte), the extension list of a frame, and the two registries that map a
// label byte or an application signature to the class that reads the block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gif/gif_item.h"
#include "gif/gif_records.h"
#include "platform/types.h"

namespace tolvo {

class TGIFSubImage;
class TGIFExtension;

inline constexpr std::uint8_t ExtensionIntroducer = 0x21;
inline constexpr std::uint8_t ImageIntroducer = 0x2C;
inline constexpr std::uint8_t TrailerByte = 0x3B;

// What a class is to the readers: its name, its label, how to make one and how to look at
// the block before choosing a more specific class.
struct TGIFExtensionClass {
  std::string_view Name;
  std::uint8_t Label;
  std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* frame);
  // Looks at the stream (just after the label byte on the first call) and answers the class
  // that should read the block, this class itself, or null when the block cannot be read.
  const TGIFExtensionClass* (*RefineClass)(const TGIFExtensionClass& self, TStream& stream);
};

class TGIFExtension : public TGIFItem {
 public:
  explicit TGIFExtension(TGIFSubImage* ownerFrame);
  std::string ClassName() const override { return "TGIFExtension"; }

  virtual const TGIFExtensionClass& ExtensionClass() const = 0;
  std::uint8_t ExtensionLabel() const { return ExtensionClass().Label; }
  // Every extension needs the 89a format.
  TGIFFormatVersion RequiredVersion() const override { return TGIFFormatVersion::fv89a; }

  // Writes the introducer and the label.
  void SaveToStream(TStream& stream) override;
  // Reads the introducer and the label: a first byte other than 0x21 raises "Invalid
  // extension introducer", another label "Internal error: Extension Instance does not
  // match Extension Label".
  void LoadFromStream(TStream& stream) override;

  // Reads exactly two bytes and answers the second; raises unless the first is 0x21.
  static std::uint8_t ReadIntroducer(TStream& stream);
  static const TGIFExtensionClass* RefineClass(const TGIFExtensionClass& self, TStream& stream);

  TGIFSubImage* OwnerFrame() const { return FOwnerFrame; }

 private:
  TGIFSubImage* FOwnerFrame;
};

// Frame timing, user input, disposal and the transparent color index. The first one made
// for a frame becomes the frame's ControlExtension, and its transparency bit is mirrored in
// the frame's HasTransparency.
class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  explicit TGIFGraphicControlExtension(TGIFSubImage* ownerFrame);
  ~TGIFGraphicControlExtension() override;
  std::string ClassName() const override { return "TGIFGraphicControlExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ExtensionClass() const override { return Class(); }

  void SaveToStream(TStream& stream) override;
  // A body shorter than 6 bytes warns "Premature end of data" and keeps what came.
  void LoadFromStream(TStream& stream) override;

  bool IsTransparent() const { return FControlData.Transparent(); }
  void SetIsTransparent(bool value);
  std::uint8_t TransparentIndex() const { return FControlData.TransparentIndex(); }
  // An index outside a non-empty effective color table of the frame warns "Invalid color
  // index" and stores 0.
  void SetTransparentIndex(std::uint8_t value);
  std::uint16_t Delay() const { return FControlData.DelayField(); }
  void SetDelay(std::uint16_t value) { FControlData.SetDelayField(value); }
  bool WaitForInput() const { return FControlData.UserInput(); }
  // The raw 3-bit disposal field, 0 to 7; DisposalFromByte turns it into a TFrameDisposal.
  std::uint8_t DisposalMethod() const { return FControlData.Disposal(); }
  void SetDisposalMethod(std::uint8_t value);
  // The color at the transparent index in the frame's effective color table.
  TColor TransparentColor() const;

  TControlExtRec& ControlData() { return FControlData; }
  const TControlExtRec& ControlData() const { return FControlData; }

 private:
  TControlExtRec FControlData;
};

class TGIFTextExtension : public TGIFExtension {
 public:
  explicit TGIFTextExtension(TGIFSubImage* ownerFrame);
  std::string ClassName() const override { return "TGIFTextExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ExtensionClass() const override { return Class(); }

  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  std::vector<std::string>& TextLines() { return FTextLines; }
  const std::vector<std::string>& TextLines() const { return FTextLines; }
  TPlainTextRec& PlainTextData() { return FPlainTextData; }
  const TPlainTextRec& PlainTextData() const { return FPlainTextData; }

 private:
  std::vector<std::string> FTextLines;
  TPlainTextRec FPlainTextData;
};

class TGIFCommentExtension : public TGIFExtension {
 public:
  explicit TGIFCommentExtension(TGIFSubImage* ownerFrame) : TGIFExtension(ownerFrame) {}
  std::string ClassName() const override { return "TGIFCommentExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ExtensionClass() const override { return Class(); }

  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  std::vector<std::string>& CommentLines() { return FCommentLines; }
  const std::vector<std::string>& CommentLines() const { return FCommentLines; }

 private:
  std::vector<std::string> FCommentLines;
};

// An application extension: block length, 11-byte signature, then the application's
// sub-blocks. The readers pick a subclass by signature; this class itself only reads the
// signature and skips the data.
class TGIFApplicationExtension : public TGIFExtension {
 public:
  explicit TGIFApplicationExtension(TGIFSubImage* ownerFrame) : TGIFExtension(ownerFrame) {}
  std::string ClassName() const override { return "TGIFApplicationExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ExtensionClass() const override { return Class(); }

  // Writes length 11, the signature and the application data.
  void SaveToStream(TStream& stream) override;
  // A block length below 10 raises "Unsupported Application Extension block size"; 10 bytes
  // fill the signature's first ten; bytes beyond 11 are skipped.
  void LoadFromStream(TStream& stream) override;
  static const TGIFExtensionClass* RefineClass(const TGIFExtensionClass& self, TStream& stream);

  // The sub-blocks after the signature, with the terminating 0.
  virtual void WriteAppData(TStream& stream);
  virtual void ReadAppData(TStream& stream);

  TAppSignatureRec& AppSignature() { return FAppSignature; }
  const TAppSignatureRec& AppSignature() const { return FAppSignature; }

 private:
  TAppSignatureRec FAppSignature;
};

// One data sub-block of an unknown application extension.
class TGIFBlock {
 public:
  explicit TGIFBlock(std::uint8_t byteCount) : FBytes(byteCount, 0) {}
  std::uint8_t ByteCount() const { return static_cast<std::uint8_t>(FBytes.size()); }
  std::vector<std::uint8_t>& Bytes() { return FBytes; }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
};

// An application extension nobody here understands, kept as its raw sub-blocks.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  explicit TGIFUnknownAppExtension(TGIFSubImage* ownerFrame)
      : TGIFApplicationExtension(ownerFrame) {}
  std::string ClassName() const override { return "TGIFUnknownAppExtension"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ExtensionClass() const override { return Class(); }

  void WriteAppData(TStream& stream) override;
  void ReadAppData(TStream& stream) override;

  std::vector<std::unique_ptr<TGIFBlock>>& RawBlocks() { return FRawBlocks; }
  const std::vector<std::unique_ptr<TGIFBlock>>& RawBlocks() const { return FRawBlocks; }

 private:
  std::vector<std::unique_ptr<TGIFBlock>> FRawBlocks;
};

// The looping extension of animations ("NETSCAPE2.0", also read under "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  explicit TGIFAppExtNSLoop(TGIFSubImage* ownerFrame);
  std::string ClassName() const override { return "TGIFAppExtNSLoop"; }
  static const TGIFExtensionClass& Class();
  const TGIFExtensionClass& ExtensionClass() const override { return Class(); }

  void WriteAppData(TStream& stream) override;
  // A loop sub-block shorter than 3 bytes or a buffer sub-block shorter than 5 raises
  // "Invalid GIF data".
  void ReadAppData(TStream& stream) override;

  std::uint16_t LoopCount() const { return FLoopCount; }
  void SetLoopCount(std::uint16_t value) { FLoopCount = value; }
  std::uint32_t BufferHint() const { return FBufferHint; }
  void SetBufferHint(std::uint32_t value) { FBufferHint = value; }

 private:
  std::uint16_t FLoopCount = 0;
  std::uint32_t FBufferHint = 0;
};

// The extensions of one frame, in file order.
class TGIFExtensionList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  std::string ClassName() const override { return "TGIFExtensionList"; }

  TGIFExtension& Extensions(int index) const { return static_cast<TGIFExtension&>(Items(index)); }
  int Add(std::unique_ptr<TGIFExtension> extension) { return AddItem(std::move(extension)); }
  std::unique_ptr<TGIFExtension> Remove(const TGIFExtension* extension);

  // Reads extension blocks until the image descriptor, the trailer or the end of the
  // stream; a byte that starts none of these ends the list with the warning "Invalid
  // extension introducer" and is left unread. An unregistered label raises "Unknown
  // extension type"; errors of an extension's own reader pass on.
  void LoadFromStream(TStream& stream, TGIFSubImage* frame);
};

// Registry of extension classes by label byte.
class TExtensionList {
 public:
  TExtensionList();
  // The last entry registered for the label, or null.
  const TGIFExtensionClass* ClassForLabel(std::uint8_t label) const;

 private:
  std::vector<std::pair<std::uint8_t, const TGIFExtensionClass*>> FEntries;
};

// Registry of application extension classes by their 11-byte signature (letter case counts).
class TAppExtensionList {
 public:
  TAppExtensionList();
  const TGIFExtensionClass* ClassForSignature(const TAppSignatureRec& signature) const;

 private:
  std::vector<std::pair<TAppSignatureRec, const TGIFExtensionClass*>> FEntries;
};

// Both registries are made on first use and live until the process ends.
const TExtensionList& ExtensionClasses();
const TAppExtensionList& AppExtensionClasses();

// The class that will read the extension whose label follows at the stream's position
// (just after the 0x21); the stream is put back where it was. Null when none can.
const TGIFExtensionClass* FindExtensionClass(TStream& stream);

}  // namespace tolvo
