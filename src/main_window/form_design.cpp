// The form's designed sizes are in twips; the screen counts pixels.
#include <cmath>

#include "main_window/form1.h"

namespace form_design {
namespace {

constexpr double kUnknownDpi = 96.0;

double KnownDpi(double dpi) { return dpi > 0 ? dpi : kUnknownDpi; }

int Rounded(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

int PixelsFromTwips(int twips, double dpi) {
  return Rounded(twips * KnownDpi(dpi) / kTwipsPerInch);
}

int TwipsFromPixels(int pixels, double dpi) {
  return Rounded(static_cast<double>(pixels) * kTwipsPerInch / KnownDpi(dpi));
}

}  // namespace form_design
