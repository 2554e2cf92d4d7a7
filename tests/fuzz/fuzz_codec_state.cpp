// Feeds arbitrary bytes to the codec state reader: whatever it reads must
// give a choice, and a state written back must read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "measure/AviCodecState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CodecState state = DecodeCodecState(data, size);
    for (int language = 0; language < 3; ++language) {
        const AviCompressorChoice choice = ChoiceFromCodecState(state, language);
        if (choice.description.empty()) std::abort();
    }
    const auto bytes = EncodeCodecState(state);
    const CodecState again = DecodeCodecState(bytes.data(), bytes.size());
    if (again.type != state.type) std::abort();
    // Descriptions longer than the field are cut; a cut one reads back stable.
    const auto twice = EncodeCodecState(again);
    if (twice != bytes) std::abort();
    return 0;
}
