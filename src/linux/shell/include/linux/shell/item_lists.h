// The item identifier lists this shell hands out: each made for a path, owned by
// whoever it was handed to, freed once, and any left freed with the shell.
#pragma once

#include <string>
#include <unordered_set>

#include "platform/types.h"

namespace linux_backend {

class ItemLists {
 public:
  explicit ItemLists(std::string home) : home_(std::move(home)) {}
  ~ItemLists();
  ItemLists(const ItemLists&) = delete;
  ItemLists& operator=(const ItemLists&) = delete;

  // A new list for an absolute path (bytes); 0 when no memory is left.
  platform::Pidl Make(const std::string& path);
  // Frees a list made here; anything else, or a list freed already, is left alone.
  void Free(platform::Pidl pidl);
  bool IsLive(platform::Pidl pidl) const { return live_.count(pidl) != 0; }

 private:
  std::string home_;
  std::unordered_set<platform::Pidl> live_;
};

}  // namespace linux_backend
