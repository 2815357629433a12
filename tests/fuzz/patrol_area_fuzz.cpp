// The patrol area as a warm restart leaves it: whatever an earlier boot (or
// a crash in the middle of an append) left in its head and records.  Each
// input starts the service afresh in process, over backups that may
// already exist, with the archive step succeeding or failing and with the
// card taking the last words or refusing them; then one record is appended
// and the area is moved to its backup.
//
// The oracle follows the area's layout: the last words are the `used`
// bytes after the 36-byte head, and only when the head's name field holds
// "PATROL_LOG_HEADER" NUL-padded over 30 bytes and `used` is at most the
// area's length minus 36; they are appended to the newer backup (.P1 when
// neither is newer; created when missing) and nothing else is; the archive
// command names the backups there are; the head is reset once the words
// are safe (or when there were none) and the area is otherwise left as it
// was; a record lands right after what the area keeps, or is refused with
// "no space" leaving the area alone; the backup takes exactly the records;
// nothing outside the area changes.  Another process that maps the area
// may set `used` before the backup: a figure past the area is refused (6)
// with the area and the backups left as they were.
//
// Input: flags (1 byte: bit 0 makes the name valid, bit 1 takes `used`
// modulo what fits, bit 2 and 3 plant .P1 and .P2, bit 4 makes .P2 the
// newer, bit 5 fails the archive, bit 6 makes the card full, bit 7 has
// another process set `used` to the input's own figure, as given, before
// the backup), the record's data length (2), then the area from its head
// on (zeros beyond the input).
#include <varda/diag.h>
#include <varda/exec.h>
#include <varda/log.h>

#include <varda_sim/board.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/patrol_internal.h"
#include "files.h"
#include "fuzz.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using varda::sim::Board;

constexpr std::uint64_t kBase = 0x90001000;
constexpr std::uint32_t kLen = DC_PATROL_AREA_MIN;
constexpr std::uint32_t kHead = 36;
constexpr std::uint32_t kFence = 0x1000;  // mapped bytes before and after the area
constexpr std::uint32_t kFileLength = 0x10000;
const std::string kDir = "/zelkan/log";
const std::string kFile = kDir + "/pat";
const std::string kP1 = kFile + ".P1", kP2 = kFile + ".P2";

bool set_up()
{
    dc_log_set_level(0);
    mkdir("/zelkan", 0755);
    mkdir(kDir.c_str(), 0755);
    return Board::instance().add_uio("patrol_area", {{"area", kBase - kFence, 0, kLen + 2 * kFence}}) >= 0;
}

using varda_fuzz::exists;
using varda_fuzz::read_file;

