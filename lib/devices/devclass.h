// The rules that every indexed device class shares, written once: creation,
// deletion, dispatch with its class-layer codes, and the drivers' install
// functions.  A class is a traits struct:
//
//   struct RtcClass {
//       using Object = dc_rtc_interf;               // the C object record
//       static constexpr uint32_t kClass = 0x15;    // class number
//       static std::span<Object *, 8> slots();      // the slot array
//       // optional:
//       static bool complete(const Object &);       // mandatory slots besides destroy
//       static void init_failed(dc_errcode);        // says that an init failed
//   };
//   using Rtc = varda::devclass::DeviceClass<RtcClass>;
//
// A class without the optional members is just
//   using Rtc = DeviceClass<PlainClass<dc_rtc_interf, 0x15, g_rtc_interf>>;
//
// The class layer takes no lock: callers serialise creation, deletion and
// use of one slot.
#pragma once

#include <varda/devclass.h>
#include <varda/errcode.h>
#include <varda/os.h>
#include <varda/sem.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace varda::devclass {

// A pointer argument must be given; value arguments are not checked.
template <class T>
constexpr bool given(T arg)
{
    if constexpr (std::is_pointer_v<T>)
        return arg != nullptr;
    else
        return true;
}

// The traits of a class that keeps to the common rules everywhere: its
// object record, its class number and its slot array.
template <class Obj, uint32_t Class, auto &Slots>
struct PlainClass {
    using Object = Obj;
    static constexpr uint32_t kClass = Class;
    static std::span<Object *, std::extent_v<std::remove_reference_t<decltype(Slots)>>> slots() { return Slots; }
};

template <class Traits>
class DeviceClass {
public:
    using Object = typename Traits::Object;
    static constexpr std::size_t kCount = decltype(Traits::slots())::extent;
    static_assert(kCount != std::dynamic_extent && kCount > 0);

    static constexpr dc_errcode error(uint32_t reason) { return DC_ERRCODE(Traits::kClass, 0, reason); }

    static dc_errcode create(uint32_t index, const dc_dev_cfg *cfg)
    {
        if (index >= kCount || cfg == nullptr || cfg->install == nullptr)
            return error(DC_REASON_BAD_PARAM);
        Object *&slot = Traits::slots()[index];
        if (slot != nullptr)
            return error(DC_REASON_SLOT_USED);

        void *made = nullptr;
        if (const dc_errcode rc = cfg->install(&made); rc != DC_OK)
            return rc;
        auto *obj = static_cast<Object *>(made);
        // An object that cannot be destroyed is not ours to free.
        if (obj == nullptr || obj->destroy == nullptr || !complete(*obj))
            return error(DC_REASON_SLOT_EMPTY);

        if (obj->init != nullptr) {
            if (const dc_errcode rc = obj->init(obj, cfg->param); rc != DC_OK) {
                if constexpr (requires { Traits::init_failed(rc); })
                    Traits::init_failed(rc);
                obj->destroy(obj);
                return rc;
            }
        }
        slot = obj;
        return DC_OK;
    }

    // Empties the slot before destroy runs; destroy's result is not the
    // caller's concern.
    static dc_errcode remove(uint32_t index)
    {
        if (index >= kCount)
            return error(DC_REASON_BAD_PARAM);
        Object *obj = Traits::slots()[index];
        if (obj == nullptr)
            return error(DC_REASON_SLOT_EMPTY);
        Traits::slots()[index] = nullptr;
        if (obj->destroy != nullptr)
            obj->destroy(obj);
        return DC_OK;
    }

    // The object in slot index; null with the class-layer code in `rc`.
    // `args_ok` false (a required pointer missing) counts as a bad index.
    static Object *find(uint32_t index, bool args_ok, dc_errcode &rc)
    {
        if (index >= kCount || !args_ok) {
            rc = error(DC_REASON_BAD_PARAM);
            return nullptr;
        }
        Object *obj = Traits::slots()[index];
        if (obj == nullptr)
            rc = error(DC_REASON_SLOT_EMPTY);
        return obj;
    }

