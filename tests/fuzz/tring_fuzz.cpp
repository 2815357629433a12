// Timing-ring diagnostic strings: any text through dc_tring_dfx_entry with
// the ring node served.  A text that reads as ":<id>,<n>" selecting the dump
// sends exactly one dump request for ring id; every other text sends none.
#include <varda/tring.h>

#include <varda_sim/board.h>
#include <varda_sim/scripted_node.h>

#include <cstdio>
#include <string>

#include "fuzz.h"

namespace {

using varda::sim::Board;
using varda::sim::ScriptedNode;

ScriptedNode &Ring()
{
    static ScriptedNode &node = Board::instance().add("/dev/vexo_tring0", ScriptedNode::tring());
    return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ScriptedNode &node = Ring();
    // The node's records of this input only, so that memory stays flat
    // over a long run.
    node.calls.clear();
    node.requests.clear();
    node.open_flags.clear();
    node.ioctl_log.clear();
    // The entry takes a C string: the text ends at the first zero byte.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int rc = dc_tring_dfx_entry(text.c_str());

    unsigned id = 0;
    unsigned n = 0;
    const bool parsed = std::sscanf(text.c_str(), ":%u,%u", &id, &n) == 2;
    const bool dump = parsed && ((n + 16) | 0xC0245400u) == DC_TRING_CMD_DFX;
    FUZZ_CHECK(rc == (dump ? 0 : 1), "result %d for a %s text", rc, dump ? "dump" : "refused");
    FUZZ_CHECK(node.calls.size() == (dump ? 1u : 0u), "%zu requests", node.calls.size());
    if (dump)
        FUZZ_CHECK(node.calls[0].word(0) == id, "ring %u sent as %u", id, node.calls[0].word(0));
    return 0;
}
