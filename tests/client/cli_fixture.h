// A unit for shell tests: a fake request server with a small data model on this test's
// "/tmp/vrex1", and runs of the real vrexsh against it.
#pragma once

#include "support/fake_engine.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct ShellUnit : testing::Test {
    FakeEngine engine;
    FakeModel model;
    uint32_t radio = 0, rfu = 0, ifaces = 0;

    void SetUp() override
    {
        unit_mkdirs(unit_path("/tmp"));
        FakeModel::Instance &root = model.instances[0];
        root.params.push_back({"x", 3, 0, "5", "x level", true, {}, ""});
        root.params.push_back({"et", 1, 1, "", "buffer parameter", true, {}, ""});
        root.params.push_back({"admin", 1, 0, "up", "admin state", true, {"up", "down"}, ""});
        root.params.push_back({"serial", 1, 1, "A1", "serial number", false, {}, ""});
        radio = model.add(0, "radio", "radio interface");
        rfu = model.add(radio, "rfu", "outdoor unit");
        ifaces = model.add(0, "interfaces", "interfaces");
        model.add(ifaces, "eth-port[1]", "port 1");
        model.add(ifaces, "eth-port[2]", "port 2");
        uint32_t hidden = model.add(0, "factory", "factory settings");
        model.instances[hidden].hidden = true;
        model.instances[rfu].params.push_back({"tx-level", 1, 0, "10", "transmit level", true, {}, ""});
        model.errors[6] = "parameter not found";
        model.errors[1000] = "command failed";
        root.commands.push_back({".startup", "", "", {}, [](FakeConn &c, const std::string &) {
                                     c.print("Welcome\n");
                                     return 0;
                                 }});
        root.commands.push_back({"show", "show the unit", "", {"brief", "full"}, [](FakeConn &c, const std::string &line) {
                                     c.print("shown: " + line + "\n");
                                     return 0;
                                 }});
        root.commands.push_back({"fail", "always fails", "", {}, [](FakeConn &, const std::string &) { return -1; }});
        model.install(engine);
        ASSERT_EQ(engine.listen_unix(unit_path("/tmp/vrex1")), 0);
    }

    void TearDown() override { engine.stop(); }

    std::string vrexsh() const { return test_build_dir() + "/src/vrexsh"; }

    // Runs vrexsh with the arguments and standard input; its exit status.
    int shell(const std::vector<std::string> &args, std::string *out, const std::string &input = "",
              const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv{vrexsh()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The model's lock, taken and dropped, orders the test's changes before the run
        // and the handlers' changes before what the test reads next.
        model.hold();
        int rc = test_run(argv, out, env, input);
        model.hold();
        return rc;
    }

    std::string script(const std::string &text)
    {
        std::string path = unit_path("/script.cli");
        test_write_file(path, text);
        return path;
    }
};
