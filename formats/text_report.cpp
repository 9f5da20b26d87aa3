// SPDX-License-Identifier: Apache-2.0
#include "text_report.h"

#include "cli_out.h"
#include "table_lines.h"

void TextReport::links(const std::vector<LinkRecord>& links)
{
    for (const LinkRecord& l : links)
        linkLine(cliOut, l);
}

void TextReport::devices(const std::vector<DeviceRecord>& devices)
{
    for (const DeviceRecord& d : devices)
        deviceLine(cliOut, d);
}

void TextReport::networks(const std::vector<NetworkRecord>& records)
{
    for (const NetworkGroup& g : NetworkGroups(records))
        networkLine(cliOut, g);
}

void TextReport::levels(const std::vector<ucodeInfo>& levels)
{
    for (const ucodeInfo& u : levels)
        levelLine(cliOut, u);
}

void TextReport::console(const HsRegisterItem& c)
{
    consoleStart(cliOut, c);
}

void TextReport::consoleVersion(const std::string&, const char* text, size_t n)
{
    cliOut.daemonText(text, n);
}

void TextReport::environment(const PowerEnvBuffer& env)
{
    environmentLines(cliOut, env);
}

void TextReport::ledReply(int msgType, uint32_t status, const char* list, size_t n, uint8_t state)
{
    ledLine(cliOut, msgType, status, list, n, state);
}

void TextReport::diagResult(int rc)
{
    cliOut.num(rc);
}

void TextReport::scriptDone()
{
    cliOut.text("0").endl();
}

void TextReport::internalDone()
{
    cliOut.text("0").endl();
}

void TextReport::changeStatus(int rc)
{
    cliOut.num(rc).endl();
}

void PlainReport::usage(const std::string& text)
{
    cliOut.text(text);
}

void PlainReport::usageCode(int code, bool lineEnd)
{
    cliOut.num(code);
    if (lineEnd)
        cliOut.endl();
}

void PlainReport::commError(const std::string&, int, const std::string&, int, bool code50)
{
    if (code50)
        cliOut.text("50").endl();
}

void PlainReport::help(const std::string& text)
{
    cliOut.text(text);
}

void PlainReport::version(const char* version, const char* commit, const char* build)
{
    cliOut.text("kelvo ").text(version).endl();
    cliOut.text("commit: ").text(commit).endl();
    cliOut.text("build: ").text(build).endl();
}

void TextReport::daemonCode(int32_t rc, bool lineEnd)
{
    cliOut.num(rc);
    if (lineEnd)
        cliOut.endl();
}

void TextReport::exitAnswered(int32_t rc)
{
    cliOut.num(rc).endl();
}
