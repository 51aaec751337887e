#include "windows/log_view/line_layouts.h"

namespace windows_backend {
namespace {

// Several screens of lines; past that the kept ones go all at once, which a
// burst reaches every few hundred lines and a paint then lays out one screen.
constexpr std::size_t kMostKept = 512;

}  // namespace

const LineLayout& LineLayouts::Get(HDC dc, std::size_t line, std::wstring_view text) {
  const auto found = kept_.find(line);
  if (found != kept_.end() && found->second.length == text.size()) return *found->second.layout;
  if (found == kept_.end() && kept_.size() >= kMostKept) kept_.clear();
  Kept& kept = kept_[line];
  kept.length = text.size();
  kept.layout = std::make_unique<LineLayout>(dc, text);
  return *kept.layout;
}

}  // namespace windows_backend
