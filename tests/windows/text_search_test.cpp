// The log view's search on its own: where a step starts and stops, going round
// the ends, and case folded by the system's tables beyond ASCII.
#include <gtest/gtest.h>

#include <optional>

#include "harness.h"
#include "windows/text_search.h"

namespace wine_test {
namespace {

using windows_backend::TextMatch;
using windows_backend::TextSearch;

// Each Step is one search call and what it must return; in these cases the third TextMatch field
// is set only where the search had to go round an end of the text to find the match.
struct Step {
  const char* what;
  std::wstring text;
  std::wstring needle;
  bool matchCase;
  bool backward;
  std::size_t place;  // Next: from; Previous: before
  std::optional<TextMatch> expected;
};

TEST(TextSearch, StepsFromTheirPlaceAndGoRoundTheEnds) {
  // Worked case: in "abcabc" from 4 nothing starts at or after 4, so Next starts again at 0 and
  // gives {0, 3, true}. Backwards in "xabcx" before 2, {1, 4} counts because only its start must
  // lie before the place.
  const Step steps[] = {
      {"a match at the place itself is next", L"abcabc", L"abc", true, false, 3, TextMatch{3, 6}},
      {"matches may overlap", L"aaaa", L"aa", true, false, 1, TextMatch{1, 3}},
      {"none after: the first from the start", L"abcabc", L"abc", true, false, 4,
       TextMatch{0, 3, true}},
      {"one that starts before the place is found only going round", L"xabcx", L"abc", true, false,
       2, TextMatch{1, 4, true}},
      {"a place past the end is the end", L"abc", L"abc", true, false, 99, TextMatch{0, 3, true}},
      {"backwards a match may run past the place", L"xabcx", L"abc", true, true, 2,
       TextMatch{1, 4}},
      {"none before: the last from the end", L"abcxabc", L"abc", true, true, 0,
       TextMatch{4, 7, true}},
      {"the last one before", L"abcabcabc", L"abc", true, true, 6, TextMatch{3, 6}},
      {"longer than the text", L"ab", L"abc", false, false, 0, std::nullopt},
      {"longer than the text, backwards", L"ab", L"abc", false, true, 2, std::nullopt},
      {"nowhere", L"abcabc", L"abd", false, false, 0, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The needle and the case rule are fixed when the search is built, so one object serves both
    // directions.
    const TextSearch search(step.needle, step.matchCase);
    const auto found =
        step.backward ? search.Previous(step.text, step.place) : search.Next(step.text, step.place);
    // Comparing optionals checks presence as well as value, so nullopt means no match even after
    // going round.
    EXPECT_EQ(found, step.expected);
  }
}

TEST(TextSearch, FoldsCaseBeyondAsciiUnlessCaseMustMatch) {
  struct Fold {
    const wchar_t* text;
    const wchar_t* needle;
  };
  // Accented Latin, Greek, Cyrillic and fullwidth letters, which ASCII case rules alone would not
  // fold.
  const Fold folds[] = {
      {L"x Résumé x", L"RÉSUMÉ"}, {L"x RÉSUMÉ x", L"résumé"}, {L"x ΣΟΦΙΑ x", L"σοφια"},
      {L"x Москва x", L"МОСКВА"}, {L"x ＡＢＣ x", L"ａｂｃ"},
  };
  for (const Fold& fold : folds) {
    SCOPED_TRACE(Utf8(fold.needle));
    // The length is counted in UTF-16 units, and each match starts at 2, just after the "x "
    // prefix.
    const std::size_t length = std::wstring_view(fold.needle).size();
    EXPECT_EQ(TextSearch(fold.needle, false).Next(fold.text, 0), (TextMatch{2, 2 + length}));
    // Place 10 lies beyond each match, so the backward search finds the same span without going
    // round.
    EXPECT_EQ(TextSearch(fold.needle, false).Previous(fold.text, 10), (TextMatch{2, 2 + length}));
    // With case required, the differently cased needle finds nothing anywhere in the text.
    EXPECT_EQ(TextSearch(fold.needle, true).Next(fold.text, 0), std::nullopt);
  }
}

}  // namespace
}  // namespace wine_test
