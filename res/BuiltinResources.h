// The program's own (Japanese) resource module, compiled in from res/lang/ja.txt.
#pragma once

#include <cstddef>

namespace pyrres {

extern const unsigned char kBuiltinModule[];
extern const size_t kBuiltinModuleSize;

} // namespace pyrres
