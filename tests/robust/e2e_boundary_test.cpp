// SPDX-License-Identifier: Apache-2.0
// The real binary against replies cut at the boundary counts: nothing, one byte, the header but
// its last byte, the header alone, one byte past it, and all but the last byte. The in-process
// sweep (robust_test) takes every other count. The table dumps' cuts are in e2e_dump_test.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "replies.h"

namespace {

using replies::Golden;

const Golden& golden(const std::string& name)
{
    for (const Golden& g : replies::all())
        if (name == g.name)
            return g;
    std::abort();
}

std::vector<std::string> names()
{
    std::vector<std::string> out;
    for (const Golden& g : replies::all())
        if (std::set<std::string>{"dump -l", "dump -d", "dump -n"}.count(g.name) == 0)
            out.push_back(g.name);
    return out;
}

std::string step(const std::string& bytes, bool bytewise)
{
    return (bytewise ? "bytewise " : "reply ") + hex(bytes);
}

// What qor -k prints when its reply ends after `at` bytes: the code's missing bytes are zero.
std::string exitOut(size_t at)
{
    switch (at) {
    case 71:
        return "4\n";
    case 72:
        return "772\n";
    case 73:
        return "131844\n";
    default:
        return "0\n";
    }
}

class Boundary : public E2E, public ::testing::WithParamInterface<std::string> {
protected:
    void TearDown() override
    {
        if (!image_.empty())
            unlink(image_.c_str());
        E2E::TearDown();
    }

    // Stores the image that adptucode -D -T checks; false when its directory is not writable.
    bool storeImage(std::string& stamp)
    {
        const std::string dir = "/var/vsk/correctiveservice/adapter";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        stamp = "bound" + std::to_string(getpid());
        image_ = dir + "/" + stamp + ".ucode";
        std::ofstream(image_) << "U";
        return std::ifstream(image_).good();
    }

    std::string image_;
};

TEST_P(Boundary, ReplyEndingAtEachBoundaryCount)
{
    const Golden& g = golden(GetParam());
    std::vector<std::string> args = g.args;
    for (std::string& a : args) {
        if (a != replies::kStamp)
            continue;
        if (!storeImage(a))
            GTEST_SKIP() << "cannot store an image in /var/vsk/correctiveservice/adapter";
    }
    addHost("127.0.0.11", "con-a.example");
    addHost("127.0.0.12", "con-b.example");

    struct Case {
        size_t cut, at;
        bool bytewise, fails;
    };
    std::vector<Case> cases;
    std::vector<std::string> steps;
    for (size_t cut = 0; cut < g.replies.size(); ++cut) {
        const std::string& full = g.replies[cut].bytes;
        std::set<size_t> counts;
        for (size_t at :
             {size_t(0), size_t(1), size_t(69), size_t(70), size_t(71), full.size() - 1})
            if (at < full.size())
                counts.insert(at);
        for (size_t at : counts) {
            // half of the cuts arrive one byte at a time
            Case c = {cut, at, cases.size() % 2 == 1, !g.isExit && !g.replies[cut].outIfCut};
            std::vector<std::string> attempt;
            for (size_t i = 0; i < cut; ++i)
                attempt.push_back(step(g.replies[i].bytes, false));
            attempt.push_back(step(full.substr(0, at), c.bytewise));
            for (int n = 0; n < (c.fails ? 3 : 1); ++n)
                steps.insert(steps.end(), attempt.begin(), attempt.end());
            for (size_t i = cut + 1; !c.fails && i < g.replies.size(); ++i)
                steps.push_back(step(g.replies[i].bytes, false));
            cases.push_back(c);
        }
    }
    startDaemon(steps, {"127.0.0.1", "127.0.0.11", "127.0.0.12"});

    for (const Case& c : cases) {
        SCOPED_TRACE("reply " + std::to_string(c.cut + 1) + " cut after " + std::to_string(c.at) +
                     (c.bytewise ? " bytes, one at a time" : " bytes"));
        std::ofstream(dir_ + "/trace", std::ios::trunc);
        std::ofstream(dir_ + "/sleeps", std::ios::trunc);
        RunResult r = run(args);
        EXPECT_EQ(r.signal, 0);
        if (c.fails) {
            EXPECT_EQ(r.status, 50);
            EXPECT_EQ(r.out, g.args[0] == "dump" ? "" : "50\n");
            EXPECT_NE(r.err.find("reply ended after"), std::string::npos) << r.err;
            EXPECT_EQ(sleeps(), 3);
        } else {
            EXPECT_EQ(r.status, g.status);
            EXPECT_EQ(r.out, g.isExit ? exitOut(c.at) : g.replies[c.cut].outIfCut);
            EXPECT_EQ(sleeps(), 0);
        }
        bool earlyEnd = false;
        for (const std::string& m : traceMessages("ExtClnt::readn"))
            earlyEnd |= m.rfind("ExtClnt::readn: the server closed the stream after ", 0) == 0;
        EXPECT_TRUE(earlyEnd);
    }
    EXPECT_EQ(requests().size(), steps.size());
}

INSTANTIATE_TEST_SUITE_P(Commands, Boundary, ::testing::ValuesIn(names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return caseName(info.param);
                         });

}  // namespace
