// The device-class rules on a small class of the test's own (three slots,
// one mandatory operation besides destroy): the order of the creation checks,
// what a failed creation leaves behind, deletion and dispatch.
#include "../../lib/devices/devclass.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace {

// Codes of this class keep middle field 0, while the three driver codes below use 3, so a test can
// tell a code the class passes through from one it makes itself.
constexpr uint32_t kClass = 0x7A;
constexpr dc_errcode code(uint32_t reason) { return DC_ERRCODE(kClass, 0, reason); }
constexpr dc_errcode kInstallFailed = DC_ERRCODE(kClass, 3, 5);
constexpr dc_errcode kInitFailed = DC_ERRCODE(kClass, 3, 0x11);
constexpr dc_errcode kDestroyFailed = DC_ERRCODE(kClass, 3, 0x22);

extern "C" {
// The common slots come first, then read, which complete() requires, and set_scale, which the
// driver may leave empty.
typedef struct test_gauge {
    DC_DEV_COMMON_SLOTS(test_gauge)
    dc_errcode (*read)(struct test_gauge *obj, uint32_t *value); /* mandatory */
    dc_errcode (*set_scale)(struct test_gauge *obj, uint32_t scale);
} test_gauge;
}

// The storage behind the class's three device slots; tests inspect it directly.
test_gauge *g_gauges[3];

// Traits for DeviceClass: the object type, the class number, the three slots, and the completeness
// rule (read must be set).
struct GaugeClass {
    using Object = test_gauge;
    static constexpr uint32_t kClass = ::kClass;
    static std::span<Object *, 3> slots() { return g_gauges; }
    static bool complete(const Object &obj) { return obj.read != nullptr; }
};
using Gauges = varda::devclass::DeviceClass<GaugeClass>;

// What the next install makes, and what happened since.
struct Script {
    // A non-zero install_rc makes install return it before making an object; no_object returns
    // success without setting *out.
    dc_errcode install_rc = DC_OK;
    bool no_object = false;
    // no_destroy, no_read and with_init decide which slots the made object has; init_rc and
    // destroy_rc are what gauge_init and gauge_destroy return.
    bool no_destroy = false;
    bool no_read = false;
    bool with_init = true;
    dc_errcode init_rc = DC_OK;
    dc_errcode destroy_rc = DC_OK;
};
Script g_script;
// Zeroed by reset; made lets a test free an object the class refused to take.
struct GaugeCounts {
    int installs = 0, inits = 0, destroys = 0;
    const void *init_param = nullptr;
    void *made = nullptr;  // the last object install handed out
} g_counts;

// The driver object built around the class interface; gauge_init and gauge_read reach value
// through driver_of<Gauge>.
struct Gauge {
    test_gauge ops;
    uint32_t value;
    uint32_t scale;
};

// Sets value to 41, which Dispatch later reads, even when the scripted result is a failure.
dc_errcode gauge_init(test_gauge *obj, const void *param)
{
    ++g_counts.inits;
    g_counts.init_param = param;
    varda::devclass::driver_of<Gauge>(obj)->value = 41;
    return g_script.init_rc;
}

// Frees the object before returning the scripted result, so a destroy that reports failure has
// still released it.
dc_errcode gauge_destroy(test_gauge *obj)
{
    ++g_counts.destroys;
    dc_free(obj);
    return g_script.destroy_rc;
}

dc_errcode gauge_read(test_gauge *obj, uint32_t *value)
{
    *value = varda::devclass::driver_of<Gauge>(obj)->value;
    return DC_OK;
}

dc_errcode gauge_install(void **out)
{
    // Counted before any scripted failure, so every call shows in installs.
    ++g_counts.installs;
    if (g_script.install_rc != DC_OK)
        return g_script.install_rc;
    if (g_script.no_object)
        return DC_OK;
    const test_gauge slots{g_script.with_init ? gauge_init : nullptr, g_script.no_destroy ? nullptr : gauge_destroy,
                           nullptr, nullptr, g_script.no_read ? nullptr : gauge_read, nullptr};
    // made is read after install returns, whatever its result, so the refused-object cases can
    // free what was made.
    const dc_errcode rc = varda::devclass::install<Gauge, kClass, 3>(out, slots);
    g_counts.made = *out;
    return rc;
}

class DeviceClassTest : public testing::Test {
protected:
    // Removes all three slots; the codes for empty ones are ignored.
    void TearDown() override
    {
        for (uint32_t i = 0; i < 3; ++i)
            Gauges::remove(i);
    }
    // Clears the slots, the script and the counts, so each table row starts from nothing.
    void reset()
    {
        TearDown();
        g_script = {};
        g_counts = {};
    }
};

const int kParam = 7;
// Init must receive &kParam, which the creation cases check; kNoInstall has no install function.
const dc_dev_cfg kCfg{gauge_install, &kParam};
const dc_dev_cfg kNoInstall{nullptr, &kParam};

