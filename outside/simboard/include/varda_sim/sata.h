// A SATA disk behind libata, as /dev/sdX: SCSI generic SG_IO (v3, interface
// id 'S') carrying ATA PASS-THROUGH(16).  It answers IDENTIFY DEVICE, SMART
// (read data, read thresholds, enable, disable, return status) and DOWNLOAD
// MICROCODE with subcommands 3 and 7; every other command is aborted.
//
// Replies follow libata: with ck_cond set, CHECK CONDITION with descriptor
// sense (0x72) holding the ATA Status Return descriptor, RECOVERED ERROR
// 00/1D on success; without it, GOOD and no sense on success; a command the
// disk aborts gives ABORTED COMMAND with the descriptor.
//
// Board-file type `sata-disk` with `state=<file>`: the disk as SataDisk::save
// wrote it; each download then writes the reassembled image to
// `<file>.firmware`, so a test can look at what a whole program sent.
#pragma once

#include <varda_sim/board.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace varda::sim {

using Sector = std::array<uint8_t, 512>;

// IDENTIFY DEVICE data from named fields.  Words not named take the values
// of a small SATA flash disk with SMART (w82 bit 0, w83/w84/w87 valid);
// `words` overrides any word.  Word 85 bit 0 follows the disk's SMART
// switch; word 255 gets the 0xA5 signature and checksum unless overridden.
struct SataIdentity {
    std::string model = "SIM SATA DISK";
    std::string serial = "SIM0000001";
    std::string firmware = "1.0";
    std::map<unsigned, uint16_t> words;
};
Sector identify_page(const SataIdentity &id);

// One SMART attribute entry: 12 bytes from byte 2 + 12 * k.
struct SmartAttribute {
    uint8_t id = 0;
    uint16_t flags = 0;
    uint8_t current = 0;
    uint8_t worst = 0;
    uint64_t raw = 0;  // 48 bits
};

// SMART READ DATA in the standard's layout: revision word, 30 attributes,
// off-line and self-test bytes 362-376, vendor bytes 386-510, checksum 511.
struct SmartPage {
    uint16_t revision = 0x10;
    std::array<SmartAttribute, 30> attrs{};
    std::array<uint8_t, 15> status{};           // bytes 362-376
    std::array<uint8_t, 125> vendor{};          // bytes 386-510
};
Sector smart_page(const SmartPage &page);
// SMART READ THRESHOLDS: (id, threshold) for entries from 0.
Sector threshold_page(const std::vector<std::pair<uint8_t, uint8_t>> &thresholds);
// Byte 511 set so that the page sums to 0 (for pages built byte by byte).
void seal(Sector &page);

class SataDisk : public Device {
public:
    static std::unique_ptr<Device> from_params(const ModelParams &params);

    int ioctl(unsigned long request, void *arg) override;

    // Test side.  Set it up before the library runs; read it afterwards.
    Sector identify = identify_page({});  // w85 bit 0 and the w255 checksum fixed per reply
    Sector smart{};
    Sector thresholds{};
    bool smart_enabled = true;

    struct Command {
        int interface_id = 0;
        std::array<uint8_t, 16> cdb{};
        int direction = 0;     // the request's dxfer_direction
        unsigned length = 0;   // dxfer_len
        unsigned timeout = 0;  // ms
        unsigned sense_max = 0;  // mx_sb_len
    };
    std::vector<Command> log;  // every SG_IO that reached the model (refused ones too)

    // What the disk does with a matching command instead of running it.
    struct Fault {
        enum Kind { kAbort, kTimeout, kIoctlError } kind = kAbort;
        uint8_t command = 0;
        int feature = -1;      // -1: any
        unsigned skip = 0;     // matching commands let through first
        unsigned count = 1;    // then this many are hit
    };
    std::vector<Fault> faults_on;

    struct Download {
        uint8_t subcommand;
        unsigned offset;       // sectors
        unsigned sectors;
        std::vector<uint8_t> data;
    };
    std::vector<Download> downloads;
    std::vector<uint8_t> firmware;  // the image as the transfers put it together

    // Writes the disk for a board file's state= key.
    bool save(const std::string &path) const;

private:
    bool load(const std::string &path);

    std::mutex mu_;
    std::string state_path_;
};

}  // namespace varda::sim
