// SPDX-License-Identifier: Apache-2.0
// Hardware location word shared with the daemon.
#ifndef QOR_COMMON_LOCID_H
#define QOR_COMMON_LOCID_H

#include <cstdint>
#include <cstring>

// Device type held in the type field of a location.
enum dev_type_t { NSB = 0, SMA = 1, ISB = 2, BPA = 3, DCA = 4, CHASSIS = 5, BOARD = 6, RISER = 7 };

// The name of a device type as written above; null for a value that names none.
inline const char* devTypeName(int type)
{
    static const char* const names[] = {"NSB", "SMA",     "ISB",   "BPA",
                                        "DCA", "CHASSIS", "BOARD", "RISER"};
    return type >= 0 && type < 8 ? names[type] : nullptr;
}

// A 32-bit location made of six fields, counted from the least significant bit:
//
//   bits  0-3   chip      switch chip
//   bits  4-11  uid       unit; holds the cage number
//   bits 12-23  frame     frame number
//   bits 24-27  type      dev_type_t
//   bit  28     plane     switch plane
//   bits 29-31  network   network
//
// It travels as one little-endian word. The fields are explicit shifts and masks rather than
// compiler bit-fields, whose order is implementation-defined. The word is kept as bytes so the
// type has alignment 1 and can sit at any offset of a packed frame or record.
class loc_id_t {
public:
    loc_id_t() = default;
    static loc_id_t fromWord(uint32_t w)
    {
        loc_id_t l;
        l.setWord(w);
        return l;
    }

    uint32_t word() const
    {
        uint32_t w;
        std::memcpy(&w, b_, sizeof w);
        return w;
    }
    void setWord(uint32_t w) { std::memcpy(b_, &w, sizeof w); }

    int getChip() const { return get(kChipShift, kChipMask); }
    int getCage() const { return get(kUidShift, kUidMask); }
    int getFrame() const { return get(kFrameShift, kFrameMask); }
    int getType() const { return get(kTypeShift, kTypeMask); }
    int getPlane() const { return get(kPlaneShift, kPlaneMask); }
    int getNetwork() const { return get(kNetworkShift, kNetworkMask); }

    void setChip(int v) { set(kChipShift, kChipMask, v); }
    void setCage(int v) { set(kUidShift, kUidMask, v); }
    void setFrame(int v) { set(kFrameShift, kFrameMask, v); }
    void setType(int v) { set(kTypeShift, kTypeMask, v); }
    void setPlane(int v) { set(kPlaneShift, kPlaneMask, v); }
    void setNetwork(int v) { set(kNetworkShift, kNetworkMask, v); }

    // The widest value of each field: a wider one would be cut to the field's bits.
    static constexpr uint32_t kChipMask = 0xf, kUidMask = 0xff, kFrameMask = 0xfff, kTypeMask = 0xf,
                              kPlaneMask = 0x1, kNetworkMask = 0x7;

private:
    static constexpr unsigned kChipShift = 0, kUidShift = 4, kFrameShift = 12, kTypeShift = 24,
                              kPlaneShift = 28, kNetworkShift = 29;

    int get(unsigned shift, uint32_t mask) const
    {
        return static_cast<int>((word() >> shift) & mask);
    }
    void set(unsigned shift, uint32_t mask, int v)
    {
        uint32_t w = word() & ~(mask << shift);
        setWord(w | ((static_cast<uint32_t>(v) & mask) << shift));
    }

    unsigned char b_[4] = {0, 0, 0, 0};
};

static_assert(sizeof(loc_id_t) == 4, "loc_id_t is one 32-bit word on the wire");
static_assert(alignof(loc_id_t) == 1, "loc_id_t must fit any offset of a packed frame");

#endif
