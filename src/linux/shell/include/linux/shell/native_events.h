// Every native change that a source observes, and the one table that maps each
// to the shell event code it is reported with.
#pragma once

#include <cstdint>
#include <string>

namespace linux_backend {

enum class NativeChange : std::uint8_t {
  kCreated,              // IN_CREATE
  kFoundByScan,          // an item in a new folder that no event reported
  kDeleted,              // IN_DELETE
  kMovedIn,              // IN_MOVED_TO without its IN_MOVED_FROM (came from outside)
  kMovedOut,             // IN_MOVED_FROM without its IN_MOVED_TO (went outside)
  kRenamed,              // IN_MOVED_FROM + IN_MOVED_TO with one cookie: old item, new item
  kAttributes,           // IN_ATTRIB
  kWritten,              // IN_MODIFY, the first since the file was last closed
  kQueueOverflow,        // IN_Q_OVERFLOW: events were lost, the desktop must be re-read
  kMountAdded,           // a drive the desktop shows was mounted
  kMountRemoved,         // a drive the desktop shows was unmounted
  kMediumMounted,        // a medium in a drive that stays (a disc, a card) was mounted
  kMediumUnmounted,      // ... unmounted or ejected
  kShareMounted,         // a share mounted through the file manager (GVfs) appeared
  kShareUnmounted,       // ... went
  kFolderShared,         // a folder was shared from the desktop (a Samba usershare)
  kFolderUnshared,       // ... is shared no more
  kAssociationsChanged,  // mimeapps.list or an applications .desktop file changed
};

struct NativeMapping {
  NativeChange change;
  std::int32_t fileCode;    // reported for a file (or an item that is not a folder)
  std::int32_t folderCode;  // reported for a folder
  std::uint8_t items;       // how many items the notification carries
};

// The shell code for a change of a file or a folder.
std::int32_t ShellCodeFor(NativeChange change, bool folder);
std::uint8_t ItemCountFor(NativeChange change);
const NativeMapping& MappingFor(NativeChange change);

// One change as a source reports it: the shell code and the absolute paths of
// its items (bytes, as the file system has them). A watched tree adds what pairs
// it with the program that made it (origin_pairing.h).
struct SourceChange {
  std::int32_t code = 0;
  std::uint8_t items = 0;
  std::string path1;
  std::string path2;
  NativeChange native = NativeChange::kCreated;
  bool folder = false;
  std::uint32_t folder1 = 0;  // the number each item's folder was handed with; 0 for none
  std::uint32_t folder2 = 0;
  std::int64_t seenNs = 0;    // CLOCK_MONOTONIC when it was read; 0 when not from a tree
};

SourceChange MakeChange(NativeChange change, bool folder, std::string path1 = {},
                        std::string path2 = {});

}  // namespace linux_backend
