// Package files: lookup of any id in any bytes, the extension table,
// extraction and the package version command, each checked against a reading
// of the format written here from its layout alone.
//
// Input: flags (1 byte: bit 0 set the header CRC right, bit 1 the extension
// head's, bit 2 the extension table's, so that the fuzzer gets past them),
// a row number (1 byte), an id (4 bytes), then the package.
#include <varda/bootif.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bootif/bootif_files.h"
#include "be_bytes.h"
#include "files.h"
#include "fuzz.h"

namespace {

using varda_fuzz::be32;
using varda_fuzz::Bytes;
using varda_fuzz::crc16;
using varda_fuzz::put_be32;

// Fixed paths, so each input overwrites the files of the one before it; extraction and the version
// command write their own output files beside the package.
constexpr const char *kPkg = "/tmp/fuzz.spk";
constexpr const char *kOut = "/tmp/fuzz_extracted.bin";
constexpr const char *kVerDesc = "/tmp/ver_desc.bin";
// The header is 32 bytes of head, then 256 rows of 24 bytes, then a CRC word: 32 + 256 * 24 + 4 =
// 6180, the CRC sitting at 6176.
constexpr std::size_t kHeader = 6180;
// Extension head: its CRC word at +4 covers bytes +8 up to +352, the word at +8 must match a fixed
// value, and the row count sits at +16.
constexpr std::size_t kHead = 352;
constexpr std::size_t kRow = 24;
constexpr std::uint32_t kMaxRows = 256;

// Sums in 64 bits, so an offset and a length taken from 32-bit fields cannot wrap past the end and
// pass.
bool fits(const Bytes &b, std::uint64_t off, std::uint64_t len) { return off + len <= b.size(); }

// A row holds six big-endian words: id, offset, length, then three more, read in that order into
// the struct that the lookup under test fills.
spk_file_entry entry(const Bytes &b, std::size_t row)
{
    spk_file_entry e{};
    e.id = be32(b, row);
    e.offset = be32(b, row + 4);
    e.length = be32(b, row + 8);
    for (std::size_t w = 0; w < 3; ++w)
        e.words[w] = be32(b, row + 12 + 4 * w);
    return e;
}

// The header is valid only when it is whole, its row count (word at 4) is at most 256, and its
// last word equals crc16 of every byte before it.
bool header_ok(const Bytes &pkg)
{
    return pkg.size() >= kHeader && be32(pkg, 4) <= kMaxRows && be32(pkg, kHeader - 4) == crc16(pkg.data(), kHeader - 4);
}

// Where the extension's head and table lie, when the header has one.
struct Extension {
    std::uint64_t head;
    std::uint64_t table;
    std::uint32_t count;
};

// An extension exists only when all 256 header rows are in use and the last one, at 32 + 255 * 24
// = 6152, carries the marker id; its offset must leave a whole 352-byte head inside the package.
// For example, offset 7000 puts the head at 7000 and the table at 7352.
std::optional<Extension> extension_of(const Bytes &pkg)
{
    if (!header_ok(pkg) || be32(pkg, 4) != kMaxRows)
        return std::nullopt;
    const spk_file_entry marker = entry(pkg, 32 + (kMaxRows - 1) * kRow);
    if (marker.id != 0x0000ABEF || !fits(pkg, marker.offset, kHead))
        return std::nullopt;
    return Extension{marker.offset, std::uint64_t{marker.offset} + kHead, be32(pkg, marker.offset + 16)};
}

// The row the format gives for id, or nothing.
std::optional<spk_file_entry> expected_entry(const Bytes &pkg, std::uint32_t id)
{
    // Header rows are searched first, so an id present in both the header and the extension
    // resolves to the header's first matching row.
    if (!header_ok(pkg))
        return std::nullopt;
    for (std::uint32_t i = 0; i < be32(pkg, 4); ++i)
        if (be32(pkg, 32 + i * kRow) == id)
            return entry(pkg, 32 + i * kRow);
    const auto ext = extension_of(pkg);
    if (!ext)
        return std::nullopt;
    const std::size_t head = ext->head;
    if (be32(pkg, head + 8) != 0x000012CD || be32(pkg, head + 4) != crc16(&pkg[head + 8], kHead - 8) ||
        ext->count > kMaxRows)
        return std::nullopt;
    // The table has a 32-byte head, count rows and then its CRC word. Count is already capped at
    // 256 here, so this stays small.
    const std::uint64_t rows_end = 32 + std::uint64_t{ext->count} * kRow;
    if (!fits(pkg, ext->table, rows_end + 4))
        return std::nullopt;
    const std::size_t t = ext->table;
    // The table repeats the count at +4, and that must agree with the extension head's count; its
    // CRC covers the head and rows alike.
    if (be32(pkg, t + 4) != ext->count || be32(pkg, t + rows_end) != crc16(&pkg[t], rows_end))
        return std::nullopt;
    for (std::uint32_t i = 0; i < ext->count; ++i)
        if (be32(pkg, t + 32 + i * kRow) == id)
            return entry(pkg, t + 32 + i * kRow);
    return std::nullopt;
}

// The version text of a version description file, or nothing.
std::optional<std::string> expected_version(const Bytes &file)
{
    if (file.size() <= kHead)
        return std::nullopt;
    // The text is read as a C string.
    const std::string text(reinterpret_cast<const char *>(file.data()) + kHead,
                           strnlen(reinterpret_cast<const char *>(file.data()) + kHead, file.size() - kHead));
    const std::size_t marker = text.find("[Soft Ver]");
    if (marker == std::string::npos)
        return std::nullopt;
    // When a closing brace comes before any opening one, the version is found but empty, and the
    // command still succeeds.
    const std::size_t open = text.find_first_of("{}", marker);
    if (open == std::string::npos || text[open] == '}')
        return std::string();
    std::string version;
    // Copies at most 32 characters up to the first '}', dropping any '{'. For example, "[Soft
    // Ver]{{A}B}" gives "A".
    for (std::size_t i = open + 1; i < text.size() && text[i] != '}' && version.size() < 32; ++i)
        if (text[i] != '{')
            version += text[i];
    return version;
}

using varda_fuzz::exists;

// The header CRC is set first because extension_of needs a valid header. The table CRC uses a
// count capped at 256, so the CRC's position stays within reach even when the count is too large.
void set_crcs(Bytes &pkg, std::uint8_t flags)
{
    if (pkg.size() < kHeader)
        return;
    if ((flags & 1) != 0)
        put_be32(pkg, kHeader - 4, crc16(pkg.data(), kHeader - 4));
    const auto ext = extension_of(pkg);
    if (!ext)
        return;
    if ((flags & 2) != 0)
        put_be32(pkg, ext->head + 4, crc16(&pkg[ext->head + 8], kHead - 8));
    const std::uint64_t rows_end = 32 + std::uint64_t{std::min(ext->count, kMaxRows)} * kRow;
    if ((flags & 4) != 0 && fits(pkg, ext->table, rows_end + 4))
        put_be32(pkg, ext->table + rows_end, crc16(&pkg[ext->table], rows_end));
}

void check_lookup(const Bytes &pkg, std::uint32_t id)
{
    spk_file_entry got{};
    const int rc = GetSPKFileInfo(kPkg, &got, id);
    const auto want = expected_entry(pkg, id);
    FUZZ_CHECK(rc == (want ? 0 : -1), "id 0x%08x: result %d", id, rc);
    if (want)
        FUZZ_CHECK(std::memcmp(&got, &*want, sizeof got) == 0, "id 0x%08x: entry differs", id);
}

// The old output is removed first, so the existence check below reflects only this call.
void check_extraction(const Bytes &pkg, std::uint32_t id)
{
    ::unlink(kOut);
    const int rc = varda::bootif::extract_spk_subfile(kPkg, kOut, id);
    const auto e = expected_entry(pkg, id);
    // Found, not empty, and lying inside the package.
    const bool ok = e && e->length != 0 && fits(pkg, e->offset, e->length);
    FUZZ_CHECK(rc == (ok ? 0 : -1), "id 0x%08x: result %d", id, rc);
    if (ok) {
        const std::string text = varda_fuzz::read_file(kOut);
        const Bytes out(text.begin(), text.end());
        FUZZ_CHECK(out == Bytes(pkg.begin() + e->offset, pkg.begin() + e->offset + e->length),
                   "id 0x%08x: extracted bytes differ", id);
    } else {
        FUZZ_CHECK(!exists(kOut), "id 0x%08x: a refused file was written", id);
    }
}

void check_version(const Bytes &pkg)
{
    ::unlink(kVerDesc);
    // The length is preset to a sentinel so that a failed command can be shown to leave it alone.
    // The package path goes into the data area, where the version text comes back.
    alignas(pdtif_msg) std::uint8_t buf[sizeof(pdtif_msg) + 512] = {};
    auto *msg = reinterpret_cast<pdtif_msg *>(buf);
    msg->id = 0x80000011;
    msg->length = 0xA5A5A5A5;
    std::strcpy(reinterpret_cast<char *>(msg->data), kPkg);
    const int rc = GetPktVer(-1, msg);

    std::optional<std::string> want;
    const auto e = expected_entry(pkg, SPK_ID_VER_DESC);
    if (e && e->length != 0 && fits(pkg, e->offset, e->length))
        want = expected_version(Bytes(pkg.begin() + e->offset, pkg.begin() + e->offset + e->length));
    FUZZ_CHECK(rc == (want ? 0 : -1), "result %d", rc);
    if (want) {
        const char *got = reinterpret_cast<const char *>(msg->data);
        FUZZ_CHECK(*want == got, "version '%s', expected '%s'", got, want->c_str());
        // The length counts the version text plus its terminating zero.
        FUZZ_CHECK(msg->length == want->size() + 1, "length %u", msg->length);
    } else {
        FUZZ_CHECK(msg->length == 0xA5A5A5A5, "length changed on failure");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const auto row = in.take<std::uint8_t>();
    const auto raw_id = in.take<std::uint32_t>();
    const auto rest = in.rest();
    Bytes pkg(rest.begin(), rest.end());
    // The CRCs are fixed before the file is written, so the disk and the model read the same
    // bytes.
    set_crcs(pkg, flags);
    varda_fuzz::write_file(kPkg, std::string_view(reinterpret_cast<const char *>(pkg.data()), pkg.size()));

    // An id of the header's rows, one of the extension's, one from the input
    // and the version file's.
    std::vector<std::uint32_t> ids = {raw_id, SPK_ID_VER_DESC};
    // The row byte is at most 255, and 32 + 255 * 24 + 4 fits inside the 6180-byte header.
    if (pkg.size() >= kHeader)
        ids.push_back(be32(pkg, 32 + row * kRow));
    if (const auto ext = extension_of(pkg); ext && fits(pkg, ext->table + 32 + row * kRow, 4))
        ids.push_back(be32(pkg, ext->table + 32 + row * kRow));
    for (const std::uint32_t id : ids)
        check_lookup(pkg, id);
    // Extraction takes the last id pushed: an extension row if there is one, else a header row,
    // else the version file's id.
    check_extraction(pkg, ids.back());
    check_version(pkg);
    return 0;
}
