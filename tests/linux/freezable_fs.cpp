/*
 * Serves an in-memory tree of nodes, keyed by id, over FUSE, and can stop answering. Take runs on
 * the FUSE server's thread under mutex_ and either hands a request to Handle or, while frozen,
 * copies the whole message into held_. Thaw runs on the test's thread, takes the same mutex and
 * replays the held messages in order through Handle. A freeze starts at once, after a count of
 * answered OPENDIRs, or after the OPENDIR of a folder with a given name; OpenDir checks for this
 * after its reply has gone out. The outer class drops the server when the mount fails, so its
 * methods then do nothing.
 */
#include "freezable_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>

#include "fuse_server.h"

namespace shellwatch_test {
namespace {

// What the kernel may keep before it asks again, in seconds: as a network file
// system does, briefly.
constexpr std::uint64_t kValidFor = 1;

// One file or folder. parent and name mirror the parent's children entry, and Make and Rename
// rewrite them together.
struct Node {
  std::uint64_t parent = 0;
  std::string name;
  std::uint32_t mode = 0;  // with the type
  std::string bytes;
  // Name to node id; the map keeps names sorted, so OpenDir lists them in name order.
  std::map<std::string, std::uint64_t> children;
  // Child folders, kept by Make, Unlink and Rename; a folder with 3 of them reports nlink 2 + 3 =
  // 5.
  std::uint32_t subfolders = 0;
  // Cleared by Unlink: the node stays in nodes_, so ids the kernel still holds resolve, but it
  // reports nlink 0.
  bool linked = true;
  timespec atime{}, mtime{}, ctime{};

  bool Folder() const { return S_ISDIR(mode); }
};

// Real-time clock, the one stat times are read against.
timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// mtime and ctime get the same instant.
void Changed(Node& node) { node.mtime = node.ctime = Now(); }

// One entry of a folder as it was when the folder was opened.
struct Listed {
  std::uint64_t id;
  // (mode & S_IFMT) >> 12, which gives the DT_* value for each S_IF* type.
  std::uint32_t type;  // DT_*
  std::string name;
};

// Whether someone waits for the answer: closes are answered in the background.
bool Awaited(std::uint32_t opcode) { return opcode != FUSE_RELEASE && opcode != FUSE_RELEASEDIR; }

}  // namespace

// The tree and what is held, shared by the FUSE server's thread and the test's,
// which thaws it.
class FreezableFileSystem::Server {
 public:
  Server(const std::string& folder, const std::vector<std::string>& folders);

  void Freeze();
  void Thaw();
  void FreezeAfter(std::size_t n);
  void FreezeAfterOpening(const std::string& name);
  bool Holding() const;

 private:
  void Take(const FuseRequest& request);
  // Caller holds mutex_, whether it is Take or Thaw.
  void Handle(const FuseRequest& request);

  fuse_attr Attributes(std::uint64_t id) const;
  fuse_entry_out Entry(std::uint64_t id) const;
  Node* Find(std::uint64_t id);
  Node* FindFolder(std::uint64_t id);
  // The new node named name in folder parent; its id.
  std::uint64_t Make(std::uint64_t parent, const std::string& name, std::uint32_t mode);
  void Unlink(std::uint64_t parent, const std::string& name);

  void GetAttr(const FuseRequest& request);
  void SetAttr(const FuseRequest& request);
  void Lookup(const FuseRequest& request);
  void MakeFolder(const FuseRequest& request);
  void MakeFile(const FuseRequest& request);
  void Create(const FuseRequest& request);
  void Open(const FuseRequest& request);
  void OpenDir(const FuseRequest& request);
  void ReadDir(const FuseRequest& request);
  void ReleaseDir(const FuseRequest& request);
  void Read(const FuseRequest& request);
  void Write(const FuseRequest& request);
  void Remove(const FuseRequest& request);
  void Rename(const FuseRequest& request);
  void StatFs(const FuseRequest& request);

  // Guards every field below and is held while a request is handled, so the tree is only touched
  // by one thread at a time.
  mutable std::mutex mutex_;
  bool frozen_ = false;
  std::vector<std::vector<char>> held_;  // whole requests, oldest first
  std::size_t awaited_ = 0;              // of them, those someone waits for
  // Compared with openDirs_ just after it is incremented; empty never matches.
  std::optional<std::size_t> freezeAfter_;
  std::optional<std::string> freezeAfterOpening_;
  // OPENDIRs answered since the mount; never decremented.
  std::size_t openDirs_ = 0;
  std::map<std::uint64_t, Node> nodes_;  // by node id
  // Ids are never reused, so an id the kernel still holds never names a newer node.
  std::uint64_t nextId_ = FUSE_ROOT_ID + 1;
  std::map<std::uint64_t, std::vector<Listed>> listings_;  // open folders, by handle
  // Handles start at 1 and are never reused.
  std::uint64_t nextListing_ = 1;

