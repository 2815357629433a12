// The MTD partitions of the board: /dev/mtdN, /proc/mtd, /sys/class/mtd,
// and the board-file types of the flash nodes.
#include "mtd_cells.h"

#include "../src/core.h"

#include <fcntl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace varda::sim {
namespace {

// Key under which publish registers the single ProcMtd device on the board.
constexpr const char *kProcMtd = "/proc/mtd";
// Root of the per-device attribute directories that publish fills and remove_mtd deletes.
constexpr const char *kSysMtd = "/sys/class/mtd";

// Board path of partition `index`, for example 3 gives "/dev/mtd3"; find_mtd looks devices up by
// this same key, so the two must agree.
std::string node_path(unsigned index) { return "/dev/mtd" + std::to_string(index); }
// Attribute directory of one partition, for example 3 gives "/sys/class/mtd/mtd3".
std::string sys_dir(unsigned index) { return std::string(kSysMtd) + "/mtd" + std::to_string(index); }

// /proc/mtd, made from the partitions served when it is read.
class ProcMtd : public Device {
public:
    // Read-only access only: O_WRONLY or O_RDWR gets -EACCES.
    int open(int flags) override { return (flags & O_ACCMODE) == O_RDONLY ? 0 : -EACCES; }
    // The text is rebuilt from the board on every read, so partitions added or removed between
    // reads show at once. For a 60-byte text, off 50 and len 100 copy 10 bytes; off 60 or more
    // returns 0 as end of file.
    ssize_t read(void *buf, std::size_t len, off_t off) override
    {
        const std::string text = proc_mtd_text();
        // A negative offset is rejected before it is cast to unsigned, where it would become a
        // huge value.
        if (off < 0)
            return -EINVAL;
        if (static_cast<uint64_t>(off) >= text.size())
            return 0;
        const std::size_t n = std::min(len, text.size() - static_cast<std::size_t>(off));
        std::memcpy(buf, text.data() + off, n);
        return static_cast<ssize_t>(n);
    }
};

// Sysfs spelling of an MTD type; parse_type is its inverse for the same three strings, and any
// other code reads "unknown".
const char *type_name(uint8_t type)
{
    switch (type) {
    case kMtdNorFlash: return "nor";
    case kMtdNandFlash: return "nand";
    case kMtdMlcNandFlash: return "mlc-nand";
    default: return "unknown";
    }
}

// The attributes the kernel gives each MTD device in sysfs.
void publish(const MtdDevice &dev)
{
    const MtdConfig &c = dev.config();
    const std::string dir = sys_dir(dev.index());
    // Two bytes less than the OOB size, floored at zero: oobsize 64 publishes 62, and oobsize 2 or
    // less publishes 0.
    const uint32_t oobavail = c.oob_size > 2 ? c.oob_size - 2 : 0;
    // The configured flags plus writeable; devices that are not NAND also get bit-writeable.
    const uint32_t flags = c.flags | (dev.is_nand() ? kMtdWriteable : kMtdWriteable | kMtdBitWriteable);
    // "0x", at most 8 hex digits, a newline and the terminator take 12 bytes, so 16 is enough for
    // any 32-bit value.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%" PRIx32 "\n", flags);
    // Every value ends in a newline as sysfs files do; dev is "90:" and twice the index, so index
    // 3 gives "90:6"; subpagesize repeats writesize.
    const std::pair<const char *, std::string> attrs[] = {
        {"dev", "90:" + std::to_string(2 * dev.index()) + "\n"},
        {"name", c.name + "\n"},
        {"type", std::string(type_name(c.type)) + "\n"},
        {"size", std::to_string(c.size) + "\n"},
        {"erasesize", std::to_string(c.erase_size) + "\n"},
        {"writesize", std::to_string(c.write_size) + "\n"},
        {"subpagesize", std::to_string(c.write_size) + "\n"},
        {"oobsize", std::to_string(c.oob_size) + "\n"},
        {"oobavail", std::to_string(oobavail) + "\n"},
        {"numeraseregions", "0\n"},
        {"flags", hex},
    };
    // A failed attribute write is only reported; the other attributes are still written and the
    // device stays registered.
    for (const auto &[name, text] : attrs)
        if (!detail::write_text(dir + "/" + name, text))
            std::fprintf(stderr, "varda-sim: cannot write %s/%s\n", dir.c_str(), name);
    // /proc/mtd is created by the first published partition and is never removed by remove_mtd or
    // clear_mtd; later it simply lists whatever partitions remain.
    if (Board::instance().find(kProcMtd) == nullptr)
        Board::instance().emplace<ProcMtd>(kProcMtd);
}

// Leaves `type` unchanged and returns false for any string other than the three type names.
bool parse_type(const std::string &text, uint8_t &type)
{
    if (text == "nor")
        type = kMtdNorFlash;
    else if (text == "nand")
        type = kMtdNandFlash;
    else if (text == "mlc-nand")
        type = kMtdMlcNandFlash;
    else
        return false;
    return true;
}

// Splits a comma-separated list and parses each word through model_param under a one-entry map, so
// block numbers follow the same number syntax as the other keys. Values are appended to `out`, and
// any word over UINT32_MAX fails the whole list; an empty string yields no blocks and true.
bool parse_blocks(const std::string &text, std::vector<uint32_t> &out)
{
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, ',');) {
        ModelParams one{{"b", word}};
        uint64_t v = 0;
        if (!model_param(one, "b", v) || v > UINT32_MAX)
            return false;
        out.push_back(static_cast<uint32_t>(v));
    }
    return true;
}

}  // namespace