TEST_F(DeviceClassTest, CreationChecksInOrder)
{
    struct Case {
        const char *name;
        uint32_t index;
        const dc_dev_cfg *cfg;
        bool occupied;  // slot 1 holds a device already
        Script script;
        dc_errcode want;
        int installs, inits, destroys;
        bool stored;
    };
    // Index is checked before the slot (index 9 with slot 1 taken still gives reason 1), a missing
    // install before the slot, and the slot before install is called. A refused object is neither
    // freed nor destroyed, while a failing init is followed by exactly one destroy and its code
    // returned unchanged.
    const Case cases[] = {
        {"index past the end", 3, &kCfg, false, {}, code(1), 0, 0, 0, false},
        {"index before slot used", 9, &kCfg, true, {}, code(1), 0, 0, 0, true},
        {"null record", 1, nullptr, false, {}, code(1), 0, 0, 0, false},
        {"null install, free slot", 1, &kNoInstall, false, {}, code(1), 0, 0, 0, false},
        {"null install before slot used", 1, &kNoInstall, true, {}, code(1), 0, 0, 0, true},
        {"slot used: install not called", 1, &kCfg, true, {.install_rc = kInstallFailed}, code(2), 0, 0, 0, true},
        {"install's code unchanged", 1, &kCfg, false, {.install_rc = kInstallFailed}, kInstallFailed, 1, 0, 0, false},
        {"no object", 1, &kCfg, false, {.no_object = true}, code(3), 1, 0, 0, false},
        {"no destroy: refused, not freed", 1, &kCfg, false, {.no_destroy = true}, code(3), 1, 0, 0, false},
        {"mandatory slot missing", 1, &kCfg, false, {.no_read = true}, code(3), 1, 0, 0, false},
        {"init fails: destroyed once", 1, &kCfg, false, {.init_rc = kInitFailed}, kInitFailed, 1, 1, 1, false},
        {"no init", 2, &kCfg, false, {.with_init = false}, DC_OK, 1, 0, 0, true},
        {"created", 2, &kCfg, false, {}, DC_OK, 1, 1, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        void *first = nullptr;
        if (c.occupied) {
            ASSERT_EQ(Gauges::create(1, &kCfg), DC_OK);
            first = g_gauges[1];
            // Counts are zeroed after the setup create, so only the call under test is counted.
            g_counts = {};
        }
        g_script = c.script;
        EXPECT_EQ(Gauges::create(c.index, c.cfg), c.want);
        EXPECT_EQ(g_counts.installs, c.installs);
        EXPECT_EQ(g_counts.inits, c.inits);
        EXPECT_EQ(g_counts.destroys, c.destroys);
        if (c.inits > 0) {
            EXPECT_EQ(g_counts.init_param, &kParam);
        }
        // Out-of-range indexes look at slot 1, the one the occupied rows fill: index 9 expects it
        // stored, index 3 expects it empty.
        const uint32_t slot = c.index < 3 ? c.index : 1;
        EXPECT_EQ(g_gauges[slot] != nullptr, c.stored);
        if (c.occupied) {
            EXPECT_EQ(g_gauges[1], first);  // the first device is untouched
        }
        if (c.script.no_destroy || c.script.no_read)
            dc_free(g_counts.made);  // the class must not have freed it
    }
}

TEST_F(DeviceClassTest, InstallRefusesNullAddress)
{
    const test_gauge slots{};
    // A null out is refused with the driver-side code, middle field 3.
    EXPECT_EQ((varda::devclass::install<Gauge, kClass, 3>(nullptr, slots)), DC_ERRCODE(kClass, 3, 1));
}

// remove checks the index first (reason 1), then an empty slot (reason 3). A destroy that fails
// still leaves the slot empty and the remove returns DC_OK.
TEST_F(DeviceClassTest, DeleteEmptiesSlotWhateverDestroySays)
{
    EXPECT_EQ(Gauges::remove(3), code(1));
    EXPECT_EQ(Gauges::remove(0), code(3));

    ASSERT_EQ(Gauges::create(0, &kCfg), DC_OK);
    g_script.destroy_rc = kDestroyFailed;
    EXPECT_EQ(Gauges::remove(0), DC_OK);
    EXPECT_EQ(g_counts.destroys, 1);
    EXPECT_EQ(g_gauges[0], nullptr);
    EXPECT_EQ(Gauges::remove(0), code(3));

    // The index is free again, for any driver.
    g_script = {};
    EXPECT_EQ(Gauges::create(0, &kCfg), DC_OK);
}

TEST_F(DeviceClassTest, Dispatch)
{
    ASSERT_EQ(Gauges::create(0, &kCfg), DC_OK);
    uint32_t value = 0;
    // Checks run in order: the index (3 or 7 gives reason 1), a null pointer argument (reason 1
    // even for empty slot 1), the slot (reason 3), then the member (reason 4 when set_scale is
    // empty).
    const auto read = [](uint32_t index, uint32_t *out) { return Gauges::dispatch<&test_gauge::read>(index, out); };
    const auto scale = [](uint32_t index, uint32_t s) { return Gauges::dispatch<&test_gauge::set_scale>(index, s); };

    EXPECT_EQ(read(0, &value), DC_OK);
    EXPECT_EQ(value, 41u);
    EXPECT_EQ(read(3, &value), code(1));
    EXPECT_EQ(read(0, nullptr), code(1));
    EXPECT_EQ(read(1, nullptr), code(1));  // pointer tested before the slot
    EXPECT_EQ(read(1, &value), code(3));
    EXPECT_EQ(scale(0, 5), code(4));       // the driver left it empty
    EXPECT_EQ(scale(1, 5), code(3));
    EXPECT_EQ(scale(7, 5), code(1));
    // A false condition is refused with reason 1 before read is called.
    EXPECT_EQ((Gauges::dispatch_if<&test_gauge::read>(0, false, &value)), code(1));
}

}  // namespace
