// What a drive's tree and its reader process (shell-drive) say to each other over
// their socket. Each message is its length (4 bytes) followed by that many bytes,
// the first of them the request; a look at a folder is answered with a FolderLook.
// Whatever is read is checked against the bytes that came: a length or a count
// never makes room for more than arrived.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linux/shell/folder_access.h"

namespace linux_backend {

// The reader's descriptors, as it is started with them: its socket and the inotify
// instance it watches with.
inline constexpr int kReaderSocket = 3;
inline constexpr int kReaderInstance = 4;

enum ReaderRequest : std::uint8_t {
  kReaderWatch = 1,  // FolderRead, bornSince, the names joined by NULs -> a FolderLook
  kReaderAsk = 2,    // a path -> nothing, once the file system has answered
};

// One look at a folder, as asked and as read back.
struct WatchRequest {
  FolderRead read = FolderRead::kNames;
  std::int64_t bornSince = 0;
  std::vector<std::string> names;
};
std::string EncodeWatch(const std::vector<std::string_view>& names, FolderRead read,
                        std::int64_t bornSince);
// The request without its first byte; false when it is not whole.
bool DecodeWatch(std::string_view in, WatchRequest& request);

std::string EncodeLook(const FolderLook& look);
bool DecodeLook(std::string_view in, FolderLook& look);

// Sends one message; false when the peer is gone.
bool SendMessage(int fd, std::string_view body);
// Takes one message; false when the peer is gone or it came cut short.
bool ReceiveMessage(int fd, std::string& body);

}  // namespace linux_backend
