// SPDX-License-Identifier: Apache-2.0
// The frame image and the location word, as the wire wants them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "locid.h"
#include "msg.h"

namespace {

// Copies n raw bytes from p into a string, zero bytes included, so that a struct's memory can be
// compared byte for byte.
std::string image(const void* p, size_t n)
{
    return std::string(static_cast<const char*>(p), n);
}

TEST(Frame, FreshFrameWithPowerOnFieldsIsTheDocumentedImage)
{
    XFER_MSG m;
    m.hw.msgtype = EXT_POWER_ON;
    m.hw.length = 0;
    // Frame 1 and cage 2 give the location 0x1020: frame sits in bits 12 to 23 (0x1000) and cage
    // in bits 4 to 11 (0x20), as the LocId cases below fix.
    m.hw.loc.setFrame(1);
    m.hw.loc.setCage(2);
    // the frame every process starts from, with type 228 and frame 1, cage 2 in the location
    EXPECT_EQ(hex(image(&m, MSG_HEADER_SIZE)), hex(firstRequest(228, 0x1020)));
}

TEST(Frame, ClearResetsTheTransferPartAndOnly1448PayloadBytes)
{
    XFER_MSG m;
    // Filling every byte with 0x5a first shows which fields clear() writes: any field still
    // reading 0x5a was left alone.
    std::memset(static_cast<void*>(&m), 0x5a, sizeof m);
    m.clear();
    EXPECT_EQ(m.msgstart, 0x12345678);
    EXPECT_EQ(m.msgopcode, 1);
    EXPECT_EQ(m.clientfd, -1);
    EXPECT_EQ(m.returncode, 0);
    EXPECT_EQ(m.life.tv_sec, 0);
    EXPECT_EQ(m.life.tv_usec, 0);
    EXPECT_EQ(m.msgstate, 0x5a5a);  // left as it was
    EXPECT_EQ(m.busytry, 0x5a5a);
    EXPECT_EQ(m.hw.start, 0x5a5a5a5au);
    // Index 1447 is the last payload byte cleared and 1448 the first left untouched.
    EXPECT_EQ(m.payload[1447], 0);
    EXPECT_EQ(m.payload[1448], 0x5a);
}

TEST(LocId, FieldsSitWhereTheWireWantsThem)
{
    // Each case pairs a setter and a getter with the largest value its field holds and the word
    // that value alone gives; the six words together cover all 32 bits once.
    struct Case {
        void (loc_id_t::*set)(int);
        int (loc_id_t::*get)() const;
        int value;
        uint32_t word;
    } cases[] = {
        {&loc_id_t::setChip, &loc_id_t::getChip, 0xf, 0x0000000f},
        {&loc_id_t::setCage, &loc_id_t::getCage, 0xff, 0x00000ff0},
        {&loc_id_t::setFrame, &loc_id_t::getFrame, 0xfff, 0x00fff000},
        {&loc_id_t::setType, &loc_id_t::getType, 0xf, 0x0f000000},
        {&loc_id_t::setPlane, &loc_id_t::getPlane, 1, 0x10000000},
        {&loc_id_t::setNetwork, &loc_id_t::getNetwork, 7, 0xe0000000},
    };
    for (const Case& c : cases) {
        loc_id_t l;
        (l.*c.set)(c.value);
        EXPECT_EQ(l.word(), c.word);
        EXPECT_EQ((l.*c.get)(), c.value);
    }
}

TEST(LocId, SettersTakeLowBitsAndLeaveOtherFields)
{
    loc_id_t l = loc_id_t::fromWord(0xffffffff);
    l.setFrame(0x1003);  // 13 bits: only the low 12 are kept
    EXPECT_EQ(l.getFrame(), 3);
    // 0x1003 keeps 3 in bits 12 to 23, and every other bit stays 1, which gives 0xff003fff.
    EXPECT_EQ(l.word(), 0xff003fffu);
    loc_id_t all;
    // -1 passed to each setter must fill exactly its own field, so together they set every bit.
    for (auto set : {&loc_id_t::setChip, &loc_id_t::setCage, &loc_id_t::setFrame,
                     &loc_id_t::setType, &loc_id_t::setPlane, &loc_id_t::setNetwork})
        (all.*set)(-1);
    EXPECT_EQ(all.word(), 0xffffffffu);
}

}  // namespace
