// The flash parameter area over a simulated NOR partition: the load's repair
// of the two copies, item access and its lock, two processes on one area,
// and power cuts at every byte of a save.
#include <varda/bootif.h>
#include <varda/flash_param.h>
#include <varda/log.h>
#include <varda/sem.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "param_flash.h"
#include "test_util.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace varda::sim;
using Bytes = std::vector<uint8_t>;

constexpr dc_errcode kBadParam = 0x1E00001;
constexpr dc_errcode kBadItems = 0x1E00002;

// One NOR partition holds both copies, each in an erase block of its own,
// so that one power cut stops the whole save.
constexpr uint32_t kMtdIndex = 1;
constexpr uint32_t kErase = varda::test::param_flash::kErase;
constexpr uint32_t kMain = 0x200;
constexpr uint32_t kBak = 0x800;
constexpr uint32_t kLen = 64;

// The caller's flash functions: the partition's node.
constexpr auto flash_read = varda::test::param_flash::read;
constexpr auto flash_write = varda::test::param_flash::write;
constexpr auto flash_erase = varda::test::param_flash::erase;

constexpr dc_flash_para_info kInfo{flash_read, flash_write, flash_erase, kMain, kMtdIndex, kBak, kMtdIndex, kLen};

// ---- the caller's items --------------------------------------------------------

constexpr uint32_t kMagic = 0x50415241;
constexpr uint32_t kDefaultCount = 0x10;
constexpr uint32_t kDefaultWord8 = 0xAB;

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

const Bytes kHead = [] {
    Bytes h(16, 0);
    put32(&h[4], kDefaultCount);
    put32(&h[8], kDefaultWord8);
    put32(&h[12], kMagic);
    return h;
}();
const Bytes kItem1(4, 0x11);
const Bytes kItem2(40, 0x22);
const Bytes kItem3(4, 0x33);

const std::array<dc_flash_para_item, 4> kItems{{
    {0, 0, 16, kHead.data()},
    {1, 16, 4, kItem1.data()},
    {2, 20, 40, kItem2.data()},
    {3, 60, 4, kItem3.data()},
}};

uint32_t sum_of(const Bytes &img)
{
    uint32_t sum = 0;
    for (std::size_t i = 16; i < img.size(); i += 4) {
        uint32_t w = 0;
        for (std::size_t k = 0; k < 4 && i + k < img.size(); ++k)
            w |= uint32_t{img[i + k]} << (8 * k);
        sum += w;
    }
    return sum;
}

// A valid copy with `count` whose items are all `fill`.
Bytes copy_of(uint32_t count, uint8_t fill)
{
    Bytes img(kLen, fill);
    std::fill(img.begin(), img.begin() + 16, 0);
    put32(&img[4], count);
    put32(&img[12], kMagic);
    put32(&img[0], sum_of(img));
    return img;
}

Bytes defaults_with_count(uint32_t count)
{
    Bytes img(kLen);
    std::copy(kHead.begin(), kHead.end(), img.begin());
    std::copy(kItem1.begin(), kItem1.end(), img.begin() + 16);
    std::copy(kItem2.begin(), kItem2.end(), img.begin() + 20);
    std::copy(kItem3.begin(), kItem3.end(), img.begin() + 60);
    put32(&img[4], count);
    put32(&img[0], sum_of(img));
    return img;
}

Bytes image_of(const dc_flash_para_handle *h)
{
    const auto *p = static_cast<const uint8_t *>(h->main);
    return Bytes(p, p + kLen);
}

class FlashParam : public testing::Test {
protected:
    void SetUp() override
    {
        MtdConfig c;
        c.name = "param";
        c.type = kMtdNorFlash;
        c.size = 8 * kErase;
        c.erase_size = kErase;
        c.index = kMtdIndex;
        c.fresh = true;
        mtd_ = &add_mtd(c);
        ASSERT_TRUE(mtd_->ok());
    }
    void TearDown() override
    {
        for (dc_flash_para_handle *h : handles_)
            dc_delete_flash_para(h);
    }

    void put_copies(const Bytes &main, const Bytes &bak)
    {
        mtd_->set_raw(kMain, main);
        mtd_->set_raw(kBak, bak);
        mtd_->clear_ops();
    }
    Bytes flash_main() const { return mtd_->raw(kMain, kLen); }
    Bytes flash_bak() const { return mtd_->raw(kBak, kLen); }

