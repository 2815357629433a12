// The diag console's bus commands (MDIO read and write, SPI settings and
// the SPI signal generator) answered with arbitrary text, in process: the
// console is a scripted terminal that types the next answer whenever a
// question is shown, and presses enter after a few polls once the signal
// generator runs; the MDIO and SPI nodes record every request.
//
// The oracle is the commands' dialogue written from their documentation:
// each question in turn; an answer as the line reader keeps it (NUL bytes
// dropped, Ctrl-C refusing, at most 249 characters, cut at a carriage
// return); numbers as the board's 32-bit strtoul reads them (blanks, a
// sign, 0x hex, leading 0 octal, else decimal, all ones beyond 32 bits);
// the echo of what was typed; then either a refusal with its documented
// message and no request on any bus (a bus index without a device, a value
// the request cannot carry, Ctrl-C, anything but y or Y at the
// confirmation), or exactly the request the answers name, with its result
// printed.  The whole console output is compared.
//
// Input: the command (1 byte), the generator's polls before the key (1),
// then each answer as a length byte and its bytes.
#include <varda/diag_bus.h>
#include <varda/diag_console.h>
#include <varda/mdio.h>
#include <varda/spi.h>

#include <varda_sim/board.h>
#include <varda_sim/mdio.h>
#include <varda_sim/spi.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fuzz.h"

namespace {

using varda::sim::Board;

constexpr std::array<const char *, 13> kPrompts = {
    "read bus: ",  "read device addr: ",  "read register addr: ",
    "write bus: ", "write device addr: ", "write register addr: ", "write value: ",
    "Are you sure to write? [y/n]: ",
    "index: ", "chip select: ", "mode [0-3]: ", "bit width [8/16]: ", "speed: ",
};
constexpr const char *kSureConfig = "Are you sure to config? [y/n]";
constexpr const char *kTransData = "input trans data, such as 0x55: ";
constexpr const char *kSignalStart = "start show signal, press <enter> key to quit\n";

// The service engineer's terminal: answers each question with the next
// answer, and presses enter at the given poll once the generator runs.
class Terminal : public varda::sim::Device {
public:
    std::deque<std::string> answers;
    std::string shown;
    unsigned polls_before_key = 0;

