// Integer and buffer access through the request server, as clients reach it.
#include "engine/param_fixture.h"
#include "support/request_client.h"
#include "util/bytes.h"
#include "util/unit_root.h"

using namespace param_test;

// Engine and client share one process here, so a value set by a request can be checked straight
// through DM_IntGetByName. A call that returns true only means the exchange worked; whether the
// engine accepted it is in retval and dm_errno.
TEST(ParamRequests, IntegerAndBufferFunctionsOfTheRequestTable)
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    start_engine();
    RequestClient client;
    // Connecting is retried, so the test does not rely on the server accepting clients as soon as
    // start_engine returns.
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_IntSet, {rq_str("/unit-x[1]/range-u"), rq_int(4), rq_int(0)}, &r));
    EXPECT_EQ(r.retval, 0);
    uint32_t v = 0;
    DM_IntGetByName(unit(), "range-u", 1, &v, 0);
    EXPECT_EQ(v, 4u);
    ASSERT_TRUE(client.call(FID_DM_IntSet, {rq_str("/unit-x[1]/range-u"), rq_int(11), rq_int(0)}, &r));
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 1u);
    ASSERT_TRUE(client.call(FID_DM_IntGet, {rq_str("/unit-x[1]/range-u"), rq_out(4), rq_int(0)}, &r));
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(r.data.size(), 4u);
    // 5 is 1 + 4, two bits set, and comes back as two names joined by a plus.
    ASSERT_TRUE(client.call(FID_DM_ConvertIntValToStr, {rq_str("/unit-x[1]/opt"), rq_int(5), rq_int(20), rq_out(20)}, &r));
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(std::string(r.data.c_str()), "a+c");
    ASSERT_TRUE(client.call(FID_DM_IsParamEnum, {rq_str("/unit-x[1]/enum"), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, 0);
    ASSERT_TRUE(client.call(FID_DM_GetParamMinMax, {rq_str("/unit-x[1]/opt"), rq_out(4), rq_out(4), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, 0);

    ASSERT_TRUE(client.call(FID_DM_BufferSet, {rq_str("/unit-x[1]/str8"), rq_int(8), rq_io("abcdefgh"), rq_int(0)}, &r));
    EXPECT_EQ(r.retval, -1);
    EXPECT_EQ(r.dm_errno, 18u);
    // The explicit length 8 keeps the bytes after the embedded NUL. Unlike "abcdefgh", this text
    // ends inside the buffer and is accepted.
    ASSERT_TRUE(client.call(FID_DM_BufferSet, {rq_str("/unit-x[1]/str8"), rq_int(8), rq_io(std::string("abc\0xxxx", 8)), rq_int(0)}, &r));
    EXPECT_EQ(r.retval, 0);
    ASSERT_TRUE(client.call(FID_DM_BufferGet, {rq_str("/unit-x[1]/str8"), rq_int(8), rq_io(std::string(8, '\0')), rq_int(0)}, &r));
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(std::string(r.data.c_str()), "abc");
}
