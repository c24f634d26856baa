// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into bwrap by a test: the first process of its sandbox (pid 1 of a pid namespace of
// its own) looks up the loopback a while late, as it may on a loaded machine, so whoever else
// sets up the same network comes first.
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

extern "C" unsigned int if_nametoindex(const char* name) {
    using Real = unsigned int (*)(const char*);
    const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "if_nametoindex"));
    if (::getpid() == 1 && std::strcmp(name, "lo") == 0)
        ::usleep(1500 * 1000);
    return real(name);
}