    dc_flash_para_handle *open_area()
    {
        dc_flash_para_handle *h = dc_new_flash_para(&kInfo);
        EXPECT_NE(h, nullptr);
        if (h != nullptr)
            handles_.push_back(h);
        return h;
    }
    void close_area(dc_flash_para_handle *h)
    {
        std::erase(handles_, h);
        dc_delete_flash_para(h);
    }
    dc_errcode load(dc_flash_para_handle *h) { return dc_flash_para_init_item(h, kItems.data(), kItems.size()); }

    // The area's lock is free.
    static bool unlocked(dc_flash_para_handle *h)
    {
        if (dc_sem_try_down(h->mutex, 0) != 0)
            return false;
        dc_sem_up(h->mutex);
        return true;
    }

    MtdDevice *mtd_ = nullptr;
    std::vector<dc_flash_para_handle *> handles_;
};

// ---- load -----------------------------------------------------------------------

TEST_F(FlashParam, LoadCases)
{
    const Bytes erased(kLen, 0xFF);
    Bytes bad_sum = copy_of(3, 0xB0);
    bad_sum[30] ^= 0x40;
    Bytes bad_magic = copy_of(9, 0xA0);
    bad_magic[13] = 0;
    struct Case {
        const char *line;
        Bytes main, bak;
        Bytes want;  // image and both copies afterwards; empty: no flash write
    };
    auto bumped = [](Bytes img) {  // what a save of img writes
        put32(&img[4], get32(&img[4]) + 1);
        put32(&img[0], sum_of(img));
        return img;
    };
    const Case cases[] = {
        {"main & bak valid, same\n", copy_of(5, 0xA5), copy_of(5, 0xA5), {}},
        {"main & bak valid, bak newer\n", copy_of(5, 0xA5), copy_of(6, 0xB6), bumped(copy_of(6, 0xB6))},
        {"main & bak valid, main newer\n", copy_of(5, 0xA5), copy_of(5, 0xB5), bumped(copy_of(5, 0xA5))},
        {"main valid, bak invalid\n", copy_of(5, 0xA5), bad_sum, bumped(copy_of(5, 0xA5))},
        {"main invalid, bak valid\n", bad_magic, copy_of(9, 0xB9), bumped(copy_of(9, 0xB9))},
        {"main & bak invalid\n", erased, erased, defaults_with_count(kDefaultCount + 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        put_copies(c.main, c.bak);
        dc_flash_para_handle *h = open_area();
        ASSERT_NE(h, nullptr);
        CaptureStdout();
        EXPECT_EQ(load(h), 0u);
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(c.line));
        if (c.want.empty()) {
            EXPECT_TRUE(mtd_->ops().empty());
            EXPECT_EQ(image_of(h), c.main);
        } else {
            EXPECT_EQ(image_of(h), c.want);
            EXPECT_EQ(flash_main(), c.want);
            EXPECT_EQ(flash_bak(), c.want);
        }
        close_area(h);
    }
}

// A repair starts with the copy that is not the only good one, so that a
// cut during it cannot take the last good copy.
TEST_F(FlashParam, RepairWritesTheBadCopyFirst)
{
    Bytes bad = copy_of(3, 0xB0);
    bad[40] ^= 1;
    const struct {
        Bytes main, bak;
        uint64_t first_erased;
    } cases[] = {
        {copy_of(5, 0xA5), bad, kBak},
        {bad, copy_of(5, 0xA5), kMain},
        {copy_of(7, 0xA5), copy_of(6, 0xB6), kBak},
        {copy_of(5, 0xA5), copy_of(6, 0xB6), kMain},
    };
    for (const auto &c : cases) {
        put_copies(c.main, c.bak);
        dc_flash_para_handle *h = open_area();
        ASSERT_EQ(load(h), 0u);
        const auto ops = mtd_->ops();
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops[0].kind, MtdOp::Kind::Erase);
        EXPECT_EQ(ops[0].offset, c.first_erased);
        close_area(h);
    }
}

