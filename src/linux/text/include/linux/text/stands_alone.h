// Which characters are laid out the same alone as among others, so that a
// glyph drawn once may be copied wherever the character comes again.
#pragma once

namespace linux_backend {

// False for controls (a tab moves to a stop), marks, format characters,
// conjoining jamo and right-to-left text, which are laid out with their
// neighbours, and for scripts that join or reorder.
bool StandsAlone(char32_t c);

}  // namespace linux_backend
