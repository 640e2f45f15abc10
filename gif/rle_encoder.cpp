/*
 * Codes a frame as LZW without a string lookup, by predicting the table a decoder will build.
 * EncodePixels gathers runs of equal pixels, also across row ends, and EmitRun picks the cheapest
 * way to write each. All codes but the clear and end codes pass through PutPlainCode, whose count
 * since the last clear drives code width and clearing. A run started right after a clear makes
 * code clear + n stand for n pixels, and later runs of that colour reuse those codes until the
 * next clear.
 */
#include "gif/rle_encoder.h"

#include <algorithm>

namespace tolvo {

void TRLEEncoder::Compress(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                           bool interlaced, const std::uint8_t* pixels) {
  CompressFrame(stream, bitDepth, allowedColors, width, height, interlaced, pixels);
}

// Newton's method from a power of two above the root; accepting r + 1 ends the swing between two
// neighbours, as with x = 3.
std::int64_t TRLEEncoder::IntSqrt(std::int64_t x) {
  if (x < 2) return x;
  std::int64_t r = 1;
  for (std::int64_t v = x; v > 0; v /= 4) r *= 2;
  for (;;) {
    const std::int64_t a = (x / r + r) / 2;
    if (a == r || a == r + 1) return r;
    r = a;
  }
}

// Codes needed for count pixels when the nth code after a clear covers n: 7 pixels take 4 codes (1
// + 2 + 3 + 1). Clear codes are not counted.
std::int64_t TRLEEncoder::TriangleCost(std::int64_t count, std::int64_t limit) {
  std::int64_t cost = 0;
  const std::int64_t per = limit * (limit + 1) / 2;
  if (per > 0 && count >= per) {
    cost += count / per * limit;
    count %= per;
  }
  if (count > 0) {
    // The smallest n whose triangular number n (n + 1) / 2 reaches count.
    std::int64_t n = IntSqrt(count);
    while (n * (n + 1) >= 2 * count) --n;
    while (n * (n + 1) < 2 * count) ++n;
    cost += n;
  }
  return cost;
}

void TRLEEncoder::EmitClear() {
  FGrowAt = FGrowAtInit;
  FClearAt = FClearAtInit;
  FCodesSinceClear = 0;
  FTableRunMax = 0;
  TGIFEncoder::EmitClear();
  // Only now, since the clear code itself still goes out in the old width.
  FCurrentWidth = FInitialWidth;
}

// Writes a code and keeps the width in step with the table a decoder builds: after a clear
// it grows once clear - 1 codes were written, then after 2, 4, ... times clear more.
void TRLEEncoder::PutPlainCode(int code) {
  FClearPending = false;
  EmitCode(code);
  ++FCodesSinceClear;
  if (FCodesSinceClear >= FGrowAt) {
    ++FCurrentWidth;
    FGrowAt += 1 << (FCurrentWidth - 1);
  }
  if (FCodesSinceClear >= FClearAt) EmitClear();
}

void TRLEEncoder::RestoreClearLimit() {
  FClearAt = FClearAtInit;
  if (FCodesSinceClear >= FClearAt) EmitClear();
}

void TRLEEncoder::EncodePixels() {
  FGrowAtInit = FClearCode - 1;
  // With 4 bits the clear comes after 14 codes, one before the width would grow at 15.
  FClearAtInit = FMinimumCodeSize <= 3 ? 9 : FClearCode - 2;
  FRunCodeLimit = 4095 - (FClearCode + 2);
  EmitClear();

  const auto allowed = static_cast<unsigned>(std::max(FAllowedColors, 0));
  FRunPixel = -1;
  std::int64_t run = 0;
  const std::uint8_t* p = FPixelPtr;
  std::int64_t left = FPixelsLeft;
  for (;;) {
    const unsigned pixel = *p++;
    if (pixel >= allowed) RaiseColorNotInTable();
    const auto value = static_cast<int>(pixel);
    if (value == FRunPixel) {
      ++run;
    } else {
      if (run > 0) EmitRun(run);
      FRunPixel = value;
      run = 1;
    }
    if (--left <= 0) {
      FPixelsLeft = left;
      if (!NextRow()) break;
      p = FPixelPtr;
      left = FPixelsLeft;
    }
  }
  EmitRun(run);
}

void TRLEEncoder::EmitRun(std::int64_t count) {
  if (count == 1) {
    PutPlainCode(FRunPixel);
  } else if (FClearPending) {
    RunAfterClear(count);
  } else if (FTableRunMax >= 2 && FTableRunPixel == FRunPixel) {
    RunFromTable(count);
  } else {
    RunByClearOrRepeat(count);
  }
}

// Needs a freshly cleared table. Each code may name the entry the decoder is just completing, so 6
// pixels become pixel, clear + 2, clear + 3.
void TRLEEncoder::RunAfterClear(std::int64_t count) {
  RaiseClearLimit();
  FTableRunPixel = FRunPixel;
  std::int64_t n = 1;
  while (count > 0) {
    if (n == 1) {
      // Set before the code is written, because PutPlainCode may clear and zero it.
      FTableRunMax = 1;
      PutPlainCode(FRunPixel);
      count -= 1;
    } else if (count >= n) {
      FTableRunMax = n;
      PutPlainCode(FClearCode + static_cast<int>(n));
      count -= n;
    } else if (count == 1) {
      ++FTableRunMax;
      PutPlainCode(FRunPixel);
      break;
    } else {
      ++FTableRunMax;
      PutPlainCode(FClearCode + static_cast<int>(count));
      break;
    }
    n = FCodesSinceClear == 0 ? 1 : n + 1;
  }
  RestoreClearLimit();
}

void TRLEEncoder::RunByClearOrRepeat(std::int64_t count) {
  // 5 pixels take a clear and 3 codes instead of 5; 4 pixels gain nothing and are repeated.
  if (count > TriangleCost(count, FRunCodeLimit) + 1) {
    EmitClear();
    RunAfterClear(count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) PutPlainCode(FRunPixel);
}

void TRLEEncoder::RunFromTable(std::int64_t count) {
  std::int64_t reps = count / FTableRunMax;
  std::int64_t left = count % FTableRunMax;
  std::int64_t extra = left > 0 ? 1 : 0;
  // The table would fill midway, so the rest is costed as a clear plus a new triangle.
  if (FCodesSinceClear + reps + extra > FRunCodeLimit) {
    reps = FRunCodeLimit - FCodesSinceClear;
    left = count - reps * FTableRunMax;
    extra = 1 + TriangleCost(left, FRunCodeLimit);
  }
  if (1 + TriangleCost(count, FRunCodeLimit) < reps + extra) {
    EmitClear();
    RunAfterClear(count);
    return;
  }
  RaiseClearLimit();
  const int runCode = FClearCode + static_cast<int>(FTableRunMax);
  for (std::int64_t i = 0; i < reps; ++i) PutPlainCode(runCode);
  if (left > 0) {
    if (FClearPending) {
      RunAfterClear(left);
    } else if (left == 1) {
      PutPlainCode(FRunPixel);
    } else {
      PutPlainCode(FClearCode + static_cast<int>(left));
    }
  }
  RestoreClearLimit();
}

}  // namespace tolvo