    ssize_t write(const void *buf, std::size_t len, off_t) override
    {
        const std::string text(static_cast<const char *>(buf), len);
        shown += text;
        bool question = text == kSureConfig || text == kTransData;
        for (const char *p : kPrompts)
            question = question || text == p;
        if (question) {
            pending_ = answers.empty() ? std::string() : answers.front();
            pending_ += '\n';
            if (!answers.empty())
                answers.pop_front();
            at_ = 0;
        }
        if (text.find(kSignalStart) != std::string::npos)
            armed_ = true;
        return static_cast<ssize_t>(len);
    }
    ssize_t read(void *buf, std::size_t len, off_t) override
    {
        const std::size_t n = std::min(len, pending_.size() - at_);
        std::memcpy(buf, pending_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    int ioctl(unsigned long request, void *arg) override
    {
        if (request != FIONREAD)
            return -ENOTTY;
        if (armed_ && at_ == pending_.size() && polls_before_key-- == 0) {
            armed_ = false;
            pending_.assign(1, '\n');
            at_ = 0;
        }
        *static_cast<int *>(arg) = static_cast<int>(pending_.size() - at_);
        return 0;
    }
    void reset()
    {
        answers.clear();
        shown.clear();
        pending_.clear();
        at_ = 0;
        armed_ = false;
    }

private:
    std::string pending_;
    std::size_t at_ = 0;
    bool armed_ = false;
};

struct MdioRequest {
    std::uint32_t cmd, bus;
    std::uint8_t phy, reg;
    std::uint16_t value;
    bool operator==(const MdioRequest &) const = default;
};

// The MDIO node, recording each register request.  Every address answers
// a value of its own.
class RecordingMdio : public varda::sim::MdioDevice {
public:
    std::vector<MdioRequest> served;

protected:
    int serve(std::uint32_t cmd, void *arg) override
    {
        if (cmd == kSetup)
            return MdioDevice::serve(cmd, arg);
        struct {
            std::uint32_t bus;
            std::uint8_t phy, reg;
            std::uint16_t value;
        } rec;
        std::memcpy(&rec, arg, sizeof rec);
        served.push_back({cmd, rec.bus, rec.phy, rec.reg, rec.value});
        return cmd == kRead ? (rec.bus * 0x1000 + rec.phy * 0x100 + rec.reg) & 0xFFFF : 0;
    }
};

// Every byte of every transfer on one chip select, as the chip saw it.
class RecordingChip : public varda::sim::SpiChip {
public:
    std::vector<std::uint8_t> seen;
    int transfer(const varda::sim::SpiConfig &, const std::uint8_t *tx, std::uint8_t *, std::size_t len) override
    {
        if (tx != nullptr)
            seen.insert(seen.end(), tx, tx + len);
        return 0;
    }
};

// MDIO devices 0 and 2 on buses 1 and 3; SPI device 2 on bus 2 (chip
// selects 0-3 and 255 valid); no other device.
constexpr std::uint32_t kMdioBusOf[8] = {1, 0, 3, 0, 0, 0, 0, 0};
constexpr bool kMdioThere[8] = {true, false, true, false, false, false, false, false};
constexpr std::uint32_t kSpiIndex = 2;
constexpr std::uint8_t kSpiChipSelects[] = {0, 1, 2, 3, 255};

struct Bench {
    Terminal *term = nullptr;
    RecordingMdio *mdio = nullptr;
    varda::sim::SpiBusDevice *spi = nullptr;
    std::shared_ptr<RecordingChip> chips[256];
};
Bench g;

bool set_up()
{
    g.term = &Board::instance().emplace<Terminal>("/dev/ttyFUZZ");
    g.mdio = &Board::instance().emplace<RecordingMdio>("/dev/vexo_mdio0");
    g.spi = &Board::instance().emplace<varda::sim::SpiBusDevice>("/dev/vexo_spi2", 2);
    for (const std::uint8_t cs : kSpiChipSelects) {
        g.chips[cs] = std::make_shared<RecordingChip>();
        g.spi->attach(cs, g.chips[cs]);
    }
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (!kMdioThere[i])
            continue;
        const dc_mdio_bus_cfg bus{kMdioBusOf[i], 0};
        const dc_dev_cfg cfg{dc_mdio_usr_install, &bus};
        if (dc_new_mdio(i, &cfg) != DC_OK)
            return false;
    }
    std::uint8_t bus_no = 2;
    const dc_dev_cfg cfg{dc_spi_usr_install, &bus_no};
    if (dc_new_spi(kSpiIndex, &cfg) != DC_OK)
        return false;
    const int fd = open("/dev/ttyFUZZ", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    g_diag_fd_in = fd;
    g_diag_io_fd = fd;
    return true;
}

// ---- The reference, from the documentation ----

// An answer as the line reader keeps it; false for Ctrl-C.
bool kept_answer(const std::string &typed, std::string &text)
{
    text.clear();
    std::size_t stored = 0;
    for (const char c : typed + '\n') {
        if (c == '\0')
            continue;
        if (c == '\x03')
            return false;
        if (c == '\n')
            break;
        text += c;
        if (++stored == DIAG_LINE_SIZE) {
            text.resize(DIAG_LINE_SIZE - 1);
            break;
        }
    }
    text.resize(text.find('\r') == std::string::npos ? text.size() : text.find('\r'));
    return true;
}

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// The board's strtoul (unsigned long of 32 bits), base 0.
std::uint32_t board_number(const std::string &s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '0') {
        base = 8;
        if (i + 2 < s.size() && (s[i + 1] | 0x20) == 'x' && digit(s[i + 2]) < 16) {
            base = 16;
            i += 2;
        }
    }
    std::uint64_t v = 0;
    bool any = false, over = false;
    for (; i < s.size() && digit(s[i]) < base; ++i) {
        any = true;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit(s[i]));
        if (v > 0xFFFFFFFFu) {
            over = true;
            v = 0xFFFFFFFFu;
        }
    }
    if (!any)
        return 0;
    if (over)
        return 0xFFFFFFFFu;
    return negative ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The dialogue so far and the answers still to come.
struct Dialogue {
    std::deque<std::string> answers;
    std::string shown;

