// Every input kept in the request fuzz corpus (seeds and inputs that once crashed) is
// served without harm.
#include "support/request_fuzz.h"
#include "support/test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(RequestFuzzCases, EveryKeptInputIsServed)
{
    std::string dir = test_source_dir() + "/fuzz/corpus/request_fuzz";
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_FALSE(names.empty());
    request_fuzz_init();
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        std::string bytes = test_read_file(dir + "/" + n);
        request_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
