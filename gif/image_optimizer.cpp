#include "gif/image_optimizer.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "gif/frame_compositor.h"
#include "gif/gif_color_map.h"
#include "gif/gif_errors.h"
#include "gif/gif_extensions.h"
#include "gif/gif_image.h"
#include "gif/gif_progress.h"
#include "gif/gif_sub_image.h"

namespace tolvo {

bool ContainsIndex(const std::uint8_t* block, std::uint8_t value, std::int64_t length) {
  if (block == nullptr || length <= 0) return false;
  return std::memchr(block, value, static_cast<std::size_t>(length)) != nullptr;
}

namespace {

constexpr const char* kOptimizing = "Optimizing...";

// What the frame's disposal does once it has been shown (the compositor's rules).
TDisposalEffect EffectOf(const TGIFSubImage& frame) { return DisposalEffect(FrameDisposal(frame)); }
bool RestoresBackground(const TGIFSubImage& frame) {
  return EffectOf(frame) == TDisposalEffect::deRestoreBackground;
}
bool RestoresPrevious(const TGIFSubImage& frame) {
  return EffectOf(frame) == TDisposalEffect::deRestorePrevious;
}

// Pixels stay on the screen under the next frame after keep or unspecified. The values no
// rule names (4 to 7) are shown as keep, but the optimizer builds nothing on them.
bool StaysOnScreen(const TGIFSubImage& frame) {
  return FrameDisposal(frame) <= static_cast<std::uint8_t>(TFrameDisposal::fdKeep);
}

// A buffer shorter than the bounds (a frame edited behind the descriptor's back) must not be
// walked past its end.
void CheckPixelBuffer(const TGIFSubImage& frame) {
  if (frame.PixelDataSize() < std::int64_t{frame.Width()} * frame.Height())
    RaiseGifError(gif_msg::InvalidPixelCoordinates);
}

bool Intersect(const TRect& a, const TRect& b, TRect& out) {
  out = Rect(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
             std::min(a.Bottom, b.Bottom));
  return out.Left < out.Right && out.Top < out.Bottom;
}

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Entry colors of a table, -1 for the indices it does not hold.
std::array<std::int32_t, 256> TableColors(TGIFColorMap& table) {
  std::array<std::int32_t, 256> colors;
  colors.fill(-1);
  for (int i = 0; i < table.EntryCount() && i < 256; ++i)
    colors[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(table.ColorAt(i) & 0xFFFFFF);
  return colors;
}

// The first frame other than the one asking that uses the global table and is transparent.
using TDonorLookup = std::function<const TGIFSubImage*(const TGIFSubImage& asking)>;

const TGIFSubImage* ScanForDonor(const TGIFSubImage& asking) {
  const TGIFImage* image = asking.OwnerImage();
  if (image == nullptr) return nullptr;
  for (int i = 0; i < image->Images().Count(); ++i) {
    const TGIFSubImage& frame = image->Images().Frames(i);
    if (&frame != &asking && frame.LocalColorTable().EntryCount() == 0 && frame.HasTransparency() &&
        frame.ControlExtension() != nullptr)
      return &frame;
  }
  return nullptr;
}

// The pixel values that frames on the global table hold: an entry appended to the table
// gives a value that some frame holds beyond the table's end a color it did not show before.
using TValuesInUse = std::bitset<256>;

TValuesInUse GlobalValuesInUse(const TGIFImage& image) {
  TValuesInUse used;
  for (int i = 0; i < image.Images().Count(); ++i) {
    const TGIFSubImage& frame = image.Images().Frames(i);
    if (frame.LocalColorTable().EntryCount() > 0 || frame.PixelData() == nullptr) continue;
    std::array<bool, 256> seen{};
    const std::uint8_t* pixels = frame.PixelData();
    for (std::int64_t k = 0; k < frame.PixelDataSize(); ++k) seen[pixels[k]] = true;
    for (std::size_t v = 0; v < seen.size(); ++v)
      if (seen[v]) used.set(v);
  }
  return used;
}

// MergeWithPrevious with the donor search and the values in use on the global table given
// (null: found when needed); true when the frame became transparent.
bool MergeFrames(TGIFSubImage& frame, TGIFSubImage* previous, const TDonorLookup& donor,
                 const TValuesInUse* globalValues) {
  if (frame.IsEmpty() || previous == nullptr || previous->IsEmpty()) return false;
  if (!StaysOnScreen(*previous)) return false;
  TRect overlap;
  if (!Intersect(frame.BoundsRect(), previous->BoundsRect(), overlap)) return false;
  CheckPixelBuffer(frame);
  CheckPixelBuffer(*previous);

  std::uint8_t* pixels = frame.PixelData();
  const std::int64_t size = frame.PixelDataSize();
  TGIFGraphicControlExtension* control = frame.ControlExtension();
  const bool wasTransparent = frame.HasTransparency() && control != nullptr;

  // The index that marks a pixel transparent, and the table it is appended to when it has
  // to be made. An index that some pixel of the frame already holds (a value beyond its
  // table) is never taken: that pixel would vanish with the merged ones.
  int marker = wasTransparent ? control->TransparentIndex() : -1;
  TGIFColorMap* growTable = nullptr;
  if (!wasTransparent) {
    TGIFLocalColorMap& local = frame.LocalColorTable();
    TGIFImage* image = frame.OwnerImage();
    if (local.EntryCount() > 0) {
      if (local.EntryCount() >= 256) return false;
      growTable = &local;
    } else if (image != nullptr && image->GlobalColorTable().EntryCount() > 0 &&
               image->GlobalColorTable().EntryCount() < 256) {
      TGIFGlobalColorMap& global = image->GlobalColorTable();
      // Another frame's transparent index is shared only when it is a real entry of the
      // table and no pixel of this frame uses it as a color.
      if (const TGIFSubImage* other = donor(frame)) {
        const std::uint8_t index = other->ControlExtension()->TransparentIndex();
        if (index < global.EntryCount() && !ContainsIndex(pixels, index, size)) marker = index;
      }
      if (marker < 0) {
        const std::size_t appended = static_cast<std::size_t>(global.EntryCount());
        const bool taken = globalValues != nullptr ? globalValues->test(appended)
                                                   : GlobalValuesInUse(*image).test(appended);
        if (taken) return false;
        growTable = &global;
      }
    } else {
      return false;
    }
    if (growTable != nullptr) {
      if (ContainsIndex(pixels, static_cast<std::uint8_t>(growTable->EntryCount()), size))
        return false;
    }
  }

  const bool sameTable = &frame.EffectiveColorMap() == &previous->EffectiveColorMap();
  const std::array<std::int32_t, 256> frameColors = TableColors(frame.EffectiveColorMap());
  const std::array<std::int32_t, 256> previousColors = TableColors(previous->EffectiveColorMap());
  const int previousMarker = previous->HasTransparency() && previous->ControlExtension() != nullptr
                                 ? previous->ControlExtension()->TransparentIndex()
                                 : -1;

  bool made = wasTransparent || growTable == nullptr;
  bool merged = false;
  const std::uint8_t* below = std::as_const(*previous).PixelData();
  for (int y = overlap.Top; y < overlap.Bottom; ++y) {
    std::uint8_t* row =
        pixels + std::int64_t{y - frame.Top()} * frame.Width() + (overlap.Left - frame.Left());
    const std::uint8_t* rowBelow = below + std::int64_t{y - previous->Top()} * previous->Width() +
                                   (overlap.Left - previous->Left());
    for (int x = 0; x < overlap.Right - overlap.Left; ++x) {
      const std::uint8_t p = row[x];
      const std::uint8_t q = rowBelow[x];
      if ((wasTransparent && p == marker) || q == previousMarker) continue;
      const bool same =
          sameTable ? p == q : frameColors[p] >= 0 && frameColors[p] == previousColors[q];
      if (!same) continue;
      if (!made) {
        marker = growTable->AppendColor(clBlack);
        made = true;
      }
      row[x] = static_cast<std::uint8_t>(marker);
      merged = true;
    }
  }

  bool becameTransparent = false;
  if (!wasTransparent && merged) {
    if (control == nullptr) {
      auto added = std::make_unique<TGIFGraphicControlExtension>(&frame);
      control = added.get();
      frame.FrameExtensions().Add(std::move(added));
    }
    control->SetIsTransparent(true);
    control->SetTransparentIndex(static_cast<std::uint8_t>(marker));
    becameTransparent = true;
  }
  frame.DiscardRender();
  frame.DiscardMask();
  return becameTransparent;
}

// Whether every pixel of the frame holds index.
bool AllPixelsAre(const TGIFSubImage& frame, std::uint8_t index) {
  const std::uint8_t* pixels = std::as_const(frame).PixelData();
  const std::int64_t size = frame.PixelDataSize();
  for (std::int64_t i = 0; i < size; ++i)
    if (pixels[i] != index) return false;
  return true;
}

int CountControlExtensions(const TGIFSubImage& frame) {
  const TGIFExtensionList& extensions = frame.FrameExtensions();
  int count = 0;
  for (int i = 0; i < extensions.Count(); ++i)
    if (dynamic_cast<const TGIFGraphicControlExtension*>(&extensions.Extensions(i)) != nullptr)
      ++count;
  return count;
}

bool HasOnlyControlExtensions(const TGIFSubImage& frame) {
  const TGIFExtensionList& extensions = frame.FrameExtensions();
  for (int i = 0; i < extensions.Count(); ++i) {
    if (dynamic_cast<const TGIFGraphicControlExtension*>(&extensions.Extensions(i)) == nullptr)
      return false;
  }
  return true;
}

void SetAllDisposals(TGIFSubImage& frame, std::uint8_t disposal) {
  TGIFExtensionList& extensions = frame.FrameExtensions();
  for (int i = 0; i < extensions.Count(); ++i) {
    if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(&extensions.Extensions(i)))
      control->SetDisposalMethod(disposal);
  }
}

// The runs of one OptimizeImage call, each a pass over the frames.
class TImageOptimizer {
 public:
  TImageOptimizer(TGIFImage& image, TGIFOptimizeSet steps)
      : FImage(image), FSteps(steps), FTotal(6 * std::int64_t{image.Images().Count()}) {}

