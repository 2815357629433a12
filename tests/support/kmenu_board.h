// The board kmenu runs on, inside the sandbox: MTD flash with the menu
// password area, NAND card partitions or a SATA card, the watchdog control
// entry, the service account, the console line, a stand-in FTP/SFTP server
// directory and the outside tools kmenu starts (small scripts).  Used by the
// tests and by the README's run command.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace varda::test {

inline constexpr const char *kKmenuBoardFile = "/tmp/kmenu.board";
inline constexpr uint32_t kKmenuPasswdAddr = 0x20A0000;
// The spare place of the password record that this board gives kmenu (its
// further command-line value): the erase block after the record's.
inline constexpr uint32_t kKmenuPasswdSpare = 0x20C0000;
// Stands for the FTP and SFTP server: ftpget and the SFTP script copy from it.
inline constexpr const char *kKmenuServerDir = "/tmp/server";
// The outside tools note their arguments here, one call a line.
inline constexpr const char *kKmenuToolLog = "/tmp/tools.log";
// Exit status of the SFTP script ("partial" leaves part of the file).
inline constexpr const char *kKmenuSftpStatus = "/tmp/sftp.status";
inline constexpr const char *kKmenuDownlogStatus = "/tmp/downlog.status";
// A FIFO here makes the server stall: it sends the first bytes of the file
// and then nothing, the transfer waiting on the FIFO that nobody writes.
inline constexpr const char *kKmenuServerStall = "/tmp/server.stall";
// When this file exists the SFTP server asks for a password, the file's
// text: the script asks on the terminal with echo off, as ssh does, and
// goes on only with the right answer.
inline constexpr const char *kKmenuServerPassword = "/tmp/server.password";

enum class KmenuCards {
    kMainBackup,  // NAND partitions home and backup
    kHome2,       // NAND partitions home and home2
    kSingleNand,  // NAND partition home only
    kSata,        // no home partition: the SATA disk named in /etc/board_cfg
};

struct KmenuBoard {
    KmenuCards cards = KmenuCards::kMainBackup;
    bool wdtctl = true;
};

