// Item identifier lists in the Windows ITEMIDLIST layout: a chain of items, each
// a 16-bit size (the size field included) followed by its bytes, ending in a
// zero size. The desktop (the user's home folder) is the empty list. An item is
// one name of a path below the home folder; a path elsewhere starts with the
// root item "/" (no file name can be "/").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_backend {

// The bytes of the list for path (absolute), as seen from the home folder.
std::vector<std::uint8_t> EncodeItemIdList(std::string_view home, std::string_view path);
// The absolute path a list names; nullopt when the list is malformed.
std::optional<std::string> DecodeItemIdList(const std::uint8_t* list, std::string_view home);
// The last item's own bytes ("" for the desktop, "/" for the root); nullopt when malformed.
std::optional<std::string> LastItemName(const std::uint8_t* list);
// Total size in bytes of a list, terminator included; 0 when malformed.
std::size_t ItemIdListSize(const std::uint8_t* list);

// Removes "." and repeated separators; keeps the path as bytes.
std::string NormalisePath(std::string_view path);

}  // namespace linux_backend
