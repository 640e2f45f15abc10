#include "gif/gif_item.h"

#include <algorithm>
#include <utility>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "platform/atomic_file.h"
#include "platform/exceptions.h"

namespace tolvo {

void TGIFItem::ReportWarning(std::uint8_t severity, std::string_view message) {
  if (FOwnerImage != nullptr) FOwnerImage->ReportWarning(this, severity, message);
}

void TGIFItem::SaveToFile(const std::string& fileName) {
  SaveFileAtomically(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TGIFItem::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

TGIFList::~TGIFList() { Clear(); }

TGIFItem& TGIFList::Items(int index) const {
  if (index < 0 || index >= Count())
    RaiseGifError<EListError>(gif_msg::ListIndexOutOfBounds, {std::to_string(index)});
  return *FItems[static_cast<std::size_t>(index)];
}

int TGIFList::IndexOf(const TGIFItem* item) const {
  const auto found = std::find_if(FItems.begin(), FItems.end(),
                                  [item](const auto& owned) { return owned.get() == item; });
  return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
}

void TGIFList::Delete(int index) {
  Items(index);
  // The item leaves the list before it is freed, so its destructor never sees itself listed.
  std::unique_ptr<TGIFItem> item = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
}

void TGIFList::DeleteMarked(const std::vector<bool>& doomed) {
  std::vector<std::unique_ptr<TGIFItem>> freed;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (i < doomed.size() && doomed[i])
      freed.push_back(std::move(FItems[i]));
    else
      FItems[kept++] = std::move(FItems[i]);
  }
  FItems.resize(kept);
  // The items leave the list before they are freed, as in Delete.
  for (auto& item : freed) item.reset();
}

void TGIFList::Clear() {
  // Taken out as a whole and freed first to last; erasing one by one from the front would
  // be quadratic for files with very many frames.
  std::vector<std::unique_ptr<TGIFItem>> items = std::move(FItems);
  FItems.clear();
  for (auto& item : items) item.reset();
}

void TGIFList::ReportWarning(std::uint8_t severity, std::string_view message) {
  if (FOwnerImage != nullptr) FOwnerImage->ReportWarning(this, severity, message);
}

void TGIFList::SaveToStream(TStream& stream) {
  for (const auto& item : FItems) item->SaveToStream(stream);
}

int TGIFList::AddItem(std::unique_ptr<TGIFItem> item) {
  FItems.push_back(std::move(item));
  return Count() - 1;
}

std::unique_ptr<TGIFItem> TGIFList::RemoveItem(const TGIFItem* item) {
  const int index = IndexOf(item);
  if (index < 0) return nullptr;
  std::unique_ptr<TGIFItem> owned = std::move(FItems[static_cast<std::size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  return owned;
}

}  // namespace tolvo