namespace kmenu_detail {

inline void script(const std::string &path, const std::string &body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

inline bool has_line_starting(const std::string &file, const std::string &start)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

}  // namespace kmenu_detail

// Writes the board file and the board's files.  Only inside the sandbox:
// it adds an account and writes into /usr/local/bin and /etc.
inline bool write_kmenu_board(const KmenuBoard &b)
{
    if (std::getenv("VARDA_SANDBOX") == nullptr)
        return false;
    using kmenu_detail::script;
    std::ofstream board(kKmenuBoardFile);
    // NOR flash whose last part holds the menu password record and its
    // spare place.
    board << "node /dev/mtd0 mtd index=0 name=boot size=0x2200000 erasesize=0x20000\n";
    const auto nand = [&](int index, const char *name) {
        board << "node /dev/mtd" << index << " mtd index=" << index << " name=" << name
              << " type=nand size=0x400000 erasesize=0x20000 writesize=2048 oobsize=64\n"
              << "node /dev/mtdblock" << index << " memory size=4096\n";
    };
    switch (b.cards) {
    case KmenuCards::kMainBackup: nand(1, "home"), nand(2, "backup"); break;
    case KmenuCards::kHome2: nand(1, "home"), nand(2, "home2"); break;
    case KmenuCards::kSingleNand: nand(1, "home"); break;
    case KmenuCards::kSata:
        board << "node /dev/sda3 memory size=4096\n";
        std::ofstream("/etc/board_cfg") << "# board configuration\nCARD_NAME=sda\nUSR_DEV=${CARD_NAME}3\n";
        break;
    }
    if (b.wdtctl)
        board << "node /proc/bsp/wdtctl wdtctl\n";
    board.close();

    if (!kmenu_detail::has_line_starting("/etc/passwd", "varidev8:"))
        std::ofstream("/etc/passwd", std::ios::app) << "varidev8:x:3008:3008::/nonexistent:/usr/sbin/nologin\n";
    if (!kmenu_detail::has_line_starting("/etc/group", "varidev8:"))
        std::ofstream("/etc/group", std::ios::app) << "varidev8:x:3008:\n";

    ::mkdir(kKmenuServerDir, 0777);
    const std::string log = kKmenuToolLog;
    // ftpget -u USER -p PASS SERVER LOCAL REMOTE
    script("/usr/local/bin/ftpget",
           "echo \"ftpget $*\" >> " + log + "\n"
           "[ -p " + kKmenuServerStall + " ] && { head -c 16 " + kKmenuServerDir + "/\"$7\" > \"$6\"; exec cat " +
               kKmenuServerStall + "; }\n"
           "[ -f " + kKmenuServerDir + "/\"$7\" ] || { echo \"ftpget: $7: not found\" >&2; exit 1; }\n"
           "cp " + kKmenuServerDir + "/\"$7\" \"$6\"\n");
    // menu_download.sh USER SERVER get REMOTE LOCAL
    script("/etc/menu_download.sh",
           "echo \"menu_download.sh $*\" >> " + log + "\n"
           "if [ -f " + kKmenuServerPassword + " ]; then\n"
           "  printf '%s@%s password: ' \"$1\" \"$2\" > /dev/tty\n"
           "  stty -echo < /dev/tty\n"
           "  read -r answer < /dev/tty\n"
           "  stty echo < /dev/tty\n"
           "  echo > /dev/tty\n"
           "  [ \"$answer\" = \"$(cat " + kKmenuServerPassword + ")\" ] || { echo 'Permission denied.' > /dev/tty; exit 1; }\n"
           "fi\n"
           "[ -p " + kKmenuServerStall + " ] && { head -c 16 " + kKmenuServerDir + "/\"$4\" > \"$5\"; exec cat " +
               kKmenuServerStall + "; }\n"
           "status=$(cat " + kKmenuSftpStatus + " 2>/dev/null || echo 0)\n"
           "if [ \"$status\" = partial ]; then head -c 16 " + kKmenuServerDir + "/\"$4\" > \"$5\"; exit 1; fi\n"
           "[ -f " + kKmenuServerDir + "/\"$4\" ] || exit 1\n"
           "cp " + kKmenuServerDir + "/\"$4\" \"$5\" || exit 1\n"
           "exit \"$status\"\n");
    // checkcodesign forceverifypackage FILE 0 | checkcodesign verifypatch FILE
    script("/usr/local/bin/checkcodesign",
           "echo \"checkcodesign $*\" >> " + log + "\n"
           "[ -f \"$2\" ] || exit 1\n"
           "grep -q '^SIGN=unsupported' \"$2\" && exit 2\n"
           "grep -q '^SIGN=ok' \"$2\" && exit 0\n"
           "exit 1\n");
    // fsinit chkspkandsmallspk FILE | fsinit extractfile FILE OUT ID
    script("/usr/local/bin/fsinit",
           "echo \"fsinit $*\" >> " + log + "\n"
           "[ -f \"$2\" ] || exit 1\n"
           "case \"$1\" in\n"
           "chkspkandsmallspk) grep -q '^SPK' \"$2\" ;;\n"
           "extractfile) grep -q \"^MEMBER=$4\" \"$2\" && echo locked > \"$3\" ;;\n"
           "*) exit 1 ;;\n"
           "esac\n");
    script("/usr/local/bin/downlog.sh",
           "echo \"downlog.sh $*\" >> " + log + "\n"
           "exit $(cat " + kKmenuDownlogStatus + " 2>/dev/null || echo 0)\n");
    return true;
}

// A package as the stand-in tools read it: its signature answer and,
// when asked, the device-lock member.
inline void write_kmenu_package(const std::string &path, const char *sign = "ok", bool device_lock = false)
{
    std::ofstream out(path);
    out << "SPK\nSIGN=" << sign << "\n";
    if (device_lock)
        out << "MEMBER=0xff005678\n";
    out << std::string(200, 'p') << "\n";
}

// What the watchdog control entry should have recorded.  The writes are a
// shell's: the host's own, which cannot take the interposer of an ARM build,
// so there they never reach the entry.
inline std::string kmenu_wdt_writes(const char *expected)
{
#if defined(__arm__) || defined(__aarch64__)
    (void)expected;
    return "";
#else
    return expected;
#endif
}

// Makes `tty` the board's serial console /dev/ttyS0 (a bind mount).
inline bool bind_kmenu_console(const std::string &tty)
{
    // A line bound by an earlier start may have lost its far end.
    ::umount2("/dev/ttyS0", MNT_DETACH);
    const int fd = ::open("/dev/ttyS0", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::mount(tty.c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace varda::test
