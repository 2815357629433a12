// Board files (format in ../README.md) and the model factories they name.
#include <varda_sim/board.h>
#include <varda_sim/clock.h>
#include <varda_sim/memory.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace varda::sim {
namespace {

// Maps model type names to their factories. "memory" is present from the start; other types join
// through register_model.
struct Registry {
    std::mutex mu;
    std::map<std::string, ModelFactory> factories{{"memory", &MemoryDevice::from_params}};
};

Registry &registry()
{
    static Registry *const r = new Registry;  // used while other libraries load
    return *r;
}

// Accepts decimal, 0x hex or leading-0 octal (strtoull base 0), up to max. It rejects a sign or a
// leading space, which strtoull would otherwise accept, and any trailing characters. For example,
// "0x1000" gives 4096 and "12k" fails.
bool parse_number(const std::string &text, uint64_t max, uint64_t &out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // errno catches overflow past unsigned long long; v > max applies the caller's own limit.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

// One line of the file, made but not yet installed.
struct Item {
    // Which fields are used depends on kind: maps and version for UIO lines, model for nodes, and
    // layout, phys and hz for counters.
    enum class Kind { Uio, UioByName, Node, Counter } kind;
    std::string name;  // device name or node path
    std::vector<UioMap> maps;
    // Kept when a UIO line has no version= word.
    std::string version = "1.0";
    std::unique_ptr<Device> model;
    // counter
    const CounterLayout *layout = nullptr;
    uint64_t phys = 0;
    uint64_t hz = 0;
};

// Counters that run by themselves, for the life of the process.
std::vector<std::unique_ptr<RunningCounter>> &running_counters()
{
    // Allocated once and never freed, so the counters keep running until the process exits.
    static auto *const counters = new std::vector<std::unique_ptr<RunningCounter>>;
    return *counters;
}

const CounterLayout *counter_layout(const std::string &name)
{
    // Only these five names are valid as a counter layout.
    static const std::map<std::string, const CounterLayout *> layouts{
        {"sys-counter", &kSysCounter}, {"sys-clock", &kSysClock}, {"timer64", &kTimer64},
        {"timer64-v2", &kTimer64V2},   {"timer64-v3", &kTimer64V3}};
    const auto it = layouts.find(name);
    return it == layouts.end() ? nullptr : it->second;
}

// `map=<name>,<addr>,<offset>,<size>`
bool parse_map(const std::string &value, UioMap &map)
{
    std::vector<std::string> fields;
    std::stringstream in(value);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    // The address may use all 64 bits; offset and size must each fit in 32.
    if (fields.size() != 4)
        return false;
    uint64_t offset = 0;
    uint64_t size = 0;
    if (!parse_number(fields[1], UINT64_MAX, map.addr) || !parse_number(fields[2], UINT32_MAX, offset) ||
        !parse_number(fields[3], UINT32_MAX, size))
        return false;
    map.name = fields[0];
    map.offset = static_cast<uint32_t>(offset);
    map.size = static_cast<uint32_t>(size);
    return true;
}

// "" on success, else what is wrong with the line.
std::string parse_line(const std::vector<std::string> &words, Item &item)
{
    // words is never empty here, because load_file skips blank lines.
    const std::string &keyword = words[0];
    if (keyword == "uio" || keyword == "uio-byname") {
        item.kind = keyword == "uio" ? Item::Kind::Uio : Item::Kind::UioByName;
        // A second word containing '=' is taken as a key, not a name, so the device name is
        // reported missing.
        if (words.size() < 2 || words[1].find('=') != std::string::npos)
            return "missing UIO device name";
        item.name = words[1];
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::string &w = words[i];
            // rfind at position 0 is a prefix test. Each map= adds one mapping in order; a
            // repeated version= keeps the last value.
            if (w.rfind("map=", 0) == 0) {
                UioMap map;
                if (!parse_map(w.substr(4), map))
                    return "bad map '" + w + "' (map=<name>,<addr>,<offset>,<size>)";
                item.maps.push_back(map);
            } else if (w.rfind("version=", 0) == 0) {
                item.version = w.substr(8);
            } else {
                return "unknown word '" + w + "'";
            }
        }
        return "";
    }
    if (keyword == "node") {
        item.kind = Item::Kind::Node;
        if (words.size() < 3)
            return "node needs a path and a type";
        item.name = words[1];
        // Only absoluteness is checked here. Board::install later also requires the path to be
        // canonical.
        if (item.name[0] != '/')
            return "node path must be absolute";
        ModelParams params;
        for (std::size_t i = 3; i < words.size(); ++i) {
            const std::size_t eq = words[i].find('=');
            if (eq == std::string::npos || eq == 0)
                return "'" + words[i] + "' is not key=value";
            // A repeated key is refused rather than letting the later value win.
            if (!params.emplace(words[i].substr(0, eq), words[i].substr(eq + 1)).second)
                return "key '" + words[i].substr(0, eq) + "' given twice";
        }
        // The factory is copied out, then run after the registry lock is released.
        ModelFactory factory;
        {
            Registry &r = registry();
            std::lock_guard lock(r.mu);
            const auto it = r.factories.find(words[2]);
            if (it == r.factories.end())
                return "unknown model type '" + words[2] + "'";
            factory = it->second;
        }
        item.model = factory(params);
        // A null model means the factory rejected its parameters. The factories shown here print
        // their own reason first.
        if (!item.model)
            return "model '" + words[2] + "' refused its parameters";
        return "";
    }
    if (keyword == "counter") {
        item.kind = Item::Kind::Counter;
        if (words.size() < 3)
            return "counter needs a layout and a physical address";
        item.layout = counter_layout(words[1]);
        if (item.layout == nullptr)
            return "unknown counter layout '" + words[1] + "'";
        // The address must be a multiple of 0x1000. For example, 0x2a000 passes and 0x2a800 fails.
        if (!parse_number(words[2], UINT64_MAX, item.phys) || item.phys % 0x1000 != 0)
            return "counter address must be a page-aligned number";
        // The default UIO name, which uio= replaces.
        item.name = "timer";
        for (std::size_t i = 3; i < words.size(); ++i) {
            const std::string &w = words[i];
            if (w.rfind("freq=", 0) == 0) {
                // The frequency must fit in 32 bits, since it is later cast to uint32_t, and must
                // not be zero.
                if (!parse_number(w.substr(5), UINT32_MAX, item.hz) || item.hz == 0)
                    return "bad frequency '" + w + "'";
            } else if (w.rfind("uio=", 0) == 0) {
                item.name = w.substr(4);
            } else {
                return "unknown word '" + w + "'";
            }
        }
        // freq= is required; hz stays 0 when it is missing.
        if (item.hz == 0)
            return "counter needs freq=<Hz>";
        return "";
    }
    return "unknown item '" + keyword + "'";
}

}  // namespace

