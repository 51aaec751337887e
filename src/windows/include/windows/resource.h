// Resource identifiers shared by the resource script and the code.
#pragma once

#define SHELLWATCH_ICON 1
