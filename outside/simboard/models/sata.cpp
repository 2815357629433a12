// A SATA disk behind libata, reached with SG_IO and ATA PASS-THROUGH(16).
#include <varda_sim/sata.h>

#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace varda::sim {

// Makes this model available under the name "sata-disk".
VARDA_SIM_MODEL("sata-disk", SataDisk);

namespace {

constexpr uint8_t kIdentify = 0xEC;
constexpr uint8_t kSmart = 0xB0;
constexpr uint8_t kDownload = 0x92;

constexpr uint8_t kStatusOk = 0x50;     // DRDY | DSC
constexpr uint8_t kStatusError = 0x51;  // DRDY | DSC | ERR
constexpr uint8_t kErrorAbort = 0x04;

constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kDriverSense = 0x08;
constexpr uint16_t kHostTimeOut = 3;
constexpr uint8_t kRecoveredError = 0x01;
constexpr uint8_t kIllegalRequest = 0x05;
constexpr uint8_t kAbortedCommand = 0x0B;

// Written at the head of a state file; all 8 bytes, terminator included, must match on load.
constexpr const char kStateMagic[8] = {'V', 'S', 'A', 'T', 'A', '1', '\n', '\0'};

// Words are little-endian: word w is bytes 2w (low) and 2w+1 (high).
void put_word(Sector &s, unsigned w, uint16_t v)
{
    s[2 * w] = static_cast<uint8_t>(v);
    s[2 * w + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get_word(const Sector &s, unsigned w) { return static_cast<uint16_t>(s[2 * w] | s[2 * w + 1] << 8); }

// ATA strings: blank-padded, first character of each pair in the high byte.
void put_string(Sector &s, unsigned first_word, unsigned words, const std::string &text)
{
    // i ^ 1 swaps the bytes within each pair: "AB" at word 10 puts 'A' in byte 21 and 'B' in byte
    // 20. Text longer than 2 * words is cut, and shorter text is padded with blanks.
    for (unsigned i = 0; i < 2 * words; ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        s[2 * first_word + (i ^ 1)] = static_cast<uint8_t>(c);
    }
}

// Byte sum modulo 256, used for the checksum byte.
uint8_t sum(const Sector &s, std::size_t n)
{
    uint8_t total = 0;
    for (std::size_t i = 0; i < n; ++i)
        total = static_cast<uint8_t>(total + s[i]);
    return total;
}

// The registers of one command, in and out.
struct TaskFile {
    uint8_t feature_or_error = 0, count = 0, lba_low = 0, lba_mid = 0, lba_high = 0, device = 0;
    uint8_t command_or_status = 0;
};

// Descriptor sense data: the sense key and code, and the ATA Status Return
// descriptor with the registers.
void fill_sense(sg_io_hdr_t *io, uint8_t key, uint8_t asc, uint8_t ascq, const TaskFile *tf)
{
    // 8 bytes of header plus one 14-byte descriptor; without a task file only the header is sent,
    // with additional length 0.
    uint8_t sense[22] = {};
    // 0x72 marks descriptor-format sense data.
    sense[0] = 0x72;
    sense[1] = key;
    sense[2] = asc;
    sense[3] = ascq;
    std::size_t len = 8;
    if (tf != nullptr) {
        sense[7] = 14;
        sense[8] = 0x09;
        sense[9] = 0x0C;
        sense[11] = tf->feature_or_error;
        sense[13] = tf->count;
        sense[15] = tf->lba_low;
        sense[17] = tf->lba_mid;
        sense[19] = tf->lba_high;
        sense[20] = tf->device;
        sense[21] = tf->command_or_status;
        len = sizeof sense;
    }
    io->status = kCheckCondition;
    // masked_status is the SCSI status shifted right by one.
    io->masked_status = kCheckCondition >> 1;
    io->driver_status = kDriverSense;
    io->info |= SG_INFO_CHECK;
    // The sense is cut to the caller's mx_sb_len, and sb_len_wr says how many bytes were really
    // written.
    const std::size_t n = std::min<std::size_t>(len, io->mx_sb_len);
    if (io->sbp != nullptr && n > 0)
        std::memcpy(io->sbp, sense, n);
    io->sb_len_wr = static_cast<unsigned char>(io->sbp != nullptr ? n : 0);
}

}  // namespace

// Fixed defaults first, then id.words overrides them, ignoring words past 255. Byte 510 holds the
// 0xA5 signature, but the checksum in byte 511 is filled later by ioctl, after word 85 is
// adjusted.
Sector identify_page(const SataIdentity &id)
{
    Sector s{};
    put_word(s, 0, 0x0040);              // fixed device
    put_string(s, 10, 10, id.serial);
    put_string(s, 23, 4, id.firmware);
    put_string(s, 27, 20, id.model);
    put_word(s, 49, 0x0300);             // LBA and DMA
    put_word(s, 60, 0x0000);
    put_word(s, 61, 0x0010);             // 1 Mi sectors
    put_word(s, 80, 0x01F0);             // ATA8-ACS .. ACS-4
    put_word(s, 82, 0x0001);             // SMART supported
    put_word(s, 83, 0x4001);             // DOWNLOAD MICROCODE supported
    put_word(s, 84, 0x4000);
    put_word(s, 86, 0x0001);
    put_word(s, 87, 0x4000);             // words 85-87 valid
    put_word(s, 119, 0x4010);            // ... with offsets (subcommand 3)
    put_word(s, 120, 0x4010);
    put_word(s, 234, 1);                 // subcommand 3: 1 to 64 sectors a transfer
    put_word(s, 235, 64);
    put_word(s, 255, 0x00A5);
    for (const auto &[w, v] : id.words)
        if (w < 256)
            put_word(s, w, v);
    return s;
}

// Revision in bytes 0-1, then 12-byte attribute entries from byte 2: id, flags (little-endian),
// current, worst and a 6-byte little-endian raw value. Status bytes go at 362, vendor bytes at
// 386, and the page is sealed last.
Sector smart_page(const SmartPage &page)
{
    Sector s{};
    s[0] = static_cast<uint8_t>(page.revision);
    s[1] = static_cast<uint8_t>(page.revision >> 8);
    for (std::size_t k = 0; k < page.attrs.size(); ++k) {
        uint8_t *e = s.data() + 2 + 12 * k;
        const SmartAttribute &a = page.attrs[k];
        e[0] = a.id;
        e[1] = static_cast<uint8_t>(a.flags);
        e[2] = static_cast<uint8_t>(a.flags >> 8);
        e[3] = a.current;
        e[4] = a.worst;
        for (int b = 0; b < 6; ++b)
            e[5 + b] = static_cast<uint8_t>(a.raw >> (8 * b));
    }
    std::copy(page.status.begin(), page.status.end(), s.begin() + 362);
    std::copy(page.vendor.begin(), page.vendor.end(), s.begin() + 386);
    seal(s);
    return s;
}

// Revision 0x10 and at most 30 entries of id and threshold, each 12 bytes apart and lined up with
// the attribute entries of smart_page.
Sector threshold_page(const std::vector<std::pair<uint8_t, uint8_t>> &thresholds)
{
    Sector s{};
    s[0] = 0x10;
    for (std::size_t k = 0; k < thresholds.size() && k < 30; ++k) {
        s[2 + 12 * k] = thresholds[k].first;
        s[3 + 12 * k] = thresholds[k].second;
    }
    seal(s);
    return s;
}

// Makes all 512 bytes sum to zero modulo 256: if the first 511 bytes sum to 0x37, byte 511 becomes
// 0xC9.
void seal(Sector &page) { page[511] = static_cast<uint8_t>(-sum(page, 511)); }

// "state" is the only accepted key; each occurrence loads its file over the previous one.
std::unique_ptr<Device> SataDisk::from_params(const ModelParams &params)
{
    auto disk = std::make_unique<SataDisk>();
    for (const auto &[key, value] : params) {
        if (key != "state") {
            std::fprintf(stderr, "sata-disk: unknown key %s\n", key.c_str());
            return nullptr;
        }
        if (!disk->load(value)) {
            std::fprintf(stderr, "sata-disk: cannot read %s\n", value.c_str());
            return nullptr;
        }
    }
    return disk;
}

// Layout: the magic, the identify, SMART and threshold sectors, then one byte for smart_enabled.
// Downloaded firmware is not part of this file.
bool SataDisk::save(const std::string &path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(kStateMagic, sizeof kStateMagic);
    for (const Sector *s : {&identify, &smart, &thresholds})
        out.write(reinterpret_cast<const char *>(s->data()), static_cast<std::streamsize>(s->size()));
    out.put(smart_enabled ? 1 : 0);
    return static_cast<bool>(out);
}

// A failed load can leave the sectors partly overwritten; state_path_ is set only on success, and
// it enables the ".firmware" copy written by downloads.
bool SataDisk::load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof kStateMagic];
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, kStateMagic, sizeof magic) != 0)
        return false;
    for (Sector *s : {&identify, &smart, &thresholds})
        if (!in.read(reinterpret_cast<char *>(s->data()), static_cast<std::streamsize>(s->size())))
            return false;
    char enabled = 0;
    if (!in.get(enabled))
        return false;
    smart_enabled = enabled != 0;
    state_path_ = path;
    return true;
}