  void Run(TReductionMethod reductionMethod) {
    if (Asked(TGIFOptimizeStep::osColorTables)) SortColorTables();
    if (Asked(TGIFOptimizeStep::osCleanup)) {
      DropUnusedTransparency();
      DropCoveredDisposals();
    } else {
      FDone += 2 * std::int64_t{Frames().Count()};
    }
    if (Asked(TGIFOptimizeStep::osMergeFrames))
      MergeFrames();
    else
      FDone += Frames().Count();
    if (Asked(TGIFOptimizeStep::osCropFrames))
      CropFrames();
    else
      FDone += Frames().Count();
    FDone += Frames().Count();
    if (Asked(TGIFOptimizeStep::osCleanup)) DropIdleItems();
    if (Asked(TGIFOptimizeStep::osColorTables)) CoverPixelValues();
    if (!Asked(TGIFOptimizeStep::osCleanup) && Asked(TGIFOptimizeStep::osReduceColors) &&
        reductionMethod == TReductionMethod::rdCustomPalette)
      RaiseGifError(gif_msg::InvalidReductionMethod);
  }

 private:
  bool Asked(TGIFOptimizeStep step) const { return (FSteps & OptimizeStepBit(step)) != 0; }
  TGIFImageList& Frames() { return FImage.Images(); }
  void Report() {
    FImage.Progress(&FImage, TProgressStage::psRunning, RoundedPercent(FDone, FTotal), false,
                    TRect{}, kOptimizing);
  }

