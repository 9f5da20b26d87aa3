// SPDX-License-Identifier: Apache-2.0
#include "text_report.h"

#include "cli_out.h"
#include "hs_constants.h"
#include "table_lines.h"

void PlainReport::begin(const Request& r)
{
    request_ = r;
}

void PlainReport::failure(const Failure& f)
{
    switch (f.kind) {
    case Failure::refused: {
        // The usage routine's "0" ends its line, but not where the checks of led and adptucode
        // refused the command line: those have always printed it bare.
        const Command c = request_.command;
        const bool lineEnd = !(f.told && (c == Command::led || c == Command::ucode));
        out_.text(f.usage).num(0);
        if (lineEnd)
            out_.endl();
        break;
    }
    case Failure::noAnswer:
        // dump prints nothing of its own on a failure; every other command prints the code.
        if (request_.command != Command::dump)
            out_.text("50").endl();
        break;
    case Failure::daemon:
    case Failure::emptyOrNotReady:
        break;
    }
}

void PlainReport::about(const About& a)
{
    if (a.help) {
        out_.text(*a.help);
    } else if (a.version) {
        out_.text("kelvo ").text(a.version).endl();
        out_.text("commit: ").text(a.commit).endl();
        out_.text("build: ").text(a.build).endl();
    }
}

void TextReport::table(const TableResult& t)
{
    CliOut& o = out();
    if (t.links) {
        for (const LinkRecord& l : *t.links)
            linkLine(o, l);
    } else if (t.devices) {
        for (const DeviceRecord& d : *t.devices)
            deviceLine(o, d);
    } else if (t.networks) {
        for (const NetworkGroup& g : NetworkGroups(*t.networks))
            networkLine(o, g);
    } else if (t.levels) {
        for (const ucodeInfo& u : *t.levels)
            levelLine(o, u);
    }
}

void TextReport::console(const ConsoleResult& c)
{
    // The version text ends the line; a console without one leaves it open for the next.
    consoleStart(out(), c.item);
    if (c.read)
        out().daemonText(c.version, c.versionSize);
}

void TextReport::power(const PowerResult& p)
{
    if (p.env)
        environmentLines(out(), *p.env);
    else
        out().num(p.code);
}

void TextReport::indicator(const IndicatorResult& i)
{
    if (i.code != 0)
        out().num(i.code).endl();
    else
        ledLine(out(), i.msgType, i.status, i.list, i.listSize, i.state);
}

void TextReport::diag(const DiagResult& d)
{
    out().num(d.rc);
}

void TextReport::ucodeChange(const UcodeChangeResult& u)
{
    // A status of 50 is the failure's, which prints it.
    if (u.rc == 0)
        out().num(u.code).endl();
    else if (u.rc != QORD_SW_COMM_ERR)
        out().num(u.rc).endl();
}

void TextReport::control(const ControlResult& c)
{
    if (c.request == ControlRequest::exit)
        out().num(c.code).endl();
    else
        out().text("0").endl();
}
