// Every fixed name the library and its programs keep where another local
// user can reach it: files and folders in /tmp, /dev/shm and
// /opt/zedi8/tmp, and the System V segments at keys made from them.  Each
// is reached through own_file.h: its folder opened once and checked, a
// fresh entry put in place with one rename, a segment used only once its
// owner and what it holds are known.  Users take their names from here.
#pragma once

#include "own_file.h"

#include <array>
#include <string_view>

namespace varda::shared_names {

// A keyed name's key lock: the key file's name and this, in the lock
// folder.
inline constexpr std::string_view kKeyLockSuffix = ".lock";

enum class Kind {
    kFolder,
    kFile,
    kSegment,  // at the key of the file of the same folder and name
};

enum class Life {
    kPersistent,  // opened if there and trusted, made once otherwise; peers share it
    kFresh,       // made afresh by root for each use; nobody else opens it
};

struct Name {
    const char *folder;
    const char *name;  // a printf pattern where one name stands for a family
    Kind kind;
    Life life;
    unsigned rules;    // SharedNameRule bits: whose entries count as ours
    const char *what;  // what it is, and where it cannot follow the rule
};

inline constexpr Name kUpdateLock{"/tmp", "tmp_for_bsp_sync", Kind::kFile, Life::kPersistent, 0,
                                  "the update lock: flock on it serialises boot-partition rewrites; "
                                  "root's, counted only while the name leads to the locked file"};
inline constexpr Name kSemLockFolder{"/tmp", "flock", Kind::kFolder, Life::kPersistent, kSharedWithPlatform,
                                     "cross-process semaphores' lock folder, mode 0770; the platform "
                                     "account's (kmenu) is shared by design and held as a descriptor"};
inline constexpr Name kSemLockFile{"/tmp/flock", "%08X", Kind::kFile, Life::kPersistent, kSharedWithPlatform,
                                   "a semaphore's lock file by share id, mode 0660, opened in the held "
                                   "folder; a lock counts only while folder and file names lead to it"};
inline constexpr Name kLogLockFolder{"/tmp", "logflock", Kind::kFolder, Life::kPersistent, kSharedWithPlatform,
                                     "the log areas' lock folder, mode 0750, as the semaphores' one"};
inline constexpr Name kLogLockFile{"/tmp/logflock", "%08X", Kind::kFile, Life::kPersistent, kSharedWithPlatform,
                                   "a log area's lock file, as a semaphore's"};
inline constexpr Name kFlashAreaKey{"/tmp", "ftok_%x_%x", Kind::kFile, Life::kPersistent, 0,
                                    "a flash parameter area's key file by main index and address, mode "
                                    "0660; made afresh when its key names another area's segment"};
inline constexpr Name kFlashAreaImage{"/tmp", "ftok_%x_%x", Kind::kSegment, Life::kPersistent, 0,
                                      "the area's shared image at offset 0, recorded: key file's device "
                                      "and inode, main index, address, length"};
inline constexpr Name kCpuMapKey{"/opt/zedi8/tmp", "cpu_iso_map", Kind::kFile, Life::kPersistent,
                                 kSharedWithPlatform,
                                 "the CPU isolation map's key file, given to the platform account (0640) "
                                 "unless it has a second name; never replaced for one"};
inline constexpr Name kCpuMapWord{"/opt/zedi8/tmp", "cpu_iso_map", Kind::kSegment, Life::kPersistent,
                                  kSharedWithPlatform | kReplaceSmall,
                                  "the map word at offset 0, mode 0660, recorded as the map's; the "
                                  "platform account's is shared by design"};
inline constexpr Name kVersionFile{"/tmp", "ver_desc.bin", Kind::kFile, Life::kFresh, kSharedWithPlatform,
                                   "the package version text: a new file put in place, written, given to "
                                   "the platform account and read back from the descriptor that wrote it"};
inline constexpr Name kMmlOut{"/tmp", "mml.out", Kind::kFile, Life::kFresh, 0,
                              "a management command's output: our parsers make it in place and the layer "
                              "reads it back through their descriptor; a product's own parser is handed "
                              "the path and writes by it, so for it the name cannot follow the rule: the "
                              "file there is read only while it is a file of ours with one name"};
inline constexpr Name kSysCmdOut{"/tmp", "sys_cmd.out", Kind::kFile, Life::kFresh, 0,
                                 "a captured command's output: made in place, handed to our runner's child "
                                 "as a descriptor and read back through it; the system and popen hooks "
                                 "write it by path, so for them it cannot follow the rule (nobody else can "
                                 "move our file in the sticky /tmp meanwhile)"};
inline constexpr Name kDiagOut{"/dev/shm", "diag.out", Kind::kFile, Life::kFresh, 0,
                               "the diag console's recording: made in place, written and replayed "
                               "through its own descriptor"};
inline constexpr Name kLogWorkFolder{"/tmp", "BOXTEMP", Kind::kFolder, Life::kFresh, 0,
                                     "the log package's work folder, mode 0700: made in place; cp, tar and "
                                     "mv name it by path, which nobody else can take from root's folder in "
                                     "the sticky /tmp"};
inline constexpr Name kKmenuDownload{"/tmp", "%s", Kind::kFile, Life::kFresh, 0,
                                     "kmenu's download target by package name: ftpget and the SFTP script "
                                     "write it by path, so it cannot follow the rule; an empty file of "
                                     "kmenu's own is put in place first, which they write into"};

inline constexpr std::array kAll{
    &kUpdateLock,    &kSemLockFolder, &kSemLockFile, &kLogLockFolder, &kLogLockFile, &kFlashAreaKey,
    &kFlashAreaImage, &kCpuMapKey,    &kCpuMapWord,  &kVersionFile,   &kMmlOut,      &kSysCmdOut,
    &kDiagOut,        &kLogWorkFolder, &kKmenuDownload,
};

// ---- the lock folders: names no other user can reach ---------------------------
// Root's processes place the names above, and make a key file and its
// segment, under locks whose files stand here (NameLock in own_file.h).
// Root makes each folder where it is missing, /run too.

inline constexpr Name kRunFolder{"/", "run", Kind::kFolder, Life::kPersistent, 0,
                                 "where the lock folders stand: root's, mode 0755, made by root where "
                                 "missing"};
inline constexpr Name kLockFolder{"/run", "bsp_lock", Kind::kFolder, Life::kPersistent, 0,
                                  "the lock folders' folder: root's, mode 0755, made by root where missing; "
                                  "refused when another user's or open to others' writes"};
inline constexpr Name kRootLockFolder{"/run/bsp_lock", "root", Kind::kFolder, Life::kPersistent, 0,
                                      "the locks of root's names: root's, mode 0700, so that no other user "
                                      "reaches a lock by its path (to give it a second name, say); refused "
                                      "when anyone else may reach it"};
inline constexpr Name kSharedLockFolder{"/run/bsp_lock", "shared", Kind::kFolder, Life::kPersistent,
                                        kSharedWithPlatform,
                                        "the locks of names shared with the platform account: root's, mode "
                                        "02770 in that account's group, made by root (kmenu makes it before "
                                        "it drops to the account)"};
inline constexpr Name kPlaceLock{"/run/bsp_lock/root", "place", Kind::kFile, Life::kPersistent, 0,
                                 "the placement lock of root's names, mode 0600; the same name in the shared "
                                 "folder (mode 0660) for the names shared with the platform account"};
inline constexpr Name kFlashAreaLock{"/run/bsp_lock/root", "ftok_%x_%x.lock", Kind::kFile, Life::kPersistent, 0,
                                     "a flash area's key lock, mode 0600, held from the first look at the "
                                     "key file to the segment's record"};
inline constexpr Name kCpuMapLock{"/run/bsp_lock/shared", "cpu_iso_map.lock", Kind::kFile, Life::kPersistent,
                                  kSharedWithPlatform, "the CPU map's key lock, mode 0660"};

// A key lock's name is its key file's and this.
constexpr bool is_key_lock_of(std::string_view lock, std::string_view key)
{
    return lock.size() == key.size() + kKeyLockSuffix.size() && lock.starts_with(key) &&
           lock.ends_with(kKeyLockSuffix);
}
static_assert(is_key_lock_of(kFlashAreaLock.name, kFlashAreaKey.name) && kFlashAreaLock.rules == kFlashAreaKey.rules &&
              std::string_view(kFlashAreaLock.folder) == kPlaceLock.folder);
static_assert(is_key_lock_of(kCpuMapLock.name, kCpuMapKey.name) && kCpuMapLock.rules == kCpuMapKey.rules);

// Whether `path` is the folder `folder` names.
constexpr bool is_path_of(std::string_view path, const Name &folder)
{
    const std::string_view in(folder.folder);
    const std::string_view name(folder.name);
    const std::size_t slash = in == "/" ? 0 : in.size();
    return path.size() == slash + 1 + name.size() && path.starts_with(in) && path[slash] == '/' &&
           path.ends_with(name);
}
static_assert(is_path_of(kLockFolder.folder, kRunFolder) && is_path_of(kRootLockFolder.folder, kLockFolder) &&
              is_path_of(kSharedLockFolder.folder, kLockFolder) && is_path_of(kPlaceLock.folder, kRootLockFolder) &&
              is_path_of(kCpuMapLock.folder, kSharedLockFolder));

}  // namespace varda::shared_names
