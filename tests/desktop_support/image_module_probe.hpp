#pragma once
// Whether this process has mapped the image module (and so libvips) yet. ctest runs
// each test as a process of its own, so a test can see what its own steps loaded.
#include <dlfcn.h>

#include <filesystem>

#include "app/image_module/image_module.hpp"

namespace quilvane::test {

inline bool image_module_loaded() {
    const std::filesystem::path module =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / image_module::kFileName;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);  // the probe took a reference of its own
    return handle != nullptr;
}

}  // namespace quilvane::test
