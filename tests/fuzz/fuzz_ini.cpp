// Feeds arbitrary bytes to the settings file reader as a file's contents, reads
// the settings blocks from it, and checks that a key written into it reads back
// as written after the file is serialised and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/Settings.h"
#include "platform/Profile.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    pyr::IniFile ini;
    ini.Parse(bytes);
    SettingsBlocks blocks;
    ReadSettingsBlocks(ini, "Option", blocks);
    for (const std::string& section : ini.SectionNames())
        for (const std::string& key : ini.KeyNames(section)) (void)ini.GetInt(section, key, 0);

    // A value taken from the input itself, so odd texts get written too.
    const std::string value(bytes.substr(0, 40));
    if (ini.SetString("Option", "Fuzz.Key", value)) {
        pyr::IniFile again;
        again.Parse(ini.Serialize());
        const auto back = again.Find("Option", "Fuzz.Key");
        // Text is UTF-8; a file read as UTF-16 cannot carry malformed bytes.
        const bool wellFormed = pyr::Utf16ToUtf8(pyr::Utf8ToUtf16(value)) == value;
        if (!back || (wellFormed && *back != value)) std::abort();
    }
    ini.DeleteSection("Option");
    (void)ini.Serialize();
    return 0;
}