void plant(const std::string &path, const std::string &text, time_t mtime)
{
    varda_fuzz::write_file(path, text);
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

Bytes memory()
{
    Bytes b(kLen + 2 * kFence);
    FUZZ_CHECK(Board::instance().physmem().read(kBase - kFence, b.data(), b.size()), "area not read");
    return b;
}

std::uint32_t used_of(const Bytes &m)
{
    std::uint32_t used;
    std::memcpy(&used, m.data() + kFence + 32, 4);
    return used;
}

// What the archive step saw: its command and the backups' contents.
struct Archive {
    bool fail = false;
    int calls = 0;
    std::string cmd, p1, p2;
    bool had_p1 = false, had_p2 = false;
};
Archive g_archive;

int archive_hook(const char *cmd, std::uint32_t, std::uint32_t, std::uint32_t)
{
    ++g_archive.calls;
    g_archive.cmd = cmd;
    g_archive.had_p1 = exists(kP1);
    g_archive.had_p2 = exists(kP2);
    g_archive.p1 = read_file(kP1);
    g_archive.p2 = read_file(kP2);
    return g_archive.fail ? -1 : 0;
}

// The card refuses every byte while it lives.
class FullCard {
public:
    explicit FullCard(bool on) : on_(on)
    {
        if (!on_)
            return;
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FullCard()
    {
        if (!on_)
            return;
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    bool on_;
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = set_up();
    FUZZ_CHECK(ready, "patrol area not set up");
    varda_fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const std::uint16_t rec_len = in.take<std::uint16_t>();
    const auto given = in.bytes(kLen);

    // The area with a fence of its own map around it.
    Bytes before(kLen + 2 * kFence, 'F');
    std::fill_n(before.begin() + kFence, kLen, 0);
    std::copy(given.begin(), given.end(), before.begin() + kFence);
    char valid_name[DC_PATROL_NAME_SIZE] = {};
    std::memcpy(valid_name, DC_PATROL_HEADER_NAME, sizeof DC_PATROL_HEADER_NAME);
    if (flags & 1)
        std::memcpy(before.data() + kFence, valid_name, sizeof valid_name);
    if (flags & 2) {
        const std::uint32_t used = used_of(before) % (kLen - kHead + 1);
        std::memcpy(before.data() + kFence + 32, &used, 4);
    }
    FUZZ_CHECK(Board::instance().physmem().write(kBase - kFence, before.data(), before.size()), "area not planted");

    unlink(kP1.c_str());
    unlink(kP2.c_str());
    const std::string old_p1 = "older words\n", old_p2 = "newer words\n";
    if (flags & 4)
        plant(kP1, old_p1, 2000);
    if (flags & 8)
        plant(kP2, old_p2, (flags & 16) ? 3000 : 1000);
    const bool had_p1 = flags & 4, had_p2 = flags & 8;
    g_archive = Archive{};
    g_archive.fail = flags & 32;
    g_system_hook = archive_hook;

    const dc_patrol_param param{kBase, kLen, kFile.c_str(), kFileLength, 1, 15, 5};
    const bool full = flags & 64;
    int rc;
    {
        FullCard card(full);
        rc = dc_patrol_init(&param);
    }
    g_system_hook = nullptr;
    FUZZ_CHECK(rc == 0, "init gave %d", rc);

    // The last words, by the head's layout.
    const std::uint32_t used = used_of(before);
    const bool words = std::memcmp(before.data() + kFence, valid_name, sizeof valid_name) == 0 &&
                       used <= kLen - kHead;
    const std::string record_bytes =
        words ? std::string(before.begin() + kFence + kHead, before.begin() + kFence + kHead + used) : "";
    const bool into_p2 = had_p2 && (!had_p1 || (flags & 16));
    const std::string old_target = into_p2 ? old_p2 : (had_p1 ? old_p1 : "");
    // A full card takes nothing: words are lost to the backup, and stay.
    const bool saved = !full || record_bytes.empty();
    const std::string target_now = old_target + (full ? "" : record_bytes);

    FUZZ_CHECK(g_archive.calls == 1, "archive ran %d times", g_archive.calls);
    std::string cmd = "tar -C " + kDir + " -czvf " + kFile + "00.TGZ";
    if (had_p1 || !into_p2)
        cmd += " pat.P1";
    if (had_p2 || into_p2)
        cmd += " pat.P2";
    FUZZ_CHECK(g_archive.cmd == cmd, "archive command '%s', expected '%s'", g_archive.cmd.c_str(), cmd.c_str());
    FUZZ_CHECK((into_p2 ? g_archive.p2 : g_archive.p1) == target_now,
               "last words: target holds %zu bytes, expected %zu (used %u, words %d)",
               (into_p2 ? g_archive.p2 : g_archive.p1).size(), target_now.size(), used, words);
    const std::string &other = into_p2 ? g_archive.p1 : g_archive.p2;
    const std::string other_want = into_p2 ? (had_p1 ? old_p1 : "") : (had_p2 ? old_p2 : "");
    FUZZ_CHECK(other == other_want, "the other backup changed");
    FUZZ_CHECK(exists(kP1) == (g_archive.fail && (had_p1 || !into_p2)) &&
                   exists(kP2) == (g_archive.fail && (had_p2 || into_p2)),
               "backups after the archive (failed %d)", g_archive.fail);

    // The head is reset once the words are safe; the rest stays.
    Bytes want = before;
    const bool kept = words && !saved;
    if (!kept) {
        std::memcpy(want.data() + kFence, valid_name, sizeof valid_name);
        const std::uint16_t four = 4;
        const std::uint32_t zero = 0;
        std::memcpy(want.data() + kFence + 30, &four, 2);
        std::memcpy(want.data() + kFence + 32, &zero, 4);
    }
    FUZZ_CHECK(memory() == want, "area after init (words %d, kept %d)", words, kept);

    // One record after what the area keeps, or none.
    const std::uint32_t next = kHead + (kept ? used : 0);
    std::string payload(rec_len, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 26);
    dc_patrol_rec rec{};
    std::strcpy(rec.name, "FUZZ");
    rec.len = rec_len;
    rec.data = payload.data();
    const bool fits = std::uint64_t{next} + DC_PATROL_REC_HEAD + rec_len <= kLen;
    const int added = dc_patrol_record(&rec);
    FUZZ_CHECK(added == (fits ? 0 : static_cast<int>(DC_PATROL_ERR_NO_SPACE)), "record of %u at %u gave %d",
               rec_len, next, added);
    if (fits) {
        std::uint8_t head[DC_PATROL_REC_HEAD] = {};
        std::memcpy(head, "FUZZ", 4);
        std::memcpy(head + 30, &rec_len, 2);
        std::copy(head, head + sizeof head, want.begin() + kFence + next);
        std::copy(payload.begin(), payload.end(), want.begin() + kFence + next + sizeof head);
        const std::uint32_t now = next - kHead + DC_PATROL_REC_HEAD + rec_len;
        std::memcpy(want.data() + kFence + 32, &now, 4);
    }
    FUZZ_CHECK(memory() == want, "area after a record of %u at %u", rec_len, next);

    // Another process sets the head's figure.
    if (flags & 128) {
        std::uint32_t given_used = 0;
        std::memcpy(&given_used, given.data() + 32, std::min<std::size_t>(4, given.size() > 32 ? given.size() - 32 : 0));
        FUZZ_CHECK(Board::instance().physmem().write(kBase + 32, &given_used, 4), "used not set");
        std::memcpy(want.data() + kFence + 32, &given_used, 4);
        if (given_used > kLen - kHead) {
            const std::string p1_was = read_file(kP1), p2_was = read_file(kP2);
            const int refused = dc_patrol_backup_mem_log_to_file();
            FUZZ_CHECK(refused == 6, "backup of used %u past the area gave %d", given_used, refused);
            FUZZ_CHECK(read_file(kP1) == p1_was && read_file(kP2) == p2_was, "backups changed");
            FUZZ_CHECK(memory() == want, "area after a refused backup");
            varda::patrol::forget_service();
            unlink(kP1.c_str());
            unlink(kP2.c_str());
            return 0;
        }
    }

    // The backup takes exactly the records, then the area starts over.
    const std::uint32_t records = used_of(want);
    const std::string area_records(want.begin() + kFence + kHead, want.begin() + kFence + kHead + records);
    const std::string p1_before = exists(kP1) ? read_file(kP1) : "";
    const bool to_p2 = p1_before.size() + records > kFileLength;
    const int backed = dc_patrol_backup_mem_log_to_file();
    FUZZ_CHECK(backed == 0, "backup gave %d", backed);
    FUZZ_CHECK(read_file(to_p2 ? kP2 : kP1) == (to_p2 ? "" : p1_before) + area_records,
               "backup does not hold the %u bytes of records", records);
    const std::uint32_t zero = 0;
    std::memcpy(want.data() + kFence + 32, &zero, 4);
    std::memcpy(want.data() + kFence, valid_name, sizeof valid_name);
    const std::uint16_t four = 4;
    std::memcpy(want.data() + kFence + 30, &four, 2);
    FUZZ_CHECK(memory() == want, "area after the backup");

    varda::patrol::forget_service();
    unlink(kP1.c_str());
    unlink(kP2.c_str());
    return 0;
}
