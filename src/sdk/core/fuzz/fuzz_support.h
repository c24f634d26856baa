// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: a file in memory for readers that take a path, and a stop that
// names the broken promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quorvancore::fuzz {

// A difference between two ways of reading the same bytes, or a promise broken: a crash, so
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// Bytes in an anonymous file, opened by path like any other.
class MemFile {
public:
    MemFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0)
            fail("memfd_create");
        for (size_t at = 0; at < size;) {
            const ssize_t n = ::write(fd_, data + at, size - at);
            if (n <= 0)
                fail("write to memfd");
            at += size_t(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    explicit MemFile() : MemFile(nullptr, 0) {}
    ~MemFile() { ::close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

} // namespace quorvancore::fuzz
