// SPDX-License-Identifier: Apache-2.0
// The daemon's decisions and state: what a request changes and which reply it picks, with and
// without fault rules. Replies are checked at the bytes the client reads.
#include <gtest/gtest.h>

#include "daemon.h"

namespace sim {
namespace {

const char kFabric[] = R"({
  "version": "default\n",
  "frames": [{"frame": 1, "cages": [
      {"cage": 1, "chips": 8, "dca1": {"cur1": 5}, "switch_temps": [30, 31, 32, 33],
       "identify": {"indicators": [{"location": "U1-P1", "ring": 0}, {"location": "U1-P2", "ring": 1, "state": 1}]}},
      {"cage": 2, "power": "off"}]}],
  "links": [{"from": {"frame": 1, "cage": 1, "chip": 0, "port": 1}, "to": {"frame": 1, "cage": 2, "chip": 0, "port": 1}, "status": 1},
            {"from": {"frame": 1, "cage": 1, "chip": 1, "port": 2}, "to": {"frame": 1, "cage": 1, "chip": 2, "port": 2}, "status": 1}],
  "consoles": [{"ip": "127.0.0.11", "start": 7, "version": "con-a\n"}],
  "cecs": [{"id": "c1", "frame": 3, "cage": 1, "ucode": "old"}, {"id": "c2", "frame": 3, "cage": 2, "ucode": "old", "state": "off"}],
  "ucode_images": ["new"],
  "diagnostics": [{"frame": 1, "cage": 1, "chip": 3, "port": 4, "test": "line", "result": 24}],
  "faults": {"EXT_LIST_UCODE": [{"silent": true, "times": 1}, {"delay_ms": 5}],
             "EXT_RPM_VERSION": {"returncode": 9, "on": "127.0.0.12"},
             "EXT_LINK_TEST": {"not_ready": true, "times": 1},
             "EXT_POWER_ENV": {"returncode": 51, "times": 1}}
})";

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Fabric f;
        std::string err;
        // A fatal failure in SetUp keeps gtest from running the test body, so no test touches a
        // null d_.
        ASSERT_TRUE(parseFabric(kFabric, f, err)) << err;
        // Each test gets a fresh Daemon, so one-time faults spent in one test fire again in the
        // next.
        d_ = std::make_unique<Daemon>(std::move(f));
    }

    Answer send(int type, int frame = 0, int cage = 0, int chip = 0, uint8_t user1 = 0,
                uint8_t user2 = 0, const std::string& payload = "",
                const std::string& local = "127.0.0.1")
    {
        Request r;
        loc_id_t l;
        l.setFrame(frame);
        l.setCage(cage);
        l.setChip(chip);
        r.hdr.setMsgtype(static_cast<uint8_t>(type));
        r.hdr.setLoc(l);
        r.hdr.setUser1(user1);
        r.hdr.setUser2(user2);
        r.hdr.setLength(static_cast<uint16_t>(payload.size()));
        r.payload.assign(payload.begin(), payload.end());
        r.local = local;
        return d_->handle(r);
    }
    // Everything after the 70-byte header; this assumes the reply holds at least a header.
    static Bytes body(const Answer& a) { return Bytes(a.reply.begin() + 70, a.reply.end()); }
    // The first four body bytes, read in host byte order; Bytes{54, 0, 0, 0} below is this same
    // code spelled out byte by byte.
    static int32_t code(const Answer& a)
    {
        int32_t v;
        std::memcpy(&v, a.reply.data() + 70, 4);
        return v;
    }

    std::unique_ptr<Daemon> d_;
};

TEST_F(DaemonTest, PowerChangesBoardLinksAndEnvironment)
{
    // Frame 9 cage 9 is absent from the fabric.
    EXPECT_EQ(code(send(EXT_POWER_ON, 9, 9)), FRAME_OR_CAGE_INVALID);
    // Cage 2 is off: its link reads down, the link inside cage 1 stays up.
    Answer links = send(EXT_LINK_TABLE);
    // Link-table records are 28 bytes apart with the status at offset 20. The first record is the
    // link to cage 2, and the second is the one inside cage 1.
    EXPECT_EQ(links.reply[70 + 20], 0);
    EXPECT_EQ(links.reply[70 + 28 + 20], 1);

    // Powering cage 2 on brings its link back up in the next table.
    EXPECT_EQ(code(send(EXT_POWER_ON, 1, 2)), 0);
    EXPECT_EQ(send(EXT_LINK_TABLE).reply[70 + 20], 1);

    EXPECT_EQ(code(send(EXT_POWER_OFF, 1, 1)), 0);
    send(EXT_POWER_ENV, 1, 1);  // consumes the one-time 51 fault
    // The 22-byte environment body holds DCA1 current 1 at byte 1 and the first switch_temps value
    // (30) at byte 18.
    Bytes env = body(send(EXT_POWER_ENV, 1, 1));
    ASSERT_EQ(env.size(), 22u);
    EXPECT_EQ(env[1], 0);  // DCA1 current 1 drops to 0 while off
    EXPECT_EQ(env[18], 30);
    EXPECT_EQ(code(send(EXT_POWER_ON, 1, 1)), 0);
    EXPECT_EQ(body(send(EXT_POWER_ENV, 1, 1))[1], 5);
}

