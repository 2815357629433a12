// The secure-boot jump header over images from a small builder: header
// fields, the bind table and bind head moved both ways, checks that hold
// after each move, and refusals of short or damaged input.
#include <varda/checksum.h>
#include <varda/secboot.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the 32-bit word at byte offset off in host byte order; memcpy avoids an unaligned load,
// and off + 4 must lie within b.
uint32_t Word(const Bytes &b, uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

void SetWord(Bytes &b, uint32_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// Adds words from offset 0 while the offset is below end, wrapping modulo 2^32; an end that is not
// a multiple of 4 rounds up, so end 0x1802 reads the word at 0x1800 and so covers bytes up to
// 0x1803.
uint32_t WordSum(const Bytes &b, uint32_t end)
{
    uint32_t sum = 0;
    for (uint32_t off = 0; off < end; off += 4)
        sum += Word(b, off);
    return sum;
}

// A boot image of len bytes: a branch, the bind head at p with a CRC and a
// word sum that hold, and `entries` bind table entries of which the first
// `valid` start with 'Z'.
struct Image {
    uint32_t len = 0x2000;
    uint32_t p = 0x400;
    uint32_t entries = 3;
    uint32_t valid = 3;
    // Byte end of the word sum; build stores it in the bind head at p + 8.
    uint32_t sum_end = 0x1800;

    Bytes build() const
    {
        Bytes b(len);
        // A byte pattern (i * 7 + 3, truncated to 8 bits) makes misplaced or unmoved bytes show up
        // as differences.
        for (uint32_t i = 0; i < len; ++i)
            b[i] = uint8_t(i * 7 + 3);
        SetWord(b, 0, 0xEA00000E);
        SetWord(b, 0x44, p);
        // This word differs from the "SBJH" magic, so the built image counts as having no header
        // (get_hdr_head_len answers 4 for it).
        SetWord(b, 0x70, 0x12345678);
        for (uint32_t i = 0; i < entries; ++i) {
            // Entries start 0x40 past the bind head and are 64 bytes apart, so with p = 0x400,
            // entry 2 is at 0x4C0.
            const uint32_t e = p + 0x40 + i * 64;
            b[e] = i < valid ? 'Z' : 'Q';
            // The word at entry offset 0x28 is shifted by the header length when the entry starts
            // with 'Z' and lies within the first 64 entries.
            SetWord(b, e + 0x28, 0x1000 + i * 0x100);
        }
        // The bind head's first word must equal its own offset; the "self offset wrong" case
        // breaks this.
        SetWord(b, p, p);
        SetWord(b, p + 4, 0x1C00);
        SetWord(b, p + 8, sum_end);
        // The CRC covers bytes [0, p), so it has to come after every write below p (the branch,
        // the word at 0x44 and the word at 0x70).
        SetWord(b, p + 12, dc_crc32(0, b.data(), p));
        // The sum slot is cleared first so the pattern bytes there do not enter the sum; the
        // negated sum then makes the words up to sum_end add to 0, provided p + 16 lies below
        // sum_end.
        SetWord(b, p + 16, 0);
        SetWord(b, p + 16, 0u - WordSum(b, sum_end));
        return b;
    }
};

// The bind head at position p of file holds its CRC and word sum.
void ExpectChecksHold(const Bytes &file, uint32_t p)
{
    // ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_EQ(Word(file, 0x44), p);
    ASSERT_EQ(Word(file, p), p);
    EXPECT_EQ(Word(file, p + 12), dc_crc32(0, file.data(), p));
    EXPECT_EQ(WordSum(file, Word(file, p + 8)), 0u);
}

// out is exactly image size plus hdr_len and is returned whatever rc says.
Bytes Add(const Bytes &image, uint32_t hdr_len, int *rc)
{
    Bytes out(image.size() + hdr_len);
    *rc = dc_add_hdr_head(image.data(), uint32_t(image.size()), out.data(), uint32_t(out.size()), hdr_len);
    return out;
}

TEST(JumpHeader, AddWritesTheHeaderAndMovesTheImage)
{
    const Image spec;
    const Bytes image = spec.build();
    const Bytes copy = image;
    int rc = -1;
    const Bytes file = Add(image, 512, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(image, copy) << "the caller's image is never changed";

    // The branch's low field grows by 0x80, which is 512 / 4: the jump now skips the 512-byte
    // header.
    EXPECT_EQ(Word(file, 0), 0xEA00008Eu);
    EXPECT_EQ(std::memcmp(file.data() + 0x70, "SBJH", 4), 0);
    EXPECT_EQ(Word(file, 0x74), 1u);
    EXPECT_EQ(Word(file, 0x80), 512u);
    // The header keeps the bind head's position in the image before the move and, below, the
    // offset 0x44 of the word that points at it.
    EXPECT_EQ(Word(file, 0x84), spec.p);
    EXPECT_EQ(Word(file, 0x88), 0x44u);
    EXPECT_STREQ(reinterpret_cast<const char *>(file.data() + 0x90), "security boot jump hdr.");
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(file.data() + 0xB0)), 19u);
    // The rest of the header, from 0x100 up to hdr_len, is padded with 0xFF.
    for (uint32_t i = 0x100; i < 512; ++i)
        ASSERT_EQ(file[i], 0xFF) << i;

    // With p = 0x400 the bind head moves to 0x600; its word fields at +4 and +8 and each 'Z'
    // entry's address grow by 512, e.g. 0x1C00 becomes 0x1E00.
    const uint32_t np = spec.p + 512;
    ExpectChecksHold(file, np);
    EXPECT_EQ(Word(file, np + 4), 0x1C00u + 512);
    EXPECT_EQ(Word(file, np + 8), spec.sum_end + 512);
    for (uint32_t i = 0; i < spec.entries; ++i)
        EXPECT_EQ(Word(file, np + 0x40 + i * 64 + 0x28), 0x1000 + i * 0x100 + 512) << i;

    uint32_t hdr = 0;
    EXPECT_EQ(dc_get_hdr_head_len(file.data(), uint32_t(file.size()), &hdr), 0);
    EXPECT_EQ(hdr, 512u);
}

TEST(JumpHeader, AddThenStripGivesTheImageBack)
{
    struct Case {
        const char *name;
        Image spec;
        uint32_t hdr_len;
    };
    Image odd_sum;
    odd_sum.sum_end = 0x1802;
    Image no_table;
    no_table.valid = 0;
    Image full_table;
    full_table.entries = 65;
    full_table.valid = 65;
    Image tiny;
    tiny.len = 0x74 + 0x40;
    tiny.p = 0x74;
    tiny.entries = 0;
    tiny.valid = 0;
    tiny.sum_end = 0x88;  // the word sum covers the bind head
    // A header length of 208 is accepted here, while 204 and 210 are refused in AddRefusals.
    const Case cases[] = {
        {"plain 208", Image{}, 208},   {"plain 4096", Image{}, 4096}, {"sum_end odd", odd_sum, 256}, {"no table", no_table, 512},  {"64 entries walked", full_table, 512},
        {"tiny image", tiny, 208},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = c.spec.build();
        int rc = -1;
        const Bytes file = Add(image, c.hdr_len, &rc);
        ASSERT_EQ(rc, 0);
        ExpectChecksHold(file, c.spec.p + c.hdr_len);

        // back holds only the original image size, so strip must write no more than that.
        Bytes back(image.size());
        uint32_t back_len = 0;
        ASSERT_EQ(dc_del_hdr_head(file.data(), uint32_t(file.size()), back.data(), &back_len), 0);
        EXPECT_EQ(back_len, image.size());
        EXPECT_EQ(back, image);
        // The checks hold again at the original p, so strip undoes the CRC and sum updates as well
        // as the move.
        ExpectChecksHold(back, c.spec.p);
    }
}

TEST(JumpHeader, BindTableWalk)
{
    // The walk stops at the first entry without 'Z', and after 64 entries.
    Image partial;
    partial.entries = 3;
    partial.valid = 1;
    Image over;
    over.entries = 65;
    over.valid = 65;
    for (const Image &spec : {partial, over}) {
        const Bytes image = spec.build();
        int rc = -1;
        const Bytes file = Add(image, 256, &rc);
        ASSERT_EQ(rc, 0);
        for (uint32_t i = 0; i < spec.entries; ++i) {
            // The partial case expects only entry 0 to move; the 65-entry case expects entries 0
            // to 63 to move and entry 64 to stay.
            const uint32_t moved = i < spec.valid && i < 64 ? 256 : 0;
            EXPECT_EQ(Word(file, spec.p + 256 + 0x40 + i * 64 + 0x28), 0x1000 + i * 0x100 + moved) << i;
        }
    }
}

TEST(JumpHeader, AddRefusals)
{
    const Bytes image = Image{}.build();
    int rc = -1;
    const Bytes file = Add(image, 512, &rc);
    ASSERT_EQ(rc, 0);

    // The bind head would run past the end of the image.
    const Bytes outside_head(image.begin(), image.begin() + 0x410);
    Image bad_self;
    Bytes self_wrong = bad_self.build();
    SetWord(self_wrong, bad_self.p, bad_self.p + 4);
    Bytes no_head = image;
    SetWord(no_head, 0x44, 0);
    Bytes head_far = image;
    // 0x2000 equals the image length, so the head would start at its end.
    SetWord(head_far, 0x44, 0x2000);
    Bytes long_sum = image;  // the word sum would run past the end of the file
    SetWord(long_sum, 0x400 + 8, 0x2004);
    Image cut_table;
    // 0x460 bytes leave only 0x20 bytes after the entry at 0x440, short of a 64-byte entry.
    cut_table.len = 0x400 + 0x40 + 0x20;
    cut_table.entries = 0;
    cut_table.sum_end = 0x400;
    Bytes cut_entry = cut_table.build();
    cut_entry[0x440] = 'Z';

    struct Case {
        const char *name;
        Bytes image;
        uint32_t hdr_len;
        int want;
    };
    const Case cases[] = {
        {"hdr 68", image, 68, 1},
        {"hdr 70", image, 70, 1},
        {"hdr 72", image, 72, 1},
        {"hdr 204", image, 204, 1},
        {"hdr 210", image, 210, 1},
        {"second header", file, 512, 1},
        {"image under 0x74", Bytes(image.begin(), image.begin() + 0x73), 512, 1},
        {"bind head past the end", outside_head, 512, 1},
        {"self offset wrong", self_wrong, 512, 1},
        {"no bind head", no_head, 512, 0x5D},
        {"bind head out of range", head_far, 512, 0x5D},
        {"sum end past the end", long_sum, 512, 1},
        {"table entry cut", cut_entry, 512, 0x5D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 0xA5 fill lets the check below see any byte written by a refused call.
        Bytes out(c.image.size() + c.hdr_len, 0xA5);
        const Bytes before = out;
        EXPECT_EQ(dc_add_hdr_head(c.image.data(), uint32_t(c.image.size()), out.data(), uint32_t(out.size()),
                                  c.hdr_len),
                  c.want);
        EXPECT_EQ(out, before) << "out is written only on success";
    }

    Bytes out(image.size() + 512);
    EXPECT_EQ(dc_add_hdr_head(image.data(), uint32_t(image.size()), nullptr, 0, 512), 1);
    EXPECT_EQ(dc_add_hdr_head(nullptr, uint32_t(image.size()), out.data(), uint32_t(out.size()), 512), 1);
    EXPECT_EQ(dc_add_hdr_head(image.data(), uint32_t(image.size()), out.data(), uint32_t(out.size()) - 1, 512), 1);
    // The output size would overflow 32 bits here: 0xFFFFFF00 + 512 wraps to 0x100.
    EXPECT_EQ(dc_add_hdr_head(image.data(), 0xFFFFFF00u, out.data(), 0xFFFFFFFFu, 512), 1);
}

TEST(JumpHeader, StripAndLengthRefusals)
{
    const Bytes image = Image{}.build();
    int rc = -1;
    const Bytes file = Add(image, 512, &rc);
    ASSERT_EQ(rc, 0);
    auto with_len = [&](uint32_t hdr_len) {
        Bytes f = file;
        // Rewrites the header-length word at 0x80, which Add set to 512.
        SetWord(f, 0x80, hdr_len);
        return f;
    };

    // A 160-byte boot file whose header claims all but 24 bytes of it, with
    // a bind head that would pass every other check: the image left is
    // smaller than any that gets a header, so its word 0x44 lies outside it.
    Bytes short_image(160, 0);
    std::memcpy(short_image.data() + 0x70, "SBJH", 4);
    SetWord(short_image, 0x80, 136);
    SetWord(short_image, 0x44, 136);
    SetWord(short_image, 136, 136);
    SetWord(short_image, 136 + 8, 156);

    struct Case {
        const char *name;
        Bytes file;
        int want;
    };
    const Case cases[] = {
        {"image left under the smallest one added", short_image, 1},
        {"no magic", image, 4},
        {"length not a multiple of 4", with_len(514), 1},
        {"length below 0x88", with_len(0x84), 1},
        {"length equal to the file", with_len(uint32_t(file.size())), 1},
        {"length beyond the file", with_len(0xFFFFFFF0u), 1},
        {"length moves the bind head out", with_len(0x1000), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.file.size(), 0xA5);
        const Bytes before = out;
        // 77 is a sentinel; a refused strip must leave out_len alone.
        uint32_t out_len = 77;
        EXPECT_EQ(dc_del_hdr_head(c.file.data(), uint32_t(c.file.size()), out.data(), &out_len), c.want);
        EXPECT_EQ(out, before);
        EXPECT_EQ(out_len, 77u);
    }

    // Short files are refused before any header word is read (ASan shows a
    // read past the end).
    for (uint32_t n = 0; n < 0x84; ++n) {
        Bytes shortf(file.begin(), file.begin() + n);
        // shrink_to_fit makes the allocation end at n bytes, so a read past it is caught by ASan.
        shortf.shrink_to_fit();
        uint8_t out[16];
        uint32_t out_len = 0;
        uint32_t hdr = 0;
        // For n = 0 the full file's pointer is passed, because an empty vector's data() need not
        // be a usable address.
        EXPECT_EQ(dc_del_hdr_head(n ? shortf.data() : file.data(), n, out, &out_len), 1) << n;
        EXPECT_EQ(dc_get_hdr_head_len(n ? shortf.data() : file.data(), n, &hdr), 1) << n;
    }

    uint32_t hdr = 0;
    // 255 bytes are refused, though this is longer than the 0x84 bytes the loop above covers.
    EXPECT_EQ(dc_get_hdr_head_len(file.data(), 255, &hdr), 1);
    EXPECT_EQ(dc_get_hdr_head_len(image.data(), uint32_t(image.size()), &hdr), 4);
    EXPECT_EQ(dc_get_hdr_head_len(nullptr, 4096, &hdr), 1);
    EXPECT_EQ(dc_get_hdr_head_len(file.data(), 4096, nullptr), 1);
    uint32_t out_len = 0;
    Bytes out(file.size());
    EXPECT_EQ(dc_del_hdr_head(nullptr, 4096, out.data(), &out_len), 1);
    EXPECT_EQ(dc_del_hdr_head(file.data(), uint32_t(file.size()), nullptr, &out_len), 1);
    EXPECT_EQ(dc_del_hdr_head(file.data(), uint32_t(file.size()), out.data(), nullptr), 1);
}

TEST(JumpHeader, L0Marker)
{
    struct Case {
        uint32_t len;
        uint32_t mark;
        int want;
    };
    const Case cases[] = {
        {1264, 0xCC33CC33, 1}, {1264, 0x33CC33CC, 1}, {1264, 0xCC33CC34, 0}, {1263, 0xCC33CC33, 0}, {0, 0, 0},
    };
    for (const Case &c : cases) {
        // The marker word at 0x4EC ends at 0x4F0 = 1264, so a 1263-byte input lacks its last byte
        // and answers 0.
        Bytes b(std::max<uint32_t>(c.len, 1264));
        SetWord(b, 0x4EC, c.mark);
        Bytes exact(b.begin(), b.begin() + c.len);
        // For length 0 a nonempty buffer's pointer is passed.
        EXPECT_EQ(dc_is_uefi_with_l0(c.len ? exact.data() : b.data(), c.len), c.want) << c.len;
    }
    EXPECT_EQ(dc_is_uefi_with_l0(nullptr, 2000), 0);
}

}  // namespace
