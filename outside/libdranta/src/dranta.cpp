// The board library's calls.  Each takes the library's lock, honours a
// failure the test side injected, and works on the files of store.h.
#include <dranta.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "store.h"

namespace {

using namespace dranta;

// Runs `body` under the lock unless the state is missing (-1) or the test
// side asked `call` to fail (its code).
template <class F>
int guarded(const char *call, F &&body)
{
    // Taking the lock fails when the state directory is missing, so every guarded call then
    // answers -1 before doing anything.
    store::Lock lock;
    if (!lock.ok())
        return -1;
    // An injected failure is consumed under the lock and before body runs, so a failed set or save
    // changes no file.
    if (int code = 0; store::injected_failure(call, &code))
        return code;
    return body();
}

bool valid_name(const char *name)
{
    // Names are keys of name=value lines, so '=' and newline are refused, as is an empty name.
    return name != nullptr && name[0] != '\0' && std::strpbrk(name, "=\n") == nullptr;
}

bool valid_value(const char *value)
{
    // At most DRANTA_VALUE_MAX characters and no newline, so a value stays on one line and fits a
    // 256-byte buffer.
    return value != nullptr && std::strlen(value) <= DRANTA_VALUE_MAX && std::strchr(value, '\n') == nullptr;
}

int set_var(const char *call, const store::Env &env, const char *name, const char *value)
{
    // Bad input is refused before guarded, so it does not use up an injected failure.
    if (!valid_name(name) || !valid_value(value))
        return -1;
    return guarded(call, [&] {
        // The per-variable failure set by fail_set, checked only once the call-wide one has
        // passed.
        if (int code = 0; store::injected_failure(("set:" + std::string(name)).c_str(), &code))
            return code;
        // The working set falls back to the saved one; writing it whole to the working file makes
        // the first set turn it into a file of its own.
        auto vars = store::working(env);
        vars[name] = value;
        return store::write_vars(store::path(env.working), vars) ? 0 : -1;
    });
}

int save(const char *call, const store::Env &env)
{
    return guarded(call, [&] {
        // Copies the working view, or the saved set itself when nothing changed since the start,
        // over the saved file; the working file stays.
        return store::write_vars(store::path(env.saved), store::working(env)) ? 0 : -1;
    });
}

// Copies value into buf of `size` bytes, or empties buf and fails.
int copy_out(const std::string &value, char *buf, std::size_t size)
{
    // The terminator needs a byte too: with size 4, "abc" fits and "abcd" fails with buf emptied.
    if (value.size() >= size) {
        buf[0] = '\0';
        return -1;
    }
    std::memcpy(buf, value.c_str(), value.size() + 1);
    return 0;
}

int get_var(const char *call, const char *name, char *buf, std::size_t size)
{
    // size 0 is refused here, as copy_out writes buf[0] even when it fails.
    if (!valid_name(name) || buf == nullptr || size == 0)
        return -1;
    return guarded(call, [&] {
        const auto vars = store::working(store::kBootEnv);
        const auto it = vars.find(name);
        if (it == vars.end())
            return -1;
        return copy_out(it->second, buf, size);
    });
}

// Natural alignment and the widths each device type serves.
bool reg_allowed(unsigned dev_type, unsigned dev_id, unsigned reg, unsigned width)
{
    // Examples: CPLD 16-bit at 3 fails on alignment, CPLD 32-bit always fails, physical 32-bit
    // takes any offset, physical 16-bit fails.
    if (dev_id != 0)
        return false;
    if (width == 2)
        return (dev_type == DRANTA_DEV_CPLD || dev_type == DRANTA_DEV_FPGA) && reg % 2 == 0;
    return dev_type == DRANTA_DEV_PHYS || (dev_type == DRANTA_DEV_FPGA && reg % 4 == 0);
}

int reg_access(const char *call, unsigned dev_type, unsigned dev_id, unsigned reg, void *value,
               unsigned width, bool write)
{
    if (value == nullptr || !reg_allowed(dev_type, dev_id, reg, width))
        return -1;
    return guarded(call, [&] {
        const auto space = store::reg_space(dev_type);
        if (!space)
            return -1;
        uint32_t v = 0;
        if (write) {
            std::memcpy(&v, value, width);
            // The FPGA answer mode decides what is stored: nullopt stores nothing yet the write
            // still succeeds; in complement mode writing 0x1234 stores 0xCB.
            if (const auto stored = store::answer_of_register(dev_type, v)) {
                v = *stored;
                if (!store::reg_io(*space, reg, &v, width, true))
                    return -1;
            }
            // The log shows the value the caller wrote, not the one stored.
            std::memcpy(&v, value, width);
        } else {
            // Reads straight into the caller's variable; v is only the copy for the log.
            if (!store::reg_io(*space, reg, value, width, false))
                return -1;
            std::memcpy(&v, value, width);
        }
        store::log_register(write, width, dev_type, reg, v);
        return 0;
    });
}

// A board fact from the board file; 0 when unknown.
int board_fact(const char *call, const char *key)
{
    store::Lock lock;
    // Unlike guarded, a missing state directory answers 0, as for an unknown board.
    if (!lock.ok())
        return 0;
    // An injected code becomes the query's result.
    if (int code = 0; store::injected_failure(call, &code))
        return code;
    const auto vars = store::read_vars(store::path("board"));
    const auto it = vars.find(key);
    // Base 0 parses decimal, hex or octal: "0x1A" gives 26; a missing key gives 0.
    return it == vars.end() ? 0 : static_cast<int>(std::strtoul(it->second.c_str(), nullptr, 0));
}

}  // namespace

