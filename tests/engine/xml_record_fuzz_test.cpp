// Every input kept in the description-file fuzz corpus (seeds and inputs that once
// crashed) is read by all five loaders without harm.
#include "support/test_support.h"
#include "support/xml_record_fuzz.h"

#include <gtest/gtest.h>

TEST(XmlRecordFuzzCases, EveryKeptInputIsReadByEveryLoader)
{
    auto inputs = test_fuzz_corpus("xml_record_fuzz");
    ASSERT_FALSE(inputs.empty());
    xml_record_fuzz_init();
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        xml_record_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
