/*
 * Maps each native change to the shell event code used for a file, the code used for a folder, and
 * the number of paths the event carries, then builds SourceChange values from that table.
 * MakeChange is the entry point, and ShellCodeFor and ItemCountFor each read one column of the
 * same row found by MappingFor.
 */
#include "linux/shell/native_events.h"

#include <array>

#include "platform/shell_events.h"

namespace linux_backend {
namespace {

using namespace platform;  // the SHCNE_* names read best unqualified in the table

// The one place where native events become shell events.
constexpr std::array<NativeMapping, 18> kNativeToShell{{
    {NativeChange::kCreated, SHCNE_CREATE, SHCNE_MKDIR, 1},
    {NativeChange::kFoundByScan, SHCNE_CREATE, SHCNE_MKDIR, 1},
    {NativeChange::kDeleted, SHCNE_DELETE, SHCNE_RMDIR, 1},
    {NativeChange::kMovedIn, SHCNE_CREATE, SHCNE_MKDIR, 1},
    {NativeChange::kMovedOut, SHCNE_DELETE, SHCNE_RMDIR, 1},
    {NativeChange::kRenamed, SHCNE_RENAMEITEM, SHCNE_RENAMEFOLDER, 2},
    {NativeChange::kAttributes, SHCNE_ATTRIBUTES, SHCNE_ATTRIBUTES, 1},
    {NativeChange::kWritten, SHCNE_UPDATEITEM, SHCNE_UPDATEITEM, 1},
    {NativeChange::kQueueOverflow, SHCNE_UPDATEDIR, SHCNE_UPDATEDIR, 1},
    {NativeChange::kMountAdded, SHCNE_DRIVEADD, SHCNE_DRIVEADD, 1},
    {NativeChange::kMountRemoved, SHCNE_DRIVEREMOVED, SHCNE_DRIVEREMOVED, 1},
    {NativeChange::kMediumMounted, SHCNE_MEDIAINSERTED, SHCNE_MEDIAINSERTED, 1},
    {NativeChange::kMediumUnmounted, SHCNE_MEDIAREMOVED, SHCNE_MEDIAREMOVED, 1},
    {NativeChange::kShareMounted, SHCNE_DRIVEADDGUI, SHCNE_DRIVEADDGUI, 1},
    {NativeChange::kShareUnmounted, SHCNE_DRIVEREMOVED, SHCNE_DRIVEREMOVED, 1},
    {NativeChange::kFolderShared, SHCNE_NETSHARE, SHCNE_NETSHARE, 1},
    {NativeChange::kFolderUnshared, SHCNE_NETUNSHARE, SHCNE_NETUNSHARE, 1},
    {NativeChange::kAssociationsChanged, SHCNE_ASSOCCHANGED, SHCNE_ASSOCCHANGED, 0},
}};

}  // namespace

// Linear search over the table's rows; the first row matching the change wins.
const NativeMapping& MappingFor(NativeChange change) {
  for (const NativeMapping& row : kNativeToShell) {
    if (row.change == change) return row;
  }
  // A change with no row gets the kCreated row.
  return kNativeToShell[0];  // unreachable: every change has its row
}

std::int32_t ShellCodeFor(NativeChange change, bool folder) {
  const NativeMapping& row = MappingFor(change);
  // Only created, found, deleted, moved and renamed rows have a distinct folder code; every other
  // row repeats one code in both columns.
  return folder ? row.folderCode : row.fileCode;
}

std::uint8_t ItemCountFor(NativeChange change) { return MappingFor(change).items; }

// Paths beyond the row's count are left empty even when given: a rename keeps both, and
// kAssociationsChanged keeps neither.
SourceChange MakeChange(NativeChange change, bool folder, std::string path1, std::string path2) {
  SourceChange out;
  out.code = ShellCodeFor(change, folder);
  out.items = ItemCountFor(change);
  // A path is moved only when the event carries it, so an unused argument is dropped with its
  // string.
  if (out.items >= 1) out.path1 = std::move(path1);
  if (out.items >= 2) out.path2 = std::move(path2);
  out.native = change;
  out.folder = folder;
  return out;
}

}  // namespace linux_backend
