// SPDX-License-Identifier: Apache-2.0
// The format table and the long options drawn from it: every long option, each format's among
// them, is offered by the completion script, described in the manual page and listed by --help.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "formats.h"
#include "long_options.h"
#include "usage.h"

namespace {

std::string slurp(const char* path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether text names the option: "--" and the name, not followed by more of a name (--json is
// not --jsonl).
bool names(const std::string& text, const std::string& option)
{
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        char next = at + option.size() < text.size() ? text[at + option.size()] : ' ';
        if (!std::isalnum(static_cast<unsigned char>(next)) && next != '-' && next != '\\')
            return true;
    }
    return false;
}

// The manual page writes each hyphen of an option as "\-".
std::string manName(const std::string& name)
{
    std::string out = "\\-\\-";
    for (char c : name)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// A format that shows only the help text.
class HelpOnly : public Format {
public:
    void about(const About& a) override
    {
        if (a.help)
            shown = *a.help;
    }
    std::string shown;
};

TEST(Formats, EveryLongOptionIsCompletedDescribedAndListed)
{
    const std::string completion = slurp(KELVO_COMPLETION);
    const std::string man = slurp(KELVO_MAN);
    ASSERT_FALSE(completion.empty());
    ASSERT_FALSE(man.empty());
    HelpOnly out;
    EXPECT_EQ(presentHelp(out), 0);

    const size_t list = completion.find("_kelvo_long_options='");
    ASSERT_NE(list, std::string::npos);
    const std::string offered = completion.substr(list, completion.find('\'', list + 21) - list);
    for (const struct option* o = longOptions(); o->name; ++o) {
        const std::string name = o->name;
        EXPECT_TRUE(names(offered, "--" + name)) << name;
        EXPECT_TRUE(names(man, ".B " + manName(name)) || names(man, ".BI " + manName(name)))
            << name;
        EXPECT_TRUE(names(out.shown, "--" + name)) << name;
    }
}

TEST(Formats, EachFormatOptionIsALongOption)
{
    size_t options = 0;
    for (size_t i = 0; i < kFormatCount; ++i) {
        if (!kFormats[i].option)
            continue;
        ++options;
        bool found = false;
        for (const struct option* o = longOptions(); o->name; ++o)
            found = found || std::string(o->name) == kFormats[i].option;
        EXPECT_TRUE(found) << kFormats[i].option;
    }
    EXPECT_EQ(options, kFormatCount - 1);  // only the text holds without an option
}

}  // namespace