// A short last word of the checksum is zero-extended: len 23 sums bytes
// 16-19 and 20-22 as 0x04030201 + 0x00070605.
TEST_F(FlashParam, ChecksumOfShortLastWord)
{
    dc_flash_para_info info = kInfo;
    info.len = 23;
    Bytes img(23, 0);
    for (int i = 0; i < 7; ++i)
        img[16 + i] = static_cast<uint8_t>(i + 1);
    put32(&img[0], 0x04030201u + 0x00070605u);
    put32(&img[12], kMagic);
    put_copies(img, img);
    const dc_flash_para_item items[] = {{0, 0, 16, kHead.data()}, {1, 16, 7, kItem2.data()}};
    dc_flash_para_handle *h = dc_new_flash_para(&info);
    ASSERT_NE(h, nullptr);
    handles_.push_back(h);
    EXPECT_EQ(dc_flash_para_init_item(h, items, 2), 0u);
    EXPECT_TRUE(mtd_->ops().empty());
}

TEST_F(FlashParam, ItemTableIsChecked)
{
    put_copies(copy_of(5, 0xA5), copy_of(5, 0xA5));
    struct Case {
        const char *what;
        std::vector<dc_flash_para_item> items;
        dc_errcode want;
    };
    const Case cases[] = {
        {"none", {}, kBadParam},
        {"id 64", {{0, 0, 16, kHead.data()}, {64, 16, 4, kItem1.data()}}, kBadItems},
        {"twice", {{0, 0, 16, kHead.data()}, {0, 16, 4, kItem1.data()}}, kBadItems},
        {"missing id", {{0, 0, 16, kHead.data()}, {2, 16, 4, kItem1.data()}}, kBadItems},
        {"past the end", {{0, 0, 16, kHead.data()}, {1, 60, 8, kItem2.data()}}, kBadItems},
        {"offset wraps", {{0, 0, 16, kHead.data()}, {1, 0xFFFFFFF0u, 0x20, kItem2.data()}}, kBadItems},
        {"short head", {{0, 0, 8, kHead.data()}, {1, 16, 4, kItem1.data()}}, kBadItems},
    };
    dc_flash_para_handle *h = open_area();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dc_flash_para_init_item(h, c.items.data(), static_cast<uint32_t>(c.items.size())), c.want);
        EXPECT_EQ(h->last, ~0u);
        EXPECT_EQ(dc_flash_para_get_item(h, 0), nullptr);
        EXPECT_TRUE(unlocked(h));
    }
    EXPECT_EQ(dc_flash_para_init_item(h, kItems.data(), 65), kBadParam);
    EXPECT_EQ(dc_flash_para_init_item(nullptr, kItems.data(), 4), kBadParam);
    // A good table afterwards loads.
    EXPECT_EQ(load(h), 0u);
    EXPECT_EQ(h->last, 3u);
}

// ---- items and the rest of the interface ----------------------------------------

TEST_F(FlashParam, ItemsLockAndSave)
{
    put_copies(copy_of(5, 0xA5), copy_of(5, 0xA5));
    dc_flash_para_handle *h = open_area();
    ASSERT_EQ(load(h), 0u);

    EXPECT_EQ(dc_flash_para_get_item(h, 4), nullptr);  // last + 1
    EXPECT_TRUE(unlocked(h));

    auto *item = static_cast<uint8_t *>(dc_flash_para_get_item(h, 2));
    ASSERT_EQ(item, static_cast<uint8_t *>(h->main) + 20);
    EXPECT_FALSE(unlocked(h));
    std::memset(item, 0x5C, 40);
    EXPECT_EQ(dc_flash_para_put_item(h, 0), 0u);
    EXPECT_TRUE(unlocked(h));
    EXPECT_EQ(flash_main(), copy_of(5, 0xA5));  // not saved

    item = static_cast<uint8_t *>(dc_flash_para_get_item(h, 2));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(dc_flash_para_put_item(h, 1), 0u);
    EXPECT_EQ(flash_main(), image_of(h));
    EXPECT_EQ(flash_bak(), image_of(h));
    EXPECT_EQ(get32(&flash_main()[4]), 6u);
    // After a good load the main copy is written first.
    EXPECT_EQ(mtd_->ops()[0].offset, kMain);

    // A failing save is the result of put, and put still unlocks.
    mtd_->fail_write(kBak / kErase, EIO, 1);
    ASSERT_NE(dc_flash_para_get_item(h, 1), nullptr);
    CaptureStdout();
    EXPECT_NE(dc_flash_para_put_item(h, 1), 0u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("flash_write(0x1, 0x800, 0x40)error\n"));
    EXPECT_TRUE(unlocked(h));
    EXPECT_EQ(dc_flash_para_put_item(nullptr, 0), kBadParam);
}

