// The path forms of the parameter functions share one resolver, but each still answers a
// path that names nothing with its own line: the check line naming the public function, or
// the function's own text; a read of a value answers it with its DM error code alone (an
// instance not there is what a walk meets); and a refused set or get names the by-name
// function it went to.
#include "engine/tree_fixture.h"
#include "support/test_support.h"

#include <functional>
#include <string>
#include <vector>

using namespace tree_test;

namespace {

struct PathForm {
    const char *line;  // what the log must hold; none: a read, which writes no line
    std::function<int(const char *)> call;
};

}  // namespace

TEST_F(Tree, EachPathFormReportsAPathThatNamesNothingAsItsOwn)
{
    ASSERT_EQ(DM_CreateEntity("box", "box", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_GT(DM_CreateInstance("box", 0, 0), 0);
    uint32_t u = 0;
    int n = 0;
    char text[32] = "";
    uint32_t cursor = 0;
    const std::vector<PathForm> forms = {
        {"(err == ERROR) in ../param_int at DM_IntSet line", [&](const char *p) { return DM_IntSet(p, 1, DO_DEF); }},
        {nullptr, [&](const char *p) { return DM_IntGet(p, &u, DO_DEF); }},
        {"at DM_ConvertIntValToStr line", [&](const char *p) { return DM_ConvertIntValToStr(p, 1, 32, text); }},
        {"at DM_ConvertStrValToInt line", [&](const char *p) { return DM_ConvertStrValToInt(p, "1", &u); }},
        {"at DM_GetParamMinMax line", [&](const char *p) { return DM_GetParamMinMax(p, &u, &u, &u); }},
        {"at DM_SetParamMinMax line", [&](const char *p) { return DM_SetParamMinMax(p, &u, &u); }},
        {"at DM_IsParamEnum line", [&](const char *p) { return DM_IsParamEnum(p, &u); }},
        {"at DM_BufferSet line", [&](const char *p) { return DM_BufferSet(p, 2, "a", DO_DEF); }},
        {nullptr, [&](const char *p) { return DM_BufferGet(p, 32, text, DO_DEF); }},
        {"at DM_BufferSize line", [&](const char *p) { return DM_BufferSize(p, &n); }},
        {"at DM_MaxBufferSize line", [&](const char *p) { return DM_MaxBufferSize(p, &n); }},
        {"(err == ERROR) in ../vrex at DM_SetParam line", [&](const char *p) { return DM_SetParam(p, 4, &u, 0); }},
        {nullptr, [&](const char *p) { return DM_GetParam(p, 4, &u, 0); }},
        {"at DM_GetNextVal line", [&](const char *p) { return DM_GetNextVal(p, 32, &cursor, text); }},
        {"at DM_GetParamType line", [&](const char *p) { return DM_GetParamType(p, &n); }},
        {"at DM_GetParamSize line", [&](const char *p) { return DM_GetParamSize(p, &n); }},
    };
    for (const PathForm &f : forms) {
        const char *what = f.line != nullptr ? f.line : "a read";
        size_t mark = test_unit_log_mark();
        DM_ErrnoGet();
        EXPECT_EQ(f.call("/nobox/x"), -1) << what;
        if (f.line != nullptr) {
            EXPECT_NE(test_unit_log_since(mark).find(f.line), std::string::npos) << what;
        } else {
            EXPECT_EQ(DM_ErrnoGet(), DM_ERR_INSTANCE_NOT_FOUND) << what;
            EXPECT_EQ(test_unit_log_since(mark), "") << what;
        }
        EXPECT_EQ(f.call(nullptr), -1) << what << " (no path)";
    }
}

TEST_F(Tree, ARefusedSetOrGetByPathNamesTheByNameForm)
{
    ASSERT_EQ(DM_CreateEntity("dev", "device", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    make_param("dev", "internal", 1, INTERNAL_LVL);
    ASSERT_GT(DM_CreateInstance("dev", 0, 0), 0);
    int old = DM_SetPrivilege(0);
    int32_t v = 5;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_SetParam("/dev/internal", 4, &v, 0), -1);
    EXPECT_EQ(DM_ErrnoGet(), 9);
    EXPECT_EQ(DM_GetParam("/dev/internal", 4, &v, 0), -1);
    EXPECT_EQ(DM_ErrnoGet(), 9);
    DM_SetPrivilege(old);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("(!sDM_CanSet(param)) in ../vrex at DM_SetParamByName line"), std::string::npos) << log;
    EXPECT_NE(log.find("(!sDM_CanGet(param)) in ../vrex at DM_GetParamByName line"), std::string::npos) << log;
}
