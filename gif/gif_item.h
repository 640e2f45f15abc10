// The base classes of everything an image owns: TGIFItem (knows its image, reports warnings
// to it, reads and writes itself) and TGIFList (an owning list of items).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gif/gif_types.h"
#include "platform/graphic.h"
#include "platform/stream.h"

namespace tolvo {

class TGIFImage;

class TGIFItem : public TPersistent {
 public:
  explicit TGIFItem(TGIFImage* ownerImage) : FOwnerImage(ownerImage) {}
  TGIFItem(const TGIFItem&) = delete;
  TGIFItem& operator=(const TGIFItem&) = delete;

  std::string ClassName() const override { return "TGIFItem"; }

  // The lowest file version that can carry this item.
  virtual TGIFFormatVersion RequiredVersion() const { return TGIFFormatVersion::fv87a; }
  // Passes the warning to the owning image with this item as sender; never throws by itself.
  virtual void ReportWarning(std::uint8_t severity, std::string_view message);
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  // Writes the item into the file through a temporary renamed over it
  // (platform/atomic_file.h), so a failed save leaves the old file as it was.
  virtual void SaveToFile(const std::string& fileName);
  virtual void LoadFromFile(const std::string& fileName);

  TGIFImage* OwnerImage() const { return FOwnerImage; }

 private:
  TGIFImage* FOwnerImage;
};

// An ordered list that owns its items. Items are freed first to last when the list is
// cleared or destroyed. The typed lists (frames, extensions) add and hand out their own
// item type.
class TGIFList : public TPersistent {
 public:
  explicit TGIFList(TGIFImage* ownerImage) : FOwnerImage(ownerImage) {}
  ~TGIFList() override;
  TGIFList(const TGIFList&) = delete;
  TGIFList& operator=(const TGIFList&) = delete;

  std::string ClassName() const override { return "TGIFList"; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside 0..Count-1.
  TGIFItem& Items(int index) const;
  // The position of item, or -1.
  int IndexOf(const TGIFItem* item) const;
  // Takes the item out and frees it.
  void Delete(int index);
  // Frees every item whose flag in doomed is set (one flag per item, in list order) in one
  // pass, first to last; the others keep their order.
  void DeleteMarked(const std::vector<bool>& doomed);
  void Clear();

  virtual void ReportWarning(std::uint8_t severity, std::string_view message);
  // Writes every item in list order.
  virtual void SaveToStream(TStream& stream);

  TGIFImage* OwnerImage() const { return FOwnerImage; }

 protected:
  int AddItem(std::unique_ptr<TGIFItem> item);
  // Takes the item out without freeing it; null when it is not in the list.
  std::unique_ptr<TGIFItem> RemoveItem(const TGIFItem* item);

 private:
  TGIFImage* FOwnerImage;
  std::vector<std::unique_ptr<TGIFItem>> FItems;
};

}  // namespace tolvo
