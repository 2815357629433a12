// kmenu's parts in the test's own process, on the kmenu board: the password
// record and its questions, the card layouts and formatting, the ethernet
// settings, download and installation, the boot settings, the privilege
// drop and the debug-log upload.  Whatever reads the console runs in a
// child whose terminal is a pseudo-terminal the test types into.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dranta_sim.h>
#include <kmenu.h>
#include <kmenu_board.h>
#include <pty_fixture.h>
#include <test_util.h>
#include <tool_run.h>
#include <varda/diag_cmds.h>
#include <varda/diag_console.h>
#include <varda/soc.h>
#include <varda/flash.h>
#include <varda/checksum.h>
#include <varda_sim/board.h>
#include <varda_sim/mtd.h>
#include <varda_sim/sim_time.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;
using varda::test::KmenuCards;
using varda::test::Pty;
using varda::test::read_file;
using varda::test::spawn_child;
using varda::test::wait_child;

// Reads the record's raw bytes straight from flash device kPasswdFlash, past kmenu's cached copy,
// so a test sees what is actually stored.
std::array<uint8_t, kPasswdRecordSize> flash_record()
{
    std::array<uint8_t, kPasswdRecordSize> r{};
    EXPECT_EQ(dc_flash_read(kPasswdFlash, varda::test::kKmenuPasswdAddr, kPasswdRecordSize, r.data()), 0u);
    return r;
}

// Copies sizeof(menu_passwd_record) bytes, so the struct must be no larger than kPasswdRecordSize.
// The memcpy reads the fields without casting the byte array.
menu_passwd_record as_record(const std::array<uint8_t, kPasswdRecordSize> &bytes)
{
    menu_passwd_record r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
}

// The board and flash device 1 over its MTD partitions, as kmenu's start
// makes them.
void bring_up(KmenuCards cards, uint32_t passwd_spare = varda::test::kKmenuPasswdSpare)
{
    // The board file is written for the chosen card layout, then the simulated board is cleared
    // and loaded from it, so every call starts from the same devices.
    ASSERT_TRUE(varda::test::write_kmenu_board({cards, true}));
    varda::sim::Board::instance().clear();
    ASSERT_TRUE(varda::sim::Board::instance().load_file(varda::test::kKmenuBoardFile));
    // Both are static, so the pointers handed to dc_new_flash still point at live data after
    // bring_up returns.
    static const char *paths[] = {"/dev/mtd0", "/dev/mtd1", "/dev/mtd2"};
    static dc_flash_mtd_cfg cfg{};
    uint32_t count = 0;
    // menu_mtd_num_get decides how many partitions are joined, and the first count of the three
    // paths are used.
    ASSERT_EQ(menu_mtd_num_get(&count), 0);
    cfg.count = count;
    for (uint32_t i = 0; i < count; ++i)
        cfg.path[i] = paths[i];
    // The old flash object is deleted first, so dc_new_flash installs a new one over this config.
    dc_delete_flash(kPasswdFlash);
    const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
    ASSERT_EQ(dc_new_flash(kPasswdFlash, &dev), 0u);
    // The record and spare addresses are set and the cached record is dropped, so the next read
    // comes from flash. g_menu_info is reset and its eth_index set to -1.
    passwdaddr_set(varda::test::kKmenuPasswdAddr);
    kmenu_passwd_spare_set(passwd_spare);
    kmenu_passwd_cache_drop();
    g_menu_info = {};
    g_menu_info.eth_index = -1;
}

constexpr const char *kChildEnd = "\n<<child ends>>\n";
// The marker the child prints as it ends, which finish waits for. A body that returns prints it
// twice, once here and once through atexit, and finish only needs the first.
void say_child_ends() { std::printf("%s", kChildEnd); }

// Runs body in a child on a terminal of its own (standard input and output
// and the diag console).  The child says when it ends, also through exit.
template <class Body>
pid_t on_terminal(Pty &pty, Body body)
{
    return spawn_child(&pty, [&] {
        // Standard output is unbuffered, so every prompt reaches the terminal as soon as it is
        // printed. Otherwise a test waiting for a prompt would wait for ever.
        setvbuf(stdout, nullptr, _IONBF, 0);
        // The diag console reads and writes the child's terminal, like standard input and output.
        g_diag_fd_in = STDIN_FILENO;
        g_diag_io_fd = STDOUT_FILENO;
        // A body that ends the process through exit, as an installation does, still prints the
        // marker.
        std::atexit(say_child_ends);
        const int rc = body();
        say_child_ends();
        return rc;
    });
}

// Everything the child showed is read before it is reaped; its status.
int finish(Pty &pty, pid_t pid)
{
    // The marker is read before the child is reaped, so everything the child showed is in
    // pty.shown(). Each wait is bounded at 60 s.
    pty.wait_for(kChildEnd, 60000);
    return wait_child(pid, 60000);
}

// Runs `body` on a terminal and answers every question as one person at
// the console would: `password` at each password question, "y" at each
// confirmation, whatever is asked.  The body's result.
constexpr const char *kAnswersEnd = "\n<<no more questions>>:";
// kAnswersEnd is printed after the body, so the loop can tell the last question from the end of
// the run.
int answer_everything(Pty &pty, int (*body)(), const std::string &password)
{
    const pid_t pid = on_terminal(pty, [body] {
        const int rc = body();
        std::printf("%s", kAnswersEnd);
        return rc;
    });
    // Each pass waits for the next colon. Log lines stop the wait too, because their times hold
    // colons, so the pass count is capped at 100. An empty part or the end marker ends the loop.
    for (int colons = 0; colons < 100; ++colons) {
        // Every question ends with a colon; so do the times in log lines.
        const std::string part = pty.wait_for(":");
        if (part.empty() || part.ends_with(kAnswersEnd))
            break;
        // "[Y/N]:" is checked first. A password question is any part ending in "Password:" or
        // "Again:", so "New Password:" and "Please Input Password:" match alike.
        if (part.ends_with("[Y/N]:"))
            pty.type("y\n");
        else if (part.ends_with("Password:") || part.ends_with("Again:"))
            pty.type(password + "\n");
    }
    return finish(pty, pid);
}

// Counts matches that do not overlap, since each search resumes past the last match: "aa" in
// "aaaa" counts 2.
std::size_t times_shown(const std::string &shown, std::string_view text)
{
    std::size_t n = 0;
    for (std::size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + text.size()))
        ++n;
    return n;
}

class Kmenu : public testing::Test {
protected:
    void SetUp() override
    {
        vsim_set_fast_sleep(1);
        // Each Kmenu test starts on the main-and-backup card layout with a fresh flash object and
        // no cached record.
        bring_up(KmenuCards::kMainBackup);
    }
};

// ---- password record -------------------------------------------------------

TEST_F(Kmenu, RecordWithoutMagicIsResetAndWrittenBack)
{
    // A record filled with 0x5A has no valid magic, so reading it resets the record to an empty
    // one and writes that back.
    std::array<uint8_t, kPasswdRecordSize> junk;
    junk.fill(0x5A);
    ASSERT_EQ(dc_flash_write(kPasswdFlash, varda::test::kKmenuPasswdAddr, junk.size(), junk.data()), 0u);
    uint8_t salt[16], key[32];
    // 1 means the record holds no password.
    EXPECT_EQ(passwrd_get_in_flash(salt, key, 0), 1);
    const auto bytes = flash_record();
    const menu_passwd_record r = as_record(bytes);
    EXPECT_EQ(r.magic, kPasswdMagic);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.seal, kPasswdSeal);
    // Every byte after the 4-byte crc field, up to the end of the record, must be erased (0xFF).
    for (std::size_t i = offsetof(menu_passwd_record, crc) + 4; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0xFF) << "byte " << i;
}

TEST_F(Kmenu, NewPasswordsAreJudgedAgainstTheLastThree)
{
    struct Case {
        const char *password;
        int legal;
    };
    // The cases show which strings are refused: a single class of characters (all lowercase or all
    // digits), a tab, or a byte above 0x7F. Mixed classes pass, with or without a blank or a dash.
    const Case fresh[] = {
        {"onlylowercase", 0}, {"letters4and5digits", 1}, {"UPPER-and-lower", 1}, {"12345678", 0},
        {"with\ttab12", 0},   {"high\x80yte12", 0},       {"two words!", 1},
    };
    for (const Case &c : fresh)
        EXPECT_EQ(passwrd_new_is_legal(c.password), c.legal) << c.password;

    // Three changes are stored, so the record's count becomes 3 and all three passwords are
    // refused as new ones.
    for (const char *p : {"First1111", "Second222", "Third3333"})
        ASSERT_EQ(passwrd_new_entry_set(p), 0);
    ASSERT_EQ(passwrd_store_to_flash(), 0);
    EXPECT_EQ(as_record(flash_record()).count, 3u);
    for (const char *p : {"First1111", "Second222", "Third3333"})
        EXPECT_EQ(passwrd_new_is_legal(p), 0) << p << " is one of the last three";
    // After a fourth change, First1111 is four changes back and allowed again, while Second222 is
    // still among the last three.
    ASSERT_EQ(passwrd_new_entry_set("Fourth444"), 0);
    EXPECT_EQ(passwrd_new_is_legal("First1111"), 1) << "four changes ago";
    EXPECT_EQ(passwrd_new_is_legal("Second222"), 0);
}

TEST_F(Kmenu, UnreadableFlashGivesNoRecordAndNothingIsWritten)
{
    // A password is stored and the cache dropped, so the unreadable open below is the only way the
    // record can be lost.
    ASSERT_EQ(passwrd_new_entry_set("Keep1234"), 0);
    ASSERT_EQ(passwrd_store_to_flash(), 0);
    const auto before = flash_record();
    kmenu_passwd_cache_drop();
    auto *mtd = varda::sim::Board::instance().find("/dev/mtd0");
    ASSERT_NE(mtd, nullptr);
    mtd->faults.open_errno = EIO;
    uint8_t salt[16], key[32];
    // A record that cannot be read gives 1, the same as a record with no password, and no new
    // entry can be added to it.
    EXPECT_EQ(passwrd_get_in_flash(salt, key, 0), 1);
    EXPECT_NE(passwrd_new_entry_set("Fresh1234"), 0) << "no record to add to";

    // The gate admits nobody and offers no first password: each attempt
    // reads again, and fails.
    Pty pty;
    // The lambda returns 0 when the gate gives -1, that is when nobody is let in.
    EXPECT_EQ(answer_everything(pty, [] { return kmenu_password_gate() == -1 ? 0 : 1; }, "Fresh1234"), 0);
    // The gate tries three times and reads the flash on each try, so the failure line appears
    // exactly three times.
    EXPECT_EQ(times_shown(pty.shown(), "read password from flash failed\r\n"), 3u);
    EXPECT_THAT(pty.shown(), Not(HasSubstr("Password:")));
    EXPECT_THAT(pty.shown(), Not(HasSubstr("[Y/N]")));
    mtd->faults.open_errno = 0;
    // The fault is lifted before the read, and the stored bytes must be unchanged: the failed
    // reads wrote nothing.
    EXPECT_EQ(flash_record(), before);
}