  void SortColorTables() {
    TGIFGlobalColorMap& global = FImage.GlobalColorTable();
    if (global.EntryCount() > 0) {
      // The screen's background index names a global entry; it follows its color, which is
      // put back when no pixel used it, so the background a painter shows stays the same.
      TScreenDescriptorRec& screen = FImage.Header().ScreenDescriptor();
      const bool backgroundInTable = screen.BackgroundIndex() < global.EntryCount();
      const TColor background = backgroundInTable ? global.ColorAt(screen.BackgroundIndex()) : 0;
      global.SortByUse();
      if (backgroundInTable) {
        int index = global.FindColor(background);
        if (index < 0 && global.EntryCount() < 256) index = global.AppendColor(background);
        if (index >= 0) screen.SetBackgroundIndex(static_cast<std::uint8_t>(index));
      }
    }
    for (int i = 0; i < Frames().Count(); ++i) {
      ++FDone;
      TGIFSubImage& frame = Frames().Frames(i);
      if (frame.LocalColorTable().EntryCount() > 0) {
        frame.LocalColorTable().SortByUse();
        Report();
      }
    }
  }

  void DropUnusedTransparency() {
    for (int i = 0; i < Frames().Count(); ++i) {
      ++FDone;
      TGIFSubImage& frame = Frames().Frames(i);
      TGIFGraphicControlExtension* control = frame.ControlExtension();
      if (frame.HasTransparency() && control != nullptr &&
          !ContainsIndex(std::as_const(frame).PixelData(), control->TransparentIndex(),
                         frame.PixelDataSize())) {
        control->SetIsTransparent(false);
        Report();
      }
    }
  }

