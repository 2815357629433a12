// Patch messages and the files around a patch: the tree under the software
// work path, the installed trees and their check files, and the standard
// checksum tools run over them.
#pragma once

#include <varda/bootif.h>

#include <gtest/gtest.h>

#include <dranta.h>
#include <dranta_sim.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "spk_builder.h"
#include "test_msg.h"

namespace patch_test {

using varda::test::Msg;

// The software work path and its patch tree; check lines name it with the
// release digits set to 000, behind "/mnt".
constexpr const char *kWorkPath = "/opt/rel2R015p03/";
constexpr const char *kTree = "/opt/rel2R015p03/nextpatch";
constexpr const char *kListedTree = "/mnt/opt/rel2R000p03";

struct PatchFields {
    std::string package;
    std::string name;
    std::string dir;
    uint8_t action = 0;
    std::string state = "PAT_STATE_RUN";
    std::string runnum = "7";
    std::string owner;  // file type text
};

// A patch message; each text is written with its terminator where given.
inline Msg patch_msg(uint32_t id, const PatchFields &f)
{
    Msg m(id);
    uint8_t *d = m.get()->data;
    auto put = [&](std::size_t off, const std::string &s) { std::memcpy(d + off, s.c_str(), s.size() + 1); };
    put(0, f.package);
    put(64, f.name);
    put(192, f.dir);
    d[580] = f.action;
    put(581, f.state);
    put(709, f.runnum);
    put(837, f.owner);
    return m;
}

inline bool exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline bool make_dirs(const std::string &path)
{
    return std::system(("mkdir -p '" + path + "'").c_str()) == 0;
}

inline bool put_file(const std::string &path, const std::string &text)
{
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash)))
        return false;
    return spk_test::write_bytes(path, spk_test::text_bytes(text));
}

using spk_test::text_of;

// Runs a shell command line; its exit status, its output in *out.
inline int run(const std::string &cmd, std::string *out = nullptr)
{
    const std::string file = "/tmp/patch_cmd.out";
    const int status = std::system((cmd + " >" + file + " 2>&1").c_str());
    if (out != nullptr)
        *out = text_of(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The listed paths exist: /mnt/opt/rel2R000p03 leads to the release tree.
inline void link_listed_tree()
{
    ASSERT_TRUE(make_dirs("/mnt/opt"));
    if (!exists(kListedTree)) {
        ASSERT_EQ(::symlink("/opt/rel2R015p03", kListedTree), 0);
    }
}

// The standard tool accepts every line of a check file.
inline void expect_tool_accepts(const char *tool, const std::string &check_file)
{
    std::string out;
    EXPECT_EQ(run(std::string(tool) + " -c '" + check_file + "'", &out), 0) << check_file << ":\n" << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
}

// Drops the capabilities that let root read any directory (for a forked
// child).
inline bool drop_dac_override()
{
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &hdr, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[0].effective &= ~(1u << cap);
        data[0].permitted &= ~(1u << cap);
    }
    return ::syscall(SYS_capset, &hdr, data) == 0;
}

}  // namespace patch_test
