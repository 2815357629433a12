// The secure-boot jump header: a block put in front of a boot image whose
// first word branches over it.  Adding or stripping it moves the image, so
// the image's bind table and bind head are rewritten and the bind head's
// CRC-32 and word sum recomputed over the resulting file.
#include <varda/checksum.h>
#include <varda/log.h>
#include <varda/secboot.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

namespace {

constexpr dc_log_id kLogError = 1;
constexpr dc_log_id kLogInfo = 3;

constexpr int kOk = 0;
constexpr int kBad = 1;
constexpr int kNoHeader = 4;
constexpr int kNoMemory = 5;
constexpr int kOutside = 0x5D;

constexpr uint32_t kBindPosOff = 0x44;
constexpr uint32_t kMagicOff = 0x70;
constexpr uint32_t kHdrLenOff = 0x80;
constexpr uint32_t kL0Off = 0x4EC;
constexpr uint32_t kL0MinLen = 1264;
constexpr uint32_t kGetLenMin = 256;
constexpr uint32_t kStripMinHdr = 0x88;  // a stored header holds at least its own fields up to P
constexpr uint32_t kMagic = 0x484A4253;  // "SBJH" read as a little-endian word

constexpr uint32_t kBindHeadLen = 20;
constexpr uint32_t kTableOff = 0x40;
constexpr uint32_t kEntryLen = 64;
constexpr uint32_t kEntryMax = 64;
constexpr uint32_t kEntryOffsetOff = 0x28;

uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// [off, off + n) lies inside a buffer of len bytes.
bool inside(uint64_t off, uint64_t n, uint64_t len) { return off <= len && n <= len - off; }

std::unique_ptr<uint8_t[]> alloc(std::size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]); }

// The image part of a file (file, len) moves by s bytes; base is the start
// of the resulting file, base_len its length.  Both steps read the bind
// head position from the image part's word 0x44.
int move_bind_table(uint8_t *file, uint32_t len, uint32_t s)
{
    auto refuse = [](const char *why) {
        dc_log_msg(kLogError, "%s", why);
        dc_log_msg(kLogError, "\r\nget bind table addr err 0x%x\r\n", kOutside);
        return kOutside;
    };
    const uint32_t p = get32(file + kBindPosOff);
    if (p == 0 || p == 0xFFFFFFFF)
        return refuse(" bind head position invalid!\r\n");
    if (p >= len)
        return refuse("bind head position out of range!\r\n");
    for (uint32_t i = 0; i < kEntryMax; ++i) {
        const uint64_t entry = uint64_t(p) + kTableOff + uint64_t(i) * kEntryLen;
        if (entry >= len || file[entry] != 'Z')
            break;
        // A valid entry cut by the end of the image.
        if (!inside(entry + kEntryOffsetOff, 4, len))
            return refuse("bind head position out of range!\r\n");
        uint8_t *word = file + entry + kEntryOffsetOff;
        put32(word, get32(word) + s);
    }
    return kOk;
}

int move_bind_head(uint8_t *file, uint32_t len, uint8_t *base, uint32_t base_len, uint32_t s)
{
    const uint32_t p = get32(file + kBindPosOff);
    if (p == 0 || p >= len || !inside(p, kBindHeadLen, len)) {
        dc_log_msg(kLogError, "adjust bind head info para error!\r\n");
        return kBad;
    }
    uint8_t *head = file + p;
    if (get32(head) != p) {
        dc_log_msg(kLogError, "head table info error 0x%x, 0x%x\n", get32(head), p);
        return kBad;
    }
    const uint32_t self = p + s;
    const uint32_t old_sum_end = get32(head + 8);
    const uint32_t sum_end = old_sum_end + s;
    // The word sum reads whole words below sum_end: all of them must lie in
    // the file before and after the move, and so must the bind head the CRC
    // stops at.
    auto words_end = [](uint32_t end) { return (uint64_t(end) + 3) & ~uint64_t(3); };
    if (words_end(old_sum_end) > len || words_end(sum_end) > base_len || !inside(self, kBindHeadLen, base_len)) {
        dc_log_msg(kLogError, "adjust bind head info para error!\r\n");
        return kBad;
    }
    put32(head, self);
    put32(head + 4, get32(head + 4) + s);
    put32(head + 8, sum_end);
    put32(base + kBindPosOff, self);
    put32(head + 12, dc_crc32(0, base, self));
    uint32_t sum = 0;
    for (uint32_t off = 0; off < sum_end; off += 4)
        sum += get32(base + off);
    put32(head + 16, get32(head + 16) - sum);
    return kOk;
}

int fill_header(uint8_t *work, uint32_t total, const uint8_t *image, uint32_t hdr_len)
{
    std::memset(work, 0, std::min<uint32_t>(256, total));
    put32(work, get32(image) + hdr_len / 4);
    put32(work + kBindPosOff, get32(image + kBindPosOff) + hdr_len);
    put32(work + kMagicOff, kMagic);
    put32(work + 0x74, 1);
    put32(work + kHdrLenOff, hdr_len);
    put32(work + 0x84, get32(image + kBindPosOff));
    put32(work + 0x88, kBindPosOff);
    static constexpr char kText[] = "security boot jump hdr.";
    std::memcpy(work + 0x90, kText, sizeof kText);
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        dc_log_msg(kLogError, "localtime failed.\r\n");
        return kBad;
    }
    char stamp[32] = {};
    if (strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        dc_log_msg(kLogError, "strftime failed.\r\n");
        return kBad;
    }
    std::memcpy(work + 0xB0, stamp, sizeof stamp);
    return kOk;
}

}  // namespace