  // A disposal whose effect the next frame paints over completely does nothing: the next
  // frame must be opaque, cover all of this frame, and not restore what was before it
  // (that would bring the disposed screen back).
  void DropCoveredDisposals() {
    for (int i = 0; i + 1 < Frames().Count(); ++i) {
      ++FDone;
      TGIFSubImage& frame = Frames().Frames(i);
      const TGIFSubImage& next = Frames().Frames(i + 1);
      if (EffectOf(frame) == TDisposalEffect::deKeep ||
          next.HasTransparency())
        continue;
      TRect overlap;
      if (!Intersect(frame.BoundsRect(), next.BoundsRect(), overlap)) continue;
      if (SameRect(overlap, frame.BoundsRect()) && !next.IsEmpty() &&
          !RestoresPrevious(next))
        SetAllDisposals(frame, static_cast<std::uint8_t>(TFrameDisposal::fdUnspecified));
      Report();
    }
  }

  void MergeFrames() {
    const int count = Frames().Count();
    // The frame each one is drawn over: the one before it, skipping frames that restore
    // what was before them (frame 0 at the latest). Merging changes no disposal.
    std::vector<int> shownBelow(static_cast<std::size_t>(count), 0);
    for (int k = 1; k < count; ++k) {
      shownBelow[static_cast<std::size_t>(k)] =
          RestoresPrevious(Frames().Frames(k))
              ? shownBelow[static_cast<std::size_t>(k - 1)]
              : k;
    }
    // The first transparent frame on the global table, kept up to date as frames become
    // transparent, so the merge of each frame does not walk the whole list again.
    int donor = -1;
    for (int k = 0; k < count && donor < 0; ++k) {
      const TGIFSubImage& frame = Frames().Frames(k);
      if (frame.LocalColorTable().EntryCount() == 0 && frame.HasTransparency() &&
          frame.ControlExtension() != nullptr)
        donor = k;
    }
    const TValuesInUse globalValues = GlobalValuesInUse(FImage);
    const TDonorLookup lookup = [&](const TGIFSubImage& asking) -> const TGIFSubImage* {
      if (donor < 0) return nullptr;
      const TGIFSubImage* found = &Frames().Frames(donor);
      return found == &asking ? ScanForDonor(asking) : found;
    };
    for (int i = count - 1; i >= 1; --i) {
      ++FDone;
      TGIFSubImage& frame = Frames().Frames(i);
      TGIFSubImage& below = Frames().Frames(shownBelow[static_cast<std::size_t>(i - 1)]);
      if (tolvo::MergeFrames(frame, &below, lookup, &globalValues) &&
          frame.LocalColorTable().EntryCount() == 0)
        donor = donor < 0 ? i : std::min(donor, i);
      Report();
    }
  }