TEST_F(FlashParam, WholeImageDefaultsEraseAndValidity)
{
    put_copies(copy_of(5, 0xA5), copy_of(5, 0xA5));
    dc_flash_para_handle *h = open_area();
    EXPECT_EQ(dc_flash_para_self_test(h), kBadParam);  // not loaded: no backup
    uint32_t valid = 7;
    EXPECT_EQ(dc_flash_para_is_valid(h, 1, &valid), kBadParam);
    ASSERT_EQ(load(h), 0u);

    Bytes buf(kLen + 8);
    uint32_t len = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(dc_flash_para_get_all(h, buf.data(), &len), 0u);
    EXPECT_EQ(len, kLen);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + kLen), copy_of(5, 0xA5));
    len = kLen - 1;
    EXPECT_EQ(dc_flash_para_get_all(h, buf.data(), &len), kBadParam);  // does not fit

    const Bytes other = copy_of(8, 0x42);
    EXPECT_EQ(dc_flash_para_set_all(h, other.data()), 0u);
    EXPECT_EQ(image_of(h), other);
    EXPECT_EQ(dc_flash_para_restore_default(h), 0u);
    EXPECT_EQ(image_of(h), [] {
        Bytes d = defaults_with_count(kDefaultCount);
        put32(&d[0], 0);  // the header item's default as it is
        return d;
    }());

    EXPECT_EQ(dc_flash_para_is_valid(h, 2, &valid), 0u);
    EXPECT_EQ(valid, 1u);
    EXPECT_EQ(dc_flash_para_erase(h, 2), 0u);
    EXPECT_EQ(flash_bak(), Bytes(kLen, 0xFF));
    EXPECT_EQ(dc_flash_para_is_valid(h, 2, &valid), 0u);
    EXPECT_EQ(valid, 0u);
    EXPECT_EQ(dc_flash_para_erase(h, 3), kBadParam);
    CaptureStdout();
    EXPECT_EQ(dc_flash_para_is_valid(h, 3, &valid), kBadParam);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("area error(3)\n"));

    // A damaged image (magic) and a backup with a wrong checksum.
    static_cast<uint8_t *>(h->main)[12] ^= 1;
    static_cast<uint8_t *>(h->bak)[20] ^= 1;
    EXPECT_EQ(dc_flash_para_self_test(h), 0x1E00003u);
    EXPECT_EQ(dc_flash_para_self_test(nullptr), kBadParam);
}

// An item of no bytes takes its place in the table and leaves the restore
// of the others whole.
TEST_F(FlashParam, EmptyItemInTheDefaults)
{
    put_copies(Bytes(kLen, 0xFF), Bytes(kLen, 0xFF));
    const std::array<dc_flash_para_item, 5> items{{
        kItems[0], kItems[1], {2, 20, 0, kItem2.data()}, {3, 60, 4, kItem3.data()}, {4, 20, 40, kItem2.data()},
    }};
    dc_flash_para_handle *h = open_area();
    ASSERT_EQ(dc_flash_para_init_item(h, items.data(), items.size()), 0u);
    EXPECT_EQ(image_of(h), defaults_with_count(kDefaultCount + 1));
    EXPECT_EQ(dc_flash_para_restore_default(h), 0u);
    EXPECT_EQ(flash_main(), defaults_with_count(kDefaultCount + 1));
}

TEST_F(FlashParam, CreationRefusals)
{
    dc_flash_para_info info = kInfo;
    info.main_flash_addr = 0;
    EXPECT_EQ(dc_new_flash_para(&info), nullptr);
    info = kInfo;
    info.len = 0;
    EXPECT_EQ(dc_new_flash_para(&info), nullptr);
    info = kInfo;
    info.flash_erase = nullptr;
    EXPECT_EQ(dc_new_flash_para(&info), nullptr);
    EXPECT_EQ(dc_new_flash_para(nullptr), nullptr);
    dc_delete_flash_para(nullptr);
}

