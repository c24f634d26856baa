// SPDX-License-Identifier: GPL-3.0-or-later
// libzip is opened on the first archive call, not at launch: linked at start, it and the
// crypto library it pulls in cost more binding work than any other library of the window.
// Each function below stands for libzip's own of the same name and passes straight through.
#include <zip.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#ifndef QVN_LIBZIP_SONAME
#error "QVN_LIBZIP_SONAME names the libzip the build found"
#endif

namespace {

// Finds libzip's functions at run time. The macro at the end defines one C function per libzip
// name; its first call asks for the real address by name, and that lookup opens the library if
// nothing has yet. Handle and addresses are kept in function statics, so later calls go straight
// through a stored pointer. A failed open or lookup ends here, printing the loader's message and
// aborting, so the wrappers never hold a null pointer.
[[noreturn]] void zip_library_missing(const char* what) {
    // The package depends on libzip, so this is a broken install, not a user's mistake.
    std::fprintf(stderr, "libzip could not be loaded (%s): %s\n", what, dlerror());
    std::abort();
}

void* zip_library() {
    // A function static is initialised once even when several threads make the first call
    // together. The handle is never closed, because the addresses taken from it are used until the
    // program ends.
    static void* const handle = [] {
        // RTLD_NOW resolves the library's own symbols here, so a broken dependency shows at this
        // point and not in the middle of a later call. RTLD_LOCAL keeps its names out of the
        // global lookup.
        void* h = dlopen(QVN_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            zip_library_missing(QVN_LIBZIP_SONAME);
        return h;
    }();
    return handle;
}

template <typename F> F zip_function(const char* name) {
    // The search must go through the handle: this program defines functions of the same names, and
    // finding one of those would make a wrapper call itself without end.
    void* f = dlsym(zip_library(), name);
    if (!f)
        zip_library_missing(name);
    return reinterpret_cast<F>(f);
}

} // namespace

// `params` and `args` come with their own parentheses, so `real args` is a complete call. The
// pointer type is taken from zip.h's declaration, and a wrapper whose parameters differ from it
// does not compile.
#define QVN_ZIP_LATE(ret, name, params, args)                                                      \
    extern "C" ret name params {                                                                   \
        static const auto real = zip_function<decltype(&::name)>(#name);                           \
        return real args;                                                                          \
    }

QVN_ZIP_LATE(int, zip_close, (zip_t * a), (a))
QVN_ZIP_LATE(void, zip_discard, (zip_t * a), (a))
QVN_ZIP_LATE(void, zip_error_fini, (zip_error_t * a), (a))
QVN_ZIP_LATE(void, zip_error_init, (zip_error_t * a), (a))
QVN_ZIP_LATE(void, zip_error_init_with_code, (zip_error_t * a, int b), (a, b))
QVN_ZIP_LATE(const char*, zip_error_strerror, (zip_error_t * a), (a))
QVN_ZIP_LATE(int, zip_fclose, (zip_file_t * a), (a))
QVN_ZIP_LATE(zip_int64_t, zip_file_add, (zip_t * a, const char* b, zip_source_t* c, zip_flags_t d),
             (a, b, c, d))
QVN_ZIP_LATE(int, zip_file_get_external_attributes,
             (zip_t * a, zip_uint64_t b, zip_flags_t c, zip_uint8_t* d, zip_uint32_t* e),
             (a, b, c, d, e))
QVN_ZIP_LATE(int, zip_file_set_external_attributes,
             (zip_t * a, zip_uint64_t b, zip_flags_t c, zip_uint8_t d, zip_uint32_t e),
             (a, b, c, d, e))
QVN_ZIP_LATE(const char*, zip_file_strerror, (zip_file_t * a), (a))
QVN_ZIP_LATE(zip_file_t*, zip_fopen, (zip_t * a, const char* b, zip_flags_t c), (a, b, c))
QVN_ZIP_LATE(zip_file_t*, zip_fopen_index, (zip_t * a, zip_uint64_t b, zip_flags_t c), (a, b, c))
QVN_ZIP_LATE(zip_int64_t, zip_fread, (zip_file_t * a, void* b, zip_uint64_t c), (a, b, c))
QVN_ZIP_LATE(const char*, zip_get_name, (zip_t * a, zip_uint64_t b, zip_flags_t c), (a, b, c))
QVN_ZIP_LATE(zip_int64_t, zip_get_num_entries, (zip_t * a, zip_flags_t b), (a, b))
QVN_ZIP_LATE(zip_t*, zip_open, (const char* a, int b, int* c), (a, b, c))
QVN_ZIP_LATE(zip_t*, zip_open_from_source, (zip_source_t * a, int b, zip_error_t* c), (a, b, c))
QVN_ZIP_LATE(int, zip_set_file_compression,
             (zip_t * a, zip_uint64_t b, zip_int32_t c, zip_uint32_t d), (a, b, c, d))
QVN_ZIP_LATE(zip_source_t*, zip_source_buffer, (zip_t * a, const void* b, zip_uint64_t c, int d),
             (a, b, c, d))
QVN_ZIP_LATE(zip_source_t*, zip_source_buffer_create,
             (const void* a, zip_uint64_t b, int c, zip_error_t* d), (a, b, c, d))
QVN_ZIP_LATE(int, zip_source_close, (zip_source_t * a), (a))
QVN_ZIP_LATE(void, zip_source_free, (zip_source_t * a), (a))
QVN_ZIP_LATE(void, zip_source_keep, (zip_source_t * a), (a))
QVN_ZIP_LATE(int, zip_source_open, (zip_source_t * a), (a))
QVN_ZIP_LATE(zip_int64_t, zip_source_read, (zip_source_t * a, void* b, zip_uint64_t c), (a, b, c))
QVN_ZIP_LATE(int, zip_source_stat, (zip_source_t * a, zip_stat_t* b), (a, b))
QVN_ZIP_LATE(int, zip_stat, (zip_t * a, const char* b, zip_flags_t c, zip_stat_t* d), (a, b, c, d))
QVN_ZIP_LATE(int, zip_stat_index, (zip_t * a, zip_uint64_t b, zip_flags_t c, zip_stat_t* d),
             (a, b, c, d))
QVN_ZIP_LATE(const char*, zip_strerror, (zip_t * a), (a))