// A negative index picks the lowest index with no partition; the loop stops as soon as one is
// chosen. If every index is taken the index stays negative and the bare "/dev/mtd" path is used.
MtdDevice &add_mtd(const MtdConfig &cfg)
{
    MtdConfig c = cfg;
    for (int i = 0; c.index < 0 && i < kMtdMaxDevices; ++i)
        if (find_mtd(static_cast<unsigned>(i)) == nullptr)
            c.index = i;
    const std::string path = c.index < 0 ? "/dev/mtd" : node_path(static_cast<unsigned>(c.index));
    // A device that does not come up ok() is taken off the board again, so find_mtd never sees it
    // and no sysfs directory is written.
    MtdDevice &dev = Board::instance().emplace<MtdDevice>(path, c);
    if (dev.ok())
        publish(dev);
    else
        Board::instance().remove(path);
    return dev;
}

// Indexes at or past kMtdMaxDevices give null; the dynamic_cast also gives null when something
// other than an MTD device sits at that path.
MtdDevice *find_mtd(unsigned index)
{
    if (index >= static_cast<unsigned>(kMtdMaxDevices))
        return nullptr;
    return dynamic_cast<MtdDevice *>(Board::instance().find(node_path(index)));
}

// Scans in index order, so with duplicate names the lowest index wins.
MtdDevice *find_mtd(const std::string &name)
{
    for (unsigned i = 0; i < static_cast<unsigned>(kMtdMaxDevices); ++i)
        if (MtdDevice *dev = find_mtd(i); dev != nullptr && dev->config().name == name)
            return dev;
    return nullptr;
}

// Does nothing unless an MTD device exists at `index`; then drops the node and its whole sysfs
// directory, with the error_code form so a failed removal does not throw.
void remove_mtd(unsigned index)
{
    if (find_mtd(index) == nullptr)
        return;
    Board::instance().remove(node_path(index));
    std::error_code ec;
    std::filesystem::remove_all(sys_dir(index), ec);
}

void clear_mtd()
{
    for (unsigned i = 0; i < static_cast<unsigned>(kMtdMaxDevices); ++i)
        remove_mtd(i);
}

// A header, then one line per partition in index order, with size and erase size zero-padded to 8
// hex digits: size 0x100000, erase size 0x10000 and name "boot" at index 0 give `mtd0: 00100000
// 00010000 "boot"`.
std::string proc_mtd_text()
{
    std::string text = "dev:    size   erasesize  name\n";
    for (unsigned i = 0; i < static_cast<unsigned>(kMtdMaxDevices); ++i) {
        const MtdDevice *dev = find_mtd(i);
        if (dev == nullptr)
            continue;
        // 64 bytes hold the prefix even with a 16-digit size; the name is appended outside the
        // buffer, so its length is not limited.
        char line[64];
        std::snprintf(line, sizeof line, "mtd%u: %8.8" PRIx64 " %8.8" PRIx32 " \"", i, dev->config().size,
                      dev->config().erase_size);
        text += line + dev->config().name + "\"\n";
    }
    return text;
}

// Any key outside the list fails the whole model before any value is parsed. The device is built
// and published here but placed on the board by the caller.
std::unique_ptr<Device> MtdDevice::from_params(const ModelParams &params)
{
    static const char *const keys[] = {"index", "name", "type", "size", "erasesize",
                                       "writesize", "oobsize", "flags", "bad", "fresh"};
    for (const auto &[key, value] : params) {
        if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys)) {
            std::fprintf(stderr, "varda-sim: mtd: unknown key %s\n", key.c_str());
            return nullptr;
        }
    }
    MtdConfig c;
    // index starts at UINT64_MAX, which the range check below rejects unless model_param stores a
    // value.
    uint64_t index = UINT64_MAX, size = 0, erase = 0, write = 0, oob = 0, flags = 0, fresh = 0;
    const auto name = params.find("name");
    const auto type = params.find("type");
    std::vector<uint32_t> bad;
    if (!model_param(params, "index", index) || !model_param(params, "size", size) ||
        !model_param(params, "erasesize", erase) || !model_param(params, "writesize", write) ||
        !model_param(params, "oobsize", oob) || !model_param(params, "flags", flags) ||
        !model_param(params, "fresh", fresh))
        return nullptr;
    // The 32-bit fields are range-checked here, before the narrowing casts below; type and bad are
    // optional, and without type c.type keeps its default.
    if (index >= static_cast<uint64_t>(kMtdMaxDevices) || name == params.end() || erase > UINT32_MAX ||
        write > UINT32_MAX || oob > UINT32_MAX || flags > UINT32_MAX ||
        (type != params.end() && !parse_type(type->second, c.type)) ||
        (params.count("bad") != 0 && !parse_blocks(params.at("bad"), bad))) {
        std::fprintf(stderr, "varda-sim: mtd needs index=0..63 and name=; type is nor, nand or mlc-nand; "
                             "bad is a list of block numbers\n");
        return nullptr;
    }
    c.index = static_cast<int>(index);
    c.name = name->second;
    c.size = size;
    c.erase_size = static_cast<uint32_t>(erase);
    c.write_size = static_cast<uint32_t>(write);
    c.oob_size = static_cast<uint32_t>(oob);
    c.flags = static_cast<uint32_t>(flags);
    c.fresh = fresh != 0;
    // Bad blocks are marked only after the device reports ok(), and sysfs is written last, once
    // the geometry is known to be usable.
    auto dev = std::make_unique<MtdDevice>(c);
    if (!dev->ok())
        return nullptr;
    for (const uint32_t b : bad)
        dev->set_bad(b);
    publish(*dev);
    return dev;
}

// Makes this model available under the name "mtd".
VARDA_SIM_MODEL("mtd", MtdDevice);

}  // namespace varda::sim
