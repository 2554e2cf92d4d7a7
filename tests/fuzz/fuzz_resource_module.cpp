// Feeds arbitrary bytes to the resource module reader (language modules are
// files beside the program) and parses every menu it holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ResourceModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ResourceModule module;
    if (module.LoadBytes(std::string_view(reinterpret_cast<const char*>(data), size))) {
        for (uint32_t id : module.Ids(2)) (void)ParseMenu(*module.Menu(id));
        ResourceModule again;
        (void)again.LoadBytes(module.Serialize());
    }
    (void)ParseMenu(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