// ---- another local user at the area's fixed names ------------------------------

// "/tmp/ftok_%x_%x" of the main copy's index and address.
const std::string kKeyFile = "/tmp/ftok_1_200";

// Another user makes the segment at the area's key first (or again after a
// delete removed ours): root never takes it as its image, whatever owner
// that user gave it.
TEST_F(FlashParam, AnotherUsersSegmentIsNeverTheImage)
{
    close_area(open_area());  // the key file stays, the segment is gone
    for (const bool given_to_root : {false, true}) {
        SCOPED_TRACE(given_to_root ? "given to root" : "mode 0666");
        ASSERT_TRUE(varda::test::as_other_user([&] {
            const int id = shmget(ftok(kKeyFile.c_str(), 0), kLen, IPC_CREAT | IPC_EXCL | 0666);
            void *img = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
            if (img == reinterpret_cast<void *>(-1))
                return false;
            std::memset(img, 0xA5, kLen);
            shmid_ds ds{};
            if (given_to_root) {
                if (shmctl(id, IPC_STAT, &ds) != 0)
                    return false;
                ds.shm_perm.uid = 0;
                ds.shm_perm.gid = 0;
                ds.shm_perm.mode = 0660;
                if (shmctl(id, IPC_SET, &ds) != 0)
                    return false;
            }
            return shmdt(img) == 0;
        }));
        CaptureStdout();
        dc_flash_para_handle *h = open_area();
        const std::string out = GetCapturedStdout();
        ASSERT_NE(h, nullptr);
        EXPECT_THAT(out, HasSubstr("shared image of /tmp/ftok_1_200 made by uid 65534"));
        shmid_ds ds{};
        ASSERT_EQ(shmctl(h->main_shmid, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.cuid, 0u);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
        Bytes image(kLen);
        uint32_t len = kLen;
        ASSERT_EQ(dc_flash_para_get_all(h, image.data(), &len), DC_OK);
        EXPECT_EQ(image, Bytes(kLen, 0));
        close_area(h);
    }
}

// The key file planted by another user, as a file of theirs, a link or a
// directory of theirs holding a directory (which root cannot empty), is
// made afresh: its inode would otherwise be that user's to give, or the
// area could not be opened at all.
TEST_F(FlashParam, KeyFileOfAnotherUserIsMadeAfresh)
{
    enum Plant { kTheirFile, kLink, kDirectory };
    for (const Plant plant : {kTheirFile, kLink, kDirectory}) {
        SCOPED_TRACE(plant == kTheirFile ? "their file" : plant == kLink ? "a link" : "their directory");
        std::filesystem::remove_all(kKeyFile);
        ASSERT_TRUE(varda::test::as_other_user([&] {
            if (plant == kDirectory)
                return mkdir(kKeyFile.c_str(), 0777) == 0 && mkdir((kKeyFile + "/x").c_str(), 0777) == 0;
            const char *file = plant == kLink ? "/tmp/theirs" : kKeyFile.c_str();
            const int fd = open(file, O_RDWR | O_CREAT | O_EXCL, 0666);
            const bool made = fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
            return made && (plant != kLink || symlink(file, kKeyFile.c_str()) == 0);
        }));
        dc_flash_para_handle *h = open_area();
        ASSERT_NE(h, nullptr);
        struct stat st {};
        ASSERT_EQ(lstat(kKeyFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
        close_area(h);
    }
}

// A second name on root's own key file keeps its key: the next process
// shares the image instead of saving over it from an image of its own.
// The link is made as root: it stands for another user's, which this
// machine's fs.protected_hardlinks forbids but a board without that
// setting allows.
TEST_F(FlashParam, KeyFileWithASecondNameKeepsTheImage)
{
    dc_flash_para_handle *first = open_area();
    ASSERT_NE(first, nullptr);
    struct stat before {};
    ASSERT_EQ(lstat(kKeyFile.c_str(), &before), 0);
    ASSERT_EQ(link(kKeyFile.c_str(), "/tmp/second_name"), 0);
    dc_flash_para_handle *second = open_area();
    ASSERT_NE(second, nullptr);
    struct stat after {};
    ASSERT_EQ(lstat(kKeyFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(second->main_shmid, first->main_shmid);
}

// A key lock's name that is a second name of another lock's file: beside
// the key file, of the update lock's (made as root: it stands for another
// user's link, which this machine's fs.protected_hardlinks forbids but a
// board without that setting allows); in root's lock folder, where only
// root could make it, of the placement lock's.  A process that holds the
// update lock and then opens the area never waits on a lock of its own:
// the name beside the key file is no lock, and a lock with a second name is
// refused wherever it is met, and that is said.
TEST_F(FlashParam, KeyLockWithASecondNameIsNeverWaitedOnByItsHolder)
{
    const struct {
        std::string lock;
        const char *other;
        bool refused;
    } rows[] = {{kKeyFile + ".lock", "/tmp/tmp_for_bsp_sync", false},
                {"/run/bsp_lock/root/ftok_1_200.lock", "/run/bsp_lock/root/place", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.lock);
        std::filesystem::remove(row.lock);
        const int made = update_lock(-1, LOCK_EX);  // the update lock's file, and the placement lock's
        ASSERT_GE(made, 0);
        ASSERT_EQ(update_lock(made, LOCK_UN), 0);
        ASSERT_EQ(link(row.other, row.lock.c_str()), 0);
        testing::internal::CaptureStdout();
        const pid_t child = varda::test::fork_alone();
        if (child == 0) {
            const int held = update_lock(-1, LOCK_EX);
            dc_flash_para_handle *h = held >= 0 ? dc_new_flash_para(&kInfo) : nullptr;
            std::fflush(stdout);
            _exit(held < 0 ? 2 : h == nullptr ? 1 : 0);
        }
        ASSERT_GT(child, 0);
        const int status = varda::test::wait_child(child, 60000, "the update lock's holder waits on itself");
        const std::string out = testing::internal::GetCapturedStdout();
        if (row.refused) {
            EXPECT_TRUE(status == 1 || status == 2) << out;  // at the placement lock, or at the key lock
            EXPECT_THAT(out, HasSubstr(", 2 name(s): not a lock of ours alone, refused"));
        } else {
            EXPECT_EQ(status, 0) << out;
        }
        std::filesystem::remove(row.lock);
    }
}

// A second area whose key file has area A's key: a second name on A's key
// file (made as root: it stands for another user's, which this machine's
// fs.protected_hardlinks forbids but a board without that setting allows),
// or a file whose inode agrees with A's in the bits ftok keeps, as another
// user steers /tmp's inode numbers by making and removing files there.  B
// never loads its items into A's image, and A's next save keeps A's items.
TEST_F(FlashParam, KeyCollisionNeverSharesAnImage)
{
    constexpr uint32_t kMainB = 0x400;
    constexpr uint32_t kBakB = 0xA00;
    constexpr dc_flash_para_info kInfoB{flash_read, flash_write, flash_erase, kMainB, kMtdIndex, kBakB, kMtdIndex, kLen};
    const std::string key_b = "/tmp/ftok_1_400";
    enum Plant { kSecondName, kSameKeyBits };
    for (const Plant plant : {kSecondName, kSameKeyBits}) {
        SCOPED_TRACE(plant == kSecondName ? "a second name" : "the same key bits");
        std::filesystem::remove(kKeyFile);
        std::filesystem::remove(key_b);
        put_copies(copy_of(5, 0xAA), copy_of(5, 0xAA));
        mtd_->set_raw(kMainB, copy_of(5, 0xBB));
        mtd_->set_raw(kBakB, copy_of(5, 0xBB));
        dc_flash_para_handle *a = open_area();
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(load(a), 0u);
        struct stat key_a {};
        ASSERT_EQ(lstat(kKeyFile.c_str(), &key_a), 0);
        if (plant == kSecondName) {
            ASSERT_EQ(link(kKeyFile.c_str(), key_b.c_str()), 0);
        } else {
            // Files made until one's inode agrees with A's key file's in its
            // low 16 bits; it then stands at B's name.
            bool found = false;
            for (int i = 0; i < 1 << 20 && !found; ++i) {
                const int fd = open("/tmp/probe", O_CREAT | O_EXCL | O_WRONLY, 0640);
                struct stat st {};
                ASSERT_TRUE(fd >= 0 && fstat(fd, &st) == 0);
                close(fd);
                found = st.st_dev == key_a.st_dev && (st.st_ino & 0xffff) == (key_a.st_ino & 0xffff) &&
                        st.st_ino != key_a.st_ino;
                ASSERT_EQ(found ? rename("/tmp/probe", key_b.c_str()) : unlink("/tmp/probe"), 0);
            }
            ASSERT_TRUE(found);
            ASSERT_EQ(ftok(key_b.c_str(), 0), ftok(kKeyFile.c_str(), 0));
        }
        dc_flash_para_handle *b = dc_new_flash_para(&kInfoB);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(b->main_shmid, a->main_shmid);
        EXPECT_EQ(dc_flash_para_init_item(b, kItems.data(), kItems.size()), 0u);
        EXPECT_EQ(image_of(a), copy_of(5, 0xAA));
        EXPECT_EQ(image_of(b), copy_of(5, 0xBB));
        EXPECT_EQ(dc_flash_para_put_item(a, 1), 0u);
        const Bytes saved = flash_main();
        EXPECT_EQ(Bytes(saved.begin() + 16, saved.end()), Bytes(kLen - 16, 0xAA));
        dc_delete_flash_para(b);
        close_area(a);
    }
}

TEST_F(FlashParam, Show)
{
    put_copies(copy_of(5, 0xA5), copy_of(5, 0xA5));
    dc_flash_para_handle *h = open_area();
    ASSERT_EQ(load(h), 0u);
    const char hide[] = {1, 0, 1};
    CaptureStdout();
    EXPECT_EQ(dc_flash_para_show_ex(h, hide, sizeof hide), 0u);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("info.main_flash_addr = 0x200\ninfo.main_flash_index= 0x1\n"
                               "info.bak_flash_addr  = 0x800\ninfo.bak_flash_index = 0x1\n"
                               "info.len             = 0x40\nmain: \n"));
    EXPECT_THAT(out, HasSubstr("last                 = 0x3\nmutex: \n"
                               "item[1] = (offset)0x10, (data), (size)0x4, (default)\n"
                               "A5[11] A5[11] A5[11] A5[11] \n"
                               "item[3] = (offset)0x3C, (data), (size)0x4, (default)\n"));
    EXPECT_EQ(out.find("item[0]"), std::string::npos);
    EXPECT_EQ(out.find("item[2]"), std::string::npos);
    CaptureStdout();
    EXPECT_EQ(dc_flash_para_show(h), 0u);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("item[2] = (offset)0x14, (data), (size)0x28, (default)\n"
                                               "A5[22] A5[22] A5[22] A5[22] A5[22] A5[22] A5[22] A5[22] \n"
                                               "A5[22] "));
    EXPECT_EQ(dc_flash_para_show(nullptr), kBadParam);
}

// ---- processes -------------------------------------------------------------------

// Several processes open the same area and count in one item: every count
// lands in the one shared image and on flash.
TEST_F(FlashParam, ProcessesShareOneArea)
{
    put_copies(copy_of(5, 0), copy_of(5, 0));
    dc_flash_para_handle *h = open_area();
    ASSERT_EQ(load(h), 0u);
    constexpr int kChildren = 3;
    constexpr int kRounds = 20;
    varda::test::run_children_together(kChildren, [](int) {
        dc_flash_para_handle *mine = dc_new_flash_para(&kInfo);
        if (mine == nullptr || dc_flash_para_init_item(mine, kItems.data(), kItems.size()) != 0)
            return false;
        for (int i = 0; i < kRounds; ++i) {
            auto *count = static_cast<uint8_t *>(dc_flash_para_get_item(mine, 1));
            if (count == nullptr)
                return false;
            put32(count, get32(count) + 1);
            if (dc_flash_para_put_item(mine, 1) != 0)
                return false;
        }
        return true;  // leaves without deleting: the parent still uses the image
    });
    auto *count = static_cast<uint8_t *>(dc_flash_para_get_item(h, 1));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(get32(count), uint32_t{kChildren * kRounds});
    dc_flash_para_put_item(h, 0);
    close_area(h);

    h = open_area();
    ASSERT_EQ(load(h), 0u);
    EXPECT_EQ(get32(static_cast<uint8_t *>(h->main) + 16), uint32_t{kChildren * kRounds});
}

// ---- power cuts --------------------------------------------------------------------

class FlashParamPowerCut : public FlashParam {
protected:
    void SetUp() override
    {
        FlashParam::SetUp();
        level_ = dc_log_set_level(0);  // thousands of loads
        put_copies(kOld, kOld);
        committed_ = mtd_->raw(0, 8 * kErase);
    }
    void TearDown() override
    {
        dc_log_set_level(level_);
        FlashParam::TearDown();
    }

    static Bytes items_of(const Bytes &img) { return Bytes(img.begin() + 16, img.end()); }

    // Loads the area as a program would after a restart; the items found.
    Bytes reload(dc_errcode *rc = nullptr)
    {
        dc_flash_para_handle *h = open_area();
        const dc_errcode r = load(h);
        if (rc != nullptr)
            *rc = r;
        Bytes items = items_of(image_of(h));
        close_area(h);
        return items;
    }

    // Changes every item and saves, with the power cut after `cut` bytes
    // (none when past the save).
    void save_new_items(uint64_t cut)
    {
        mtd_->set_raw(0, committed_);
        dc_flash_para_handle *h = open_area();
        ASSERT_EQ(load(h), 0u);
        ASSERT_NE(dc_flash_para_get_item(h, 1), nullptr);
        std::copy(kNew.begin() + 16, kNew.end(), static_cast<uint8_t *>(h->main) + 16);
        mtd_->power_cut_after(cut, static_cast<uint32_t>(cut) + 1);
        dc_flash_para_put_item(h, 1);
        close_area(h);
        mtd_->power_on();
    }

    uint64_t bytes_of_one_save()
    {
        const uint64_t before = mtd_->worn_bytes();
        save_new_items(~uint64_t{0});
        return mtd_->worn_bytes() - before;
    }

    void expect_old_or_new(const Bytes &items, uint64_t cut)
    {
        const bool old_items = items == items_of(kOld);
        const bool new_items = items == items_of(kNew);
        EXPECT_TRUE(old_items || new_items) << "cut after " << cut << " bytes";
    }

    const Bytes kOld = copy_of(5, 0x0D);
    const Bytes kNew = copy_of(5, 0x4E);
    Bytes committed_;
    uint32_t level_ = 0;
};

TEST_F(FlashParamPowerCut, EveryByteOfASave)
{
    const uint64_t total = bytes_of_one_save();
    ASSERT_GE(total, 2u * (kErase + kLen));
    EXPECT_EQ(reload(), items_of(kNew));
    unsigned found_new = 0;
    for (uint64_t cut = 0; cut <= total; ++cut) {
        save_new_items(cut);
        const Bytes items = reload();
        expect_old_or_new(items, cut);
        found_new += items == items_of(kNew);
        if (HasFailure())
            break;
    }
    // The new items count from the moment the main copy is complete.
    EXPECT_GT(found_new, 0u);
    EXPECT_LT(found_new, total);
}

// A second cut, during the repair that the first one made necessary, loses
// nothing either: the load after it finds what the repair had found.
TEST_F(FlashParamPowerCut, CutAgainDuringTheRepair)
{
    const uint64_t total = bytes_of_one_save();
    // The first cut at the edges of each step of the save and inside them.
    const uint64_t firsts[] = {0,          kErase / 2,          kErase,          kErase + kLen / 2,
                               kErase + kLen, kErase + kLen + kErase / 2, 2 * kErase + kLen,
                               2 * kErase + kLen + kLen / 2, total - 1};
    for (uint64_t first : firsts) {
        save_new_items(first);
        const Bytes snapshot = mtd_->raw(0, 8 * kErase);
        const Bytes found = reload();
        // every byte of the repair, or every 7th where a cut costs more
        const uint64_t step = varda::test::full_size() ? 1 : 7;
        for (uint64_t second = 0;; second += step) {
            mtd_->set_raw(0, snapshot);
            mtd_->power_cut_after(second, static_cast<uint32_t>(second) + 7);
            reload();
            const bool cut = mtd_->power_is_cut();
            mtd_->power_on();
            EXPECT_EQ(reload(), found) << "cuts after " << first << " and " << second << " bytes";
            if (HasFailure() || !cut)
                break;
        }
        if (HasFailure())
            break;
    }
}

}  // namespace