extern "C" {

int bsp_getenv(const char *name, char *buf)
{
    // buf is taken as DRANTA_VALUE_MAX + 1 bytes, enough for any value a set accepts.
    return get_var("bsp_getenv", name, buf, DRANTA_VALUE_MAX + 1);
}

int bsp_getenv_s(const char *name, char *buf, unsigned int size)
{
    return get_var("bsp_getenv_s", name, buf, size);
}

int bsp_setenv(const char *name, const char *value)
{
    return set_var("bsp_setenv", store::kBootEnv, name, value);
}

int bsp_setenv_s(const char *name, const char *value, unsigned int size)
{
    // No terminator within size bytes fails at once; size 0 always fails.
    if (value == nullptr || ::strnlen(value, size) >= size)
        return -1;
    return set_var("bsp_setenv_s", store::kBootEnv, name, value);
}

int bsp_clrenv(const char *name)
{
    if (!valid_name(name))
        return -1;
    return guarded("bsp_clrenv", [&] {
        auto vars = store::working(store::kBootEnv);
        // Clearing a name that is not set still rewrites the file and succeeds.
        vars.erase(name);
        return store::write_vars(store::path(store::kBootEnv.working), vars) ? 0 : -1;
    });
}

int bsp_saveenv(void) { return save("bsp_saveenv", store::kBootEnv); }

int bsp_setmemenv(const char *name, const char *value)
{
    return set_var("bsp_setmemenv", store::kMemEnv, name, value);
}

int bsp_savememenv(void) { return save("bsp_savememenv", store::kMemEnv); }

int bsp_reg16_read(unsigned int dev_type, unsigned int dev_id, unsigned int reg, unsigned short *value)
{
    return reg_access("bsp_reg16_read", dev_type, dev_id, reg, value, 2, false);
}

int bsp_reg16_write(unsigned int dev_type, unsigned int dev_id, unsigned int reg, unsigned short value)
{
    return reg_access("bsp_reg16_write", dev_type, dev_id, reg, &value, 2, true);
}

int bsp_reg32_read(unsigned int dev_type, unsigned int dev_id, unsigned int reg, unsigned int *value)
{
    return reg_access("bsp_reg32_read", dev_type, dev_id, reg, value, 4, false);
}

int bsp_reg32_write(unsigned int dev_type, unsigned int dev_id, unsigned int reg, unsigned int value)
{
    return reg_access("bsp_reg32_write", dev_type, dev_id, reg, &value, 4, true);
}

int bsp_get_board_type(void) { return board_fact("bsp_get_board_type", "type"); }

int bsp_get_board_type_is_ta_lpu(void) { return board_fact("bsp_get_board_type_is_ta_lpu", "ta_lpu"); }

int bsp_get_board_type_is_tb_lpu(void) { return board_fact("bsp_get_board_type_is_tb_lpu", "tb_lpu"); }

int bsp_get_cmdline_item(const char *key, char *buf, unsigned int size)
{
    if (key == nullptr || key[0] == '\0' || buf == nullptr || size == 0)
        return -1;
    return guarded("bsp_get_cmdline_item", [&] {
        const auto text = store::read_text(store::kCmdline);
        if (!text)
            return -1;
        // Items split on whitespace and the first whose part before '=' equals key wins: with key
        // root, "root=/dev/a" gives "/dev/a" and a bare "root" an empty value.
        std::istringstream in(*text);
        const std::string_view wanted(key);
        std::string item;
        while (in >> item) {
            const auto eq = item.find('=');
            if (std::string_view(item).substr(0, eq) == wanted)
                return copy_out(eq == std::string::npos ? std::string() : item.substr(eq + 1), buf, size);
        }
        return -1;
    });
}

int nb_record_bios_seclog(const char *text)
{
    if (text == nullptr)
        return -1;
    return guarded("nb_record_bios_seclog", [&] {
        // One entry a line: a newline inside the text must not split it.
        std::string line(text);
        for (char &c : line)
            if (c == '\n')
                c = ' ';
        // Appended under the lock, one line an entry, which seclog() reads back line by line.
        return store::write_text(store::path("seclog"), line + "\n", true) ? 0 : -1;
    });
}

}  // extern "C"