 public:
  // Last, so that its thread ends before the tree goes.
  std::optional<FuseServer> fuse;
};

FreezableFileSystem::Server::Server(const std::string& folder,
                                    const std::vector<std::string>& folders) {
  nodes_[FUSE_ROOT_ID].mode = S_IFDIR | 0755;
  // Splits each path on '/'; "a//b/" yields "a", "", "b", and the empty names are skipped. Names
  // that already exist are reused, so shared prefixes such as "a/b" and "a/c" make one "a".
  for (const std::string& path : folders) {
    std::uint64_t at = FUSE_ROOT_ID;
    for (std::size_t from = 0; from < path.size();) {
      std::size_t end = path.find('/', from);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(from, end - from);
      from = end + 1;
      if (name.empty()) continue;
      auto found = nodes_[at].children.find(name);
      at = found != nodes_[at].children.end() ? found->second : Make(at, name, S_IFDIR | 0755);
    }
  }
  // A share's folders were made long before it is mounted: ones made at the mount
  // would be news to whoever watches it.
  timespec old = Now();
  // One day back.
  old.tv_sec -= 24 * 60 * 60;
  // Covers the root and every folder made above, overriding the times Make gave them.
  for (auto& [id, node] : nodes_) node.atime = node.mtime = node.ctime = old;
  // Mounted once the tree is whole: whoever watches the mounts may look at once.
  fuse.emplace(folder, "shellwatch-nas", [this](const FuseRequest& request) { Take(request); });
}

void FreezableFileSystem::Server::Freeze() {
  std::lock_guard lock(mutex_);
  frozen_ = true;
}

// Runs on the test's thread with the lock held, so the FUSE thread's next request waits and is
// handled after the replay, keeping order.
void FreezableFileSystem::Server::Thaw() {
  std::lock_guard lock(mutex_);
  frozen_ = false;
  // Clearing the triggers before the replay keeps a replayed OPENDIR from freezing again.
  freezeAfter_.reset();
  freezeAfterOpening_.reset();
  // Each FuseRequest points into its held message, which lives until held_ is cleared after the
  // loop.
  for (const std::vector<char>& message : held_) {
    Handle(FuseRequest::Of(message.data(), message.size()));
  }
  held_.clear();
  awaited_ = 0;
}

void FreezableFileSystem::Server::FreezeAfter(std::size_t n) {
  std::lock_guard lock(mutex_);
  // At or past n freezes now (n of 0 always does). With 2 answered and n of 3, the trigger waits
  // for the third.
  if (openDirs_ >= n) {
    frozen_ = true;
  } else {
    freezeAfter_ = n;
  }
}

void FreezableFileSystem::Server::FreezeAfterOpening(const std::string& name) {
  std::lock_guard lock(mutex_);
  freezeAfterOpening_ = name;
}

// Held RELEASE and RELEASEDIR requests alone do not count, since nobody waits for them.
bool FreezableFileSystem::Server::Holding() const {
  std::lock_guard lock(mutex_);
  return frozen_ && awaited_ != 0;
}

void FreezableFileSystem::Server::Take(const FuseRequest& request) {
  std::lock_guard lock(mutex_);
  switch (request.header.opcode) {
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      // These take no answer; nodes are kept until the end, and an interrupted
      // request is answered as any other.
      return;
  }
  // Unfrozen requests are handled right on the FUSE thread, still under the lock.
  if (!frozen_) return Handle(request);
  // arguments sits just past the header in the server's read buffer, which the next read
  // overwrites, so header and arguments are copied as one message.
  const char* start = request.arguments - sizeof request.header;
  held_.emplace_back(start, start + sizeof request.header + request.size);
  if (Awaited(request.header.opcode)) ++awaited_;
}

void FreezableFileSystem::Server::Handle(const FuseRequest& request) {
  switch (request.header.opcode) {
    case FUSE_INIT:
      return fuse->ReplyInit(request);
    case FUSE_LOOKUP:
      return Lookup(request);
    case FUSE_GETATTR:
      return GetAttr(request);
    case FUSE_SETATTR:
      return SetAttr(request);
    case FUSE_OPENDIR:
      return OpenDir(request);
    case FUSE_READDIR:
      return ReadDir(request);
    case FUSE_RELEASEDIR:
      return ReleaseDir(request);
    case FUSE_MKDIR:
      return MakeFolder(request);
    case FUSE_MKNOD:
      return MakeFile(request);
    case FUSE_CREATE:
      return Create(request);
    case FUSE_OPEN:
      return Open(request);
    case FUSE_READ:
      return Read(request);
    case FUSE_WRITE:
      return Write(request);
    case FUSE_UNLINK:
    case FUSE_RMDIR:
      return Remove(request);
    case FUSE_RENAME:
      return Rename(request);
    case FUSE_STATFS:
      return StatFs(request);
    case FUSE_FLUSH:
    case FUSE_FSYNC:
    case FUSE_FSYNCDIR:
    case FUSE_RELEASE:
    case FUSE_ACCESS:  // everyone may do everything
      return fuse->Reply(request, 0);
    default:
      // Extended attributes, links, locks, RENAME2 with flags...: the kernel takes
      // ENOSYS as "not supported" and stops asking.
      return fuse->Reply(request, ENOSYS);
  }
}

// nodes_.at throws for an unknown id, so callers check with Find first.
fuse_attr FreezableFileSystem::Server::Attributes(std::uint64_t id) const {
  const Node& node = nodes_.at(id);
  fuse_attr attr{};
  attr.ino = id;
  // 4096 for folders; a file's size is its bytes, and blocks counts 512-byte units rounded up, so
  // 1000 bytes give 2.
  attr.size = node.Folder() ? 4096 : node.bytes.size();
  attr.blocks = (attr.size + 511) / 512;
  attr.mode = node.mode;
  attr.nlink = node.Folder() ? 2 + node.subfolders : (node.linked ? 1 : 0);
  // Everything belongs to the process that serves the mount.
  attr.uid = getuid();
  attr.gid = getgid();
  attr.blksize = 4096;
  attr.atime = node.atime.tv_sec;
  attr.atimensec = node.atime.tv_nsec;
  attr.mtime = node.mtime.tv_sec;
  attr.mtimensec = node.mtime.tv_nsec;
  attr.ctime = node.ctime.tv_sec;
  attr.ctimensec = node.ctime.tv_nsec;
  return attr;
}

// The name and the attributes are both cached for kValidFor seconds.
fuse_entry_out FreezableFileSystem::Server::Entry(std::uint64_t id) const {
  fuse_entry_out entry{};
  entry.nodeid = id;
  entry.entry_valid = kValidFor;
  entry.attr_valid = kValidFor;
  entry.attr = Attributes(id);
  return entry;
}

Node* FreezableFileSystem::Server::Find(std::uint64_t id) {
  auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

Node* FreezableFileSystem::Server::FindFolder(std::uint64_t id) {
  Node* node = Find(id);
  return node != nullptr && node->Folder() ? node : nullptr;
}

// Callers check for a clashing name first: children[name] would overwrite the old entry. nodes_ is
// a std::map, so node stays valid while the parent is looked up.
std::uint64_t FreezableFileSystem::Server::Make(std::uint64_t parent, const std::string& name,
                                                std::uint32_t mode) {
  const std::uint64_t id = nextId_++;
  Node& node = nodes_[id];
  node.parent = parent;
  node.name = name;
  node.mode = mode;
  Changed(node);
  // Creation sets all three times to one instant.
  node.atime = node.mtime;
  Node& folder = nodes_.at(parent);
  folder.children[name] = id;
  if (node.Folder()) ++folder.subfolders;
  Changed(folder);
  return id;
}

// The node stays in nodes_ with linked cleared; the folder's mtime and ctime change.
void FreezableFileSystem::Server::Unlink(std::uint64_t parent, const std::string& name) {
  Node& folder = nodes_.at(parent);
  Node& node = nodes_.at(folder.children.at(name));
  folder.children.erase(name);
  if (node.Folder()) --folder.subfolders;
  node.linked = false;
  node.ctime = Now();
  Changed(folder);
}

void FreezableFileSystem::Server::GetAttr(const FuseRequest& request) {
  if (Find(request.header.nodeid) == nullptr) return fuse->Reply(request, ENOENT);
  fuse_attr_out out{};
  out.attr_valid = kValidFor;
  out.attr = Attributes(request.header.nodeid);
  fuse->Reply(request, out);
}

// FATTR_SIZE truncates or zero-extends; a folder fails with EISDIR before any field changes. Mode
// keeps the type bits and takes only the permission bits. ctime moves even when no field is valid.
void FreezableFileSystem::Server::SetAttr(const FuseRequest& request) {
  Node* node = Find(request.header.nodeid);
  if (node == nullptr) return fuse->Reply(request, ENOENT);
  const auto in = request.In<fuse_setattr_in>();
  if (in.valid & FATTR_SIZE) {
    if (node->Folder()) return fuse->Reply(request, EISDIR);
    node->bytes.resize(in.size);
    node->mtime = Now();
  }
  if (in.valid & FATTR_MODE) node->mode = (node->mode & S_IFMT) | (in.mode & 07777);
  if (in.valid & FATTR_ATIME) node->atime = {static_cast<time_t>(in.atime), in.atimensec};
  if (in.valid & FATTR_ATIME_NOW) node->atime = Now();
  if (in.valid & FATTR_MTIME) node->mtime = {static_cast<time_t>(in.mtime), in.mtimensec};
  if (in.valid & FATTR_MTIME_NOW) node->mtime = Now();
  node->ctime = Now();
  fuse_attr_out out{};
  out.attr_valid = kValidFor;
  out.attr = Attributes(request.header.nodeid);
  fuse->Reply(request, out);
}

// A parent that is missing or not a folder gives ENOTDIR.
void FreezableFileSystem::Server::Lookup(const FuseRequest& request) {
  Node* folder = FindFolder(request.header.nodeid);
  if (folder == nullptr) return fuse->Reply(request, ENOTDIR);
  auto found = folder->children.find(request.Name());
  if (found == folder->children.end()) return fuse->Reply(request, ENOENT);
  fuse->Reply(request, Entry(found->second));
}

void FreezableFileSystem::Server::MakeFolder(const FuseRequest& request) {
  Node* folder = FindFolder(request.header.nodeid);
  // The name follows the fuse_mkdir_in block.
  const std::string name = request.Name(sizeof(fuse_mkdir_in));
  if (folder == nullptr) return fuse->Reply(request, ENOTDIR);
  if (folder->children.count(name) != 0) return fuse->Reply(request, EEXIST);
  const auto in = request.In<fuse_mkdir_in>();
  fuse->Reply(request, Entry(Make(request.header.nodeid, name, S_IFDIR | (in.mode & 07777))));
}

void FreezableFileSystem::Server::MakeFile(const FuseRequest& request) {
  Node* folder = FindFolder(request.header.nodeid);
  const std::string name = request.Name(sizeof(fuse_mknod_in));
  const auto in = request.In<fuse_mknod_in>();
  if (folder == nullptr) return fuse->Reply(request, ENOTDIR);
  // Only regular files; devices, pipes and sockets get EPERM.
  if (!S_ISREG(in.mode)) return fuse->Reply(request, EPERM);
  if (folder->children.count(name) != 0) return fuse->Reply(request, EEXIST);
  fuse->Reply(request, Entry(Make(request.header.nodeid, name, S_IFREG | (in.mode & 07777))));
}

// An existing file is reused untouched (no truncation) unless O_EXCL is set. As in Open, the
// handle is the node id.
void FreezableFileSystem::Server::Create(const FuseRequest& request) {
  Node* folder = FindFolder(request.header.nodeid);
  const std::string name = request.Name(sizeof(fuse_create_in));
  const auto in = request.In<fuse_create_in>();
  if (folder == nullptr) return fuse->Reply(request, ENOTDIR);
  auto found = folder->children.find(name);
  std::uint64_t id = 0;
  if (found == folder->children.end()) {
    id = Make(request.header.nodeid, name, S_IFREG | (in.mode & 07777));
  } else if (in.flags & O_EXCL) {
    return fuse->Reply(request, EEXIST);
  } else {
    id = found->second;
    if (nodes_.at(id).Folder()) return fuse->Reply(request, EISDIR);
  }
  // The reply body is the entry followed directly by the open result.
  struct {
    fuse_entry_out entry;
    fuse_open_out open;
  } out{Entry(id), {}};
  out.open.fh = id;
  fuse->Reply(request, out);
}

// The handle is the node id; Read and Write go by the header's nodeid, not the handle.
void FreezableFileSystem::Server::Open(const FuseRequest& request) {
  const Node* node = Find(request.header.nodeid);
  if (node == nullptr) return fuse->Reply(request, ENOENT);
  if (node->Folder()) return fuse->Reply(request, EISDIR);
  fuse_open_out out{};
  out.fh = request.header.nodeid;
  fuse->Reply(request, out);
}

// Takes a snapshot of the folder's children, so later changes stay out of this handle's reads and
// offsets stay stable.
void FreezableFileSystem::Server::OpenDir(const FuseRequest& request) {
  const Node* folder = FindFolder(request.header.nodeid);
  if (folder == nullptr) return fuse->Reply(request, ENOTDIR);
  std::vector<Listed> listing;
  for (const auto& [name, id] : folder->children) {
    listing.push_back({id, (nodes_.at(id).mode & S_IFMT) >> 12, name});
  }
  fuse_open_out out{};
  out.fh = nextListing_++;
  listings_[out.fh] = std::move(listing);
  // The reply goes out before any freeze, so this OPENDIR completes and only later requests are
  // held.
  fuse->Reply(request, out);
  // A name trigger matches any folder of that name, at any depth; the root's name is empty.
  if (++openDirs_ == freezeAfter_ || folder->name == freezeAfterOpening_) {
    frozen_ = true;
    freezeAfter_.reset();
    freezeAfterOpening_.reset();
  }
}

// The entries from the offset on, as many as fit; an entry's offset is the one of
// the entry after it.
void FreezableFileSystem::Server::ReadDir(const FuseRequest& request) {
  const auto in = request.In<fuse_read_in>();
  auto listing = listings_.find(in.fh);
  if (listing == listings_.end()) return fuse->Reply(request, EBADF);
  std::vector<char> out;
  // The offset is an index into the snapshot, and each entry's off is i + 1, so the kernel's next
  // READDIR resumes at the following entry. No "." or ".." entries are listed.
  for (std::size_t i = in.offset; i < listing->second.size(); ++i) {
    const Listed& entry = listing->second[i];
    // Header plus name, rounded up to 8 bytes: "abc" takes 24 + 3 = 27, so 32. The padding stays
    // zero from resize.
    const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + entry.name.size());
    // Stops before the first entry that would not fit; an empty reply tells the kernel the listing
    // is over.
    if (out.size() + size > in.size) break;
    fuse_dirent dirent{};
    dirent.ino = entry.id;
    dirent.off = i + 1;
    dirent.namelen = static_cast<std::uint32_t>(entry.name.size());
    dirent.type = entry.type;
    const std::size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, &dirent, FUSE_NAME_OFFSET);
    std::memcpy(out.data() + at + FUSE_NAME_OFFSET, entry.name.data(), entry.name.size());
  }
  fuse->Reply(request, 0, out.data(), out.size());
}

