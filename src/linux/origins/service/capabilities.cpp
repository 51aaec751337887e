/*
 * Narrows the process to CAP_SYS_ADMIN, CAP_SETUID and CAP_SETGID. It first confirms all three are
 * permitted, then drops every other capability from the bounding set and clears the ambient set.
 * Next it rewrites the effective and permitted sets to exactly those three. Last it sets
 * no_new_privs, so no later exec can gain privileges.
 */
#include "capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace origins {
namespace {

constexpr std::uint64_t Bit(int capability) { return std::uint64_t{1} << capability; }
constexpr std::uint64_t kNeeded = Bit(CAP_SYS_ADMIN) | Bit(CAP_SETUID) | Bit(CAP_SETGID);

bool ReadSets(__user_cap_data_struct (&sets)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, sets) == 0;
}

bool WriteSets(std::uint64_t kept) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[2] = {};
  for (int half = 0; half < 2; ++half) {
    // Version 3 splits each set into two 32-bit halves, half 0 taking bits 0 to 31 and half 1 bits
    // 32 to 63. Inheritable stays zero.
    sets[half].effective = static_cast<std::uint32_t>(kept >> (32 * half));
    sets[half].permitted = sets[half].effective;
  }
  return ::syscall(SYS_capset, &header, sets) == 0;
}

}  // namespace

bool KeepOnlyWhatTheServiceNeeds() {
  __user_cap_data_struct sets[2] = {};
  if (!ReadSets(sets)) return false;
  const std::uint64_t held = sets[0].permitted | (std::uint64_t{sets[1].permitted} << 32);
  if ((held & kNeeded) != kNeeded) return false;
  // The bounding set too where this process may change it (root by hand); under
  // systemd the unit's CapabilityBoundingSet already has.
  for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
    // PR_CAPBSET_DROP needs CAP_SETPCAP in the effective set, so this loop runs before WriteSets
    // removes it. A drop that fails is ignored.
    if ((kNeeded & Bit(capability)) == 0 && ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1) {
      ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (!WriteSets(kNeeded)) return false;
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace origins