    // Shows the question; false for Ctrl-C.
    bool ask(const char *prompt, std::string &text)
    {
        shown += prompt;
        const std::string typed = answers.empty() ? "" : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return kept_answer(typed, text);
    }
    bool number(const char *prompt, std::uint32_t &value)
    {
        std::string text;
        if (!ask(prompt, text))
            return false;
        value = board_number(text);
        return true;
    }
};

constexpr std::uint32_t kMdioBad = DC_ERRCODE(DC_CLASS_MDIO, 0, DC_REASON_BAD_PARAM);
constexpr std::uint32_t kMdioEmpty = DC_ERRCODE(DC_CLASS_MDIO, 0, 3);
constexpr std::uint32_t kSpiBad = DC_ERRCODE(DC_CLASS_SPI, 0, DC_REASON_BAD_PARAM);
constexpr std::uint32_t kSpiEmpty = DC_ERRCODE(DC_CLASS_SPI, 0, 3);
constexpr std::uint32_t kSpiDriverBad = DC_ERRCODE(DC_CLASS_SPI, 1, DC_REASON_BAD_PARAM);

// 0 for the request the numbers name, else the code that refuses it: a
// number wider than the request's byte first, then the class's checks.
std::uint32_t mdio_refusal(std::uint32_t bus, std::uint32_t dev, std::uint32_t reg)
{
    if (dev > 0xFF || reg > 0xFF || bus > 7)
        return kMdioBad;
    if (!kMdioThere[bus])
        return kMdioEmpty;
    return 0;
}

std::uint32_t spi_refusal(std::uint32_t index, std::uint32_t cs)
{
    if (cs > 0xFF || index > 7)
        return kSpiBad;
    if (index != kSpiIndex)
        return kSpiEmpty;
    if (cs > 3 && cs != 255)
        return kSpiDriverBad;
    return 0;
}

bool is_yes(const std::string &a) { return a == "y" || a == "Y"; }

struct Want {
    std::string shown;
    std::vector<MdioRequest> mdio;
    std::vector<unsigned long> spi_requests;
    varda::sim::SpiConfig cs_config[256];
    std::uint32_t transfers = 0;
    std::uint8_t signal_cs = 0, signal_byte = 0;
};

void mdio_read(Dialogue &d, Want &w)
{
    std::uint32_t bus, dev, reg;
    if (!d.number("read bus: ", bus) || !d.number("read device addr: ", dev) ||
        !d.number("read register addr: ", reg)) {
        d.shown += "read fail\n";
        return;
    }
    d.shown += format("Your input is: %d, 0x%x, 0x%x\n", static_cast<int>(bus), dev, reg);
    if (const std::uint32_t rc = mdio_refusal(bus, dev, reg)) {
        d.shown += format("read fail, rc=%x\n", rc);
        return;
    }
    const std::uint32_t b = kMdioBusOf[bus];
    w.mdio.push_back({varda::sim::MdioDevice::kRead, b, static_cast<std::uint8_t>(dev),
                      static_cast<std::uint8_t>(reg), 0});
    d.shown += format("read success, value = 0x%04x\n", (b * 0x1000 + dev * 0x100 + reg) & 0xFFFF);
}

void mdio_write(Dialogue &d, Want &w)
{
    std::uint32_t bus, dev, reg, value;
    std::string sure;
    if (!d.number("write bus: ", bus) || !d.number("write device addr: ", dev) ||
        !d.number("write register addr: ", reg) || !d.number("write value: ", value)) {
        d.shown += "read fail\n";
        return;
    }
    value &= 0xFFFF;
    d.shown += format("Your input is: %d, 0x%x, 0x%x, 0x%04x\n", static_cast<int>(bus), dev, reg, value);
    if (!d.ask("Are you sure to write? [y/n]: ", sure)) {
        d.shown += "read fail\n";
        return;
    }
    if (!is_yes(sure))
        return;
    if (const std::uint32_t rc = mdio_refusal(bus, dev, reg)) {
        d.shown += format("read fail, rc=%x\n", rc);
        return;
    }
    w.mdio.push_back({varda::sim::MdioDevice::kWrite, kMdioBusOf[bus], static_cast<std::uint8_t>(dev),
                      static_cast<std::uint8_t>(reg), static_cast<std::uint16_t>(value)});
    d.shown += format("write %x success\n", value);
}

void spi_modify(Dialogue &d, Want &w)
{
    std::uint32_t index, cs;
    if (!d.number("index: ", index) || !d.number("chip select: ", cs)) {
        d.shown += "read fail\n";
        return;
    }
    if (const std::uint32_t rc = spi_refusal(index, cs)) {
        d.shown += format("get config fail, rc=0x%x\n", rc);
        return;
    }
    w.spi_requests.push_back(varda::sim::SpiBusDevice::kGetConfig);
    std::uint32_t mode, width, speed;
    std::string sure;
    if (!d.number("mode [0-3]: ", mode) || !d.number("bit width [8/16]: ", width) || !d.number("speed: ", speed)) {
        d.shown += "read fail\n";
        return;
    }
    d.shown += format("Your input is: index:%d cs:%d mode:%d: bit_width:%d speed:%u\n", static_cast<int>(index),
                      static_cast<int>(cs), static_cast<int>(mode), static_cast<int>(width), speed);
    if (!d.ask(kSureConfig, sure)) {
        d.shown += "read fail\n";
        return;
    }
    if (!is_yes(sure))
        return;
    if (mode > 0xFF || width > 0xFF) {
        d.shown += format("set config fail, rc=0x%x\n", kSpiBad);
        return;
    }
    w.spi_requests.push_back(varda::sim::SpiBusDevice::kConfig);
    w.cs_config[cs] = {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(width), speed};
    d.shown += "set config success\n";
}

void spi_signal(Dialogue &d, Want &w, unsigned polls)
{
    std::uint32_t index, cs_answer, data;
    if (!d.number("index: ", index) || !d.number("chip select: ", cs_answer)) {
        d.shown += "read fail\n";
        return;
    }
    const std::uint32_t cs = cs_answer & 0xFF;  // kept to 8 bits
    if (const std::uint32_t rc = spi_refusal(index, cs)) {
        d.shown += format("get config fail, rc=0x%x\n", rc);
        return;
    }
    w.spi_requests.push_back(varda::sim::SpiBusDevice::kGetConfig);
    const varda::sim::SpiConfig &c = w.cs_config[cs];
    d.shown += format("config is: mode:%d bit_width:%d speed:%u\n", c.mode, c.bits, c.speed);
    if (!d.number(kTransData, data)) {
        d.shown += "read fail\n";
        return;
    }
    d.shown += kSignalStart;
    w.transfers = polls;
    w.signal_cs = static_cast<std::uint8_t>(cs);
    w.signal_byte = static_cast<std::uint8_t>(data);
    for (unsigned i = 0; i < polls; ++i)
        w.spi_requests.push_back(varda::sim::SpiBusDevice::kTrans);
    d.shown += "spi show signal exit\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool ready = set_up();
    FUZZ_CHECK(ready, "bench not set up");
    varda_fuzz::Input in(data, size);
    const unsigned command = in.take<std::uint8_t>() % 4;
    const unsigned polls = in.take<std::uint8_t>() % 4;
    Dialogue d;
    g.term->reset();
    for (int i = 0; i < 7 && !in.empty(); ++i) {
        d.answers.push_back(in.sized_text());
        g.term->answers.push_back(d.answers.back());
    }
    g.term->polls_before_key = polls;
    // The nodes' own logs too, so that memory stays flat over a long run.
    g.mdio->served.clear();
    g.mdio->requests.clear();
    g.mdio->open_flags.clear();
    g.mdio->ioctl_log.clear();
    g.term->ioctl_log.clear();
    g.spi->requests.clear();
    g.spi->open_flags.clear();
    g.spi->ioctl_log.clear();
    g.spi->transfers.clear();
    g.spi->gpio_cs_records.clear();
    Want w;
    for (const std::uint8_t cs : kSpiChipSelects) {
        g.chips[cs]->seen.clear();
        w.cs_config[cs] = g.spi->config(cs);
    }
    const Want before = w;

    switch (command) {
    case 0: diag_mdio_test_read(); mdio_read(d, w); break;
    case 1: diag_mdio_test_write(); mdio_write(d, w); break;
    case 2: diag_spi_modify_config(); spi_modify(d, w); break;
    default: diag_spi_show_signal(); spi_signal(d, w, polls); break;
    }

    FUZZ_CHECK(g.term->shown == d.shown, "command %u showed\n%s\nexpected\n%s", command, g.term->shown.c_str(),
               d.shown.c_str());
    FUZZ_CHECK(g.mdio->served == w.mdio, "command %u: %zu MDIO requests, expected %zu", command,
               g.mdio->served.size(), w.mdio.size());
    FUZZ_CHECK(g.spi->ioctl_log == w.spi_requests, "command %u: %zu SPI requests, expected %zu", command,
               g.spi->ioctl_log.size(), w.spi_requests.size());
    for (const std::uint8_t cs : kSpiChipSelects) {
        const varda::sim::SpiConfig got = g.spi->config(cs);
        const varda::sim::SpiConfig &want = w.cs_config[cs];
        FUZZ_CHECK(got.mode == want.mode && got.bits == want.bits && got.speed == want.speed,
                   "chip select %u configured %u/%u/%u, expected %u/%u/%u", cs, got.mode, got.bits, got.speed,
                   want.mode, want.bits, want.speed);
        const std::size_t sent = cs == w.signal_cs ? w.transfers * 512u : 0u;
        const auto &seen = g.chips[cs]->seen;
        FUZZ_CHECK(seen.size() == sent, "chip select %u got %zu bytes, expected %zu", cs, seen.size(), sent);
        for (const std::uint8_t b : seen)
            FUZZ_CHECK(b == w.signal_byte, "chip select %u got byte 0x%x, expected 0x%x", cs, b, w.signal_byte);
    }
    // Settings stay from one input to the next, as on the board; put them
    // back so that each input starts from the same board.
    for (const std::uint8_t cs : kSpiChipSelects)
        g.spi->set_config(cs, before.cs_config[cs]);
    return 0;
}