// An unknown handle is ignored and still answered with success.
void FreezableFileSystem::Server::ReleaseDir(const FuseRequest& request) {
  listings_.erase(request.In<fuse_release_in>().fh);
  fuse->Reply(request, 0);
}

void FreezableFileSystem::Server::Read(const FuseRequest& request) {
  const Node* file = Find(request.header.nodeid);
  if (file == nullptr) return fuse->Reply(request, ENOENT);
  const auto in = request.In<fuse_read_in>();
  // Clamped to the file: 10 bytes, offset 8, size 4096 give 2 bytes; an offset past the end gives
  // none.
  const std::size_t from = std::min<std::size_t>(in.offset, file->bytes.size());
  const std::size_t size = std::min<std::size_t>(in.size, file->bytes.size() - from);
  fuse->Reply(request, 0, file->bytes.data() + from, size);
}

void FreezableFileSystem::Server::Write(const FuseRequest& request) {
  Node* file = Find(request.header.nodeid);
  if (file == nullptr) return fuse->Reply(request, ENOENT);
  const auto in = request.In<fuse_write_in>();
  // Never more than the bytes that follow fuse_write_in. A gap past the end is zero-filled: 4
  // bytes, offset 10, 3 written leave a 13-byte file with bytes 4 to 9 zero.
  const std::size_t size = std::min<std::size_t>(in.size, request.size - sizeof in);
  if (file->bytes.size() < in.offset + size) file->bytes.resize(in.offset + size);
  std::memcpy(file->bytes.data() + in.offset, request.arguments + sizeof in, size);
  Changed(*file);
  fuse_write_out out{};
  out.size = static_cast<std::uint32_t>(size);
  fuse->Reply(request, out);
}

