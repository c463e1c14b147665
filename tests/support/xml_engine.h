// An engine of the test's own in the test process, with the XML side started as the daemon
// starts it, read by xmlreq through the engine's request server: for the views whose sources
// a started unit cannot be made to hold (records a test writes, stand-ins of other modules).
// One engine a process: such suites pass one test a process, as ctest runs them.
#pragma once

#include "engine/vrex.h"
#include "support/test_support.h"
#include "support/xml_reply.h"
#include "util/unit_root.h"
#include "xml/xml.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

// Starts the engine with the tree build makes, then (at privilege 4) runs prepare, the
// viewers and values the test's tree needs before the XML side starts, then the XML side;
// returns once the engine's request server takes connections (its thread may come late on
// a busy machine, and xmlreq tries once).
inline void xml_test_engine(DM_BUILDER build, const std::function<void()> &prepare = {})
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    XML_HANDLER_Init();
    ASSERT_EQ(DM_Init(build, 0), 0);
    ASSERT_EQ(chmod(unit_root().c_str(), 0755), 0);
    DM_SetPrivilege(4);
    if (prepare)
        prepare();
    if (::testing::Test::HasFatalFailure())
        return;
    XML_InitData();
    ASSERT_TRUE(test_wait_for([] {
        RequestClient client;
        return client.connect(unit_path("/tmp/vrex1"));
    }));
}

// The reply document xmlreq prints for the line at the privilege; it passes xmllint.
inline std::string xml_test_engine_line(const std::string &line, int privilege = 4)
{
    std::string out;
    EXPECT_EQ(test_run({test_build_dir() + "/sim/xmlreq", "-p", std::to_string(privilege), unit_root(), line}, &out),
              0)
        << out;
    std::string doc = out.substr(0, out.find("</message>") + 10);
    EXPECT_EQ(xml_lint(doc), "") << out;
    return doc;
}
