#include "gif/lossy_lzw.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tolvo {

namespace {

constexpr int kMaxCodes = 4096;
// Steps of one search for the longest string (nodes of the string tree looked at).
constexpr int kSearchSteps = 192;

struct TRgb {
  int R = 0, G = 0, B = 0;
};

TRgb Rgb(TColor color) { return {GetRValue(color), GetGValue(color), GetBValue(color)}; }

int DistanceSquared(const TRgb& a, const TRgb& b) {
  const int r = a.R - b.R;
  const int g = a.G - b.G;
  const int bl = a.B - b.B;
  return r * r + g * g + bl * bl;
}

}  // namespace

int LossyDistanceSquared(int level) {
  if (level <= 0) return 0;
  // The distance grows a little slower than the level, so that the heavy levels stay usable.
  const int distance = level <= 40 ? level / 2 + 2 : 22 + (level - 40) / 4;
  return distance * distance;
}

std::vector<std::uint8_t> ChooseLossyPixels(const TLossyPixelChoice& choice) {
  const std::size_t count = choice.Pixels.size();
  std::vector<std::uint8_t> out(choice.Pixels);
  if (count == 0 || choice.MaxDistanceSquared <= 0) return out;
  const int bits = std::clamp(choice.Bits, 1, 8);
  const int values = 1 << bits;
  const int minimum = std::max(2, bits);
  const int firstFree = (1 << minimum) + 2;

  std::array<TRgb, 256> palette{};
  const int entries = std::min<int>(values, static_cast<int>(choice.Palette.size()));
  for (int v = 0; v < entries; ++v) palette[static_cast<std::size_t>(v)] = Rgb(choice.Palette[static_cast<std::size_t>(v)]);
  std::vector<TRgb> target(count);
  for (std::size_t i = 0; i < count; ++i) target[i] = Rgb(choice.Target[i]);

  // The string tree the decoder builds: each code's parent, last value, first value, and
  // its children as a list.
  std::array<std::int16_t, kMaxCodes> parent{};
  std::array<std::uint8_t, kMaxCodes> last{};
  std::array<std::uint8_t, kMaxCodes> first{};
  std::array<std::int16_t, kMaxCodes> child{};
  std::array<std::int16_t, kMaxCodes> sibling{};
  int next = firstFree;
  auto reset = [&] {
    for (int v = 0; v < values; ++v) {
      parent[static_cast<std::size_t>(v)] = -1;
      last[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
      first[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
      child[static_cast<std::size_t>(v)] = -1;
    }
    next = firstFree;
  };
  reset();

  // A string under way: its code and length, the squared distance its pixels are off in
  // all, and the error the last pixel carries on to the next (half of it is made up there,
  // so that a run of pixels keeps the colors it should show on average).
  struct TStep {
    int Code;
    std::size_t Length;
    std::int64_t Error;
    TRgb Carried;
  };
  auto extend = [&](const TStep& from, int code, int value, std::size_t i, TStep& to) {
    if (choice.Fixed[i] != 0 || (value == choice.Transparent && value != choice.Pixels[i])) {
      if (value != choice.Pixels[i] && !(value == choice.Transparent && choice.MayBeClear[i] != 0 &&
                                         choice.Fixed[i] == 0))
        return false;
      to = {code, from.Length + 1, from.Error, {}};
      return true;
    }
    if (value >= entries) {
      if (value != choice.Pixels[i]) return false;
      to = {code, from.Length + 1, from.Error, {}};
      return true;
    }
    const TRgb& color = palette[static_cast<std::size_t>(value)];
    const TRgb& goal = target[i];
    const int off = DistanceSquared(color, goal);
    if (value == choice.Pixels[i]) {
      to = {code, from.Length + 1, from.Error + off, {}};
      return true;
    }
    if (off > choice.MaxDistanceSquared) return false;
    const TRgb wanted{goal.R + from.Carried.R / 2, goal.G + from.Carried.G / 2,
                      goal.B + from.Carried.B / 2};
    if (DistanceSquared(color, wanted) > choice.MaxDistanceSquared * 2) return false;
    to = {code, from.Length + 1, from.Error + off,
          {wanted.R - color.R, wanted.G - color.G, wanted.B - color.B}};
    return true;
  };
  std::vector<TStep> stack;
  int previous = -1;
  std::size_t at = 0;
  while (at < count) {
    // The longest string the tree knows that the pixels from at may be written as, of those
    // as long the one off by least; the pixels' own values are tried first.
    int bestCode = -1;
    std::size_t bestLength = 0;
    std::int64_t bestError = 0;
    stack.clear();
    const int own = choice.Pixels[at] < values ? choice.Pixels[at] : -1;
    const TStep start{-1, 0, 0, {}};
    TStep step{};
    for (int v = values - 1; v >= 0; --v)
      if (v != own && extend(start, v, v, at, step)) stack.push_back(step);
    if (own >= 0 && extend(start, own, own, at, step)) stack.push_back(step);
    for (int steps = 0; !stack.empty() && steps < kSearchSteps; ++steps) {
      const TStep from = stack.back();
      stack.pop_back();
      if (from.Length > bestLength || (from.Length == bestLength && from.Error < bestError)) {
        bestCode = from.Code;
        bestLength = from.Length;
        bestError = from.Error;
      }
      const std::size_t j = at + from.Length;
      if (j == count) continue;
      TStep exact{-1, 0, 0, {}};
      for (int c = child[static_cast<std::size_t>(from.Code)]; c >= 0; c = sibling[static_cast<std::size_t>(c)]) {
        const int v = last[static_cast<std::size_t>(c)];
        if (!extend(from, c, v, j, step)) continue;
        if (v == choice.Pixels[j])
          exact = step;
        else
          stack.push_back(step);
      }
      if (exact.Code >= 0) stack.push_back(exact);
    }
    if (bestCode < 0) {
      // A value the coder cannot write (past 2^bits): left to the ordinary coder, which
      // refuses it as it would without this step.
      return std::vector<std::uint8_t>(choice.Pixels);
    }
    for (int c = bestCode, k = static_cast<int>(bestLength) - 1; c >= 0;
         c = parent[static_cast<std::size_t>(c)], --k)
      out[at + static_cast<std::size_t>(k)] = last[static_cast<std::size_t>(c)];
    at += bestLength;
    if (previous >= 0) {
      const auto code = static_cast<std::size_t>(next);
      parent[code] = static_cast<std::int16_t>(previous);
      last[code] = first[static_cast<std::size_t>(bestCode)];
      first[code] = first[static_cast<std::size_t>(previous)];
      child[code] = -1;
      sibling[code] = child[static_cast<std::size_t>(previous)];
      child[static_cast<std::size_t>(previous)] = static_cast<std::int16_t>(next);
      ++next;
    }
    previous = bestCode;
    if (next == kMaxCodes) {
      reset();
      previous = -1;
    }
  }
  return out;
}

}  // namespace tolvo