// UNLINK and RMDIR.
void FreezableFileSystem::Server::Remove(const FuseRequest& request) {
  Node* folder = FindFolder(request.header.nodeid);
  if (folder == nullptr) return fuse->Reply(request, ENOTDIR);
  const std::string name = request.Name();
  auto found = folder->children.find(name);
  if (found == folder->children.end()) return fuse->Reply(request, ENOENT);
  const Node& node = nodes_.at(found->second);
  // UNLINK refuses folders; RMDIR takes only empty folders.
  if (request.header.opcode == FUSE_UNLINK && node.Folder()) return fuse->Reply(request, EISDIR);
  if (request.header.opcode == FUSE_RMDIR) {
    if (!node.Folder()) return fuse->Reply(request, ENOTDIR);
    if (!node.children.empty()) return fuse->Reply(request, ENOTEMPTY);
  }
  Unlink(request.header.nodeid, name);
  fuse->Reply(request, 0);
}

void FreezableFileSystem::Server::Rename(const FuseRequest& request) {
  const auto in = request.In<fuse_rename_in>();
  const std::string from = request.Name(sizeof in);
  const std::string to = request.SecondName(sizeof in);
  Node* source = FindFolder(request.header.nodeid);
  Node* target = FindFolder(in.newdir);
  if (source == nullptr || target == nullptr) return fuse->Reply(request, ENOTDIR);
  auto moved = source->children.find(from);
  if (moved == source->children.end()) return fuse->Reply(request, ENOENT);
  const std::uint64_t id = moved->second;
  auto replaced = target->children.find(to);
  if (replaced != target->children.end()) {
    // The name already points at this node: success, nothing changes.
    if (replaced->second == id) return fuse->Reply(request, 0);
    const Node& old = nodes_.at(replaced->second);
    // A folder may only replace a folder, and a file only a file.
    if (old.Folder() != nodes_.at(id).Folder()) {
      return fuse->Reply(request, old.Folder() ? EISDIR : ENOTDIR);
    }
    if (!old.children.empty()) return fuse->Reply(request, ENOTEMPTY);
    // The replaced node is unlinked first, so its folder's subfolder count drops before the moved
    // node is counted in.
    Unlink(in.newdir, to);
  }
  Node& node = nodes_.at(id);
  source->children.erase(from);
  target->children[to] = id;
  // Within one folder the decrement and increment cancel.
  if (node.Folder()) {
    --source->subfolders;
    ++target->subfolders;
  }
  node.parent = in.newdir;
  node.name = to;
  node.ctime = Now();
  Changed(*source);
  Changed(*target);
  fuse->Reply(request, 0);
}

