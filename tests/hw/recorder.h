// A device backend for tests of the layers above the seam: it records every open, request
// and write exactly as the layers send them and answers as the test tells it. Transfer
// blocks live on the caller's stack, so a test that looks into one does it in `answer`.
#pragma once

#include "hw/hw_dev.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

struct HwRecorder {
    struct Request {
        int fd;
        unsigned long request;
        uintptr_t arg;
    };
    std::vector<std::string> opened;
    std::vector<Request> requests;
    std::vector<std::string> written;
    std::vector<int> closed;
    int next_fd = 40;
    int open_errno = 0;                                     // nonzero: opens fail with it
    std::function<int(unsigned long, uintptr_t)> answer;    // none: every request gives 0
    ssize_t write_result = -2;                              // -2: every write is whole

    static HwRecorder &get()
    {
        static HwRecorder r;
        return r;
    }
    // Makes the recorder the backend of the process, empty.
    static HwRecorder &install()
    {
        HwRecorder &r = get();
        r = HwRecorder();
        static const HW_DEV_BACKEND backend = {"recorder", open, ioctl, close, write};
        hw_dev_set_backend(&backend);
        return r;
    }
    std::vector<unsigned long> words() const
    {
        std::vector<unsigned long> w;
        for (const Request &q : requests)
            w.push_back(q.request);
        return w;
    }

private:
    static int open(const char *node, int)
    {
        HwRecorder &r = get();
        if (r.open_errno != 0) {
            errno = r.open_errno;
            return -1;
        }
        r.opened.push_back(node);
        return r.next_fd++;
    }
    static int ioctl(int fd, unsigned long request, uintptr_t arg)
    {
        HwRecorder &r = get();
        r.requests.push_back({fd, request, arg});
        if (!r.answer)
            return 0;
        int rc = r.answer(request, arg);
        if (rc < 0)
            errno = EIO;
        return rc;
    }
    static int close(int fd)
    {
        get().closed.push_back(fd);
        return 0;
    }
    static ssize_t write(int, const void *buf, size_t len)
    {
        HwRecorder &r = get();
        r.written.emplace_back(static_cast<const char *>(buf), len);
        if (r.write_result == -1)
            errno = EIO;
        return r.write_result == -2 ? ssize_t(len) : r.write_result;
    }
};
