/*
 * Gives tests direct reach into the state files the library calls use, most accesses under
 * store::Lock. Presets rewrite those files and queries read them back, the working environment
 * through store::working so it falls back to the saved set while no working file exists. Failure
 * requests go into the faults file as "<times> <code>" under a call name or "set:<name>", where
 * store::injected_failure counts them down. restart() only deletes the working files.
 */
#include <dranta_sim.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "store.h"

namespace dranta_sim {

namespace {

using namespace dranta;

// Each name must match the string a library call passes as its call name, or fail() cannot reach
// that call.
constexpr std::array<std::string_view, 17> kCalls = {
    "bsp_getenv", "bsp_getenv_s", "bsp_setenv", "bsp_setenv_s", "bsp_clrenv",
    "bsp_saveenv", "bsp_setmemenv", "bsp_savememenv",
    "bsp_reg16_read", "bsp_reg16_write", "bsp_reg32_read", "bsp_reg32_write",
    "bsp_get_board_type", "bsp_get_board_type_is_ta_lpu", "bsp_get_board_type_is_tb_lpu",
    "bsp_get_cmdline_item", "nb_record_bios_seclog",
};

std::optional<std::string> lookup(const std::string &file, const std::string &name)
{
    store::Lock lock;
    const auto vars = store::read_vars(file);
    const auto it = vars.find(name);
    if (it == vars.end())
        return std::nullopt;
    return it->second;
}

void put(const std::string &file, const std::string &name, const std::string &value)
{
    // Read, change and rewrite under one lock, so entries another process writes in between are
    // not lost.
    store::Lock lock;
    auto vars = store::read_vars(file);
    vars[name] = value;
    store::write_vars(file, vars);
}

// The working set as the library sees it, made a file of its own.
void fork_working(const store::Env &env)
{
    // Copies the current view, the saved set when no working file exists, so a later change to the
    // saved file no longer shows in the working set.
    if (!store::exists(store::path(env.working)))
        store::write_vars(store::path(env.working), store::working(env));
}

template <class T>
T reg_value(unsigned dev_type, uint32_t reg)
{
    // Zero-initialised so an unknown device type or a failed read gives 0.
    T v{};
    store::Lock lock;
    if (const auto space = store::reg_space(dev_type))
        store::reg_io(*space, reg, &v, sizeof v, false);
    return v;
}

template <class T>
void set_reg_value(unsigned dev_type, uint32_t reg, T v)
{
    store::Lock lock;
    // Writes the register file directly: no alignment rule, no FPGA answer mode, no log entry.
    if (const auto space = store::reg_space(dev_type))
        store::reg_io(*space, reg, &v, sizeof v, true);
}

}  // namespace

bool fail(const std::string &call, int times, int code)
{
    if (std::find(kCalls.begin(), kCalls.end(), call) == kCalls.end())
        return false;
    if (times == 0)
        return true;
    // times 0 stored nothing above; any negative times becomes -1, and a new request replaces the
    // old one: fail("bsp_saveenv", 2, -5) stores "2 -5" and the next two saves return -5.
    put(store::path("faults"), call, std::to_string(times < 0 ? -1 : times) + " " + std::to_string(code));
    return true;
}

void fail_set(const std::string &name, int times, int code)
{
    if (times == 0)
        return;
    // Keyed "set:<name>", the key set_var looks up; name itself is not checked.
    put(store::path("faults"), "set:" + name, std::to_string(times < 0 ? -1 : times) + " " + std::to_string(code));
}

void clear_failures()
{
    store::Lock lock;
    store::remove(store::path("faults"));
}

std::optional<std::string> env(const std::string &name)
{
    store::Lock lock;
    const auto vars = store::working(store::kBootEnv);
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> memenv(const std::string &name)
{
    store::Lock lock;
    const auto vars = store::working(store::kMemEnv);
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> saved_env(const std::string &name)
{
    return lookup(store::path(store::kBootEnv.saved), name);
}

std::optional<std::string> saved_memenv(const std::string &name)
{
    return lookup(store::path(store::kMemEnv.saved), name);
}

std::map<std::string, std::string> env_vars()
{
    store::Lock lock;
    return store::working(store::kBootEnv);
}

std::map<std::string, std::string> saved_env_vars()
{
    store::Lock lock;
    return store::read_vars(store::path(store::kBootEnv.saved));
}

void set_env(const std::string &name, const std::string &value)
{
    {
        // Scoped so this lock is gone before put takes its own: flock locks are held per open file
        // description, so a second Lock in the same process would wait on the first.
        store::Lock lock;
        fork_working(store::kBootEnv);
    }
    // The fork makes this file hold the full set; without it the working set would hold name
    // alone.
    put(store::path(store::kBootEnv.working), name, value);
}

void set_saved_env(const std::string &name, const std::string &value)
{
    {
        // The working set keeps what it had: it was read at the last start.
        store::Lock lock;
        fork_working(store::kBootEnv);
    }
    // Until restart(), env(name) still shows the value from before.
    put(store::path(store::kBootEnv.saved), name, value);
}

void restart()
{
    store::Lock lock;
    store::remove(store::path(store::kBootEnv.working));
    store::remove(store::path(store::kMemEnv.working));
}

void set_board_type(int type, bool ta_lpu, bool tb_lpu)
{
    store::Lock lock;
    // Rewrites the whole board file, the flags as "1" or "0", which board_fact parses back to 1
    // and 0.
    store::write_vars(store::path("board"), {{"type", std::to_string(type)},
                                             {"ta_lpu", ta_lpu ? "1" : "0"},
                                             {"tb_lpu", tb_lpu ? "1" : "0"}});
}

// Takes no lock and truncates the file; the added newline is only whitespace to
// bsp_get_cmdline_item.
void set_cmdline(const std::string &text)
{
    // The sandbox binds this file over /proc/cmdline: rewrite it in place.
    std::ofstream(std::string(store::kStateDir) + "/cmdline", std::ios::trunc) << text << "\n";
}

std::vector<std::string> seclog()
{
    store::Lock lock;
    std::vector<std::string> lines;
    std::istringstream in(store::read_text(store::path("seclog")).value_or(""));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void set_fpga_answer(const std::string &mode)
{
    store::Lock lock;
    store::Vars vars;
    // Rewriting also drops "answered", so "once" answers again after each call; "" leaves no mode,
    // giving plain registers.
    if (!mode.empty())
        vars["mode"] = mode;
    store::write_vars(store::path("fpga_answer"), vars);
}

std::vector<RegAccess> reg_log()
{
    store::Lock lock;
    std::vector<RegAccess> out;
    std::istringstream in(store::read_text(store::path("reglog")).value_or(""));
    std::string op;
    unsigned type = 0;
    std::string reg, value;
    // Lines as log_register writes them, e.g. "w16 1 0x10 0xab": the letter gives the direction,
    // the digits after it the width.
    while (in >> op >> type >> reg >> value) {
        out.push_back({op[0] == 'w', static_cast<unsigned>(std::stoul(op.substr(1))), type,
                       static_cast<uint32_t>(std::stoul(reg, nullptr, 0)),
                       static_cast<uint32_t>(std::stoul(value, nullptr, 0))});
    }
    return out;
}

void clear_reg_log()
{
    store::Lock lock;
    store::remove(store::path("reglog"));
}

uint16_t reg16(unsigned dev_type, uint32_t reg) { return reg_value<uint16_t>(dev_type, reg); }
uint32_t reg32(unsigned dev_type, uint32_t reg) { return reg_value<uint32_t>(dev_type, reg); }
void set_reg16(unsigned dev_type, uint32_t reg, uint16_t value) { set_reg_value(dev_type, reg, value); }
void set_reg32(unsigned dev_type, uint32_t reg, uint32_t value) { set_reg_value(dev_type, reg, value); }

}  // namespace dranta_sim
