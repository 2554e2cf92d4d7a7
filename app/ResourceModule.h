// Resource modules: the program's own (Japanese) resources, built in, and the
// language modules "PyravelleEng" and "PyravelleCh", data files beside the
// program. Each holds string tables by id, menus, dialog texts and pictures
// under the same ids.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ResourceModule {
public:
    // Parses module bytes; false (and an empty module) when malformed.
    bool LoadBytes(std::string_view bytes);
    // Reads a module file; false when missing or malformed.
    bool LoadFile(const std::string& path);

    // Null when the module has no such entry.
    const std::string* String(uint32_t id) const { return Find(1, id); }
    const std::string* Menu(uint32_t id) const { return Find(2, id); }
    const std::string* Png(uint32_t id) const { return Find(3, id); }
    const std::string* DialogText(uint32_t id) const { return Find(4, id); }
    // The text of one control of a dialog's texts; null when there is none.
    std::optional<std::string> DialogControlText(uint32_t dialogId, uint32_t controlId) const;

    size_t size() const { return entries_.size(); }
    // The ids of every entry of a type, in increasing order.
    std::vector<uint32_t> Ids(uint32_t type) const;

    // Builds module bytes (used by the resource tool and by tests).
    void Add(uint32_t type, uint32_t id, std::string data) { entries_[{type, id}] = std::move(data); }
    std::string Serialize() const;

private:
    const std::string* Find(uint32_t type, uint32_t id) const;
    std::map<std::pair<uint32_t, uint32_t>, std::string> entries_;
};

// The program's own resources, compiled into the program.
const ResourceModule& BuiltinResources();

// One line of a menu description.
struct MenuItem {
    enum Kind { Popup, Item, Separator, End } kind = Item;
    uint32_t id = 0;   // command id of an item
    std::string text;  // "&" marks the mnemonic; "\t" separates the shortcut
};

// Parses a menu description: lines "popup<TAB>text", "item<TAB>id<TAB>text",
// "separator" and "end" (closing the innermost popup). Unknown lines are skipped.
std::vector<MenuItem> ParseMenu(std::string_view text);