bool register_model(const std::string &type, ModelFactory factory)
{
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    // Returns false and keeps the existing factory when the type is already registered, so the
    // first registration wins.
    return r.factories.emplace(type, std::move(factory)).second;
}

// An absent key counts as success with out untouched, so callers preset out to their default. Only
// a present, non-numeric value fails.
bool model_param(const ModelParams &params, const std::string &key, uint64_t &out)
{
    const auto it = params.find(key);
    if (it == params.end())
        return true;
    if (parse_number(it->second, UINT64_MAX, out))
        return true;
    std::fprintf(stderr, "varda-sim: %s=%s is not a number\n", key.c_str(), it->second.c_str());
    return false;
}

bool Board::load_file(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "varda-sim: cannot read board file %s\n", path.c_str());
        return false;
    }
    // Everything is checked before anything is installed.
    std::vector<Item> items;
    unsigned number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counts every line, including blank and comment ones, so messages name the right line of
        // the file.
        ++number;
        // Everything from the first '#' on is a comment; the rest is split on whitespace.
        line = line.substr(0, line.find('#'));
        std::istringstream words_in(line);
        std::vector<std::string> words;
        for (std::string w; words_in >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        Item item;
        const std::string error = parse_line(words, item);
        // The first bad line rejects the whole file before any item is installed.
        if (!error.empty()) {
            std::fprintf(stderr, "varda-sim: %s:%u: %s\n", path.c_str(), number, error.c_str());
            return false;
        }
        items.push_back(std::move(item));
    }
    // bad() tells a read error apart from the normal end of file that stops getline.
    if (in.bad()) {
        std::fprintf(stderr, "varda-sim: cannot read board file %s\n", path.c_str());
        return false;
    }

    bool ok = true;
    // Every item is installed even after one fails. Each case puts ok on the right of &&, so the
    // call is never skipped and any failure makes the result false.
    for (Item &item : items) {
        switch (item.kind) {
        case Item::Kind::Uio:
            ok = add_uio(item.name, item.maps, item.version, false) >= 0 && ok;
            break;
        case Item::Kind::UioByName:
            // add_uio gives -1 for a device found by name: success shows as
            // its node.
            add_uio(item.name, item.maps, item.version, true);
            // The result of add_uio is ignored here; success is judged by the device's node now
            // being served.
            ok = find("/dev/" + item.name) != nullptr && ok;
            break;
        case Item::Kind::Node:
            ok = install(item.name, std::move(item.model)) && ok;
            break;
        case Item::Kind::Counter: {
            auto counter = std::make_unique<RunningCounter>(*item.layout, item.phys,
                                                            static_cast<uint32_t>(item.hz), item.name);
            // A negative UIO index marks a counter whose UIO device was not set up. Such a counter
            // is still kept running.
            ok = counter->regs().uio_index() >= 0 && ok;
            running_counters().push_back(std::move(counter));
            break;
        }
        }
    }
    return ok;
}

}  // namespace varda::sim
