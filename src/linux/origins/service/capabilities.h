// The service keeps the capabilities it uses and gives up every other one,
// whoever started it (systemd's bounding set, or root by hand in a test).
#pragma once

namespace origins {

// CAP_SYS_ADMIN for fanotify, CAP_SETUID and CAP_SETGID to act as a client on
// a thread. False when they are not all held.
bool KeepOnlyWhatTheServiceNeeds();

}  // namespace origins
