/*
 * Holds resources keyed by type and id, loaded from a binary module: an 8-byte magic, a
 * little-endian entry count, then for each entry its type, id and length as 32-bit words followed
 * by that many bytes. Serialize writes the same layout back in key order; Find, Ids and
 * DialogControlText look entries up, BuiltinResources builds one module from the embedded bytes,
 * and ParseMenu reads the text form of a menu.
 */
#include "app/ResourceModule.h"

#include "platform/FileAccess.h"
#include "res/BuiltinResources.h"
#include "res/ResourceFormat.h"

#include <cstring>
#include <string_view>
#include <iterator>

namespace {

// A module file is read whole; no real one comes near this.
constexpr uint64_t kModuleFileLimit = uint64_t(64) << 20;

uint32_t GetU32(const unsigned char* p) {
    // Little-endian: the bytes 01 02 00 00 give 513.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

} // namespace

bool ResourceModule::LoadBytes(std::string_view bytes) {
    // Cleared first so a failed load leaves no entries; the new map replaces them only once the
    // whole input has checked out.
    entries_.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    if (n < 12 || std::memcmp(p, pyrres::kMagic, 8) != 0) return false;
    const uint32_t count = GetU32(p + 8);
    if (count > pyrres::kMaxEntries) return false;
    size_t pos = 12;
    std::map<std::pair<uint32_t, uint32_t>, std::string> entries;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never passes n, so comparing against n - pos cannot wrap as pos + 12 might.
        if (n - pos < 12) return false;
        const uint32_t type = GetU32(p + pos);
        const uint32_t id = GetU32(p + pos + 4);
        const uint32_t length = GetU32(p + pos + 8);
        pos += 12;
        if (length > pyrres::kMaxEntryBytes || length > n - pos) return false;
        // A repeated type and id keeps the later data, so Serialize then writes fewer entries than
        // were read.
        entries[{type, id}] = std::string(bytes.substr(pos, length));
        pos += length;
    }
    // Bytes left after the last entry make the whole module invalid.
    if (pos != n) return false;
    entries_ = std::move(entries);
    return true;
}

bool ResourceModule::LoadFile(const std::string& path) {
    entries_.clear();
    std::string bytes;
    if (!pyr::ReadWholeFile(path, bytes, kModuleFileLimit)) return false;
    return LoadBytes(bytes);
}

std::string ResourceModule::Serialize() const {
    std::string out(pyrres::kMagic, 8);
    PutU32(out, static_cast<uint32_t>(entries_.size()));
    for (const auto& [key, data] : entries_) {
        PutU32(out, key.first);
        PutU32(out, key.second);
        PutU32(out, static_cast<uint32_t>(data.size()));
        out += data;
    }
    return out;
}

std::vector<uint32_t> ResourceModule::Ids(uint32_t type) const {
    std::vector<uint32_t> ids;
    // The map is ordered by type then id, so the ids come out ascending.
    for (const auto& entry : entries_)
        if (entry.first.first == type) ids.push_back(entry.first.second);
    return ids;
}

std::optional<std::string> ResourceModule::DialogControlText(uint32_t dialogId, uint32_t controlId) const {
    const std::string* texts = DialogText(dialogId);
    if (texts == nullptr) return std::nullopt;
    // Dialog text is lines of a control id, a tab and its text; the tab in the key keeps id 1 from
    // matching a line for 12.
    const std::string key = std::to_string(controlId) + "\t";
    std::string_view rest(*texts);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (line.substr(0, key.size()) == key) return std::string(line.substr(key.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

const std::string* ResourceModule::Find(uint32_t type, uint32_t id) const {
    const auto it = entries_.find({type, id});
    // The pointer refers into the map and lasts until the module is reloaded or destroyed.
    return it == entries_.end() ? nullptr : &it->second;
}

const ResourceModule& BuiltinResources() {
    // Built once on first use; if the embedded bytes fail to load, the module stays empty.
    static const ResourceModule module = [] {
        ResourceModule m;
        m.LoadBytes(std::string_view(reinterpret_cast<const char*>(pyrres::kBuiltinModule),
                                     pyrres::kBuiltinModuleSize));
        return m;
    }();
    return module;
}

std::vector<MenuItem> ParseMenu(std::string_view text) {
    std::vector<MenuItem> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t tab = line.find('\t');
        const std::string_view word = line.substr(0, tab);
        const std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        MenuItem item;
        if (word == "popup") {
            item.kind = MenuItem::Popup;
            item.text = std::string(rest);
        } else if (word == "item") {
            const size_t tab2 = rest.find('\t');
            if (tab2 == std::string_view::npos) continue;
            uint32_t id = 0;
            bool digits = tab2 > 0;
            for (char c : rest.substr(0, tab2)) {
                // Stopping once id exceeds 100000000 keeps id * 10 + 9 within 32 bits;
                // "item\t105\tOpen" gives id 105 with text Open, while a missing second tab or a
                // non-digit skips the line.
                if (c < '0' || c > '9' || id > 100000000u) { digits = false; break; }
                id = id * 10 + static_cast<uint32_t>(c - '0');
            }
            if (!digits) continue;
            item.kind = MenuItem::Item;
            item.id = id;
            item.text = std::string(rest.substr(tab2 + 1));
        } else if (word == "separator") {
            item.kind = MenuItem::Separator;
        } else if (word == "end") {
            item.kind = MenuItem::End;
        } else {
            // Unknown words and blank lines add nothing.
            continue;
        }
        items.push_back(std::move(item));
        if (end == text.size()) break;
    }
    return items;
}
