// Finding text in a LogStore, a block of about a megabyte at a time, so that a
// log of hundreds of megabytes is searched without ever being one string; only the
// blocks whose summaries may hold the needle's trigrams are read.
// Case folding and the summaries: docs/design-notes.md, "log_search.h".
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux/log_view/log_store.h"

namespace linux_backend {

// Byte offsets into the store's text.
struct TextMatch {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool operator==(const TextMatch&) const = default;
};

class LogSearch {
 public:
  LogSearch(QString needle, Qt::CaseSensitivity sensitivity);

  const QString& Needle() const { return needle_; }
  Qt::CaseSensitivity Sensitivity() const { return sensitivity_; }
  bool Empty() const { return needle_.isEmpty(); }

  // The first match that starts in [from, to).
  std::optional<TextMatch> FindForward(const LogStore& store, std::uint64_t from,
                                       std::uint64_t to) const;
  // The last match that starts in [from, to).
  std::optional<TextMatch> FindBackward(const LogStore& store, std::uint64_t from,
                                        std::uint64_t to) const;

  // How far a match may reach past its start, in bytes: blocks overlap by this.
  std::uint64_t MaxMatchBytes() const { return maxMatchBytes_; }

  // Bytes in a block, the overlap aside.
  static constexpr std::uint64_t kBlockBytes = std::uint64_t{1} << 20;

 private:
  // Matches starting before ownEnd in text, whose first byte is at textStart;
  // folded is room for the block folded whole.
  std::optional<TextMatch> FindInBlock(const std::string& text, std::size_t ownEnd,
                                       std::uint64_t textStart, bool last,
                                       std::string& folded) const;
  // Where a block holds other forms: the anchor found as bytes, the match
  // around it compared character by character, folded.
  std::optional<TextMatch> FindAnchored(const std::string& text, std::size_t ownEnd,
                                        std::uint64_t textStart, bool last) const;
  // The end of the match at text[at], or -1.
  std::size_t MatchEnd(const std::string& text, std::size_t at) const;
  // Where the needle has no anchor: the block folded whole.
  std::optional<TextMatch> FindFolded(const std::string& text, std::size_t ownEnd,
                                      std::uint64_t textStart, bool last,
                                      std::string& folded) const;

  QString needle_;
  Qt::CaseSensitivity sensitivity_;
  std::string bytes_;        // the needle in UTF-8; ASCII letters folded when insensitive
  std::string foldedBytes_;  // every character folded
  // Characters (UTF-8) whose presence has a block searched by the anchor.
  std::vector<std::string> foldWhole_;
  std::vector<char32_t> folded_;  // the needle's characters, folded
  std::string anchor_;            // the longest run of the needle's stable characters
  std::size_t anchorChars_ = 0;   // characters before it
  std::size_t anchorLength_ = 0;  // its characters
  std::uint64_t maxMatchBytes_ = 0;
  // Hashed trigrams that every match holds (LogStore::Trigrams); none when no
  // block can be ruled out.
  std::vector<std::uint32_t> trigrams_;
};

}  // namespace linux_backend