extern "C" {

int dc_add_hdr_head(const void *image, uint32_t image_len, void *out, uint32_t out_size, uint32_t hdr_len)
{
    if (out == nullptr) {
        dc_log_msg(kLogError, "argv NULL\r\n");
        return kBad;
    }
    if (image == nullptr) {
        dc_log_msg(kLogError, "org_buf param err\r\n");
        return kBad;
    }
    const uint64_t total64 = uint64_t(image_len) + hdr_len;
    if (total64 == 0 || total64 > 0xFFFFFFFF)
        return kBad;
    const auto total = uint32_t(total64);
    // The image's words at 0x44 and 0x70 are read before anything else.
    if (out_size < total || image_len < DC_SBJH_MIN_IMAGE) {
        dc_log_msg(kLogError, "add hdr head param err\r\n");
        return kBad;
    }
    const auto *img = static_cast<const uint8_t *>(image);
    auto work = alloc(total);
    if (!work) {
        dc_log_msg(kLogError, "addr hdr head malloc failed!\r\n");
        return kNoMemory;
    }
    // The image copy fills the rest; only the header needs its fill.
    std::memset(work.get(), 0xFF, hdr_len);

    int rc = kOk;
    // A shorter header would let the image copy overwrite its own fields.
    if (hdr_len < DC_SBJH_MIN_LEN || hdr_len % 4 != 0) {
        dc_log_msg(kLogError, "hdr_len err(hdr: %u, off: %u).\r\n", hdr_len, kBindPosOff);
        rc = kBad;
    } else if (get32(img + kMagicOff) == kMagic) {
        dc_log_msg(kLogError, "hdr already gen.\r\n");
        rc = kBad;
    } else {
        rc = fill_header(work.get(), total, img, hdr_len);
    }
    if (rc != kOk) {
        dc_log_msg(kLogError, "gen jump info fail 0x%x\r\n", kBad);
        return kBad;
    }

    std::memcpy(work.get() + hdr_len, img, image_len);
    uint8_t *part = work.get() + hdr_len;
    rc = move_bind_table(part, image_len, hdr_len);
    if (rc != kOk) {
        dc_log_msg(kLogError, "adjust bin file failed 0x%x\r\n", rc);
        return rc;
    }
    rc = move_bind_head(part, image_len, work.get(), total, hdr_len);
    if (rc != kOk) {
        dc_log_msg(kLogError, "adjust bind head file failed 0x%x\r\n", rc);
        return rc;
    }
    std::memcpy(out, work.get(), total);
    return kOk;
}

int dc_del_hdr_head(const void *file, uint32_t file_len, void *out, uint32_t *out_len)
{
    if (file == nullptr || out == nullptr || out_len == nullptr || file_len == 0) {
        dc_log_msg(kLogError, "del sec uefi null\r\n");
        return kBad;
    }
    // The magic and the stored length are read from the header.
    if (file_len < DC_SBJH_MIN_FILE) {
        dc_log_msg(kLogError, "del sec uefi null\r\n");
        return kBad;
    }
    const auto *in = static_cast<const uint8_t *>(file);
    if (get32(in + kMagicOff) != kMagic) {
        dc_log_msg(kLogError, "not find hdr head\r\n");
        return kNoHeader;
    }
    const uint32_t hdr_len = get32(in + kHdrLenOff);
    // A stored length that cannot be a header of ours strips nothing, nor
    // one that leaves less than the smallest image a header is added to:
    // the image's word 0x44 is rewritten.
    if (hdr_len >= file_len || hdr_len % 4 != 0 || hdr_len < kStripMinHdr ||
        file_len - hdr_len < DC_SBJH_MIN_IMAGE) {
        dc_log_msg(kLogError, "ueif del hdr head outof range\r\n");
        return kBad;
    }
    auto work = alloc(std::size_t(file_len) + 1);
    if (!work) {
        dc_log_msg(kLogError, "del hdr head malloc buf failed!\r\n");
        return kNoMemory;
    }
    std::memcpy(work.get(), in, file_len);
    work[file_len] = 0;

    const uint32_t back = 0u - hdr_len;
    int rc = move_bind_table(work.get(), file_len, back);
    if (rc != kOk) {
        dc_log_msg(kLogError, "adjust bind file faile!\r\n");
        return rc;
    }
    rc = move_bind_head(work.get(), file_len, work.get() + hdr_len, file_len - hdr_len, back);
    if (rc != kOk) {
        dc_log_msg(kLogError, "adjust bind head info faile\r\n");
        return rc;
    }
    *out_len = file_len - hdr_len;
    std::memcpy(out, work.get() + hdr_len, file_len - hdr_len);
    return kOk;
}

int dc_get_hdr_head_len(const void *file, uint32_t len, uint32_t *hdr_len)
{
    if (file == nullptr || hdr_len == nullptr) {
        dc_log_msg(kLogError, "get hdr head len null\r\n");
        return kBad;
    }
    if (len < kGetLenMin) {
        dc_log_msg(kLogError, "get hdr head len buf too small\r\n");
        return kBad;
    }
    const auto *in = static_cast<const uint8_t *>(file);
    if (get32(in + kMagicOff) != kMagic) {
        dc_log_msg(kLogInfo, "not find hdr head\r\n");
        return kNoHeader;
    }
    *hdr_len = get32(in + kHdrLenOff);
    return kOk;
}

int dc_is_uefi_with_l0(const void *image, uint32_t len)
{
    if (image == nullptr || len < kL0MinLen) {
        dc_log_msg(kLogError, "get l0 hdr len buf too small\r\n");
        return 0;
    }
    const uint32_t mark = get32(static_cast<const uint8_t *>(image) + kL0Off);
    return mark == 0xCC33CC33 || mark == 0x33CC33CC ? 1 : 0;
}

}  // extern "C"
