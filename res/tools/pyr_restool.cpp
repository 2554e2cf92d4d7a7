// Builds resource modules from their text sources under res/lang/.
//
//   pyr_restool module  <source.txt> <out.res>   a language module file
//   pyr_restool builtin <source.txt> <out.cpp>   the program's own resources as C++
//
// Source lines (TAB separated; in texts \n, \r, \t and \\ are escapes; lines
// starting with '#' and empty lines are skipped):
//   string  <id>  <text>
//   menu    <id>          followed by menu lines up to "endmenu"
//   dialog  <id>          followed by "<control id><TAB><text>" lines up to "enddialog"
//   logo    <id>  large|small
#include "res/ResourceFormat.h"
#include "res/tools/LogoArt.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

using Entries = std::map<std::pair<uint32_t, uint32_t>, std::string>;

[[noreturn]] void Fail(const std::string& what) {
    std::cerr << "pyr_restool: " << what << "\n";
    std::exit(1);
}

std::string Unescape(const std::string& s, const std::string& where) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        if (++i >= s.size()) Fail(where + ": lone backslash");
        switch (s[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '\\': out.push_back('\\'); break;
        default: Fail(where + ": unknown escape");
        }
    }
    return out;
}

uint32_t ParseId(const std::string& s, const std::string& where) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9)
        Fail(where + ": bad id '" + s + "'");
    return static_cast<uint32_t>(std::stoul(s));
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

std::string EncodePng(const pyrres::RgbaPicture& pic) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pic.width);
    image.height = static_cast<png_uint_32>(pic.height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pic.rgba.data(), 0, nullptr))
        Fail("png size");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pic.rgba.data(), 0, nullptr))
        Fail("png encode");
    out.resize(size);
    return out;
}

Entries ReadSource(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    Entries entries;
    std::string line;
    int lineNo = 0;
    auto add = [&](uint32_t type, uint32_t id, std::string data, const std::string& where) {
        if (!entries.emplace(std::make_pair(type, id), std::move(data)).second) Fail(where + ": duplicate id");
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = path + ":" + std::to_string(lineNo);
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = SplitTabs(line);
        if (f[0] == "string") {
            if (f.size() != 3) Fail(where + ": string needs id and text");
            add(pyrres::kString, ParseId(f[1], where), Unescape(f[2], where), where);
        } else if (f[0] == "menu" || f[0] == "dialog") {
            if (f.size() != 2) Fail(where + ": needs an id");
            const bool menu = f[0] == "menu";
            const uint32_t id = ParseId(f[1], where);
            std::string body;
            const std::string endWord = menu ? "endmenu" : "enddialog";
            bool ended = false;
            while (std::getline(in, line)) {
                ++lineNo;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line == endWord) {
                    ended = true;
                    break;
                }
                if (line.empty() || line[0] == '#') continue;
                body += Unescape(line, path + ":" + std::to_string(lineNo)) + "\n";
            }
            if (!ended) Fail(where + ": missing " + endWord);
            add(menu ? pyrres::kMenu : pyrres::kDialogText, id, body, where);
        } else if (f[0] == "logo") {
            if (f.size() != 3 || (f[2] != "large" && f[2] != "small")) Fail(where + ": logo <id> large|small");
            add(pyrres::kPng, ParseId(f[1], where),
                EncodePng(f[2] == "large" ? pyrres::DrawLargeLogo() : pyrres::DrawSmallLogo()), where);
        } else {
            Fail(where + ": unknown line");
        }
    }
    return entries;
}

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Serialize(const Entries& entries) {
    std::string out(pyrres::kMagic, 8);
    PutU32(out, static_cast<uint32_t>(entries.size()));
    for (const auto& [key, data] : entries) {
        PutU32(out, key.first);
        PutU32(out, key.second);
        PutU32(out, static_cast<uint32_t>(data.size()));
        out += data;
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) Fail("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) Fail("cannot rename to " + path);
}

std::string AsCpp(const std::string& bytes) {
    std::ostringstream s;
    s << "// Generated by pyr_restool from res/lang; do not edit.\n"
         "#include \"res/BuiltinResources.h\"\n\nnamespace pyrres {\n\n"
         "const unsigned char kBuiltinModule[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) s << "\n   ";
        s << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    s << "\n};\nconst size_t kBuiltinModuleSize = sizeof kBuiltinModule;\n\n} // namespace pyrres\n";
    return s.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) Fail("usage: pyr_restool module|builtin <source.txt> <output>");
    const std::string mode = argv[1];
    const std::string bytes = Serialize(ReadSource(argv[2]));
    if (mode == "module")
        WriteFile(argv[3], bytes);
    else if (mode == "builtin")
        WriteFile(argv[3], AsCpp(bytes));
    else
        Fail("unknown mode " + mode);
    return 0;
}
