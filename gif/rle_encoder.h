// The run-length encoder: runs of equal pixels written as valid LZW codes.
#pragma once

#include <cstdint>

#include "gif/lzw_encoder.h"

namespace tolvo {

// Keeps no string table: it only uses the entries that any decoder makes by itself when the
// same value follows a clear code again and again (the code clear + n stands for a run of n
// pixels), and per run chooses between plain codes, the run codes of the current table and
// a fresh table, by counting codes.
class TRLEEncoder final : public TGIFEncoder {
 public:
  void Compress(TStream& stream, int bitDepth, int allowedColors, int width, int height,
                bool interlaced, const std::uint8_t* pixels) override;

  // Floor of the square root.
  static std::int64_t IntSqrt(std::int64_t x);
  // Codes needed for count pixels of one value as runs of 1, 2, 3, ... pixels, starting
  // over after limit codes.
  static std::int64_t TriangleCost(std::int64_t count, std::int64_t limit);

 protected:
  void EmitClear() override;
  void EncodePixels() override;

 private:
  void PutPlainCode(int code);
  void EmitRun(std::int64_t count);
  void RunAfterClear(std::int64_t count);
  void RunByClearOrRepeat(std::int64_t count);
  void RunFromTable(std::int64_t count);
  void RaiseClearLimit() { FClearAt = FRunCodeLimit; }
  void RestoreClearLimit();

  int FRunCodeLimit = 0;
  int FGrowAtInit = 0;
  int FClearAtInit = 0;
  int FRunPixel = -1;
  std::int64_t FTableRunMax = 0;
  int FTableRunPixel = 0;
  int FCodesSinceClear = 0;
  int FClearAt = 0;
  int FGrowAt = 0;
};

}  // namespace tolvo
