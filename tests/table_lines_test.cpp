// SPDX-License-Identifier: Apache-2.0
// The commands' text lines and the --json records of the same replies, from records given as
// literal bytes: the worked examples of the link, device, network, power and indicator replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"
#include "captured_out.h"
#include "cli_out.h"
#include "json_report.h"
#include "table_lines.h"

namespace {

using Lines = CapturedOut;

TEST_F(Lines, LinkAndDeviceRecords)
{
    // frame 1, cage 2, chip 3, port 4, riser 0, to frame 5, cage 6, chip 7, port 8; status 1,
    // error bits 26
    LinkRecord link = record<LinkRecord>("23100000 04000000 67500000 08000000"  // ids and ports
                                         "00eeeeee 01000000 1a000000");         // riser, status
    linkLine(cliOut, link);
    EXPECT_EQ(printed(), "1 2 3 4 0 8 7 5 6 1 0x1a\n");
    jsonLink(cliOut, link);
    EXPECT_EQ(printed(), R"({"frame":1,"cage":2,"chip":3,"port":4,"riser":0,"neighbor_port":8,)"
                         R"("neighbor_chip":7,"neighbor_frame":5,"neighbor_cage":6,"status":1,)"
                         R"("link_errbits":26})");

    // an SMA at frame 1, cage 12, chip 0, network 0, pid 42, plane_id 1, status 3, no error bits
    DeviceRecord sma = record<DeviceRecord>("c0100001 2a000000 03000000 00000000 01000000");
    deviceLine(cliOut, sma);
    EXPECT_EQ(printed(), "1 12 SMA 0 0x2a 0 1 3 0x0\n");
    jsonDevice(cliOut, sma);
    EXPECT_EQ(printed(), R"({"frame":1,"cage":12,"type":1,"type_name":"SMA","chip":0,"pid":42,)"
                         R"("network":0,"plane":1,"status":3,"dev_errbits":0})");
    // an ISB on network 1 shows its location's plane bit, not plane_id, and SW_CHIP
    DeviceRecord isb = record<DeviceRecord>("45300032 34120000 07000000 10000000 09000000");
    deviceLine(cliOut, isb);
    EXPECT_EQ(printed(), "3 4 SW_CHIP 5 0x1234 1 1 7 0x10\n");
}

// Networks are grouped by network, in the order each first appears, every number followed by a
// blank.
TEST_F(Lines, NetworkGroups)
{
    std::vector<NetworkRecord> records = {
        record<NetworkRecord>("00000000 02000000 00000000 04000000 08000000 10000000"),
        record<NetworkRecord>("01000000 01000000 00000000 02000000 02000000 04000000"),
        record<NetworkRecord>("00000000 02000000 01000000 04000000 08000000 10000000"),
    };
    for (const NetworkGroup& g : NetworkGroups(records))
        networkLine(cliOut, g);
    EXPECT_EQ(printed(), "0 2 0 4 8 16 1 4 8 16 \n1 1 0 2 2 4 \n");
}

TEST_F(Lines, PowerEnvironment)
{
    PowerEnvBuffer env =
        record<PowerEnvBuffer>("00 10 00 20 00 30 00 40 01 00 02 00 03 00 04 00 19 1a 1b 1c 1d 1e");
    environmentLines(cliOut, env);
    EXPECT_EQ(printed(), "16 256 48 768 25\n32 512 64 1024 26\n27 28 29 30");
}

TEST_F(Lines, IndicatorReplies)
{
    struct Case {
        int msgType;
        uint32_t status;
        const char* list;
        uint8_t state;
        const char* line;
    } cases[] = {
        {DCA_ATTNSUPPORT, 1, "", 0, "1:2\n"},  {DCA_LEDSUPPORT, 0xab, "", 0, "ab:2\n"},
        {DCA_ATTNLIST, 0, "", 0, "0:0\n"},     {DCA_LEDLIST, 0xab, "U1,U2", 0, "ab:U1,U2\n"},
        {DCA_ATTNGETSTATE, 1, "", 1, "1:1\n"}, {DCA_LEDGETSTATE, 2, "", 255, "2:ff\n"},
        {DCA_LEDSETSTATE, 0, "", 0, "0:0\n"},  {DCA_ATTNSETSTATE, 7, "", 16, "7:10\n"},
    };
    for (const Case& c : cases) {
        ledLine(cliOut, c.msgType, c.status, c.list, std::strlen(c.list), c.state);
        EXPECT_EQ(printed(), c.line) << c.msgType;
    }
    EXPECT_EQ(jsonTextList("U1,U2", 5, ','), R"(["U1","U2"])");
    EXPECT_EQ(jsonTextList("", 0, ','), "[]");
    EXPECT_EQ(jsonTextList("U1,", 3, ','), R"(["U1",""])");
}

}  // namespace