TEST_F(DaemonTest, IndicatorsAreSetAndReadBack)
{
    Bytes loc1 = {'U', '1', '-', 'P', '1'};
    // A 30-byte location field: the name, then NUL padding.
    std::string code30 = "U1-P1" + std::string(25, '\0');
    EXPECT_EQ(body(send(DCA_LEDGETSTATE, 1, 1, 0, 0, 0, code30)),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // user1 carries the state to set, and the last body byte reports it.
    EXPECT_EQ(body(send(DCA_LEDSETSTATE, 1, 1, 0, 2, 0, code30)).back(), 2);
    EXPECT_EQ(body(send(DCA_LEDGETSTATE, 1, 1, 0, 0, 0, code30)).back(), 2);
    // A location the cage does not list is answered with FRAME_OR_CAGE_INVALID.
    EXPECT_EQ(code(send(DCA_LEDGETSTATE, 1, 1, 0, 0, 0, "U9" + std::string(28, '\0'))),
              FRAME_OR_CAGE_INVALID);

    EXPECT_EQ(body(send(DCA_ATTNSETSTATE, 1, 1, 0, 1)).back(), 1);
    EXPECT_EQ(body(send(DCA_ATTNGETSTATE, 1, 1)).back(), 1);
    // -S left out reaches the daemon as 255, which is no indicator state.
    EXPECT_EQ(body(send(DCA_ATTNSETSTATE, 1, 1, 0, 255)), (Bytes{54, 0, 0, 0}));
    EXPECT_EQ(body(send(DCA_ATTNGETSTATE, 1, 1)).back(), 1);
    // Frame 7 cage 7 is absent, and the body's code is 51.
    EXPECT_EQ(body(send(DCA_ATTNSUPPORT, 7, 7)), (Bytes{51, 0, 0, 0}));
}

TEST_F(DaemonTest, IdentifyListFollowsTheRingSelect)
{
    // user2 selects the ring. Rings 0 and 1 list their own indicator, 255 lists all of them joined
    // by commas, and ring 5 lists none. The body is always 8 + 116 bytes, with the count in byte 7
    // and NUL-terminated text from byte 8.
    struct {
        uint8_t ring;
        uint8_t count;
        std::string text;
    } cases[] = {{0, 1, "U1-P1"}, {1, 1, "U1-P2"}, {255, 2, "U1-P1,U1-P2"}, {5, 0, ""}};
    for (const auto& c : cases) {
        Bytes b = body(send(DCA_LEDLIST, 1, 1, 0, 0, c.ring));
        ASSERT_EQ(b.size(), 8u + 116) << int(c.ring);
        EXPECT_EQ(b[7], c.count) << int(c.ring);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[8])), c.text) << int(c.ring);
    }
}

