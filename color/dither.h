// Error-diffusion ditherers: each maps one pixel at a time to a palette index through a
// color lookup and spreads the difference between the wanted and the chosen color over the
// pixels not yet visited.
//
// Every engine scans serpentine: even rows left to right, odd rows right to left. Callers
// feed the pixels of a row starting at ScanColumn() and stepping by ScanDirection() while
// the column lies in 0..width-1 (DitherPixel, or SkipPixel for a pixel not to be mapped),
// then call NextRow(). DitherPixel with the column outside the row raises GIFException
// "Invalid pixel coordinates" and changes nothing.
//
// All arithmetic is on integers; divisions truncate toward zero.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "color/color_lookup.h"
#include "platform/graphic.h"

namespace tolvo {

// The plain engine: the lookup's nearest color, no error diffusion.
class TDitherEngine : public TObject {
 public:
  // The lookup is not owned and must outlive the engine. A negative width raises
  // GIFException "Invalid image dimensions".
  TDitherEngine(int width, TColorLookup& lookup);
  TDitherEngine(const TDitherEngine&) = delete;
  TDitherEngine& operator=(const TDitherEngine&) = delete;
  std::string ClassName() const override { return "TDitherEngine"; }

  // Maps the pixel at ScanColumn and moves ScanColumn by ScanDirection; the out values
  // receive the chosen palette color.
  virtual std::uint8_t DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                   std::uint8_t& outRed, std::uint8_t& outGreen,
                                   std::uint8_t& outBlue);
  // Ends the row: reverses the direction and moves ScanColumn to the new start column.
  virtual void NextRow();
  // Moves ScanColumn by ScanDirection and nothing else: the error state stays where it is.
  void SkipPixel() { FScanColumn += FScanDirection; }

  int ScanColumn() const { return FScanColumn; }
  int ScanDirection() const { return FScanDirection; }
  int RowWidth() const { return FRowWidth; }
  TColorLookup& ColorMatcher() const { return *FColorMatcher; }

 protected:
  void CheckColumn() const;

  std::int32_t FScanDirection = 1;
  std::int32_t FScanColumn = 0;
  TColorLookup* FColorMatcher;  // not owned
  std::int32_t FRowWidth;
};

// 7/16 of the error to the next pixel of the row and 3/16, 5/16, 1/16 to the row below,
// passed from pixel to pixel through two pipeline values per channel; one row of width + 2
// cells per channel, overwritten rather than cleared.
class TFloydSteinbergDitherer final : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(int width, TColorLookup& lookup);
  std::string ClassName() const override { return "TFloydSteinbergDitherer"; }
  std::uint8_t DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                           std::uint8_t& outRed, std::uint8_t& outGreen,
                           std::uint8_t& outBlue) override;
  void NextRow() override;

 private:
  std::vector<std::int32_t> FErrorRow;  // (width + 2) cells of red, green, blue
  std::size_t FErrorCursor = 0;         // the current pixel's cell
  std::int32_t FCarryError[3] = {};
  std::int32_t FBelowError[3] = {};
  std::int32_t FBelowPrevError[3] = {};
};

// One kernel weight: error row (0 = current row), column offset in scan direction, weight.
struct TDitherWeight {
  std::int8_t Row;
  std::int8_t Offset;
  std::int16_t Weight;
};

// The error rows of the accumulating engines: row 0 belongs to the current row, row 1 to
// the next, and so on; each row has width + 2 * margin cells per channel, column x at
// cell x + margin in both scan directions.
class TErrorRows {
 public:
  TErrorRows(int width, int rows, int margin);
  // The current pixel's cell of row 0, channel 0..2.
  std::int32_t Current(int channel) const {
    return FCells[CellIndex(0, 0) + static_cast<std::size_t>(channel)];
  }
  // Adds weight * error for every kernel entry, offsets counted in scan direction.
  void Spread(std::span<const TDitherWeight> kernel, int direction, const std::int32_t error[3]);
  void MoveCursor(int direction) { FCursor += direction; }
  // Clears row 0, makes it the last row, and puts the cursor at column startColumn.
  void Rotate(int startColumn);

 private:
  std::size_t CellIndex(int row, int offset) const {
    const std::size_t physical = (FFirstRow + static_cast<std::size_t>(row)) % FRows;
    return (physical * FCellsPerRow + static_cast<std::size_t>(FCursor + offset)) * 3;
  }

  std::vector<std::int32_t> FCells;
  std::size_t FRows;
  std::size_t FCellsPerRow;
  std::size_t FFirstRow = 0;
  int FMargin;
  int FCursor;
};

// The accumulating engines' shared step: the pixel adjusted by (cell + divisor / 2) /
// divisor and clamped, the lookup asked, the error handed to Spread; NextRow recycles the
// error rows.
class TAccumulatingDitherer : public TDitherEngine {
 public:
  std::string ClassName() const override { return "TAccumulatingDitherer"; }
  std::uint8_t DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                           std::uint8_t& outRed, std::uint8_t& outGreen,
                           std::uint8_t& outBlue) override;
  void NextRow() override;

 protected:
  TAccumulatingDitherer(int width, TColorLookup& lookup, int divisor, int rows, int margin);
  // Spreads the error of the pixel just mapped (zero channels spread nothing).
  virtual void Spread(const std::int32_t error[3]) = 0;
  void SpreadKernel(std::span<const TDitherWeight> kernel, const std::int32_t error[3]) {
    FErrorRows.Spread(kernel, FScanDirection, error);
  }

 private:
  TErrorRows FErrorRows;
  std::int32_t FDivisor;
};

// Three error rows of width + 4 cells; the subclasses give the divisor and the kernel.
class T5by3Ditherer : public TAccumulatingDitherer {
 public:
  std::string ClassName() const override { return "T5by3Ditherer"; }

 protected:
  T5by3Ditherer(int width, TColorLookup& lookup, int divisor)
      : TAccumulatingDitherer(width, lookup, divisor, 3, 2) {}
};

class TStuckiDitherer final : public T5by3Ditherer {
 public:
  TStuckiDitherer(int width, TColorLookup& lookup);
  std::string ClassName() const override { return "TStuckiDitherer"; }

 protected:
  void Spread(const std::int32_t error[3]) override;
};

class TSierraDitherer final : public T5by3Ditherer {
 public:
  TSierraDitherer(int width, TColorLookup& lookup);
  std::string ClassName() const override { return "TSierraDitherer"; }

 protected:
  void Spread(const std::int32_t error[3]) override;
};

class TJaJuNiDitherer final : public T5by3Ditherer {
 public:
  TJaJuNiDitherer(int width, TColorLookup& lookup);
  std::string ClassName() const override { return "TJaJuNiDitherer"; }

 protected:
  void Spread(const std::int32_t error[3]) override;
};

// Four error rows of width + 6 cells, divisor 200.
class TSteveArcheDitherer final : public TAccumulatingDitherer {
 public:
  TSteveArcheDitherer(int width, TColorLookup& lookup);
  std::string ClassName() const override { return "TSteveArcheDitherer"; }

 protected:
  void Spread(const std::int32_t error[3]) override;
};

// Two error rows of width + 4 cells, divisor 32.
class TBurkesDitherer final : public TAccumulatingDitherer {
 public:
  TBurkesDitherer(int width, TColorLookup& lookup);
  std::string ClassName() const override { return "TBurkesDitherer"; }

 protected:
  void Spread(const std::int32_t error[3]) override;
};

}  // namespace tolvo