// Fixed figures: 2^20 blocks of 4096 bytes, half free. ffree counts unlinked nodes too, since they
// stay in nodes_.
void FreezableFileSystem::Server::StatFs(const FuseRequest& request) {
  fuse_statfs_out out{};
  out.st.bsize = out.st.frsize = 4096;
  out.st.blocks = 1 << 20;
  out.st.bfree = out.st.bavail = 1 << 19;
  out.st.files = 1 << 20;
  out.st.ffree = out.st.files - nodes_.size();
  out.st.namelen = 255;
  fuse->Reply(request, out);
}

// The Server constructor always emplaces fuse, so it can be asked here; on failure the reason is
// kept and the server destroyed, and every method below then does nothing.
FreezableFileSystem::FreezableFileSystem(const std::string& folder,
                                         const std::vector<std::string>& folders)
    : server_(std::make_unique<Server>(folder, folders)) {
  if (server_->fuse->Mounted()) return;
  whyNot_ = server_->fuse->WhyNot();
  server_.reset();
}

FreezableFileSystem::~FreezableFileSystem() = default;

void FreezableFileSystem::Freeze() {
  if (server_) server_->Freeze();
}

void FreezableFileSystem::Thaw() {
  if (server_) server_->Thaw();
}

void FreezableFileSystem::FreezeAfter(std::size_t n) {
  if (server_) server_->FreezeAfter(n);
}

void FreezableFileSystem::FreezeAfterOpening(const std::string& name) {
  if (server_) server_->FreezeAfterOpening(name);
}

bool FreezableFileSystem::Holding() const { return server_ && server_->Holding(); }

}  // namespace shellwatch_test