// Payloads take the form "ids|image|". The cases are an unknown image, an unknown id in the list,
// no id, a CEC that is off, no closing bar, an empty payload and a lone bar.
TEST_F(DaemonTest, MicrocodeChangeUpdatesTheLevelList)
{
    struct {
        const char* payload;
        int32_t rc;
    } cases[] = {
        {"c1|nope|", UCODE_FILE_NOT_EXIST},
        {"c1,c9|new|", FRAME_OR_CAGE_INVALID},
        {"|new|", FRAME_OR_CAGE_INVALID},
        {"c2|new|", FRAME_DOWN},
        {"c1|new", HDR_SW_COMM_ERR},
        {"", HDR_SW_COMM_ERR},
        {"|", HDR_SW_COMM_ERR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code(send(EXT_CHANGE_UCODE, 0, 0, 0, 0, 0, c.payload)), c.rc) << c.payload;

    // The silent rule has times 1, so only this request is silent. The next falls to the delay_ms
    // rule, which has no limit.
    Answer first = send(EXT_LIST_UCODE);  // the one-time silent fault
    EXPECT_TRUE(first.silent);
    Answer list = send(EXT_LIST_UCODE);
    EXPECT_FALSE(list.silent);
    EXPECT_EQ(list.delay_ms, 5);
    // Only c1 appears, with its level "old" NUL-padded to 8 bytes.
    EXPECT_EQ(body(list), (Bytes{3, 0, 0, 0, 1, 0, 0, 0, 'o', 'l', 'd', 0, 0, 0, 0,
                                 0}));  // c2 is not IPL-ready

    // A successful change is seen by the next list.
    EXPECT_EQ(code(send(EXT_CHANGE_UCODE, 0, 0, 0, 0, 0, "c1|new|")), 0);
    EXPECT_EQ(body(send(EXT_LIST_UCODE)),
              (Bytes{3, 0, 0, 0, 1, 0, 0, 0, 'n', 'e', 'w', 0, 0, 0, 0, 0}));
}

TEST_F(DaemonTest, DiagnosticsResultFromBoardStateAndTable)
{
    // The port travels in user2. The one-time not_ready rule answers RC_DIAG_DEVDB_NOT_SET before
    // any board check.
    EXPECT_EQ(code(send(EXT_LINK_TEST, 1, 1, 3, 0, 4)),
              RC_DIAG_DEVDB_NOT_SET);  // one-time not_ready
    // The diagnostics entry names the line test at chip 3 port 4, so only EXT_LINE_TEST there
    // fails. Cage 2 is off, frame 2 is absent, and chip 8 lies past the cage's eight chips (0 to
    // 7).
    struct {
        int type, frame, cage, chip, port;
        int32_t rc;
    } cases[] = {
        {EXT_LINE_TEST, 1, 1, 3, 4, RC_DIAG_LINK_SYNC_ERROR},
        {EXT_LINK_TEST, 1, 1, 3, 4, 0},
        {EXT_LINE_TEST, 1, 1, 3, 5, 0},
        {EXT_LINE_TEST, 1, 2, 0, 0, FRAME_DOWN},
        {EXT_LINE_TEST, 2, 1, 0, 0, FRAME_OR_CAGE_INVALID},
        {EXT_LINE_TEST, 1, 1, 8, 0, FRAME_OR_CAGE_INVALID},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code(send(c.type, c.frame, c.cage, c.chip, 0, static_cast<uint8_t>(c.port))),
                  c.rc)
            << c.type << " " << c.frame << "/" << c.cage << "/" << c.chip << "/" << c.port;
}

TEST_F(DaemonTest, VersionTextDependsOnTheListenAddress)
{
    // Reads the version as a NUL-terminated string from the start of the body.
    auto text = [&](const std::string& local) {
        Answer a = send(EXT_RPM_VERSION, 0, 0, 0, 0, 0, "", local);
        return std::string(reinterpret_cast<const char*>(a.reply.data() + 70));
    };
    // The console entry for .11 overrides the top-level version; other addresses get the top-level
    // one.
    EXPECT_EQ(text("127.0.0.11"), "con-a\n");
    EXPECT_EQ(text("127.0.0.1"), "default\n");
    // The rule limited to .12 sets only the header's code; the text still comes.
    Answer a = send(EXT_RPM_VERSION, 0, 0, 0, 0, 0, "", "127.0.0.12");
    // Byte 36 of the header carries the return code. The reply is still 70 bytes of header plus a
    // 30-byte text field.
    EXPECT_EQ(a.reply[36], 9);
    EXPECT_EQ(a.reply.size(), 100u);
}

TEST_F(DaemonTest, ExitStopsAndUnknownTypesGetABareHeader)
{
    // The exit request is answered with a zero code and sets stop, which the server acts on after
    // sending.
    Answer exitA = send(EXT_QOR_EXIT);
    EXPECT_TRUE(exitA.stop);
    EXPECT_EQ(body(exitA), (Bytes{0, 0, 0, 0}));
    // Unhandled types, including the edge values 0 and 255, get a bare 70-byte header with
    // HDR_SW_COMM_ERR and never stop the daemon.
    for (int t : {0, 4, int{EXT_HW_INFO}, 255}) {
        Answer a = send(t);
        EXPECT_EQ(a.reply.size(), 70u) << t;
        EXPECT_EQ(a.reply[36], HDR_SW_COMM_ERR) << t;
        EXPECT_FALSE(a.stop);
    }
    EXPECT_EQ(send(QR_SYS_SCRIPT).reply.size(), 70u);
    EXPECT_EQ(send(QR_INTERNAL).reply.size(), 70u);
}

TEST(DaemonFabric, DatabaseNotReadyAndEmptyTables)
{
    Fabric f;
    std::string err;
    // The database is marked not ready, and an empty rule is set on EXT_LIST_VRX.
    ASSERT_TRUE(
        parseFabric(R"({"db_ready": false, "faults": {"EXT_LIST_VRX": {"empty": true}}})", f, err))
        << err;
    Daemon d(std::move(f));
    Request r;
    // Each table answers with 74 bytes, a four-byte body, and 4 at header byte 46.
    for (int t : {int{EXT_DEVICE_TABLE}, int{EXT_LINK_TABLE}, int{EXT_NETWORK_TABLE}}) {
        r.hdr.setMsgtype(static_cast<uint8_t>(t));
        Bytes got = d.handle(r).reply;
        EXPECT_EQ(got.size(), 74u) << t;
        EXPECT_EQ(got[46], 4) << t;
    }
    // r keeps the header fields the loop left behind; only the type changes.
    r.hdr.setMsgtype(EXT_LINK_TEST);
    EXPECT_EQ(d.handle(r).reply[70], RC_DIAG_DEVDB_NOT_SET);
    // The empty fault on EXT_LIST_VRX, and EXT_LIST_UCODE with no CECs, both give a bare header
    // with 0 at byte 46.
    for (int t : {int{EXT_LIST_VRX}, int{EXT_LIST_UCODE}}) {
        r.hdr.setMsgtype(static_cast<uint8_t>(t));
        Bytes got = d.handle(r).reply;
        EXPECT_EQ(got.size(), 70u) << t;
        EXPECT_EQ(got[46], 0) << t;
    }
}

// A console's own rules name the daemon at its address: they come before the general rules of
// the version request, and touch no other request and no other address.
TEST(DaemonFabric, ConsoleFaultsApplyToTheVersionAskedAtTheirAddress)
{
    Fabric f;
    std::string err;
    ASSERT_TRUE(parseFabric(R"({"consoles": [
        {"ip": "127.0.3.7", "version": "c37\n",
         "fault": [{"silent": true, "times": 1}, {"delay_ms": 250}]},
        {"ip": "127.0.3.8", "fault": {"refuse": true}},
        {"ip": "127.0.3.7", "version": "twice\n"}],
      "faults": {"EXT_RPM_VERSION": {"close_after": 0, "times": 2}}})",
                            f, err))
        << err;
    EXPECT_EQ(fabricSummary(f), "0 boards, 0 links, 0 devices, 3 consoles, 0 CECs, 4 fault rules");
    Daemon d(std::move(f));
    auto ask = [&](int type, const std::string& local) {
        Request r;
        r.hdr.setMsgtype(static_cast<uint8_t>(type));
        r.local = local;
        return d.handle(r);
    };
    // .7's silent rule fires once. The next three requests get its delay rule, and close_after -1
    // shows the general rule never reached them.
    Answer first = ask(EXT_RPM_VERSION, "127.0.3.7");
    EXPECT_TRUE(first.silent);
    EXPECT_EQ(first.fault, "silent");
    for (int i = 0; i < 3; ++i) {
        Answer late = ask(EXT_RPM_VERSION, "127.0.3.7");
        EXPECT_FALSE(late.silent);
        EXPECT_EQ(late.delay_ms, 250);
        EXPECT_EQ(late.close_after, -1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(late.reply.data() + 70)), "c37\n");
    }
    // Console rules touch only the version request.
    EXPECT_EQ(ask(EXT_LINK_TABLE, "127.0.3.7").fault, "");
    // .9 has no rules of its own, so the general rule applies. .8's refuse rule does not cover the
    // version request, so the general rule's second use goes there. The third request at .9 finds
    // none left.
    EXPECT_EQ(ask(EXT_RPM_VERSION, "127.0.3.9").close_after, 0);
    EXPECT_EQ(ask(EXT_RPM_VERSION, "127.0.3.8").close_after, 0);
    EXPECT_EQ(ask(EXT_RPM_VERSION, "127.0.3.9").fault, "");

    EXPECT_TRUE(d.refuses("127.0.3.8"));
    EXPECT_FALSE(d.refuses("127.0.3.7"));
    EXPECT_FALSE(d.refuses("0.0.0.0"));
}

}  // namespace
}  // namespace sim
