/*
 * Turns paths into item lists and back. Each item is a two-byte little-endian size that counts
 * itself, followed by the name's bytes, and a zero size ends the list. A path inside home is
 * encoded as its names below home; any other path starts with an item named "/". Walk is the one
 * reader behind decoding, naming the last item and measuring a list.
 */
#include "linux/shell/item_ids.h"

#include <cstring>

namespace linux_backend {
namespace {

// Walk gives up on any item that would end past this many bytes from the list's start, so a list
// without a terminator stops being read there.
constexpr std::size_t kMaxListBytes = 1 << 20;  // a list is never larger than a path

void PushItem(std::vector<std::uint8_t>& out, std::string_view name) {
  // The size counts the two size bytes too: the name "ab" is stored as 04 00 'a' 'b'.
  const std::size_t size = name.size() + 2;
  out.push_back(static_cast<std::uint8_t>(size & 0xFF));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.insert(out.end(), name.begin(), name.end());
}

// Splits at every run of separators and drops empty names: "//a///b/" gives "a" and "b".
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j;
  }
  return parts;
}

// Calls visit with each item's name in order. It returns true only when the zero terminator is
// reached, and false for a null list, a size below 2, or an item ending past kMaxListBytes.
template <typename Visit>
bool Walk(const std::uint8_t* list, Visit visit) {
  if (list == nullptr) return false;
  std::size_t offset = 0;
  for (;;) {
    std::uint16_t size = 0;
    std::memcpy(&size, list + offset, 2);
    if (size == 0) return true;
    if (size < 2 || offset + size > kMaxListBytes) return false;
    visit(std::string_view(reinterpret_cast<const char*>(list + offset + 2), size - 2u));
    offset += size;
  }
}

// Whether NormalisePath would give the path back as it is: absolute, with no
// repeated or trailing separator and no "." name. Paths from the kernel and the
// home folder already are, and are taken as they come, once per entry or more.
bool IsNormal(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] != '/') continue;
    if (path[i + 1] == '/') return false;
    if (path[i + 1] == '.' && (i + 2 == path.size() || path[i + 2] == '/')) return false;
  }
  return true;
}

}  // namespace

// Otherwise rebuilds the path from its components with "." dropped. ".." is kept as a name, a
// relative path gains a leading separator ("a/b" gives "/a/b"), and an empty path gives "/".
std::string NormalisePath(std::string_view path) {
  if (IsNormal(path)) return std::string(path);
  std::string out;
  for (std::string_view part : Components(path)) {
    if (part == ".") continue;
    out += '/';
    out.append(part);
  }
  return out.empty() ? std::string("/") : out;
}

std::vector<std::uint8_t> EncodeItemIdList(std::string_view home, std::string_view path) {
  const std::string normalHome = NormalisePath(home);
  const std::string normal = NormalisePath(path);
  std::vector<std::uint8_t> out;
  std::string_view rest;
  // The home folder itself is the empty list, holding only the terminator.
  if (normal == normalHome) {
    rest = {};
  } else if (normalHome == "/" || (normal.size() > normalHome.size() &&
                                   normal.compare(0, normalHome.size(), normalHome) == 0 &&
                                   normal[normalHome.size()] == '/')) {
    // With home "/" every path lies inside it and is encoded whole. With home "/home/u",
    // "/home/u/a/b" leaves "/a/b" and gives 03 00 'a' 03 00 'b' 00 00, while "/home/uv" fails the
    // separator test and falls to the else branch.
    rest = std::string_view(normal).substr(normalHome == "/" ? 0 : normalHome.size());
  } else {
    // Outside home, "/etc" gives 03 00 '/' 05 00 'e' 't' 'c' 00 00.
    PushItem(out, "/");
    rest = normal;
  }
  for (std::string_view part : Components(rest)) PushItem(out, part);
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::optional<std::string> DecodeItemIdList(const std::uint8_t* list, std::string_view home) {
  std::string path;
  bool first = true;
  bool absolute = false;
  const bool ok = Walk(list, [&](std::string_view name) {
    // Only a leading "/" item marks an absolute path; a "/" item later in the list is appended as
    // a name.
    if (first && name == "/") {
      absolute = true;
    } else {
      path += '/';
      path.append(name);
    }
    first = false;
  });
  if (!ok) return std::nullopt;
  // An absolute list holding only the "/" item decodes to "/".
  if (absolute) return path.empty() ? std::string("/") : path;
  const std::string base = NormalisePath(home);
  // Relative names are joined onto the normalised home, and the empty list gives home itself.
  if (path.empty()) return base;
  return base == "/" ? path : base + path;
}

std::optional<std::string> LastItemName(const std::uint8_t* list) {
  std::string last;
  // The empty list gives an empty name, not nullopt.
  const bool ok = Walk(list, [&](std::string_view name) { last.assign(name); });
  if (!ok) return std::nullopt;
  return last;
}

std::size_t ItemIdListSize(const std::uint8_t* list) {
  // Starts at 2 for the terminator; a malformed list measures 0.
  std::size_t total = 2;
  const bool ok = Walk(list, [&](std::string_view name) { total += name.size() + 2; });
  return ok ? total : 0;
}

}  // namespace linux_backend
