# A throwaway Wine prefix for the scripts that run the Windows build; sourced.
# Touches nothing of the user's Wine: home and prefix live in a work folder.

# Makes the work folder ($work, named after $1) with a home and a 64-bit prefix.
wine_prefix_enter() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  export HOME="$work/home"
  export WINEPREFIX="$work/home/wineprefix"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No desktop menu entries, and no offer to download Mono or Gecko.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
  mkdir -p "$HOME"
}

# One server for the whole run: started per program, each would wait seconds for
# it. The first program after a server start brings up Wine's own services,
# which can outlast the few seconds CTest gives for listing a program's tests.
wine_server_start() {
  wineserver -w
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1
}
