// SPDX-License-Identifier: Apache-2.0
// A test that keeps what is written to standard output (cliOut) in a string.
#ifndef TESTS_SUPPORT_CAPTURED_OUT_H
#define TESTS_SUPPORT_CAPTURED_OUT_H

#include <gtest/gtest.h>

#include <string>

#include "cli_out.h"

class CapturedOut : public ::testing::Test {
protected:
    void SetUp() override { cliOut.captureInto(&out_); }
    void TearDown() override { cliOut.captureInto(nullptr); }
    // What was written since the last call.
    std::string printed()
    {
        cliOut.flush();
        std::string s = out_;
        out_.clear();
        return s;
    }

private:
    std::string out_;
};

#endif
