#pragma once
// Simulated modules for the tests, as the --sim-fault words and the adapter's echo choose them.
#include "sim/sim_module.h"

#include <string>

#include <gtest/gtest.h>

namespace telvir::test {

// The module `fault` describes in --sim-fault's words ("no-chip=low", "leaky-bits=0:01", ...).
inline SimOptions WithFault(const std::string& fault) {
    SimOptions o;
    std::string error;
    EXPECT_TRUE(ParseSimFault(fault, o, error)) << fault << ": " << error;
    return o;
}

inline SimOptions NoAdapter() {
    SimOptions o;
    o.noAdapter = true;
    return o;
}

inline SimOptions WithEcho(SimOptions::Echo echo) {
    SimOptions o;
    o.echo = echo;
    return o;
}

} // namespace telvir::test