    // Calls operation `Op` (a member of Object) with the remaining arguments
    // unchanged; every pointer among them must be given.
    template <auto Op, class... Args>
    static dc_errcode dispatch(uint32_t index, Args... args)
    {
        return dispatch_if<Op>(index, (given(args) && ...), args...);
    }

    // The same, with the argument test made by the caller (for operations
    // whose pointers may be null, or whose records need more checks).
    template <auto Op, class... Args>
    static dc_errcode dispatch_if(uint32_t index, bool args_ok, Args... args)
    {
        dc_errcode rc = DC_OK;
        Object *obj = find(index, args_ok, rc);
        if (obj == nullptr)
            return rc;
        const auto op = obj->*Op;
        if (op == nullptr)
            return error(DC_REASON_NO_OP);
        return op(obj, args...);
    }

private:
    static bool complete(const Object &obj)
    {
        if constexpr (requires { Traits::complete(obj); })
            return Traits::complete(obj);
        else
            return true;
    }
};

// A driver's object: its class record first (member `ops`), its own data
// after.  Slots get the class record; `driver_of` gives back the whole.
template <class Driver>
constexpr void check_driver()
{
    static_assert(std::is_standard_layout_v<Driver> && std::is_trivially_default_constructible_v<Driver>,
                  "driver objects are zero-filled C records");
    static_assert(offsetof(Driver, ops) == 0, "the class slots come first");
}

template <class Driver, class Object>
Driver *driver_of(Object *obj)
{
    check_driver<Driver>();
    return reinterpret_cast<Driver *>(obj);
}

// The install function of every driver: allocate the object zero-filled,
// fill the slots the driver provides, hand it out.
template <class Driver, uint32_t Class, uint32_t DriverNo>
dc_errcode install(void **out, const decltype(Driver::ops) &slots)
{
    check_driver<Driver>();
    if (out == nullptr)
        return DC_ERRCODE(Class, DriverNo, DC_REASON_BAD_PARAM);
    auto *drv = static_cast<Driver *>(dc_malloc_zero(sizeof(Driver), DC_ERRCODE(Class, DriverNo, 1)));
    if (drv == nullptr)
        return DC_ERRCODE(Class, DriverNo, DC_REASON_NO_MEM);
    drv->ops = slots;
    *out = drv;
    return DC_OK;
}

// Classes whose devices are each serialised by a cross-process semaphore
// of their slot (flash, NAND): the semaphore is made once the slot holds a
// device and deleted with it, so a failed creation leaves none behind.  A
// device whose semaphore could not be made runs unlocked: the lock calls
// then fail harmlessly.
template <class Class>
dc_errcode create_locked(uint32_t index, const dc_dev_cfg *cfg, std::span<dc_sem_id, Class::kCount> sems,
                         uint32_t share_id)
{
    const dc_errcode rc = Class::create(index, cfg);
    if (rc == DC_OK)
        sems[index] = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, share_id);
    return rc;
}

template <class Class>
dc_errcode remove_locked(uint32_t index, std::span<dc_sem_id, Class::kCount> sems)
{
    const dc_errcode rc = Class::remove(index);
    if (rc == DC_OK && sems[index] != nullptr) {
        (void)dc_sem_delete(sems[index]);
        sems[index] = nullptr;
    }
    return rc;
}

// Holds a slot's semaphore for one scope; its results are not looked at.
class SlotLock {
public:
    explicit SlotLock(dc_sem_id sem) : sem_(sem) { (void)dc_sem_down(sem_); }
    SlotLock(const SlotLock &) = delete;
    SlotLock &operator=(const SlotLock &) = delete;
    ~SlotLock() { (void)dc_sem_up(sem_); }

private:
    dc_sem_id sem_;
};

}  // namespace varda::devclass
