// The program's folders. Every folder path returned here ends with '/'.
#pragma once

#include <string>

namespace pyr {

// $XDG_DATA_HOME (default ~/.local/share) + "/Quorin/Pyravelle/". Not created.
std::string UserDataFolder();
// $XDG_DOCUMENTS_DIR (default ~/Documents) + "/Quorin/Pyravelle/". Not created.
std::string DocumentsFolder();
// The folder of the running program (where its resource modules lie).
std::string ProgramFolder();
// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

// The path with exactly one '/' at its end (an empty path stays empty).
std::string WithTrailingSlash(std::string path);

} // namespace pyr