  // A transparent frame loses its transparent border. One that shows nothing at all goes,
  // its delay added to the frame before, unless that would change what is seen: a frame
  // that waits for input, the first frame with a delay or other extensions (the loop
  // extension lives there) or when no other frame is left, or a delay spent on a screen the
  // frame before has disposed of.
  // A frame that restores the background is not cropped: the whole of its area is cleared
  // after it, transparent border included.
  void CropFrames() {
    const int count = Frames().Count();
    std::vector<bool> doomed(static_cast<std::size_t>(count), false);
    int showing = 0;
    for (int k = 0; k < count; ++k)
      if (!Frames().Frames(k).IsEmpty()) ++showing;
    int keptAfter = 0;
    for (int i = count - 1; i >= 0; --i) {
      if (i + 1 < count && !doomed[static_cast<std::size_t>(i + 1)]) ++keptAfter;
      ++FDone;
      TGIFSubImage& frame = Frames().Frames(i);
      TGIFGraphicControlExtension* control = frame.ControlExtension();
      if (frame.IsEmpty() || !frame.HasTransparency() || control == nullptr) continue;
      if (!RestoresBackground(frame)) {
        const std::uint16_t delay = control->Delay();
        const bool vanishes = AllPixelsAre(frame, control->TransparentIndex());
        // The delay goes to the frame before; a sum past what a file can hold would cut the
        // animation short, so then both frames stay.
        // A frame before without pixels shows nothing for the delay it would take (a reader
        // gives its control to the next image), so then both frames stay too.
        if (vanishes && (!MayDrop(i, *control, showing, keptAfter) ||
                         (i > 0 && (Frames().Frames(i - 1).IsEmpty() ||
                                    !DelayFits(Frames().Frames(i - 1), delay))))) {
          Report();
          continue;
        }
        // Cropping every pixel away clears the frame, extensions and all; its comments and
        // other extensions go back on the empty frame, which writes them where they stood
        // (the cleanup step decides about them).
        std::vector<std::unique_ptr<TGIFExtension>> others;
        if (vanishes) others = TakeAllButControl(frame);
        frame.CropToVisible();
        if (frame.IsEmpty()) {
          if (i > 0 && delay > 0) AddDelay(Frames().Frames(i - 1), delay);
          --showing;
          if (others.empty()) doomed[static_cast<std::size_t>(i)] = true;
          for (auto& extension : others) frame.FrameExtensions().Add(std::move(extension));
        }
      }
      Report();
    }
    Frames().DeleteMarked(doomed);
  }

  // showing: the frames that show something, this one included; keptAfter: the frames after
  // this one that stay.
  bool MayDrop(int index, const TGIFGraphicControlExtension& control, int showing, int keptAfter) {
    if (control.WaitForInput()) return false;
    // The last frame that shows anything stays, or there would be no image left to write.
    if (showing <= 1) return false;
    const TGIFSubImage& frame = Frames().Frames(index);
    if (index == 0) return keptAfter > 0 && control.Delay() == 0 && HasOnlyControlExtensions(frame);
    // The frame shows the screen the frame before has left, for its delay: when that frame
    // disposed of what it showed, the frame must stay, even with no delay (a reader shows
    // such a frame for a moment, and the screen before and after it may be the same).
    return StaysOnScreen(Frames().Frames(index - 1));
  }

