// The header of a GIF file: signature and version, the logical screen descriptor and the
// global color table.
#pragma once

#include <string>

#include "gif/gif_color_map.h"
#include "gif/gif_item.h"
#include "gif/gif_records.h"

namespace tolvo {

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFImage* ownerImage);
  std::string ClassName() const override { return "TGIFHeader"; }

  // From a header: its screen descriptor and a copy of its global table. From a color
  // table: an empty descriptor and a copy of the table. Anything else raises EConvertError.
  void Assign(const TPersistent* source) override;
  // 89a when the global table is marked sorted or the aspect byte is set.
  TGIFFormatVersion RequiredVersion() const override;
  // Writes "GIF", the version the frames need, the descriptor and the global table.
  // An image whose frames need no version (no frames at all) raises "Unsupported GIF
  // version" before anything is written.
  void SaveToStream(TStream& stream) override;
  // Accepts "GIF" in any letter case, also after a 4-byte prefix, and any version;
  // otherwise "Invalid GIF signature". A short stream raises "Premature end of data".
  void LoadFromStream(TStream& stream) override;

  // Empties the global table and zeroes the descriptor.
  void Clear();
  // Recomputes the packed byte from the color tables of the image.
  void UpdatePackedBits();

  TScreenDescriptorRec& ScreenDescriptor() { return FScreenDescriptor; }
  const TScreenDescriptorRec& ScreenDescriptor() const { return FScreenDescriptor; }
  TGIFGlobalColorMap& GlobalColors() { return FGlobalColors; }
  const TGIFGlobalColorMap& GlobalColors() const { return FGlobalColors; }

  // The global color at the background index; out of range warns and gives entry 0, an
  // empty table raises "Color table is empty".
  TColor BackgroundColor();
  int BitsPerPixel() const { return FGlobalColors.DepthBits(); }
  int ColorResolution() const { return FGlobalColors.DepthBits() - 1; }

 private:
  TScreenDescriptorRec FScreenDescriptor;
  TGIFGlobalColorMap FGlobalColors;
};

}  // namespace tolvo
