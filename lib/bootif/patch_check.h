// Patch check files: one digest line per patch file in patchfile.md5 and
// patchfile.sha256, rebuilt from the patch tree and copied next to the
// installed patch, and the paths the patch commands share.
#pragma once

#include <varda/bootif.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varda::bootif {

inline constexpr const char *kMd5CheckName = "patchfile.md5";
inline constexpr const char *kSha256CheckName = "patchfile.sha256";
inline constexpr const char *kBootPatchRoot = "/boot/nextpatch/root";
inline constexpr const char *kBackPatchRoot = "/bootbak/nextpatch/root";
// Patch paths are built in buffers of this size (terminator included).
inline constexpr std::size_t kPatchPathSize = 256;

// The check line of a file: lower-case hex digest, two blanks, "/mnt" and the
// path with the three characters after its first "R" set to "000" (changed
// in place).  False, with path and out untouched, unless three characters
// follow that "R".
bool format_check_line(char *path, const uint8_t *digest, std::size_t n, std::string &out);

// Appends the check line of path to check_file (created with mode 0600):
// 0, or -1 with nothing written.
int write_checksum_file(const char *check_file, char *path, const uint8_t *digest, std::size_t n);

// cur_version + "nextpatch" + "/" + name into out (kPatchPathSize bytes): 0 or -1.
int get_mpu_patch_path(char *out, const char *name);
// The patch tree itself, cur_version + "nextpatch": 0 or -1.
int get_mpu_patch_tree(char *out);

// Removes one check file of the patch tree: 0, or -1 when its path cannot
// be built.
int RemoveMpuPatchCheckFile(const char *name);

// Adds one file of the patch tree to both check files: 0 or -1.
int checksum_patch_file(const char *path);

// Adds every file under dir (depth first, dot-entries skipped): 0 or -1.
int opendirtree(const char *dir);

// Copies the patch tree's check file name into dir; failures are logged.
void copy_mpu_patch_check_file(const char *dir, const char *name);

// True when path has a ".." component.
bool has_dot_dot(std::string_view path);

// The text of a message field of `width` bytes; false when it has no
// terminator within its width.
bool field_text(const uint8_t *field, std::size_t width, std::string_view &out);

}  // namespace varda::bootif

namespace varda::bootif {

// The data of a patch message.
inline pdtif_patch_info *patch_info(pdtif_msg *msg) { return reinterpret_cast<pdtif_patch_info *>(msg->data); }
inline const pdtif_patch_info *patch_info(const pdtif_msg *msg)
{
    return reinterpret_cast<const pdtif_patch_info *>(msg->data);
}

// The text of one fixed-width text field of it.
template <std::size_t N>
bool field_text(const char (&field)[N], std::string_view &out)
{
    return field_text(reinterpret_cast<const uint8_t *>(field), N, out);
}

// Removes both installed patch trees; failures are logged.
void remove_patch_trees();

}  // namespace varda::bootif