  static std::vector<std::unique_ptr<TGIFExtension>> TakeAllButControl(TGIFSubImage& frame) {
    std::vector<std::unique_ptr<TGIFExtension>> taken;
    TGIFExtensionList& extensions = frame.FrameExtensions();
    for (int k = 0; k < extensions.Count();) {
      const TGIFExtension* extension = &extensions.Extensions(k);
      if (dynamic_cast<const TGIFGraphicControlExtension*>(extension) != nullptr)
        ++k;
      else
        taken.push_back(extensions.Remove(extension));
    }
    return taken;
  }

  static bool DelayFits(const TGIFSubImage& frame, std::uint16_t delay) {
    const TGIFGraphicControlExtension* control = frame.ControlExtension();
    return (control != nullptr ? control->Delay() : 0) + delay <= 0xFFFF;
  }

  // Only called where the sum fits (DelayFits).
  static void AddDelay(TGIFSubImage& frame, std::uint16_t delay) {
    TGIFGraphicControlExtension* control = frame.ControlExtension();
    if (control == nullptr) {
      auto added = std::make_unique<TGIFGraphicControlExtension>(&frame);
      control = added.get();
      frame.FrameExtensions().Add(std::move(added));
    }
    control->SetDelay(static_cast<std::uint16_t>(control->Delay() + delay));
  }

  // The end of the color table step. A pixel whose value lies past the end of its table (a
  // damaged or careless file) is shown black, and a writer has no code for it. It keeps its
  // value; the table grows by black entries up to the highest value used, so the image shows
  // the same and can be written. Runs after the other steps, so that they see the tables as
  // they were sorted (a transparent index past the table stays where it is).
  void CoverPixelValues() {
    for (int i = 0; i < Frames().Count(); ++i) {
      TGIFSubImage& frame = Frames().Frames(i);
      const std::uint8_t* pixels = std::as_const(frame).PixelData();
      const std::int64_t size = frame.PixelDataSize();
      if (pixels == nullptr || size <= 0) continue;
      TGIFColorMap& table = frame.EffectiveColorMap();
      const int highest = *std::max_element(pixels, pixels + size);
      while (table.EntryCount() <= highest) table.AppendColor(clBlack);
    }
  }

  void DropIdleItems() {
    const int count = Frames().Count();
    int live = count;
    std::vector<bool> doomed(static_cast<std::size_t>(count), false);
    for (int i = count - 1; i >= 0; --i) {
      TGIFSubImage& frame = Frames().Frames(i);
      TGIFExtensionList& extensions = frame.FrameExtensions();
      // Only the first loop extension of frame 0 counts, and only in an animation.
      int keptLoop = -1;
      if (i == 0 && live > 1) {
        for (int k = 0; k < extensions.Count() && keptLoop < 0; ++k)
          if (dynamic_cast<const TGIFAppExtNSLoop*>(&extensions.Extensions(k)) != nullptr)
            keptLoop = k;
      }
      for (int k = extensions.Count() - 1; k >= 0; --k) {
        const TGIFExtension& extension = extensions.Extensions(k);
        const bool idle =
            dynamic_cast<const TGIFCommentExtension*>(&extension) != nullptr ||
            dynamic_cast<const TGIFTextExtension*>(&extension) != nullptr ||
            dynamic_cast<const TGIFUnknownAppExtension*>(&extension) != nullptr ||
            (dynamic_cast<const TGIFAppExtNSLoop*>(&extension) != nullptr && k != keptLoop);
        if (idle) extensions.Delete(k);
      }
      // A damaged frame may carry a second control extension, whose transparency the frame
      // took on when it was read; then neither goes.
      const TGIFGraphicControlExtension* control = frame.ControlExtension();
      if (control != nullptr && CountControlExtensions(frame) == 1) {
        const bool still = live == 1;
        if ((control->Delay() == 0 || still) && !control->IsTransparent() &&
            !control->WaitForInput() && (control->DisposalMethod() < 2 || still))
          extensions.Delete(extensions.IndexOf(control));
      }
      // The last frame stays, or there would be no image left to write.
      if (frame.IsEmpty() && extensions.Count() == 0 && live > 1) {
        doomed[static_cast<std::size_t>(i)] = true;
        --live;
      }
    }
    Frames().DeleteMarked(doomed);
    Report();
  }

