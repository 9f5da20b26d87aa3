// SPDX-License-Identifier: Apache-2.0
// A face of a run: how its request and results look on standard output. The front end hands a
// format the request once, then each result as it comes (one call per kind), the failure if there
// is one, and the end with the exit status: a few calls between the work and its printer, the
// shape of ninja's build status. A format learns everything else from the request: it
// never asks the front end which command runs. Every call shows nothing unless a format overrides
// it, and a format overrides only what it shows. Standard error is the front end's, the same
// whatever the format.
#ifndef KELVO_FORMAT_H
#define KELVO_FORMAT_H

#include "request.h"
#include "results.h"

class Format {
public:
    virtual ~Format() = default;

    // What was asked, before any result.
    virtual void begin(const Request& /*r*/) {}
    // An attempt starts, the first one too: a format that collects drops what the last one
    // found (a retried command shows its last attempt only).
    virtual void restart() {}

    // The results, each as it arrives.
    virtual void table(const TableResult& /*t*/) {}
    virtual void listing(const ConsoleListing& /*l*/) {}
    virtual void console(const ConsoleResult& /*c*/) {}
    virtual void power(const PowerResult& /*p*/) {}
    virtual void indicator(const IndicatorResult& /*i*/) {}
    virtual void diagOther(const DiagOther& /*o*/) {}
    virtual void diag(const DiagResult& /*d*/) {}
    virtual void ucodeChange(const UcodeChangeResult& /*u*/) {}
    virtual void control(const ControlResult& /*c*/) {}

    // Why the run failed; --help or --version, in place of a command.
    virtual void failure(const Failure& /*f*/) {}
    virtual void about(const About& /*a*/) {}

    // At the end of the process, with the exit status: what the format still has to write.
    virtual void end(int /*status*/) {}
};

#endif
