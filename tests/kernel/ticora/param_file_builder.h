// Builds the clock driver's 26648-byte parameter file from fields named by
// their offsets in the pre-data record, whole or cut short.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ticora_test {

class ParamFileBuilder {
public:
    // The file holds record bytes 0-16611, then record bytes 36644-46679. That makes 16612 + 10036
    // = 26648 bytes. Bytes 16612-36643 of the record are not in the file.
    static constexpr uint32_t kPart1 = 16612;       // record offsets 0-16611
    static constexpr uint32_t kPart2At = 36644;     // then 36644-46679
    static constexpr uint32_t kRecordSize = 46680;
    static constexpr uint32_t kFileSize = kPart1 + (kRecordSize - kPart2At);

    // Fields that are never set stay 0.
    ParamFileBuilder() : bytes_(kFileSize, 0) {}

    // The file offset of a record offset.
    static uint32_t file_offset(uint32_t record_offset)
    {
        // For example, record offset 36644 maps to file offset 16612, and 46679 maps to 26647.
        // Record offset 20000 throws.
        if (record_offset < kPart1)
            return record_offset;
        if (record_offset >= kPart2At && record_offset < kRecordSize)
            return record_offset - kPart2At + kPart1;
        throw std::out_of_range("record offset not in the file");
    }

    // Writes the value least significant byte first. After cut, writes past the new end throw from
    // at.
    ParamFileBuilder &u32_at(uint32_t record_offset, uint32_t value)
    {
        const uint32_t at = file_offset(record_offset);
        for (int i = 0; i < 4; ++i)
            bytes_.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
        return *this;
    }

    ParamFileBuilder &u8_at(uint32_t record_offset, uint8_t value)
    {
        bytes_.at(file_offset(record_offset)) = value;
        return *this;
    }

    // A shorter size gives a file that is cut short. A larger size pads with zeros.
    ParamFileBuilder &cut(size_t size)
    {
        bytes_.resize(size);
        return *this;
    }

    const std::vector<uint8_t> &bytes() const { return bytes_; }

    void write(const std::string &path) const
    {
        // The file is opened in binary mode, so no newline translation changes the bytes, and
        // trunc replaces any older file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace ticora_test