  TGIFImage& FImage;
  TGIFOptimizeSet FSteps;
  std::int64_t FTotal;
  std::int64_t FDone = 0;
};

}  // namespace

// ---- TGIFSubImage

void TGIFSubImage::CropToVisible() {
  if (IsEmpty() || !HasTransparency() || FControlExtension == nullptr) return;
  CheckPixelBuffer(*this);
  const std::uint8_t transparent = FControlExtension->TransparentIndex();
  const int width = Width();
  const int height = Height();

  // The bounding box of the pixels that show something, in one pass over the rows.
  int left = width;
  int right = -1;
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = FPixelData.data() + std::int64_t{y} * width;
    int first = 0;
    while (first < width && row[first] == transparent) ++first;
    if (first == width) continue;
    int last = width - 1;
    while (row[last] == transparent) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    if (top < 0) top = y;
    bottom = y;
  }
  if (right < 0) {
    ClearFrame();
    return;
  }
  const int newWidth = right - left + 1;
  const int newHeight = bottom - top + 1;
  if (newWidth == width && newHeight == height) return;
  // A frame reaching past the largest position a file can hold keeps its place: the cropped
  // one would start there, and no screen is that large anyway.
  if (Left() + left > 0xFFFF || Top() + top > 0xFFFF) return;

  // The kept rectangle goes into a block of its own size, which also leaves any bitmap that
  // shared the old block untouched.
  const std::int32_t newSize = newWidth * newHeight;
  TPixelBuffer cropped(static_cast<std::size_t>(newSize));
  for (int y = 0; y < newHeight; ++y) {
    std::memcpy(cropped.data() + std::int64_t{y} * newWidth,
                FPixelData.data() + std::int64_t{top + y} * width + left,
                static_cast<std::size_t>(newWidth));
  }
  FPixelData = TSharedPixels(std::move(cropped));
  if (OwnerImage() != nullptr) OwnerImage()->ReturnPixels(FPixelDataSize - newSize);
  FPixelDataSize = newSize;
  FFrameDescriptor.SetLeft(static_cast<std::uint16_t>(Left() + left));
  FFrameDescriptor.SetTop(static_cast<std::uint16_t>(Top() + top));
  FFrameDescriptor.SetWidth(static_cast<std::uint16_t>(newWidth));
  FFrameDescriptor.SetHeight(static_cast<std::uint16_t>(newHeight));
  DiscardRender();
  DiscardMask();
}

void TGIFSubImage::MergeWithPrevious(TGIFSubImage* previous) {
  MergeFrames(*this, previous, &ScanForDonor, nullptr);
}

// ---- TGIFImage

void TGIFImage::OptimizeImage(TGIFOptimizeSet steps, TReductionMethod reductionMethod,
                              TDitherKind /*ditherKind*/, std::int32_t /*bitCount*/) {
  if (FFrameList.Count() == 0) return;
  NotifyFramesChanging();
  std::lock_guard lock(FPainterLock);
  DiscardCachedBitmap();
  Progress(this, TProgressStage::psStarting, 0, false, TRect{}, kOptimizing);
  try {
    TImageOptimizer(*this, steps).Run(reductionMethod);
  } catch (...) {
    Progress(this, TProgressStage::psEnding, 0, false, TRect{}, kOptimizing);
    throw;
  }
  Progress(this, TProgressStage::psEnding, 100, false, TRect{}, kOptimizing);
}

}  // namespace tolvo
