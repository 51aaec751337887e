/*
 * Decides whether a character's glyph may be reused wherever it recurs, through a chain of
 * rejections: raw control ranges, conjoining Hangul jamo, Qt's general category, bidirectional
 * class, and finally a short list of scripts that neither join nor reorder.
 */
#include "linux/text/stands_alone.h"

#include <QChar>

namespace linux_backend {

bool StandsAlone(char32_t c) {
  // C0 controls, DEL and the C1 controls fail before Qt is asked; a tab (0x09) is one of them.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  // Hangul jamo blocks: these combine with their neighbours into syllables.
  if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
      (c >= 0xD7B0 && c <= 0xD7FF)) {
    return false;
  }
  switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      break;
  }
  // Only left-to-right, number, separator, whitespace and other-neutral classes pass; any
  // right-to-left or embedding class returns false.
  switch (QChar::direction(c)) {
    case QChar::DirL:
    case QChar::DirEN:
    case QChar::DirES:
    case QChar::DirET:
    case QChar::DirCS:
    case QChar::DirWS:
    case QChar::DirON:
      break;
    default:
      return false;
  }
  // A character that passed every earlier check still fails unless its script is one of these
  // nine.
  switch (QChar::script(c)) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
    case QChar::Script_Hangul:
      return true;
    default:
      return false;
  }
}

}  // namespace linux_backend