// Every request is logged before it is checked, so refused ones also appear in the log; the CDB is
// copied only for a v3 header, at most 16 bytes.
int SataDisk::ioctl(unsigned long request, void *arg)
{
    if (request != SG_IO)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    auto *io = static_cast<sg_io_hdr_t *>(arg);
    std::lock_guard lock(mu_);
    Command c;
    c.interface_id = io->interface_id;
    if (io->interface_id == 'S' && io->cmdp != nullptr)
        std::memcpy(c.cdb.data(), io->cmdp, std::min<std::size_t>(io->cmd_len, c.cdb.size()));
    c.direction = io->dxfer_direction;
    c.length = io->dxfer_len;
    c.timeout = io->timeout;
    c.sense_max = io->interface_id == 'S' ? io->mx_sb_len : 0;
    log.push_back(c);
    // Only the v3 request; bsg's v4 and anything else are refused as sg does.
    if (io->interface_id != 'S')
        return -EINVAL;
    if (io->cmdp == nullptr || io->cmd_len == 0 || io->cmd_len > 16)
        return -EINVAL;

    // Output fields are reset, and resid starts at the full length until data is really moved.
    io->status = 0;
    io->masked_status = 0;
    io->msg_status = 0;
    io->host_status = 0;
    io->driver_status = 0;
    io->sb_len_wr = 0;
    io->info = 0;
    io->resid = static_cast<int>(io->dxfer_len);
    io->duration = 1;

    const uint8_t *cdb = c.cdb.data();
    // Only ATA PASS-THROUGH(16), opcode 0x85 with a 16-byte CDB, is modelled; anything else gets
    // ILLEGAL REQUEST with ASC 0x20.
    if (cdb[0] != 0x85 || io->cmd_len != 16) {
        fill_sense(io, kIllegalRequest, 0x20, 0x00, nullptr);  // invalid command operation code
        return 0;
    }
    // Protocol is bits 1-4 of byte 1 and CK_COND is bit 5 of byte 2; the task file takes the low
    // bytes of the CDB's 16-bit fields.
    const unsigned protocol = (cdb[1] >> 1) & 0x0F;
    const bool ck_cond = (cdb[2] & 0x20) != 0;
    TaskFile tf{cdb[4], cdb[6], cdb[8], cdb[10], cdb[12], cdb[13], cdb[14]};
    const uint8_t command = tf.command_or_status;
    const uint8_t feature = tf.feature_or_error;

    // A fault matches by command and by feature unless its feature is negative. skip lets that
    // many matching commands through and count limits how often it fires: skip 1 and count 2 fail
    // the second and third matches. The first fault that fires ends the command.
    for (Fault &f : faults_on) {
        if (f.command != command || (f.feature >= 0 && f.feature != feature) || f.count == 0)
            continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        --f.count;
        switch (f.kind) {
        case Fault::kIoctlError:
            return -EIO;
        // Only host_status is set: no sense data, and the command is not executed.
        case Fault::kTimeout:
            io->host_status = kHostTimeOut;
            return 0;
        case Fault::kAbort:
            tf.feature_or_error = kErrorAbort;
            tf.command_or_status = kStatusError;
            fill_sense(io, kAbortedCommand, 0, 0, &tf);
            return 0;
        }
    }

    // Data moves only when the protocol (4 in, 5 out) and the sg direction agree.
    const bool data_in = protocol == 4 && io->dxfer_direction == SG_DXFER_FROM_DEV;
    const bool data_out = protocol == 5 && io->dxfer_direction == SG_DXFER_TO_DEV;
    const Sector *reply = nullptr;  // data the command returns
    bool ok = true;
    switch (command) {
    case kIdentify: {
        // A per-thread copy, so the stored identify sector is not touched; bit 0 of word 85 shows
        // smart_enabled, and the checksum is recomputed only when the 0xA5 signature is present.
        static thread_local Sector page;
        page = identify;
        put_word(page, 85, static_cast<uint16_t>((get_word(page, 85) & ~1u) | (smart_enabled ? 1 : 0)));
        if (page[510] == 0xA5)
            page[511] = static_cast<uint8_t>(-sum(page, 511));
        reply = &page;
        break;
    }
    case kSmart: {
        // Every SMART subcommand needs the 0x4F/0xC2 signature in LBA mid and high.
        if (tf.lba_mid != 0x4F || tf.lba_high != 0xC2) {
            ok = false;
            break;
        }
        // Enable and disable work even while SMART is disabled; every other subcommand then fails.
        if (feature == 0xD8 || feature == 0xD9) {
            smart_enabled = feature == 0xD8;
            break;
        }
        if (!smart_enabled) {
            ok = false;
            break;
        }
        if (feature == 0xD0) {
            reply = &smart;
        } else if (feature == 0xD1) {
            reply = &thresholds;
        } else if (feature == 0xDA) {
            // Exceeded when a non-zero attribute id has a non-zero threshold with the same id and
            // its current value is at or below it, for example current 5 against threshold 10. The
            // result reaches the caller only through the CK_COND sense.
            bool exceeded = false;
            for (int k = 0; k < 30; ++k) {
                const uint8_t *a = smart.data() + 2 + 12 * k;
                for (int t = 0; t < 30; ++t) {
                    const uint8_t *th = thresholds.data() + 2 + 12 * t;
                    if (a[0] != 0 && th[0] == a[0] && th[1] != 0 && a[3] <= th[1])
                        exceeded = true;
                }
            }
            if (exceeded) {
                tf.lba_mid = 0xF4;
                tf.lba_high = 0x2C;
            }
        } else {
            ok = false;
        }
        break;
    }
    case kDownload: {
        // Only subcommands 3 and 7 are accepted, and only with a data-out transfer.
        if ((feature != 3 && feature != 7) || !data_out) {
            ok = false;
            break;
        }
        Download d;
        d.subcommand = feature;
        // Count is the low byte and LBA low the high byte of the sector count; for subcommand 3,
        // LBA mid 4 gives an offset of 4 * 512 = 2048 bytes.
        d.sectors = tf.count | static_cast<unsigned>(tf.lba_low) << 8;
        d.offset = feature == 3 ? (tf.lba_mid | static_cast<unsigned>(tf.lba_high) << 8) : 0;
        // At most dxfer_len bytes are taken, and resid reports the part of the buffer not
        // consumed.
        const std::size_t n = std::min<std::size_t>(io->dxfer_len, std::size_t{d.sectors} * 512);
        if (io->dxferp != nullptr)
            d.data.assign(static_cast<const uint8_t *>(io->dxferp), static_cast<const uint8_t *>(io->dxferp) + n);
        io->resid = static_cast<int>(io->dxfer_len - n);
        const std::size_t at = std::size_t{d.offset} * 512;
        // Subcommand 7 or an offset of zero starts a new image; later chunks grow it, with zero
        // fill for any gap.
        if (feature == 7 || at == 0)
            firmware.clear();
        if (firmware.size() < at + d.data.size())
            firmware.resize(at + d.data.size(), 0);
        std::copy(d.data.begin(), d.data.end(), firmware.begin() + static_cast<std::ptrdiff_t>(at));
        downloads.push_back(std::move(d));
        // After each chunk the whole image is rewritten next to the state file; write errors are
        // not checked.
        if (!state_path_.empty())
            std::ofstream(state_path_ + ".firmware", std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char *>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
        break;
    }
    default:
        ok = false;
        break;
    }

    // Data goes back only on success, for data-in commands with a buffer, cut to dxfer_len.
    if (ok && reply != nullptr && data_in && io->dxferp != nullptr) {
        const std::size_t n = std::min<std::size_t>(io->dxfer_len, reply->size());
        std::memcpy(io->dxferp, reply->data(), n);
        io->resid = static_cast<int>(io->dxfer_len - n);
    }
    // The ioctl itself still returns 0; the failure is reported as ABORTED COMMAND sense with ERR
    // in the status and ABRT in the error register.
    if (!ok) {
        tf.feature_or_error = kErrorAbort;
        tf.command_or_status = kStatusError;
        fill_sense(io, kAbortedCommand, 0, 0, &tf);
        return 0;
    }
    tf.feature_or_error = 0;
    tf.command_or_status = kStatusOk;
    // Without CK_COND a successful command returns no sense, so register outputs such as the SMART
    // status are visible only when it is set.
    if (ck_cond)
        fill_sense(io, kRecoveredError, 0x00, 0x1D, &tf);  // ATA pass-through information available
    return 0;
}

}  // namespace varda::sim
