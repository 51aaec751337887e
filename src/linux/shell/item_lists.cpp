/*
 * Hands out item lists as malloc'd copies of EncodeItemIdList's bytes and records each in live_,
 * so Free and the destructor release only lists made here, each one once.
 */
#include "linux/shell/item_lists.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "linux/shell/item_ids.h"

namespace linux_backend {

ItemLists::~ItemLists() {
  for (platform::Pidl pidl : live_) std::free(reinterpret_cast<void*>(pidl));
}

platform::Pidl ItemLists::Make(const std::string& path) {
  const std::vector<std::uint8_t> bytes = EncodeItemIdList(home_, path);
  void* memory = std::malloc(bytes.size());
  // 0 is the failure value, and nothing is recorded for it.
  if (memory == nullptr) return 0;
  std::memcpy(memory, bytes.data(), bytes.size());
  const auto pidl = reinterpret_cast<platform::Pidl>(memory);
  live_.insert(pidl);
  return pidl;
}

void ItemLists::Free(platform::Pidl pidl) {
  // An unknown or already freed pidl is ignored.
  if (live_.erase(pidl) != 0) std::free(reinterpret_cast<void*>(pidl));
}

}  // namespace linux_backend