TEST_F(Kmenu, EntryLengthRules)
{
    struct Case {
        const char *what;
        bool cleared;   // no current password
        bool check_length;
        std::string typed;
        const char *said;
    };
    // cleared means no password is set. check_length selects the length rule: without it, as at
    // the gate, seven characters are simply compared. With it, seven characters or 256 characters
    // are refused with "Password Error!".
    const Case cases[] = {
        {"7 characters at the gate are compared", true, false, "Short12", "The password has been cleared \r\n"},
        {"7 characters at an old-password question", true, true, "Short12", "Password Error!\r\n"},
        {"256 characters are too long", false, true, std::string(256, 'x'), "Password Error!\r\n"},
        {"the right one", false, true, "Right1234", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh record, so a password set in one case does not carry over
        // to the next.
        bring_up(KmenuCards::kMainBackup);
        if (!c.cleared) {
            ASSERT_EQ(passwrd_new_entry_set("Right1234"), 0);
        }
        Pty pty;
        const bool check_length = c.check_length;
        const pid_t pid = on_terminal(pty, [&] { return passwrd_check(check_length); });
        pty.type(c.typed + "\n");
        const int matched = finish(pty, pid);
        // passwrd_check gives 1 only for the case that expects no message, the right password.
        EXPECT_EQ(matched, c.said[0] == '\0' ? 1 : 0);
        if (c.said[0] != '\0') {
            EXPECT_THAT(pty.shown(), HasSubstr(c.said));
        }
    }
    // The entry ends at the 256th character, whatever follows.
    Pty pty;
    // The 300-byte buffer has room past 256, so only the entry's own limit can end the read.
    // passwrd_read gives -1 once the 256th character arrives, with no Enter typed.
    const pid_t pid = on_terminal(pty, [] {
        std::array<char, 300> out{};
        return passwrd_read(out.data(), static_cast<uint32_t>(out.size())) == -1 ? 0 : 1;
    });
    pty.type(std::string(256, 'k'));
    EXPECT_EQ(finish(pty, pid), 0);
}

TEST_F(Kmenu, ClearingWritesAnErasedRecord)
{
    // The password is stored first, so the clear has an old password to ask for and a record to
    // erase.
    ASSERT_EQ(passwrd_new_entry_set("Right1234"), 0);
    ASSERT_EQ(passwrd_store_to_flash(), 0);
    Pty pty;
    const pid_t pid = on_terminal(pty, [] {
        clear_menu_Passwd(nullptr);
        return 0;
    });
    pty.wait_for("Please Input Old Password:");
    pty.type("Right1234\n");
    pty.wait_for("[Y/N]:");
    pty.type("y\n");
    EXPECT_EQ(finish(pty, pid), 0);
    EXPECT_THAT(pty.shown(), HasSubstr("\r\n Clear password success.\r\n"));
    // A cleared record is expected to be entirely erased bytes, with no magic, count or seal left.
    for (uint8_t b : flash_record())
        ASSERT_EQ(b, 0xFF);
    EXPECT_EQ(dranta_sim::seclog().back(), "clear menu passwd success.");
}

TEST_F(Kmenu, KeysTypedAheadOfAHiddenEntryAreDropped)
{
    ASSERT_EQ(passwrd_new_entry_set("Right1234"), 0);
    Pty pty;
    const pid_t pid = on_terminal(pty, [] {
        // eth_info_modify runs first so the ethernet rows, with their hidden password entry, come
        // before the old-password question.
        eth_info_modify(nullptr);
        std::printf("Please Input Old Password:");
        return passwrd_check(true);
    });
    for (const char *row : {"server ip", "target ip", "gateway ip", "net mask", "file name", "user name"}) {
        pty.wait_for(row);
        pty.type("\n");
    }
    pty.wait_for("user password : ");
    pty.await_raw();
    // Both lines arrive at once. The line typed ahead must not be taken as the answer to the
    // ftp-or-sftp question, which is why the test waits for that question and answers it again.
    pty.type("secret12\nsftp\n");  // one burst: the second line is typed ahead
    pty.wait_for("ftp or sftp   : ");
    pty.type("\n");
    pty.wait_for("Please Input Old Password:");
    pty.await_raw();
    pty.type("Right1234\n");
    // 1 means passwrd_check matched Right1234, so no key typed earlier reached the old-password
    // question.
    EXPECT_EQ(finish(pty, pid), 1) << "the question waited for its own answer";
    EXPECT_THAT(pty.shown(), Not(HasSubstr("Password Error!")));
}

// ---- password record: failed and cut writes ---------------------------------

constexpr const char *kOldPassword = "Old12345";
constexpr const char *kNewPassword = "New12345";

// The simulated MTD device with index 0, which holds the password record on this board.
varda::sim::MtdDevice &nor_flash() { return *varda::sim::find_mtd(0u); }

uint32_t flash_block_size()
{
    uint32_t bytes = 0;
    EXPECT_EQ(dc_flash_get_block_size(kPasswdFlash, &bytes), 0u);
    return bytes;
}

// The record's erase block and its neighbours on either side: wherever the
// record keeps a copy, it is in there.
struct RecordArea {
    // first_block is the erase block just before the record's; size covers three erase blocks.
    uint32_t first_block;
    uint32_t size;
};
RecordArea record_area()
{
    const uint32_t bs = flash_block_size();
    // The record's address must be at least one block in, or the subtraction wraps. For example,
    // with 0x10000-byte blocks and a record at 0x50000, the area is blocks 4 to 6, 0x30000 bytes.
    return {varda::test::kKmenuPasswdAddr / bs - 1, 3 * bs};
}

// One change of the stored password to `password`, as a change in the menu
// makes it; whether the flash took it.
bool change_stored_password(const char *password)
{
    // The store is attempted even when the entry is refused, and the result is true only if both
    // steps succeed.
    const bool changed = passwrd_new_entry_set(password) == 0;
    return passwrd_store_to_flash() == 0 && changed;
}

// What a fresh start of kmenu does at the gate: "old" or "new" when it asks
// for the password and that one lets the engineer in, else what went wrong.
constexpr const char *kNoPassword = "no password: the gate asks for a new one";

// Which of the two passwords the record (cached, or read now) holds as the
// current one: "old", "new", or what else it holds.
std::string current_password(const char *old_password, const char *new_password)
{
    // Anything but 0 from passwrd_get_in_flash, whether the record is unreadable or holds no
    // password, is reported as kNoPassword.
    uint8_t salt[kPasswdSaltLen], stored[kPasswdKeyLen];
    if (passwrd_get_in_flash(salt, stored, 0) != 0)
        return kNoPassword;
    for (const char *p : {old_password, new_password}) {
        uint8_t key[kPasswdKeyLen];
        // Each candidate is hashed with the record's salt and kmenu's iteration count and compared
        // with the stored key, so the answer comes from the bytes and not from the cache's idea of
        // the password.
        EXPECT_EQ(tevo_PBKDF2_SHA256(reinterpret_cast<const uint8_t *>(p), static_cast<uint32_t>(std::strlen(p)),
                                     salt, kPasswdSaltLen, kPasswdIterations, key, sizeof key),
                  0);
        if (std::memcmp(key, stored, sizeof key) == 0)
            return p == old_password ? "old" : "new";
    }
    return "a password that is neither the old nor the new one";
}

std::string fresh_start_admits(const char *old_password, const char *new_password)
{
    // The cache is dropped before each step, so current_password reads the flash and the gate
    // reads it again instead of reusing what current_password loaded.
    kmenu_passwd_cache_drop();
    const std::string current = current_password(old_password, new_password);
    if (current != "old" && current != "new")
        return current;
    const char *in_force = current == "old" ? old_password : new_password;
    kmenu_passwd_cache_drop();
    Pty pty;
    const pid_t pid = on_terminal(pty, [] { return kmenu_password_gate() == 0 ? 0 : 1; });
    const std::string asked = pty.wait_for("Password:");
    // If the gate asks anything but "Please Input Password:", for example for a new password, the
    // terminal is hung up, the child reaped, and the question returned as the outcome.
    if (asked.find("Please Input Password:") == std::string::npos) {
        pty.hang_up();
        wait_child(pid, 60000);
        return "the gate asked: " + asked;
    }
    pty.type(std::string(in_force) + "\n");
    // The gate lets the password in force through only if the lambda's 0 comes back, that is,
    // kmenu_password_gate gave 0.
    if (finish(pty, pid) != 0)
        return "the gate refused " + std::string(in_force);
    return in_force == old_password ? "old" : "new";
}

// Where a change starts from.  The old password is in force in each.
struct StartingRecord {
    const char *what;
    void (*make)();
};
// The whole three-block area is set to erased bytes before the store, so no copy from an earlier
// case can be read. The cache is dropped before and after, so the store and later reads both work
// from flash.
void stored_by_kmenu(const char *password = kOldPassword)
{
    const RecordArea area = record_area();
    nor_flash().set_raw(uint64_t{area.first_block} * flash_block_size(), std::vector<uint8_t>(area.size, 0xFF));
    kmenu_passwd_cache_drop();
    ASSERT_TRUE(change_stored_password(password));
    kmenu_passwd_cache_drop();
}
const StartingRecord kStartingRecords[] = {
    {"a record stored by this program", [] { stored_by_kmenu(kOldPassword); }},
    {"a record whose reserved bytes are all erased, as older programs leave them",
     [] {
         stored_by_kmenu(kOldPassword);
         // The 56 bytes from offset 8 of the record are erased after a normal store; the starting
         // record's description calls them reserved bytes.
         nor_flash().set_raw(varda::test::kKmenuPasswdAddr + 8, std::vector<uint8_t>(56, 0xFF));
     }},
    {"a record stored while the erase of its main place failed",
     [] {
         // Earlier1 is stored first so that the failing store has an older record to replace. The
         // single failed erase of the main block must still end in a successful store.
         stored_by_kmenu("Earlier1");
         nor_flash().fail_erase(varda::test::kKmenuPasswdAddr / flash_block_size(), EIO, 1);
         const bool stored = change_stored_password(kOldPassword);
         nor_flash().clear_faults();
         ASSERT_TRUE(stored);
         kmenu_passwd_cache_drop();
     }},
};

// A failed write of a new password leaves the old one in force for the rest
// of the session: the next try with the old password goes through.
TEST_F(Kmenu, FailedPasswordWriteKeepsTheOldPasswordForTheSession)
{
    stored_by_kmenu(kOldPassword);
    const RecordArea area = record_area();
    // Every block of the area refuses writes, so the first change cannot be stored anywhere.
    for (uint32_t b = area.first_block; b < area.first_block + 3; ++b)
        nor_flash().fail_write(b);
    Pty pty;
    const pid_t pid = on_terminal(pty, [] {
        // The lambda returns 2 if the first change wrongly succeeds. Once the faults are lifted,
        // the second change must accept kOldPassword as the old password.
        if (passwd_change_once() == 0)
            return 2;
        nor_flash().clear_faults();
        return passwd_change_once();
    });
    for (const char *new_password : {kNewPassword, "Newer123"}) {
        pty.wait_for("Please Input Old Password:");
        pty.type(std::string(kOldPassword) + "\n");
        pty.wait_for("Please Input New Password:");
        pty.type(std::string(new_password) + "\n");
        pty.wait_for("Please Input New Password Again:");
        pty.type(std::string(new_password) + "\n");
    }
    EXPECT_EQ(finish(pty, pid), 0);
    EXPECT_THAT(pty.shown(), HasSubstr("New password set failed!\r\n"));
    EXPECT_THAT(pty.shown(), Not(HasSubstr("Password Error!")));
    // Newer123, from the second change, is in force at the next start.
    EXPECT_EQ(fresh_start_admits(kOldPassword, "Newer123"), "new");
}

// Neither does a failed clear or first password change the session: the
// clear still asks the old password, the first password may be set again.
TEST_F(Kmenu, FailedClearOrFirstPasswordWriteChangesNothingInTheSession)
{
    const std::string old_line = std::string(kOldPassword) + "\n";
    const std::string new_line = std::string(kNewPassword) + "\n";
    struct Case {
        const char *what;
        // When stored is false, the area is erased after the store, so the record holds no
        // password.
        bool stored;  // kOldPassword is stored before
        int (*session)();
        std::vector<std::pair<const char *, std::string>> dialogue;  // question, answer
        const char *next_start;
    };
    const Case cases[] = {
        {"clear",
         true,
         [] {
             // The clear fails to store, then passwrd_check must still match the old password, so
             // the clear did not take effect in the session.
             clear_menu_Passwd(nullptr);
             nor_flash().clear_faults();
             std::printf("Please Input Old Password:");
             return passwrd_check(true) == 1 ? 0 : 1;
         },
         {{"Please Input Old Password:", old_line}, {"[Y/N]:", "y\n"}, {"Please Input Old Password:", old_line}},
         "old"},
        {"first password",
         false,
         [] {
             // The first try to set a password must fail (the lambda returns 2 otherwise). The
             // second, after the faults are lifted, must succeed, so the next start has
             // kNewPassword.
             if (passwd_first_set_once() == 0)
                 return 2;
             nor_flash().clear_faults();
             return passwd_first_set_once();
         },
         {{"New Password:", new_line},
          {"Again:", new_line},
          {"[Y/N]:", "y\n"},
          {"New Password:", new_line},
          {"Again:", new_line},
          {"[Y/N]:", "y\n"}},
         "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bring_up(KmenuCards::kMainBackup);
        stored_by_kmenu(kOldPassword);
        if (!c.stored) {
            const RecordArea area = record_area();
            nor_flash().set_raw(uint64_t{area.first_block} * flash_block_size(),
                                std::vector<uint8_t>(area.size, 0xFF));
            kmenu_passwd_cache_drop();
            // Reading the record writes the empty one to flash here, before the write faults are
            // set below.
            ASSERT_NE(kmenu_passwd_record(), nullptr);  // the empty record is written here
        }
        const RecordArea area = record_area();
        for (uint32_t b = area.first_block; b < area.first_block + 3; ++b)
            nor_flash().fail_write(b);
        Pty pty;
        const pid_t pid = on_terminal(pty, c.session);
        for (const auto &[question, answer] : c.dialogue) {
            pty.wait_for(question);
            pty.type(answer);
        }
        EXPECT_EQ(finish(pty, pid), 0);
        // Both sessions must say the store failed.
        EXPECT_THAT(pty.shown(), HasSubstr("Store passwrd to flash failed\r\n"));
        nor_flash().clear_faults();
        EXPECT_EQ(fresh_start_admits(kOldPassword, kNewPassword), c.next_start);
    }
}

// A power cut at the start, inside and at the end of every erase and
// program step of a change or a clear: the next start asks for the old
// password or the new one (none after a clear), never for something else.
TEST_F(Kmenu, CutDuringAPasswordChangeOrClearLeavesTheOldOrTheNewPassword)
{
    const uint32_t bs = flash_block_size();
    const RecordArea area = record_area();
    const uint64_t area_start = uint64_t{area.first_block} * bs;
    for (const StartingRecord &start : kStartingRecords) {
        for (const bool clear : {false, true}) {
            SCOPED_TRACE(std::string(start.what) + (clear ? ", clear" : ", change"));
            const std::string fresh = clear ? kNoPassword : "new";
            // A change sets kNewPassword as the new entry. A clear overwrites the cached record
            // with erased bytes. Either way the cache is dropped first, so the change starts from
            // the committed record.
            const auto change = [clear] {
                kmenu_passwd_cache_drop();
                if (clear)
                    std::memset(kmenu_passwd_record(), 0xFF, kPasswdRecordSize);
                else
                    EXPECT_EQ(passwrd_new_entry_set(kNewPassword), 0);
            };
            bring_up(KmenuCards::kMainBackup);
            auto &mtd = nor_flash();
            start.make();
            ASSERT_EQ(fresh_start_admits(kOldPassword, kNewPassword), "old");
            // The area's bytes before the change, restored before each cut so every cut starts
            // from the same flash.
            const std::vector<uint8_t> committed = mtd.raw(area_start, area.size);

            // The steps of one uncut change.
            change();
            // The operation list is cleared and the wear counter read before one uncut store, so
            // ops() and total describe exactly that store.
            mtd.clear_ops();
            const uint64_t worn = mtd.worn_bytes();
            ASSERT_EQ(passwrd_store_to_flash(), 0);
            const uint64_t total = mtd.worn_bytes() - worn;
            std::vector<uint64_t> cuts;
            uint64_t at = 0;
            for (const varda::sim::MtdOp &op : mtd.ops()) {
                // Cut points go at fixed offsets into each operation, plus its middle and last
                // byte, as long as they fall inside it. For an operation of 64 bytes at offset at,
                // the points are at+0, at+1, at+17, at+32 and at+63, because 128 and 255 are not
                // below 64.
                for (uint64_t into : {uint64_t{0}, uint64_t{1}, uint64_t{17}, uint64_t{128}, uint64_t{255},
                                      op.len / 2, op.len - 1})
                    if (into < op.len)
                        cuts.push_back(at + into);
                at += op.len;
            }
            // The operation lengths must add up to the bytes the store wore, or the cut offsets
            // would not line up with the store's bytes.
            ASSERT_EQ(at, total);
            // A cut after the last byte stands for an uncut store.
            cuts.push_back(total);
            EXPECT_EQ(fresh_start_admits(kOldPassword, kNewPassword), fresh);

            unsigned found_new = 0;
            for (uint64_t cut : cuts) {
                mtd.set_raw(area_start, committed);
                change();
                // The flash loses power after cut bytes of the store, and power is restored before
                // the next start is checked.
                mtd.power_cut_after(cut, static_cast<uint32_t>(cut) + 1);
                passwrd_store_to_flash();
                mtd.power_on();
                const std::string admitted = fresh_start_admits(kOldPassword, kNewPassword);
                EXPECT_TRUE(admitted == "old" || admitted == fresh) << "cut after " << cut << " bytes: " << admitted;
                // found_new counts the cuts after which the new state already holds.
                found_new += admitted == fresh;
                // The test stops at the first failing cut, so one broken case does not flood the
                // output.
                if (HasFailure())
                    return;
            }
            // At least one cut must leave the new state and at least one the old. The cut points
            // span the moment the store commits.
            EXPECT_GT(found_new, 0u);
            EXPECT_LT(found_new, cuts.size());
        }
    }
}

// A program or erase step of a change or a clear that fails: the next
// start does what the session was told, the new password (or none after a
// clear) when the store was reported done, else the old one.
TEST_F(Kmenu, FailingStepOfAPasswordChangeOrClearLeavesWhatTheSessionWasTold)
{
    // One board for every case (each start rewrites the record's area): a
    // 32-bit process has no room for a flash mapping per case.
    for (const StartingRecord &start : kStartingRecords) {
        for (const bool clear : {false, true}) {
            for (uint32_t offset = 0; offset < 3; ++offset) {
                for (const bool erase : {false, true}) {
                    SCOPED_TRACE(std::string(start.what) + (clear ? ", clear: " : ", change: ") +
                                 (erase ? "erase" : "program") + " of block " + std::to_string(offset) +
                                 " of the area fails");
                    // No bring_up per case: start.make() rewrites the record's whole area, so each
                    // case starts from its own record on the same board.
                    start.make();
                    kmenu_passwd_cache_drop();
                    if (clear) {
                        std::memset(kmenu_passwd_record(), 0xFF, kPasswdRecordSize);
                    } else {
                        ASSERT_EQ(passwrd_new_entry_set(kNewPassword), 0);
                    }
                    const uint32_t block = record_area().first_block + offset;
                    // Exactly one program or one erase step on that block is made to fail.
                    erase ? nor_flash().fail_erase(block) : nor_flash().fail_write(block);
                    const bool stored = passwrd_store_to_flash() == 0;
                    nor_flash().clear_faults();
                    // After a failed store the old password must hold. After a successful one the
                    // new password holds, or none after a clear.
                    const char *told = !stored ? "old" : clear ? kNoPassword : "new";
                    EXPECT_EQ(fresh_start_admits(kOldPassword, kNewPassword), told);
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

// Without a spare place a failed step may lose the record; the session then
// goes on with what the next start finds.
TEST_F(Kmenu, WithoutASparePlaceAFailedStepLeavesTheSessionAsTheNextStartFindsIt)
{
    for (const bool clear : {false, true}) {
        for (const bool erase : {false, true}) {
            SCOPED_TRACE(std::string(clear ? "clear: " : "change: ") + (erase ? "erase" : "program") + " fails");
            // A spare address of 0 means the store has only the main place to use.
            bring_up(KmenuCards::kMainBackup, 0);
            stored_by_kmenu(kOldPassword);
            if (clear) {
                std::memset(kmenu_passwd_record(), 0xFF, kPasswdRecordSize);
            } else {
                ASSERT_EQ(passwrd_new_entry_set(kNewPassword), 0);
            }
            const uint32_t block = varda::test::kKmenuPasswdAddr / flash_block_size();
            erase ? nor_flash().fail_erase(block) : nor_flash().fail_write(block);
            const bool stored = passwrd_store_to_flash() == 0;
            nor_flash().clear_faults();
            // When the store failed, the record may be lost, so the expected session is whatever
            // the flash holds now.
            const std::string session = !stored ? current_password(kOldPassword, kNewPassword)
                                        : clear ? kNoPassword
                                                : "new";
            EXPECT_EQ(fresh_start_admits(kOldPassword, kNewPassword), session);
        }
    }
}

// A place that cannot be read is not an empty one: while the spare place,
// which holds the record in force, cannot be read, there is no record, and
// nothing is written (the older record in the main place does not come
// back, the record is not reset, the spare is not erased).
TEST_F(Kmenu, UnreadableSparePlaceGivesNoRecordAndNothingIsWritten)
{
    // The record in the last block of one partition; its spare place opens
    // the next partition, so that its reads alone can fail.
    constexpr uint32_t kBlock = 0x10000;
    struct Case {
        const char *what;
        bool main_older;  // else the main place holds no record
    };
    for (const Case c : {Case{"the main place holds an older record", true}, Case{"the main place holds none", false}}) {
        SCOPED_TRACE(c.what);
        auto &board = varda::sim::Board::instance();
        board.clear();
        varda::sim::MtdConfig cfg;
        // Two partitions of two 64 KiB blocks each: the record is in the last block of the first,
        // and its spare is at offset 0 of the second, so failing the second partition's open fails
        // only the spare's reads.
        cfg.size = 2 * kBlock;
        cfg.erase_size = kBlock;
        cfg.fresh = true;
        // The comma operator sets both fields in one statement.
        cfg.name = "boot", cfg.index = 0;
        varda::sim::MtdDevice &main = varda::sim::add_mtd(cfg);
        cfg.name = "spare", cfg.index = 1;
        varda::sim::MtdDevice &spare = varda::sim::add_mtd(cfg);
        static const dc_flash_mtd_cfg paths{2, {"/dev/mtd0", "/dev/mtd1"}};
        const dc_dev_cfg dev{dc_flash_mtd_install, &paths};
        dc_delete_flash(kPasswdFlash);
        ASSERT_EQ(dc_new_flash(kPasswdFlash, &dev), 0u);
        passwdaddr_set(kBlock);
        kmenu_passwd_spare_set(2 * kBlock);

        kmenu_passwd_cache_drop();
        ASSERT_TRUE(change_stored_password(kOldPassword));
        const std::vector<uint8_t> older = main.raw(kBlock, kPasswdRecordSize);
        // Two stores: the older record is kept from the first and the newer one comes from the
        // second.
        ASSERT_TRUE(change_stored_password(kNewPassword));
        // The newer record in the spare place alone.
        spare.set_raw(0, main.raw(kBlock, kPasswdRecordSize));
        main.set_raw(kBlock, c.main_older ? older : std::vector<uint8_t>(kPasswdRecordSize, 0xFF));
        // The gate admits the new password, so the spare's newer record wins over the main place.
        ASSERT_EQ(fresh_start_admits(kOldPassword, kNewPassword), "new");
        const std::vector<uint8_t> main_before = main.raw(0, cfg.size);
        const std::vector<uint8_t> spare_before = spare.raw(0, cfg.size);

        spare.faults.open_errno = EIO;
        kmenu_passwd_cache_drop();
        // While the spare cannot be opened, no record is given, passwrd_get_in_flash answers 1,
        // and neither partition is written.
        EXPECT_EQ(kmenu_passwd_record(), nullptr);
        uint8_t salt[kPasswdSaltLen], key[kPasswdKeyLen];
        EXPECT_EQ(passwrd_get_in_flash(salt, key, 0), 1);
        spare.faults.open_errno = 0;
        EXPECT_TRUE(main.raw(0, cfg.size) == main_before);
        EXPECT_TRUE(spare.raw(0, cfg.size) == spare_before);
        // With the spare readable again, the record in force comes back.
        EXPECT_EQ(fresh_start_admits(kOldPassword, kNewPassword), "new");
    }
}

// Flash object 1 over the partitions that a start finds.
void join_partitions(const std::vector<const char *> &paths)
{
    // The config is static so its paths stay reachable after the call. It is reset each time, and
    // count advances as each path is stored.
    static dc_flash_mtd_cfg cfg{};
    cfg = {};
    for (const char *path : paths)
        cfg.path[cfg.count++] = path;
    const dc_dev_cfg dev{dc_flash_mtd_install, &cfg};
    dc_delete_flash(kPasswdFlash);
    ASSERT_EQ(dc_new_flash(kPasswdFlash, &dev), 0u);
}

// The board's flash is joined from the partitions found at each start, so
// a spare place the board names may not fit this start's flash: past its
// end (a partition not found this time) or in the record's erase block (a
// partition with bigger blocks joined).  Where the spare holds the record
// in force, the main place alone would give an older password or none, so
// there is no record and nothing is written until the flash is whole again.
TEST_F(Kmenu, SparePlaceThatDoesNotFitThisStartsFlashGivesNoRecord)
{
    constexpr uint32_t kBlock = 0x10000;
    auto &board = varda::sim::Board::instance();
    board.clear();
    varda::sim::MtdConfig part;
    part.fresh = true;
    // boot has eight 64 KiB blocks, spare one, big four blocks of one 256 KiB erase block.
    part.name = "boot", part.index = 0, part.size = 8 * kBlock, part.erase_size = kBlock;
    varda::sim::MtdDevice &boot = varda::sim::add_mtd(part);
    part.name = "spare", part.index = 1, part.size = kBlock;
    varda::sim::MtdDevice &spare_part = varda::sim::add_mtd(part);
    part.name = "big", part.index = 2, part.size = 4 * kBlock, part.erase_size = 4 * kBlock;
    varda::sim::MtdDevice &big = varda::sim::add_mtd(part);

    struct Case {
        const char *what;
        uint32_t record, spare;
        varda::sim::MtdDevice *spare_cells;
        uint32_t spare_offset;  // in spare_cells
        std::vector<const char *> earlier, now;
    };
    // Past the end: the record is in boot's last block, and the spare at 8 * kBlock is the start
    // of mtd1 while mtd1 is joined, beyond the end once only mtd0 is. In the erase block: with
    // big's 256 KiB blocks joined, 0x40000 and 0x50000 both fall in erase block 1, per the test's
    // own note.
    const Case cases[] = {
        {"past the end", 7 * kBlock, 8 * kBlock, &spare_part, 0, {"/dev/mtd0", "/dev/mtd1"}, {"/dev/mtd0"}},
        {"in the record's erase block", 4 * kBlock, 5 * kBlock, &boot, 5 * kBlock, {"/dev/mtd0"},
         {"/dev/mtd0", "/dev/mtd2"}},
    };
    for (const Case &c : cases) {
        for (const bool main_older : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (main_older ? ", the main place holds an older record"
                                                           : ", the main place holds none"));
            // All three partitions are erased before each case, so nothing from an earlier case is
            // read.
            for (varda::sim::MtdDevice *m : {&boot, &spare_part, &big})
                m->erase_all();
            join_partitions(c.earlier);
            passwdaddr_set(c.record);
            kmenu_passwd_spare_set(c.spare);
            kmenu_passwd_cache_drop();
            ASSERT_TRUE(change_stored_password(kOldPassword));
            const std::vector<uint8_t> older = boot.raw(c.record, kPasswdRecordSize);
            ASSERT_TRUE(change_stored_password(kNewPassword));
            // A store cut short left the newer record in the spare place alone.
            c.spare_cells->set_raw(c.spare_offset, boot.raw(c.record, kPasswdRecordSize));
            boot.set_raw(c.record, main_older ? older : std::vector<uint8_t>(kPasswdRecordSize, 0xFF));
            // With the earlier partitions joined, the spare's newer record is the one in force.
            ASSERT_EQ(fresh_start_admits(kOldPassword, kNewPassword), "new");
            const auto cells = [&] {
                std::vector<std::vector<uint8_t>> all;
                for (varda::sim::MtdDevice *m : {&boot, &spare_part, &big})
                    all.push_back(m->raw(0, static_cast<std::size_t>(m->size())));
                return all;
            };
            const auto before = cells();

            join_partitions(c.now);
            kmenu_passwd_cache_drop();
            // With the flash joined as now, the spare does not fit, so no record is given and the
            // gate lets nobody in without asking.
            EXPECT_EQ(kmenu_passwd_record(), nullptr);
            Pty pty;
            EXPECT_EQ(answer_everything(pty, [] { return kmenu_password_gate() == -1 ? 0 : 1; }, "Stranger1"), 0);
            EXPECT_THAT(pty.shown(), Not(HasSubstr("Password:")));
            // All three partitions must match byte for byte: nothing was written while the flash
            // was not whole.
            EXPECT_TRUE(cells() == before) << "the flash was written";

            join_partitions(c.earlier);
            // Joined as before, the spare's record is in force again.
            EXPECT_EQ(fresh_start_admits(kOldPassword, kNewPassword), "new");
            if (HasFailure())
                return;
        }
    }
}

// A read of the record that fails once (the main place's or the spare's)
// is not a record that holds no password: nobody is offered a first one,
// the next attempt reads the record again, and only its password opens the
// gate.
TEST_F(Kmenu, RecordReadFailingOnceOffersNoFirstPassword)
{
    struct Case {
        const char *what;
        uint32_t failing_place;
        const char *typed;  // at every question
        bool admitted;
    };
    const Case cases[] = {
        {"main place, a stranger", varda::test::kKmenuPasswdAddr, "Stranger1", false},
        {"spare place, a stranger", varda::test::kKmenuPasswdSpare, "Stranger1", false},
        {"main place, the engineer", varda::test::kKmenuPasswdAddr, kOldPassword, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stored_by_kmenu(kOldPassword);
        const RecordArea area = record_area();
        const uint64_t area_start = uint64_t{area.first_block} * flash_block_size();
        const std::vector<uint8_t> before = nor_flash().raw(area_start, area.size);
        // Only the first read of the block holding the failing place gives EIO. The gate's next
        // try reads the record again.
        nor_flash().fail_read(c.failing_place / flash_block_size(), EIO, 1);
        Pty pty;
        const int rc = answer_everything(pty, [] { return kmenu_password_gate() == 0 ? 0 : 1; }, c.typed);
        nor_flash().clear_faults();
        EXPECT_EQ(rc, c.admitted ? 0 : 1);
        // The failure is shown once, no first password is offered, and the typed password alone
        // decides whether the gate opens.
        EXPECT_EQ(times_shown(pty.shown(), "read password from flash failed\r\n"), 1u);
        EXPECT_THAT(pty.shown(), Not(HasSubstr("New Password")));
        EXPECT_THAT(pty.shown(), Not(HasSubstr("[Y/N]")));
        EXPECT_TRUE(nor_flash().raw(area_start, area.size) == before) << "the flash was written";
        // The typed string stands in as the new password here, so "old" means the record still
        // holds kOldPassword and nothing else was stored.
        EXPECT_EQ(fresh_start_admits(kOldPassword, c.typed), "old");
    }
}

// A first password goes only into a record that was read and holds none.
TEST_F(Kmenu, FirstPasswordOnlyOverARecordReadThatHoldsNone)
{
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "the record holds a password" : "the record cannot be read");
        stored_by_kmenu(kOldPassword);
        const RecordArea area = record_area();
        const uint64_t area_start = uint64_t{area.first_block} * flash_block_size();
        const std::vector<uint8_t> before = nor_flash().raw(area_start, area.size);
        // The record holds a password in both cases; in the second it cannot even be opened.
        nor_flash().faults.open_errno = readable ? 0 : EIO;
        Pty pty;
        const int rc = answer_everything(pty, [] { return passwd_first_set_once(); }, "Stranger1");
        nor_flash().faults.open_errno = 0;
        // passwd_first_set_once must refuse in both cases without asking a single password
        // question.
        EXPECT_NE(rc, 0);
        EXPECT_THAT(pty.shown(), HasSubstr("New password set failed!\r\n"));
        EXPECT_THAT(pty.shown(), Not(HasSubstr("Password:")));
        EXPECT_TRUE(nor_flash().raw(area_start, area.size) == before) << "the flash was written";
        EXPECT_EQ(fresh_start_admits(kOldPassword, "Stranger1"), "old");
    }
}

// ---- cards -------------------------------------------------------------------

constexpr const char *kYaffs =
    "mount -t yaffs2 -o lazy-loading-off,scan-empty-block,msleep=1000,inband-tags,scan-ecc-warn,"
    "ecc_scan_interval=30,ecc-unfixed-badblk,nosuid,nodev,noexec ";

TEST_F(Kmenu, CardLayoutsAndTheirCommandLines)
{
    struct Card {
        std::string mount, clean, umount, format;
    };
    struct Case {
        KmenuCards cards;
        uint32_t type;
        Card one;
        Card two;
        const char *second_path;
    };
    // kYaffs ends in a blank, so the device and mount point follow it directly.
    const Card main_card{std::string(kYaffs) + "/dev/mtdblock1 /cfcard1", "rm -f /cfcard1/* ", "umount /dev/mtdblock1",
                         "flash_erase /dev/mtd1 0 0"};
    const Card backup{std::string(kYaffs) + "/dev/mtdblock2 /cfcard2", "rm -f /cfcard2/* ", "umount /dev/mtdblock2",
                      "flash_erase /dev/mtd2 0 0"};
    // kHome2 gives the same two cards as the main-and-backup layout. A single NAND or SATA layout
    // has no second card, so its commands and path are expected to be empty.
    const Case cases[] = {
        {KmenuCards::kMainBackup, kCardMainBackup, main_card, backup, "/cfcard2"},
        {KmenuCards::kHome2, kCardMainBackup, main_card, backup, "/cfcard2"},
        {KmenuCards::kSingleNand, kCardSingleNand, main_card, {}, ""},
        {KmenuCards::kSata, kCardSingleSata,
         {"mount -t ext4 -o noatime,nodiratime,nosuid,nodev,noexec /dev/sda3 /cfcard1", "rm -f /cfcard1/* ",
          "umount /dev/sda3", "mkfs.ext4 -b 1024 /dev/sda3"},
         {},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cards));
        bring_up(c.cards);
        kmenu_card_layout_detect();
        EXPECT_EQ(g_menu_info.type, c.type);
        // A missing second card is compared against an empty Card, so each of its four commands
        // must be empty.
        const Card *want[] = {&c.one, &c.two};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(g_menu_info.mount_cmd[i], want[i]->mount);
            EXPECT_EQ(g_menu_info.clean_cmd[i], want[i]->clean);
            EXPECT_EQ(g_menu_info.umount_cmd[i], want[i]->umount);
            EXPECT_EQ(g_menu_info.format_cmd[i], want[i]->format);
        }
        EXPECT_STREQ(menu_cfcard_path_get(0), "/cfcard1");
        EXPECT_STREQ(menu_cfcard_path_get(1), c.second_path);
    }
}

TEST_F(Kmenu, CardFileSurvivesTheCleanLine)
{
    kmenu_card_layout_detect();
    ASSERT_TRUE(kmenu_cards_mount());
    // A file is written on card 1 while it is mounted; it must still be there once the cards are
    // released.
    std::ofstream("/cfcard1/keep.cfg") << "kept";
    ASSERT_TRUE(kmenu_cards_release());
    EXPECT_EQ(read_file("/cfcard1/keep.cfg"), "kept");
    // Releasing the cards unmounts both, card 1 first.
    EXPECT_THAT(read_file("/run/varda/commands.log"),
                HasSubstr("umount /dev/mtdblock1\numount /dev/mtdblock2\n"));
}

// Card 1 stays mounted (a real mount of the sandbox over /cfcard1) whatever
// its umount line says; card 2 is mounted nowhere.  Only card 2 is cleaned,
// on the menu's way out and in a signal's tear-down alike.
TEST_F(Kmenu, CardStillMountedIsNotCleaned)
{
    kmenu_card_layout_detect();
    ASSERT_TRUE(kmenu_cards_mount());
    ASSERT_EQ(::mkdir("/tmp/card1", 0755), 0);
    // The bind mount keeps /cfcard1 a mount point whatever the umount script does, so card 1 stays
    // mounted in every case.
    ASSERT_EQ(::mount("/tmp/card1", "/cfcard1", nullptr, MS_BIND, nullptr), 0);
    // Each rm is logged and then run by /usr/bin/rm, so the log shows which cards were cleaned.
    varda::test::write_script("/usr/local/bin/rm",
                              "echo \"rm $*\" >> /run/varda/commands.log\nexec /usr/bin/rm \"$@\"\n");
    struct Case {
        const char *what;
        bool umount_fails;
        bool by_signal;
    };
    const Case cases[] = {
        {"umount fails, way out", true, false},
        {"umount fails, signal", true, true},
        {"umount says done but the card stays, way out", false, false},
        {"umount says done but the card stays, signal", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The umount script only logs its arguments and exits 1 or 0, so it never really unmounts.
        varda::test::write_script("/usr/local/bin/umount", std::string("echo \"umount $*\" >> /run/varda/commands.log\n"
                                                                       "exit ") +
                                                               (c.umount_fails ? "1\n" : "0\n"));
        std::ofstream("/run/varda/commands.log", std::ios::trunc).close();
        // By signal: the child takes the console, holds the cards and waits at a prompt. SIGTERM
        // must end it with status 0 after its tear-down.
        if (c.by_signal) {
            Pty pty;
            const pid_t pid = on_terminal(pty, [] {
                termios owned{};
                if (!kmenu_console_take(&owned))
                    return 1;
                kmenu_cards_held(true);
                std::array<char, 256> line{};
                diag_read_line("ready:", line.data(), static_cast<int>(line.size()));
                return 7;
            });
            pty.wait_for("ready:");
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            EXPECT_EQ(wait_child(pid, 60000), 0);
        } else {
            EXPECT_TRUE(kmenu_cards_release());
        }
        const std::string log = read_file("/run/varda/commands.log");
        // Both cards are unmounted, card 2 is cleaned, and card 1, still mounted, is not.
        EXPECT_THAT(log, HasSubstr("umount /dev/mtdblock1\numount /dev/mtdblock2\n"));
        EXPECT_THAT(log, Not(HasSubstr("rm -f /cfcard1")));
        EXPECT_THAT(log, HasSubstr("rm -f /cfcard2/*"));
    }
    ::umount2("/cfcard1", MNT_DETACH);
}

TEST_F(Kmenu, FormatAnswersAndOutcomes)
{
    struct Case {
        const char *what;
        KmenuCards cards;
        uint32_t card;
        const char *answer;
        bool failing_erase;
        const char *said;
        bool ran;
    };
    // Card 2 on a one-card board reports success without running anything. An answer of "Yes" is
    // not taken for y. A failing erase is reported as a failure, yet the card is still unmounted,
    // erased and mounted again in that order.
    const Case cases[] = {
        {"card 2 of a one-card board", KmenuCards::kSingleNand, 1, "y", false, "Format CFcard 2 Success!\r\n", false},
        {"Yes is not y", KmenuCards::kMainBackup, 0, "Yes", false, "\r\nChoose not to format the cfcard1\r\n", false},
        {"a failing erase still remounts", KmenuCards::kMainBackup, 0, "y", true, "Format CFcard 1 Fail!\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bring_up(c.cards);
        kmenu_card_layout_detect();
        std::ofstream("/run/varda/commands.log", std::ios::trunc).close();
        // This flash_erase script logs its arguments and exits 1.
        if (c.failing_erase)
            varda::test::write_script("/usr/local/bin/flash_erase", "echo \"flash_erase $*\" >> /run/varda/commands.log\nexit 1\n");
        Pty pty;
        const uint32_t card = c.card;
        const pid_t pid = on_terminal(pty, [&] { return cfcard_format_confirm(card) == 0 ? 0 : 1; });
        pty.wait_for("Format CFcard? Yes or No(Y/N):");
        pty.type(std::string(c.answer) + "\n");
        finish(pty, pid);
        EXPECT_THAT(pty.shown(), HasSubstr(c.said));
        const std::string log = read_file("/run/varda/commands.log");
        if (c.ran) {
            EXPECT_THAT(log, HasSubstr("umount /dev/mtdblock1\nflash_erase /dev/mtd1 0 0\nmount -t yaffs2"));
        } else {
            EXPECT_EQ(log, "");
        }
        ::unlink("/usr/local/bin/flash_erase");
    }
}

TEST_F(Kmenu, FormatErasesTheCardPartitionWithTheRealTool)
{
    // The preload is built from the address of vsim_now_ns, and the test is skipped when none can
    // be made.
    const std::string preload = varda::test::board_preload(reinterpret_cast<const void *>(&vsim_now_ns));
    if (preload.empty())
        GTEST_SKIP() << "the host's flash_erase cannot take this build's interposer";
    kmenu_card_layout_detect();
    // A page of card 1's partition holds data.
    const std::vector<uint8_t> page(2048, 0x42);
    int fd = ::open("/dev/mtd1", O_RDWR);
    ASSERT_GE(fd, 0);
    // A page of 0x42 bytes at offset 0x20000 of card 1's partition, whose first four bytes must
    // read 0xFF after the format.
    ASSERT_EQ(::pwrite(fd, page.data(), page.size(), 0x20000), static_cast<ssize_t>(page.size()));
    ::close(fd);
    Pty pty;
    // The child sets the environment the tool needs to act on the simulated board before it runs
    // the format.
    const pid_t pid = on_terminal(pty, [&] {
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv("VARDA_BOARD", varda::test::kKmenuBoardFile, 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the tool's own leaks are not ours
        return cfcard_format_confirm(0);
    });
    pty.wait_for("Format CFcard? Yes or No(Y/N):");
    pty.type("y\n");
    EXPECT_EQ(finish(pty, pid), 0);
    EXPECT_THAT(pty.shown(), HasSubstr("Format CFcard 1 Success!\r\n"));
    std::array<uint8_t, 4> after{};
    fd = ::open("/dev/mtd1", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, after.data(), after.size(), 0x20000), 4);
    ::close(fd);
    EXPECT_EQ(after, (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    // The card is unmounted before the erase and mounted again afterwards.
    EXPECT_THAT(read_file("/run/varda/commands.log"), HasSubstr("umount /dev/mtdblock1\nmount -t yaffs2"));
}

// ---- ethernet, download, installation ---------------------------------------

void set_param(int row, const char *v) { std::strcpy(g_net_param_string[row].value, v); }

// Rows 0 to 7 are server ip, target ip, gateway ip, net mask, file name, user name, user password
// and ftp or sftp, in the prompt order used below. Row 2, the gateway, is left as it was.
void configure_download(const char *proto = "ftp")
{
    set_param(0, "192.168.1.1");
    set_param(1, "192.168.1.2");
    set_param(3, "255.255.255.0");
    set_param(4, "sample.spk");
    set_param(5, "ftpuser");
    set_param(6, "secret");
    set_param(7, proto);
}

TEST(KmenuValidators, AnswersAcceptedAndRefused)
{
    struct Case {
        int (*check)(char *, uint32_t);
        const char *in;
        int accepted;
        const char *stored;
    };
    // A trailing carriage return is stripped before the check. A name that begins or ends with a
    // dot, or holds a slash, is refused. An uppercase SFTP is accepted but stored as "ftp".
    const Case cases[] = {
        {eth_param_check_ip, "10.0.0.1", 1, "10.0.0.1"},
        {eth_param_check_ip, "10.0.0.1\r", 1, "10.0.0.1"},
        {eth_param_check_ip, "10.0.0.256", 0, nullptr},
        {eth_param_check_file, "pkg_v1.2-3.spk", 1, "pkg_v1.2-3.spk"},
        {eth_param_check_file, ".hidden", 0, nullptr},
        {eth_param_check_file, "pkg.spk.", 0, nullptr},
        {eth_param_check_file, "dir/pkg.spk", 0, nullptr},
        {eth_param_check_user, "name@host.org", 1, "name@host.org"},
        {eth_param_check_user, "two words", 0, nullptr},
        {eth_param_check_user, "DOMAIN\\svc-1", 1, "DOMAIN\\svc-1"},
        {eth_param_check_user, "-oProxyCommand=reboot", 0, nullptr},
        {eth_param_check_user, "user:name", 0, nullptr},
        {eth_param_check_user, "user,name", 0, nullptr},
        {eth_param_check_ip, "-10.0.0.1", 0, nullptr},
        {eth_param_check_passwd, "p@ss;W0rd", 1, "p@ss;W0rd"},
        {eth_param_check_passwd, "back`quote", 0, nullptr},
        {eth_param_check_passwd, "with blank", 0, nullptr},
        {eth_param_check_proto, "sftp", 1, "sftp"},
        {eth_param_check_proto, "SFTP", 1, "ftp"},
    };
    for (const Case &c : cases) {
        std::array<char, 256> v{};
        std::strcpy(v.data(), c.in);
        // The value is checked in a 256-byte buffer, which the check may rewrite in place.
        EXPECT_EQ(c.check(v.data(), static_cast<uint32_t>(v.size())), c.accepted) << c.in;
        if (c.stored != nullptr) {
            EXPECT_STREQ(v.data(), c.stored) << c.in;
        }
    }
}

class KmenuEth : public Kmenu {
protected:
    void SetUp() override
    {
        Kmenu::SetUp();
        // The cards are mounted, so a download can move the package onto /cfcard1.
        kmenu_card_layout_detect();
        ASSERT_TRUE(kmenu_cards_mount());
        configure_download();
        varda::test::write_kmenu_package(std::string(varda::test::kKmenuServerDir) + "/sample.spk");
        // The saved next boot file is old.spk, which the tests check again to see whether an
        // installation changed it.
        dranta_sim::set_saved_env("next_bootfile", "/opt/zedi8/home/old.spk");
        dranta_sim::restart();
    }
    std::string run(void (*command)(diag_menu_item *), int *status = nullptr)
    {
        Pty pty;
        const pid_t pid = on_terminal(pty, [&] {
            command(nullptr);
            // 7 marks a command that returned to the menu. A command that ends the program gives 0
            // instead, through exit.
            return 7;  // back in the menu
        });
        const int rc = finish(pty, pid);
        if (status != nullptr)
            *status = rc;
        return pty.shown();
    }
    // The installation refused with `said` and back in the menu before any
    // card was unmounted, formatted or written; what it showed.
    std::string install_refused(const char *said)
    {
        // The command log is emptied first, so any unmount during the refused installation would
        // show.
        std::ofstream("/run/varda/commands.log", std::ios::trunc).close();
        int status = -1;
        const std::string out = run(install_os_format_hard_disk_with_check, &status);
        EXPECT_EQ(status, 7) << "back in the menu";
        EXPECT_THAT(out, HasSubstr(said));
        EXPECT_THAT(out, HasSubstr("Install OS Format Hard Disk with integrity check failed!\r\n"));
        EXPECT_THAT(out, Not(HasSubstr("Format Cfcard1")));
        EXPECT_EQ(read_file("/run/varda/commands.log"), "") << "no card was unmounted";
        return out;
    }
};

TEST_F(KmenuEth, DownloadByFtpMovesThePackageOntoTheCard)
{
    const std::string out = run(eth_package_download);
    EXPECT_THAT(out, HasSubstr("Download file sample.spk Success\r\n"));
    // The package written for the server starts with "SPK\n".
    EXPECT_EQ(read_file("/cfcard1/sample.spk").substr(0, 4), "SPK\n");
    // Now it is the next boot package on the card: not downloaded again.
    dranta_sim::set_env("next_bootfile", "/opt/zedi8/home/sample.spk");
    EXPECT_THAT(run(eth_package_download), HasSubstr("Can't download this file\r\n"));
}

// The transfer writes the download target in /tmp by its path.  What
// another user put there first is moved aside, never written through nor
// in the way: the download lands in a file of kmenu's own.
TEST_F(KmenuEth, PlantsAtTheDownloadTargetAreMovedAsideNotWrittenThrough)
{
    const std::string target = "/tmp/sample.spk";
    const std::string victim = "/tmp/victim";
    const std::string their_copy = "/tmp/their_copy";
    struct Case {
        const char *what;
        std::function<bool()> plant;
    };
    // Three plants: a symbolic link to a root file, a world-writable file with a second hard link,
    // and a directory holding another directory.
    const Case cases[] = {
        {"a link to a file of root's", [&] { return ::symlink(victim.c_str(), target.c_str()) == 0; }},
        {"another user's file",
         [&] {
             std::ofstream(target) << "theirs\n";
             return ::chmod(target.c_str(), 0666) == 0 && ::link(target.c_str(), their_copy.c_str()) == 0;
         }},
        {"another user's directory holding one",
         [&] { return ::mkdir(target.c_str(), 0777) == 0 && ::mkdir((target + "/d").c_str(), 0755) == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "precious\n";
        ::unlink(their_copy.c_str());
        ::unlink("/cfcard1/sample.spk");
        // The plant is made as another user when possible, otherwise as root.
        if (!varda::test::as_other_user(c.plant)) {
            ASSERT_TRUE(c.plant()) << "no other uid here: planted as root";
        }
        EXPECT_THAT(run(eth_package_download), HasSubstr("Download file sample.spk Success\r\n"));
        EXPECT_EQ(read_file("/cfcard1/sample.spk").substr(0, 4), "SPK\n");
        EXPECT_EQ(read_file(victim), "precious\n");
        if (::access(their_copy.c_str(), F_OK) == 0) {
            EXPECT_EQ(read_file(their_copy), "theirs\n");
        }
        // The plant must have been moved beside the target, exactly one entry, which is then
        // removed for the next case.
        const std::vector<std::string> aside = varda::test::entries_beside(target);
        EXPECT_EQ(aside.size(), 1u) << "the plant was not kept aside";
        for (const std::string &e : aside)
            ASSERT_EQ(std::system(("rm -rf " + e).c_str()), 0);
    }
}

TEST_F(KmenuEth, FailedSftpTransferLeavesNothingBehind)
{
    set_param(7, "sftp");
    // Writing to this status file makes the simulated SFTP transfer fail.
    std::ofstream(varda::test::kKmenuSftpStatus) << "partial";
    const std::string out = run(eth_package_download);
    EXPECT_THAT(out, HasSubstr("sftp get file fail(0x1)\r\n"));
    EXPECT_THAT(out, HasSubstr("Download file sample.spk Fail\r\n"));
    // Neither the partial download in /tmp nor a copy on the card may remain.
    EXPECT_FALSE(std::ifstream("/tmp/sample.spk").good());
    EXPECT_FALSE(std::ifstream("/cfcard1/sample.spk").good());
    EXPECT_THAT(read_file(varda::test::kKmenuToolLog),
                HasSubstr("menu_download.sh ftpuser 192.168.1.1 get sample.spk /tmp/sample.spk"));
}

// Boot-environment variables that an installation sets to "0".
constexpr const char *kInstallVars[] = {"verback_flag", "mainflash", "install_flag", "pkg_fail_times", "fail_times"};

TEST_F(KmenuEth, InstallationSetsTheNextBootAndEndsTheProgram)
{
    int status = -1;
    const std::string out = run(install_os_through_ethernet_with_check, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_THAT(out, HasSubstr("Check package in ram success!\r\n"));
    EXPECT_THAT(out, HasSubstr("Continue boot!\r\n"));
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "/opt/zedi8/home/sample.spk");
    for (const char *v : kInstallVars)
        EXPECT_EQ(dranta_sim::saved_env(v), "0") << v;
    EXPECT_THAT(read_file("/run/varda/commands.log"), HasSubstr("umount /dev/mtdblock1\numount /dev/mtdblock2\n"));
}

TEST_F(KmenuEth, FailedBootEnvironmentWriteReturnsToTheMenu)
{
    // Each variable in turn, then next_bootfile, then the save itself (the empty name) is made to
    // fail.
    std::vector<std::string> failing(std::begin(kInstallVars), std::end(kInstallVars));
    failing.push_back("next_bootfile");
    failing.push_back("");  // the save
    for (const std::string &var : failing) {
        SCOPED_TRACE(var.empty() ? "save" : var);
        dranta_sim::clear_failures();
        if (var.empty())
            dranta_sim::fail("bsp_saveenv");
        else
            dranta_sim::fail_set(var);
        ::unlink("/cfcard1/sample.spk");
        int status = -1;
        const std::string out = run(install_os_through_ethernet_with_check, &status);
        EXPECT_EQ(status, 7) << "the menu goes on";
        EXPECT_THAT(out, HasSubstr("Set boot package fail\r\n"));
        EXPECT_THAT(out, Not(HasSubstr("Continue boot!")));
        // Every failure leaves next_bootfile at old.spk, and the menu goes on with status 7.
        EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "/opt/zedi8/home/old.spk");
    }
    // No card was unmounted in any of the failing cases.
    EXPECT_THAT(read_file("/run/varda/commands.log"), Not(HasSubstr("umount")));
}

TEST_F(KmenuEth, FormatAndInstallRefusesBeforeTouchingAnyCard)
{
    struct Case {
        const char *what;
        int row;
        std::string value;
        const char *said;
    };
    // An empty server or package name, a name beginning with '-', and a 240-character user name
    // that makes the download line too long are each refused before any card is touched.
    const Case cases[] = {
        {"no server", 0, "", "Please config eth para firstly\r\n"},
        {"no package name", 4, "", "Please config eth para firstly\r\n"},
        {"a name that is no package", 4, "-pkg.spk", "Analysis path failed\r\n"},
        {"a download line too long", 5, std::string(240, 'u'), "Spk file is too long, please config again!\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        configure_download();
        set_param(c.row, c.value.c_str());
        install_refused(c.said);
    }
}

// Set Eth Config on the terminal, `typed` answering `row` and Enter every
// other row, then the download.
std::string configure_and_download(int row, const std::string &typed)
{
    Pty pty;
    const pid_t pid = on_terminal(pty, [] {
        eth_info_modify(nullptr);
        eth_package_download(nullptr);
        return 7;
    });
    // Enter keeps a row's value, so only row `row` changes.
    const char *prompts[] = {"server ip     : ", "target ip     : ", "gateway ip    : ", "net mask      : ",
                             "file name     : ", "user name     : ", "user password : ", "ftp or sftp   : "};
    for (int r = 0; r < 8; ++r) {
        pty.wait_for(prompts[r]);
        // The hidden password row waits for await_raw before anything is typed.
        if (r == 6)
            pty.await_raw();
        pty.type((r == row ? typed : std::string()) + "\n");
    }
    EXPECT_EQ(finish(pty, pid), 7);
    return pty.shown();
}

// The user name and the server are arguments of the transfer's tools: one
// that begins with '-' would be taken for an option (of ssh, run as root).
// Refused with the row's own line, it never reaches the transfer.
TEST_F(KmenuEth, UserOrServerThatCouldPassForAnOptionIsRefused)
{
    struct Case {
        int row;
        const char *typed;
        const char *said;
    };
    // A user name or server that begins with '-', or a user name holding ":-", is refused with the
    // row's own line. The download then goes on with the values configured before.
    const Case cases[] = {
        {5, "-oProxyCommand=reboot", "\r\nInput string is invalid\r\n"},
        {5, "-l", "\r\nInput string is invalid\r\n"},
        {5, "root:-oX", "\r\nInput string is invalid\r\n"},
        {0, "-oProxyCommand=reboot", "Set eth para Fail\r\n"},
        {0, "-192.168.1.9", "Set eth para Fail\r\n"},
    };
    for (const char *proto : {"sftp", "ftp"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(proto) + " " + c.typed);
            set_param(7, proto);
            ::unlink("/cfcard1/sample.spk");
            std::ofstream(varda::test::kKmenuToolLog, std::ios::trunc).close();
            const std::string out = configure_and_download(c.row, c.typed);
            EXPECT_THAT(out, HasSubstr(c.said));
            EXPECT_THAT(out, HasSubstr("Download file sample.spk Success\r\n"));
            // The refused text must never reach the transfer's tools, whose line shows the
            // configured user and server.
            const std::string tools = read_file(varda::test::kKmenuToolLog);
            EXPECT_THAT(tools, Not(HasSubstr(c.typed)));
            EXPECT_THAT(tools, HasSubstr(std::string(proto) == "sftp" ? "menu_download.sh ftpuser 192.168.1.1 get"
                                                                      : "ftpget -u ftpuser -p secret 192.168.1.1"));
        }
}

// The package is downloaded and checked in RAM before any card is touched:
// a download or a check that fails leaves both cards as they were.
TEST_F(KmenuEth, FormatAndInstallFormatsOnlyWithAGoodPackageInHand)
{
    const std::string tools = varda::test::kKmenuToolLog;
    const std::string served = std::string(varda::test::kKmenuServerDir) + "/sample.spk";
    // This flash_erase script only logs its arguments, so the test can see whether a card was
    // erased.
    varda::test::write_script("/usr/local/bin/flash_erase", "echo \"flash_erase $*\" >> " + tools + "\n");
    struct Case {
        const char *what;
        const char *proto;
        void (*make)(const std::string &served);
        const char *said;
    };
    // The server lacks the package, the SFTP transfer fails, or the package fails its check. Each
    // must stop the installation before any erase.
    const Case cases[] = {
        {"no such package on the server", "ftp", [](const std::string &p) { ::unlink(p.c_str()); },
         "ftp get file fail(0x1)\r\n"},
        {"a failing SFTP transfer", "sftp",
         [](const std::string &) { std::ofstream(varda::test::kKmenuSftpStatus) << "1"; },
         "sftp get file fail(0x1)\r\n"},
        {"an unsigned package", "ftp", [](const std::string &p) { varda::test::write_kmenu_package(p, "bad"); },
         "Check package in ram failed!\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        configure_download(c.proto);
        varda::test::write_kmenu_package(served);
        ::unlink(varda::test::kKmenuSftpStatus);
        c.make(served);
        std::ofstream("/cfcard1/keep.cfg") << "kept";
        std::ofstream(tools, std::ios::trunc).close();
        install_refused(c.said);
        EXPECT_THAT(read_file(tools), Not(HasSubstr("flash_erase")));
        EXPECT_EQ(read_file("/cfcard1/keep.cfg"), "kept");
        EXPECT_FALSE(std::ifstream("/tmp/sample.spk").good());
        EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "/opt/zedi8/home/old.spk");
    }

    configure_download();
    varda::test::write_kmenu_package(served);
    ::unlink(varda::test::kKmenuSftpStatus);
    std::ofstream(tools, std::ios::trunc).close();
    int status = -1;
    const std::string out = run(install_os_format_hard_disk_with_check, &status);
    EXPECT_EQ(status, 0) << out;
    // The expected order: download to /tmp, check in RAM, erase both cards, then check again on
    // the card.
    EXPECT_EQ(read_file(tools), "ftpget -u ftpuser -p secret 192.168.1.1 /tmp/sample.spk sample.spk\n"
                                "checkcodesign forceverifypackage /tmp/sample.spk 0\n"
                                "flash_erase /dev/mtd1 0 0\n"
                                "flash_erase /dev/mtd2 0 0\n"
                                "checkcodesign forceverifypackage /cfcard1/sample.spk 0\n");
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "/opt/zedi8/home/sample.spk");
}

TEST_F(KmenuEth, StalledServerEndsTheDownload)
{
    // A FIFO at the stall path makes the simulated server wait, so the transfer stalls until kmenu
    // ends it.
    ASSERT_EQ(::mkfifo(varda::test::kKmenuServerStall, 0600), 0);
    for (const char *proto : {"ftp", "sftp"}) {
        SCOPED_TRACE(proto);
        set_param(7, proto);
        int status = -1;
        const std::string out = run(eth_package_download, &status);
        EXPECT_EQ(status, 7) << "back in the menu";
        EXPECT_THAT(out, HasSubstr(std::string(proto) + " get file fail(0x89)\r\n"));
        EXPECT_THAT(out, HasSubstr("Download file sample.spk Fail\r\n"));
        // The part that arrived is removed from /tmp and nothing reaches the card.
        EXPECT_FALSE(std::ifstream("/tmp/sample.spk").good()) << "the part that came is removed";
        EXPECT_FALSE(std::ifstream("/cfcard1/sample.spk").good());
    }
    ::unlink(varda::test::kKmenuServerStall);
    // Once the FIFO is gone the same download succeeds.
    EXPECT_THAT(run(eth_package_download), HasSubstr("Download file sample.spk Success\r\n"));
}

constexpr const char *kSftpPassword = "Sftp2024";
constexpr const char *kSftpAsks = "ftpuser@192.168.1.1 password: ";

// The engineer takes his time: longer than the checks of a transfer that
// stalls would last.
void think_past_the_stall_limit() { ::poll(nullptr, 0, kTransferStallChecks * kTransferEndWaitMs * 3 / 2); }

// Only the local mode flags are compared, the ones that hold echo and canonical input.
bool same_lflag(const termios &a, const termios &b) { return a.c_lflag == b.c_lflag; }

// The SFTP server asks for its password on the console, echo off, as ssh
// does, reading /dev/tty; the engineer's answers reach it, however long he
// takes, for the download and the installation, whose next try asks again.
// Also when kmenu's standard input is the console by another device number
// than that of its controlling terminal, as the board's scripts start it on
// /dev/console with the serial port as its terminal (here /dev/tty is that
// other number).  kmenu has its console back, with its settings, afterwards.
TEST_F(KmenuEth, SftpQuestionsReachTheEngineerWhoMayTakeHisTime)
{
    set_param(7, "sftp");
    std::ofstream(varda::test::kKmenuServerPassword) << kSftpPassword;
    struct Case {
        const char *what;
        void (*command)(diag_menu_item *);
        bool input_by_another_number;
        std::vector<std::string> answers;
        const char *done;
        int status;
    };
    // The installation's first answer is wrong, so the server asks a second time.
    const Case cases[] = {
        {"download", eth_package_download, false, {kSftpPassword}, "Download file sample.spk Success\r\n", 7},
        {"installation", install_os_through_ethernet_with_check, false, {"wrong", kSftpPassword},
         "Continue boot!\r\n", 0},
        {"download, standard input by another number", eth_package_download, true, {kSftpPassword},
         "Download file sample.spk Success\r\n", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        const termios before = pty.settings();
        const pid_t pid = on_terminal(pty, [&] {
            if (c.input_by_another_number) {
                // In the third case /dev/tty is duplicated onto standard input, so standard input
                // is the console under a different device number than the controlling terminal.
                const int console = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
                if (console < 0 || ::dup2(console, STDIN_FILENO) < 0)
                    return 1;
                ::close(console);
            }
            c.command(nullptr);
            return 7;
        });
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            pty.wait_for(kSftpAsks);
            // Only the first answer is delayed, past the time a stalled transfer would be ended.
            if (i == 0)
                think_past_the_stall_limit();
            pty.type(c.answers[i] + "\n");
        }
        EXPECT_EQ(finish(pty, pid), c.status);
        EXPECT_THAT(pty.shown(), HasSubstr(c.done));
        EXPECT_THAT(pty.shown(), Not(HasSubstr("get file fail")));
        // kmenu must restore the terminal's local flags after the server's echo-off question.
        EXPECT_TRUE(same_lflag(pty.settings(), before)) << "the console's settings are given back";
        EXPECT_EQ(read_file("/cfcard1/sample.spk").substr(0, 4), "SPK\n");
        ::unlink("/cfcard1/sample.spk");
    }
}

// A server that goes quiet once the password was taken is still ended.
TEST_F(KmenuEth, ServerQuietAfterThePasswordIsStillEnded)
{
    set_param(7, "sftp");
    std::ofstream(varda::test::kKmenuServerPassword) << kSftpPassword;
    ASSERT_EQ(::mkfifo(varda::test::kKmenuServerStall, 0600), 0);
    Pty pty;
    // The FIFO is in place before the download starts, so the server goes quiet after taking the
    // password.
    const pid_t pid = on_terminal(pty, [] {
        eth_package_download(nullptr);
        return 7;
    });
    pty.wait_for(kSftpAsks);
    pty.type(std::string(kSftpPassword) + "\n");
    EXPECT_EQ(finish(pty, pid), 7);
    EXPECT_THAT(pty.shown(), HasSubstr("sftp get file fail(0x89)\r\n"));
    EXPECT_FALSE(std::ifstream("/tmp/sample.spk").good());
    ::unlink(varda::test::kKmenuServerStall);
}

// Whether a process of the transfer still runs: the stalled server's, or
// the SFTP script (one that ended has no command line left).
bool transfer_alive()
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        // Only numeric /proc entries are processes. NUL bytes in cmdline are turned into blanks,
        // so the stalled server's "cat <path>" matches as one string.
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = read_file((entry.path() / "cmdline").string());
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(std::string("cat ") + varda::test::kKmenuServerStall) != std::string::npos ||
            cmdline.find("/etc/menu_download.sh") != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(KmenuEth, SignalDuringADownloadEndsTheTransferToo)
{
    struct Case {
        const char *what;
        const char *proto;
        const char *server;  // what makes the server wait
    };
    const Case cases[] = {
        {"stalled FTP server", "ftp", varda::test::kKmenuServerStall},
        {"SFTP server asking for its password", "sftp", varda::test::kKmenuServerPassword},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_param(7, c.proto);
        // c.server is compared by pointer with the stall constant, which picks the case.
        if (c.server == varda::test::kKmenuServerStall)
            ASSERT_EQ(::mkfifo(c.server, 0600), 0);
        else
            std::ofstream(c.server) << kSftpPassword;
        Pty pty;
        {
            // The console echoes, as the engineer's does: the question turns that off.
            termios t = pty.settings();
            // Echo is turned on through the terminal's slave side before kmenu starts, so the test
            // can see the server's question turn it off.
            t.c_lflag |= ECHO;
            const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
            ::close(fd);
        }
        const termios before = pty.settings();
        const pid_t pid = on_terminal(pty, [] {
            termios owned{};
            if (!kmenu_console_take(&owned))
                return 1;
            eth_package_download(nullptr);
            return 7;
        });
        if (c.server == varda::test::kKmenuServerPassword) {
            pty.wait_for(kSftpAsks);
            // Polls in 5 ms steps, up to about 10 s, for echo to go off and later for the transfer
            // to start and to end.
            for (int i = 0; i < 2000 && (pty.settings().c_lflag & ECHO) != 0; ++i)
                ::poll(nullptr, 0, 5);
            ASSERT_EQ(pty.settings().c_lflag & ECHO, 0u) << "the question turned echo off";
        }
        for (int i = 0; i < 2000 && !transfer_alive(); ++i)
            ::poll(nullptr, 0, 5);
        ASSERT_TRUE(transfer_alive());
        // SIGTERM to kmenu must end it with status 0, ending the transfer and restoring the
        // terminal's local flags.
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(wait_child(pid, 60000), 0);
        // Killed before kmenu ends, the transfer's processes may take a
        // moment to go; left alone they would wait for ever.
        for (int i = 0; i < 2000 && transfer_alive(); ++i)
            ::poll(nullptr, 0, 5);
        EXPECT_FALSE(transfer_alive()) << "the transfer outlived kmenu";
        EXPECT_TRUE(same_lflag(pty.settings(), before)) << "the console's settings are given back";
        ::unlink(c.server);
    }
}

// Holds the next child that the process forks, before the code that forked
// it goes on there: the child tells its pid through `report` and waits for
// a byte on `go`.  Armed in the process whose child is wanted.
int g_fork_hold_report = -1;
int g_fork_hold_go = -1;
bool g_fork_hold_armed = false;
bool g_fork_hold_this = false;

void fork_hold_arm(int report, int go)
{
    // The prepare handler takes the armed flag and clears it, so only the next fork is held. In
    // the child, the pid goes out on report and the child then blocks on go, retrying a read cut
    // by a signal. The parent handler is null.
    g_fork_hold_report = report;
    g_fork_hold_go = go;
    g_fork_hold_armed = true;
    pthread_atfork([] { g_fork_hold_this = std::exchange(g_fork_hold_armed, false); }, nullptr, [] {
        if (!g_fork_hold_this)
            return;
        const pid_t self = getpid();
        char byte = 0;
        if (write(g_fork_hold_report, &self, sizeof self) == static_cast<ssize_t>(sizeof self))
            while (read(g_fork_hold_go, &byte, 1) < 0 && errno == EINTR) {
            }
    });
}

// The sandbox's /bin/sh, in front of the real shell, notes the watchdog
// writes here instead of making them (no shell reaches the simulated entry
// in these tests).
constexpr const char *kShellWatchdogLog = "/tmp/watchdog.log";

void note_watchdog_writes_of_shells()
{
    // The original /usr/bin/sh is unlinked before the script is written in its place.
    ASSERT_EQ(::unlink("/usr/bin/sh"), 0);
    // When the command string, sh's second argument, ends with "> /proc/bsp/wdtctl", the script
    // only logs it and exits 0. Any other command goes to dash.
    std::ofstream("/usr/bin/sh") << "#!/usr/bin/dash\n"
                                    "case \"$2\" in\n"
                                    "*'> /proc/bsp/wdtctl') echo \"$2\" >> " << kShellWatchdogLog << "; exit 0 ;;\n"
                                    "esac\n"
                                    "exec /usr/bin/dash \"$@\"\n";
    ASSERT_EQ(::chmod("/usr/bin/sh", 0755), 0);
}

// A child of kmenu that has not yet run its program (the transfer, the
// shell that writes to the watchdog) is not kmenu: a leaving signal that
// reaches it there ends it as it would end its program, and none of
// kmenu's tear-down runs in it while kmenu goes on.  The signal is sent
// while the child is held right after the fork; it arrives as the child
// lets signals in, before its program runs.
TEST_F(KmenuEth, LeavingSignalInAChildBeforeItsProgramLeavesKmenuAlone)
{
    enum class Child { kDownload, kWatchdogPark };
    note_watchdog_writes_of_shells();
    for (const Child child : {Child::kDownload, Child::kWatchdogPark})
        for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(child == Child::kDownload ? "download, " : "watchdog park, ") + strsignal(sig));
            std::ofstream(varda::sim::kCommandLog, std::ios::trunc).close();
            ::unlink(kShellWatchdogLog);
            int report[2];
            int go[2];
            // Both pipes close on exec, so the held child's program does not keep their ends open.
            ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
            Pty pty;
            pty.enable_signal_keys();
            const pid_t pid = on_terminal(pty, [&] {
                termios owned{};
                if (!kmenu_console_take(&owned))
                    return 1;
                kmenu_cards_held(true);
                // For the download the watchdog is parked before arming, so the held fork is the
                // transfer's. In the other case the arm comes first, so the held fork is the
                // park's shell.
                if (child == Child::kDownload) {
                    kmenu_watchdog_park();
                    fork_hold_arm(report[1], go[0]);
                    eth_package_download(nullptr);
                } else {
                    fork_hold_arm(report[1], go[0]);
                    kmenu_watchdog_park();
                }
                termios now{};
                tcgetattr(STDIN_FILENO, &now);
                // The child reports whether signal keys are on after the held child was killed,
                // evidence that kmenu's tear-down did not run.
                std::printf("signal keys %s\n", (now.c_lflag & ISIG) != 0 ? "on" : "off");
                return 7;  // kmenu goes on
            });
            pollfd reported{report[0], POLLIN, 0};
            // Waits up to 20 s for the held child's pid.
            ASSERT_EQ(::poll(&reported, 1, 20000), 1) << "no child was forked";
            pid_t held = 0;
            ASSERT_EQ(::read(report[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
            // The signal reaches the child while it is held. The byte on go then lets it go on,
            // and the signal arrives as it lets signals in.
            ASSERT_EQ(::kill(held, sig), 0);
            ASSERT_EQ(::write(go[1], "g", 1), 1);
            EXPECT_EQ(finish(pty, pid), 7);
            for (const int fd : {report[0], report[1], go[0], go[1]})
                ::close(fd);
            EXPECT_THAT(pty.shown(), HasSubstr("signal keys off"));
            EXPECT_THAT(read_file(varda::sim::kCommandLog), Not(HasSubstr("umount"))) << "the cards stay mounted";
            // Only the download case logs the watchdog write, from its park before arming. In the
            // park case the held shell is killed before it runs.
            EXPECT_EQ(read_file(kShellWatchdogLog), child == Child::kDownload ? "echo 2 > /proc/bsp/wdtctl\n" : "")
                << "the watchdog stays parked";
            if (child == Child::kDownload) {
                char said[64];
                // The transfer's failure code is expected to be 128 plus the signal number.
                std::snprintf(said, sizeof said, "ftp get file fail(0x%x)\r\n", 128 + sig);
                EXPECT_THAT(pty.shown(), HasSubstr(said)) << "the transfer ended by the signal";
            }
        }
}

TEST_F(KmenuEth, DeviceLockNeedsTheLockMember)
{
    struct Case {
        bool locked;
        bool member;
        int result;
    };
    // The lock member is only looked for when the device is locked: unlocked passes without
    // extracting, locked with the member passes, locked without it fails.
    const Case cases[] = {{false, false, 0}, {true, true, 0}, {true, false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.locked) + std::to_string(c.member));
        std::ofstream(varda::test::kKmenuToolLog, std::ios::trunc).close();
        varda::test::write_kmenu_package("/cfcard1/locked.spk", "ok", c.member);
        char hex[16];
        // A locked device's variable holds device_lock_marker() in hex.
        std::snprintf(hex, sizeof hex, "%x", device_lock_marker());
        dranta_sim::set_env("device_lock_en", c.locked ? hex : "0");
        char name[] = "locked.spk";
        EXPECT_EQ(check_device_lock(name, sizeof name), c.result);
        // The extracted info file must not be left on the card.
        EXPECT_FALSE(std::ifstream("/cfcard1/device_lock.info").good());
        EXPECT_EQ(read_file(varda::test::kKmenuToolLog).find("fsinit extractfile") != std::string::npos, c.locked);
    }
}

TEST_F(KmenuEth, PatchVerifyRunsOnlyOnThe5210)
{
    struct Case {
        uint32_t model;
        const char *sign;
        const char *said;
        bool verified;
    };
    // On model 5210 the patch is verified, and "unsupported" passes while "bad" fails. Model 2356
    // does not verify, so "bad" passes.
    const Case cases[] = {
        {5210, "unsupported", "Set next patch file success!\r\n", true},
        {5210, "bad", "Set next patch file failed!\r\n", true},
        {2356, "bad", "Set next patch file success!\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        std::ofstream(varda::test::kKmenuToolLog, std::ios::trunc).close();
        varda::test::write_kmenu_package("/cfcard1/fix.pat", c.sign);
        g_dc_cpu = c.model;
        Pty pty;
        const pid_t pid = on_terminal(pty, [] {
            startup_patch_set(nullptr);
            return 0;
        });
        pty.wait_for("next_patchfile");
        // The name is typed with a backslash and stored with a slash, as the check after the loop
        // shows.
        pty.type("patches\\fix.pat\n");
        finish(pty, pid);
        EXPECT_THAT(pty.shown(), HasSubstr(c.said));
        EXPECT_EQ(read_file(varda::test::kKmenuToolLog).find("checkcodesign verifypatch /cfcard1/fix.pat") !=
                      std::string::npos,
                  c.verified);
    }
    EXPECT_EQ(dranta_sim::saved_env("next_patchfile"), "patches/fix.pat");
    // The CPU model is a global, so it is reset for the tests that follow.
    g_dc_cpu = 0;
}

TEST_F(KmenuEth, BootAndPatchNamesWithABlankAreRefused)
{
    struct Case {
        void (*command)(diag_menu_item *);
        const char *var;
        const char *said;
    };
    const Case cases[] = {
        {startup_package_set, "next_bootfile", "Set next boot file fail\r\n"},
        {startup_patch_set, "next_patchfile", "Set next patch file failed!\r\n"},
    };
    varda::test::write_kmenu_package("/cfcard1/sample.spk");
    g_dc_cpu = 5210;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.var);
        // saved_env gives an optional value, taken as empty when the variable is unset.
        const std::string stored = dranta_sim::saved_env(c.var).value_or("");
        std::ofstream(varda::test::kKmenuToolLog, std::ios::trunc).close();
        Pty pty;
        auto command = c.command;
        const pid_t pid = on_terminal(pty, [&] {
            command(nullptr);
            return 7;
        });
        pty.wait_for(c.var);
        // A name holding a blank is refused before any check runs, and the stored value stays as
        // it was.
        pty.type("sample.spk unsigned.bin\n");  // the checks would see the signed sample.spk alone
        EXPECT_EQ(finish(pty, pid), 7);
        EXPECT_THAT(pty.shown(), HasSubstr(c.said));
        EXPECT_EQ(read_file(varda::test::kKmenuToolLog), "") << "nothing checked";
        EXPECT_EQ(dranta_sim::saved_env(c.var).value_or(""), stored) << "nothing stored";
    }
    g_dc_cpu = 0;
}

TEST_F(KmenuEth, BootSettingsReportAFailedWrite)
{
    struct Case {
        void (*command)(diag_menu_item *);
        const char *question;
        const char *typed;
        const char *failing;  // a variable whose set fails, or "" for the save
        const char *said;
    };
    varda::test::write_kmenu_package("/cfcard1/new.spk");
    // "" makes the save fail, a name makes that variable's set fail, and nullptr, in the last
    // case, makes nothing fail.
    const Case cases[] = {
        {startup_feat_set, "next_featfile", "feat\\a.bin", "", "Set next feat file fail\r\n"},
        {startup_config_set, "next_cfgfile", "conf.cfg", "boot_set_cfgfile_status", "Set next config file fail\r\n"},
        {startup_package_set, "next_bootfile", "new.spk", "verback_flag", "Set next boot file fail\r\n"},
        {startup_patch_set, "next_patchfile", "new.spk", "", "Set next patch file failed!\r\n"},
        {startup_patch_clear, nullptr, nullptr, "", "Clear the patch file fail\r\n"},
        {startup_feat_set, "next_featfile", "feat\\a.bin", nullptr, "Set next feat file Success\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        dranta_sim::clear_failures();
        // The failures of the previous case are cleared before this one's failure is set.
        if (c.failing != nullptr && c.failing[0] == '\0')
            dranta_sim::fail("bsp_saveenv");
        else if (c.failing != nullptr)
            dranta_sim::fail_set(c.failing);
        Pty pty;
        auto command = c.command;
        const pid_t pid = on_terminal(pty, [&] {
            command(nullptr);
            return 7;
        });
        if (c.question != nullptr) {
            pty.wait_for(c.question);
            pty.type(std::string(c.typed) + "\n");
        }
        EXPECT_EQ(finish(pty, pid), 7);
        EXPECT_THAT(pty.shown(), HasSubstr(c.said));
    }
    // The feature file keeps its backslash, unlike the patch name, and next_bootfile stays old.spk
    // because its set failed.
    EXPECT_EQ(dranta_sim::saved_env("next_featfile"), "feat\\a.bin") << "kept as typed";
    EXPECT_EQ(dranta_sim::saved_env("next_bootfile"), "/opt/zedi8/home/old.spk");
}

// ---- privilege drop ------------------------------------------------------------

uint64_t status_mask(const std::string &status, const char *field)
{
    const std::size_t at = status.find(field);
    // The hex mask after the field's label, or 0 when the label is absent.
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + std::strlen(field)), nullptr, 16);
}

TEST_F(Kmenu, PrivilegeDrop)
{
    uint64_t bounding = 0;
    // The bounding set: only these capabilities can survive the drop, so the expected masks are
    // kServiceCaps masked by it.
    for (int cap = 0; cap < 64; ++cap)
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1)
            bounding |= uint64_t{1} << cap;
    struct Case {
        const char *account;
        int result;
        uid_t uid;
    };
    // root keeps uid 0 with result 0. An unknown account gives -1 and stays root. The service
    // account is expected at uid 3008.
    const Case cases[] = {{"root", 0, 0}, {"nosuchaccount", -1, 0}, {kServiceAccount, 0, 3008}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.account);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            setvbuf(stdout, nullptr, _IONBF, 0);
            const int rc = sdk_set_nonroot_usr_with_cap(c.account, kServiceCaps, kServiceCaps, kServiceCaps,
                                                        kServiceCaps);
            std::printf("\nresult %d uid %d\n", rc, static_cast<int>(geteuid()));
            // The masks are read from cat's /proc/self/status, after exec, so they show what the
            // dropped process keeps across exec.
            if (rc == 0 && geteuid() != 0)
                execl("/bin/cat", "cat", "/proc/self/status", static_cast<char *>(nullptr));
            _exit(0);
        }
        // The parent closes its write end, so the read loop ends at end-of-file once the child is
        // done.
        close(out[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        waitpid(pid, nullptr, 0);
        EXPECT_THAT(text, HasSubstr("result " + std::to_string(c.result) + " uid " + std::to_string(c.uid)));
        if (c.result == -1) {
            EXPECT_THAT(text, HasSubstr("get uidgid by account nosuchaccount fail, 0xfd."));
        }
        if (c.uid != 0) {
            const uint64_t want = kServiceCaps & bounding;
            EXPECT_EQ(status_mask(text, "CapEff:\t"), want) << text;
            EXPECT_EQ(status_mask(text, "CapAmb:\t"), want);
            EXPECT_EQ(status_mask(text, "CapPrm:\t"), want);
        }
    }
}

// ---- debug-log upload -------------------------------------------------------------

TEST(KmenuDownLog, DottedAddressCheck)
{
    struct Case {
        const char *text;
        int result;
    };
    // The results as the cases give them: 0 for an accepted address, including "1..2.3". -28 for
    // an empty string or too few parts. -29 for a trailing dot or too many parts. -27 for a part
    // above 255. -25 for a non-digit or trailing blank. -26 for a string of 19 digits. A null
    // pointer gives -24.
    const Case cases[] = {
        {"10.1.1.1", 0},     {"1..2.3", 0},         {"255.255.255.255", 0}, {"", -28},
        {"1.2.3", -28},      {"1.2.3.4.", -29},     {"1.2.3.4.5", -29},     {"300.1.1.1", -27},
        {"1.2.3.a", -25},    {"1.2.3.4 ", -25},     {"0000000000000000001", -26},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DownLogCheckIpStr(c.text), c.result) << "\"" << c.text << "\"";
    EXPECT_EQ(DownLogCheckIpStr(nullptr), -24);

    char out[32];
    struct Parse {
        const char *cmdline;
        int result;
        const char *ip;
    };
    // serverip= is looked up in a command line and its value checked. No serverip gives -14, no
    // '=' -15, too few parts -16, a part above 255 -22. Parts that do not fit give -20, -23 or -21
    // by their place and sign.
    const Parse parses[] = {
        {"console=ttyS0 serverip=10.1.1.1 ipaddr=10.1.1.2", 0, "10.1.1.1"},
        {"console=ttyS0", -14, nullptr},
        {"serverip", -15, nullptr},
        {"serverip=10.1.1", -16, nullptr},
        {"serverip=10.1.256.1", -22, nullptr},
        // Numbers that do not fit a part are no address, however they wrap.
        {"serverip=4294967306.0.0.1", -20, nullptr},
        {"serverip=1.2.3.-4294967295", -23, nullptr},
        {"serverip=10.-1.1.1", -21, nullptr},
    };
    for (const Parse &p : parses) {
        EXPECT_EQ(DownLogGetServerIp(p.cmdline, out, sizeof out), p.result) << p.cmdline;
        if (p.ip != nullptr) {
            EXPECT_STREQ(out, p.ip);
        }
    }
}

TEST_F(Kmenu, UploadScreensAndHandsTheSettingsToTheScript)
{
    // The fields are the server, this board's address, the mask and the gateway, as the script
    // line below passes them.
    const downlog_settings s{"10.0.0.1", "10.0.0.2", "255.255.0.0", "10.0.0.254"};
    // A password holding any of these characters, or a newline, is refused with -120 before the
    // script runs.
    for (const char *bad : {"a;b", "a|b", "a&b", "a$b", "a>b", "a<b", "a`b", "a!b", "a\\b", "a\nb"}) {
        char user[256] = "engineer";
        char pass[257] = {};
        std::strcpy(pass, bad);
        EXPECT_EQ(DownLogShellDiag(&s, user, sizeof user, pass, sizeof pass), -120) << bad;
    }
    EXPECT_EQ(read_file(varda::test::kKmenuToolLog), "") << "the script never started";
    char user[256] = "engineer";
    char pass[257] = "Up10ad#pw";
    // The script is set to fail, yet DownLogShellDiag still gives 0.
    std::ofstream(varda::test::kKmenuDownlogStatus) << "3";
    EXPECT_EQ(DownLogShellDiag(&s, user, sizeof user, pass, sizeof pass), 0) << "its own failure is not reported";
    EXPECT_EQ(read_file(varda::test::kKmenuToolLog), "downlog.sh svip=10.0.0.1 msk=255.255.0.0 gw=10.0.0.254 "
                                                     "slfip=10.0.0.2 user=engineer pass=Up10ad#pw\n");
}

}  // namespace
