/*
 * Works out the program's folder paths from environment variables, the password database and the
 * running executable's link under /proc, passing each through WithTrailingSlash or falling back to
 * a literal that already ends in '/'.
 */
#include "platform/Folders.h"

#include <cstdlib>
#include <climits>
#include <pwd.h>
#include <unistd.h>

namespace pyr {

namespace {
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, so "XDG_DATA_HOME=" still gives the fallback.
    return (v && *v) ? std::string(v) : fallback;
}
}

std::string WithTrailingSlash(std::string path) {
    if (path.empty()) return path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path.push_back('/');
    return path;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return WithTrailingSlash(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return WithTrailingSlash(pw->pw_dir);
    return "/tmp/";
}

std::string UserDataFolder() {
    const std::string base = EnvOr("XDG_DATA_HOME", HomeFolder() + ".local/share");
    return WithTrailingSlash(base) + "Quorin/Pyravelle/";
}

std::string DocumentsFolder() {
    const std::string base = EnvOr("XDG_DOCUMENTS_DIR", HomeFolder() + "Documents");
    return WithTrailingSlash(base) + "Quorin/Pyravelle/";
}

std::string ProgramFolder() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length n; n <= 0
    // covers failure and an empty result.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

} // namespace pyr
