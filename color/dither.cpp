/*
 * Turns pixels into palette indices while passing the color error on to later pixels. A derived
 * DitherPixel checks the column, adds the stored error to the input, clamps it, and lets the base
 * class ask the lookup and advance the column; the remaining difference then goes into the error
 * store. Floyd-Steinberg keeps one row of sums plus a few running values, the other diffusing
 * engines a ring of rows filled from a weight table. NextRow must follow each row, because it
 * turns the scan around and prepares the error store for the new direction.
 */
#include "color/dither.h"

#include <algorithm>
#include <array>
#include <new>

#include "color/color_errors.h"

namespace tolvo {

namespace {

// clang-format off
constexpr std::array<TDitherWeight, 12> kStuckiKernel = {{
    {0, 1, 8}, {0, 2, 4},
    {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
    {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}}};
constexpr std::array<TDitherWeight, 10> kSierraKernel = {{
    {0, 1, 5}, {0, 2, 3},
    {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
    {2, -1, 2}, {2, 0, 3}, {2, 1, 2}}};
constexpr std::array<TDitherWeight, 12> kJaJuNiKernel = {{
    {0, 1, 7}, {0, 2, 5},
    {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
    {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}}};
// The first two rows of the Stucki table; without its third row (sum 10) the divisor falls from 42
// to 32.
constexpr std::array<TDitherWeight, 7> kBurkesKernel = {{
    {0, 1, 8}, {0, 2, 4},
    {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}};
// The next pixel of the row gets nothing directly; the first share in the current row goes two
// columns ahead.
constexpr std::array<TDitherWeight, 12> kSteveArcheKernel = {{
    {0, 2, 32},
    {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},
    {2, -2, 12}, {2, 0, 26}, {2, 2, 12},
    {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}}};
// clang-format on

template <std::size_t N>
constexpr int KernelSum(const std::array<TDitherWeight, N>& kernel) {
  int sum = 0;
  for (const TDitherWeight& weight : kernel) sum += weight.Weight;
  return sum;
}
// Each sum must equal the divisor its engine passes to TAccumulatingDitherer; otherwise diffusion
// would amplify or lose error. Changing a weight means changing both.
static_assert(KernelSum(kStuckiKernel) == 42);
static_assert(KernelSum(kSierraKernel) == 32);
static_assert(KernelSum(kJaJuNiKernel) == 48);
static_assert(KernelSum(kBurkesKernel) == 32);
static_assert(KernelSum(kSteveArcheKernel) == 200);

// Input plus error can leave the byte range, and a bare cast would wrap: 260 would become 4
// instead of 255.
std::uint8_t ClampChannel(std::int32_t value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Error cells for a row of the given width; a width the memory cannot hold is reported as
// the platform's out-of-memory error.
std::vector<std::int32_t> AllocateCells(int width, std::size_t rows, int margin) {
  if (width < 0) RaiseColorError(color_msg::InvalidImageDimensions);
  try {
    // Three channels per cell: width 10, margin 2 and 3 rows give 3 * 14 * 3 = 126 values.
    return std::vector<std::int32_t>(
        rows * (static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(margin)) * 3, 0);
  } catch (const std::bad_alloc&) {
    RaiseColorError<EOutOfMemory>(color_msg::OutOfMemory);
  }
}

}  // namespace

TDitherEngine::TDitherEngine(int width, TColorLookup& lookup)
    : FColorMatcher(&lookup), FRowWidth(width) {
  if (width < 0) RaiseColorError(color_msg::InvalidImageDimensions);
}

void TDitherEngine::CheckColumn() const {
  if (FScanColumn < 0 || FScanColumn >= FRowWidth)
    RaiseColorError(color_msg::InvalidPixelCoordinates);
}

std::uint8_t TDitherEngine::DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t& outRed, std::uint8_t& outGreen,
                                        std::uint8_t& outBlue) {
  CheckColumn();
  const std::uint8_t index = FColorMatcher->MatchColor(red, green, blue, outRed, outGreen, outBlue);
  // Advances only after the lookup has answered, so an exception from it leaves the column
  // unchanged.
  FScanColumn += FScanDirection;
  return index;
}

void TDitherEngine::NextRow() {
  FScanDirection = -FScanDirection;
  // Set outright, wherever the last row stopped: for width 5 the second row starts at column 4,
  // the third at column 0.
  FScanColumn = FScanDirection > 0 ? 0 : FRowWidth - 1;
}

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup)
    : TDitherEngine(width, lookup), FErrorRow(AllocateCells(width, 1, 1)) {}

std::uint8_t TFloydSteinbergDitherer::DitherPixel(std::uint8_t red, std::uint8_t green,
                                                  std::uint8_t blue, std::uint8_t& outRed,
                                                  std::uint8_t& outGreen, std::uint8_t& outBlue) {
  CheckColumn();
  std::int32_t* cell = &FErrorRow[FErrorCursor * 3];
  const std::uint8_t in[3] = {red, green, blue};
  std::uint8_t adjusted[3];
  for (int c = 0; c < 3; ++c) {
    // Stored errors are in sixteenths. Adding 8 rounds positive sums to the nearest, while
    // truncation pulls negative ones toward zero: 30 gives 38 / 16 = 2, but -30 gives -22 / 16 =
    // -1.
    adjusted[c] = ClampChannel(in[c] + (cell[c] + FCarryError[c] + 8) / 16);
  }
  std::uint8_t chosen[3];
  const std::uint8_t index = TDitherEngine::DitherPixel(adjusted[0], adjusted[1], adjusted[2],
                                                        chosen[0], chosen[1], chosen[2]);
  for (int c = 0; c < 3; ++c) {
    // Measured from the clamped color, so whatever clamping cut off is not passed on.
    const std::int32_t error = adjusted[c] - chosen[c];
    FCarryError[c] = 7 * error;
    if (error != 0) {
      cell[c] = FBelowPrevError[c] + 3 * error;
      FBelowPrevError[c] = FBelowError[c] + 5 * error;
      FBelowError[c] = error;
    }
  }
  // The cursor stays inside the row: it moves only here, once per column visited.
  FErrorCursor =
      static_cast<std::size_t>(static_cast<std::ptrdiff_t>(FErrorCursor) + FScanDirection);
  outRed = chosen[0];
  outGreen = chosen[1];
  outBlue = chosen[2];
  return index;
}

void TFloydSteinbergDitherer::NextRow() {
  std::int32_t* cell = &FErrorRow[FErrorCursor * 3];
  for (int c = 0; c < 3; ++c) {
    // Writes out the pending sum before the running values are reset. After a full row without
    // skipped pixels the cursor stands one cell past the last pixel, at cell width going right or
    // cell 1 going left, which the two extra cells leave room for.
    cell[c] = FBelowPrevError[c];
    FCarryError[c] = 0;
    FBelowError[c] = 0;
    FBelowPrevError[c] = 0;
  }
  TDitherEngine::NextRow();
  FErrorCursor = FScanDirection > 0 ? 0 : static_cast<std::size_t>(FRowWidth) + 1;
}

TErrorRows::TErrorRows(int width, int rows, int margin)
    : FCells(AllocateCells(width, static_cast<std::size_t>(rows), margin)),
      FRows(static_cast<std::size_t>(rows)),
      FCellsPerRow(static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(margin)),
      FMargin(margin),
      FCursor(margin) {}

void TErrorRows::Spread(std::span<const TDitherWeight> kernel, int direction,
                        const std::int32_t error[3]) {
  for (int c = 0; c < 3; ++c) {
    // An exact match in this channel would add only zeros.
    if (error[c] == 0) continue;
    for (const TDitherWeight& weight : kernel) {
      // Multiplying by the direction mirrors the kernel on right-to-left rows: offset 2 becomes
      // -2. Near the edges the targets fall into the margin cells instead of a neighboring row.
      FCells[CellIndex(weight.Row, weight.Offset * direction) + static_cast<std::size_t>(c)] +=
          weight.Weight * error[c];
    }
  }
}

void TErrorRows::Rotate(int startColumn) {
  const std::size_t rowCells = FCellsPerRow * 3;
  // Must precede the change of FFirstRow: the used row comes back as the last one, and leftover
  // errors would be counted again. Only the index moves, so with 3 rows it runs 0, 1, 2, 0.
  std::fill_n(FCells.begin() + static_cast<std::ptrdiff_t>(FFirstRow * rowCells), rowCells, 0);
  FFirstRow = (FFirstRow + 1) % FRows;
  FCursor = startColumn + FMargin;
}

// For the kernel used, rows must exceed its largest Row and margin must reach its largest offset;
// otherwise CellIndex would wrap to a wrong row or run into the adjacent one.
TAccumulatingDitherer::TAccumulatingDitherer(int width, TColorLookup& lookup, int divisor, int rows,
                                             int margin)
    : TDitherEngine(width, lookup), FErrorRows(width, rows, margin), FDivisor(divisor) {}

std::uint8_t TAccumulatingDitherer::DitherPixel(std::uint8_t red, std::uint8_t green,
                                                std::uint8_t blue, std::uint8_t& outRed,
                                                std::uint8_t& outGreen, std::uint8_t& outBlue) {
  CheckColumn();
  const std::int32_t half = FDivisor / 2;
  const std::uint8_t in[3] = {red, green, blue};
  std::uint8_t adjusted[3];
  for (int c = 0; c < 3; ++c) {
    // With divisor 42, a cell of 100 adds (100 + 21) / 42 = 2 to the input.
    adjusted[c] = ClampChannel(in[c] + (FErrorRows.Current(c) + half) / FDivisor);
  }
  std::uint8_t chosen[3];
  const std::uint8_t index = TDitherEngine::DitherPixel(adjusted[0], adjusted[1], adjusted[2],
                                                        chosen[0], chosen[1], chosen[2]);
  const std::int32_t error[3] = {adjusted[0] - chosen[0], adjusted[1] - chosen[1],
                                 adjusted[2] - chosen[2]};
  // Comes before MoveCursor because kernel offsets count from the pixel just mapped.
  Spread(error);
  FErrorRows.MoveCursor(FScanDirection);
  outRed = chosen[0];
  outGreen = chosen[1];
  outBlue = chosen[2];
  return index;
}

void TAccumulatingDitherer::NextRow() {
  TDitherEngine::NextRow();
  // Needs the start column the base class has just set; for width 5 and margin 2, column 4 puts
  // the cursor at 6. This also realigns the cursor after skipped pixels.
  FErrorRows.Rotate(FScanColumn);
}

TStuckiDitherer::TStuckiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 42) {}
void TStuckiDitherer::Spread(const std::int32_t error[3]) { SpreadKernel(kStuckiKernel, error); }

TSierraDitherer::TSierraDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 32) {}
void TSierraDitherer::Spread(const std::int32_t error[3]) { SpreadKernel(kSierraKernel, error); }

TJaJuNiDitherer::TJaJuNiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, 48) {}
void TJaJuNiDitherer::Spread(const std::int32_t error[3]) { SpreadKernel(kJaJuNiKernel, error); }

// The kernel reaches 3 rows down and 3 columns sideways, hence 4 rows and margin 3.
TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup& lookup)
    : TAccumulatingDitherer(width, lookup, 200, 4, 3) {}
void TSteveArcheDitherer::Spread(const std::int32_t error[3]) {
  SpreadKernel(kSteveArcheKernel, error);
}

// The kernel reaches only the next row, so two rows simply trade places at each NextRow.
TBurkesDitherer::TBurkesDitherer(int width, TColorLookup& lookup)
    : TAccumulatingDitherer(width, lookup, 32, 2, 2) {}
void TBurkesDitherer::Spread(const std::int32_t error[3]) { SpreadKernel(kBurkesKernel, error); }

}  // namespace tolvo
