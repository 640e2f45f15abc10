// TIcon: one picture of an icon file with its AND mask (the pixels where the icon is
// transparent).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphic.h"
#include "platform/types.h"

namespace tolvo {

class TBitmap;

class TIcon : public TGraphic {
 public:
  std::string ClassName() const override { return "TIcon"; }

  // A TIcon source copies the picture and mask; anything else is asked to assign itself.
  void Assign(const TPersistent* source) override;
  // Paints the opaque pixels into rect, scaled by nearest neighbour; transparent pixels
  // leave the canvas as it was.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() const override { return FWidth == 0 || FHeight == 0; }
  int GetWidth() const override { return FWidth; }
  int GetHeight() const override { return FHeight; }
  // An icon's size comes with its picture: EInvalidGraphicOperation "Cannot change the
  // size of an icon".
  void SetWidth(int value) override;
  void SetHeight(int value) override;

  // Reads an icon file (or a cursor file) from the stream's position and keeps its first
  // picture. Pictures stored as device-independent bitmaps of 1, 4, 8, 24 or 32 bits per
  // pixel are read; anything else (a PNG picture, a damaged file) raises EInvalidGraphic
  // "Icon image is not valid" and leaves the icon as it was.
  void LoadFromStream(TStream& stream) override;
  // Writes an icon file of one 32-bit picture (alpha 255 where opaque) and its mask. An
  // empty icon raises EInvalidGraphicOperation "Cannot save an empty icon".
  void SaveToStream(TStream& stream) override;

  // Replaces the picture: colors and transparent hold width * height values, top row first.
  // Sizes outside 1..256 raise EInvalidGraphic "Icon image is not valid".
  void SetImage(int width, int height, std::vector<TColor> colors, std::vector<bool> transparent);
  TColor ColorAt(int x, int y) const;
  bool TransparentAt(int x, int y) const;

  // The AND mask as a 1-bit bitmap of the icon's size whose color table is black, white:
  // white (index 1) where the icon is transparent. Null for an empty icon.
  std::unique_ptr<TBitmap> CreateMaskBitmap() const;

 private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<TColor> FColors;
  std::vector<bool> FTransparent;
};

}  // namespace tolvo
