// The program's debug log: lines meant for a developer watching the program,
// never for the operator. Nothing is written unless a sink is installed or the
// environment variable PYRAVELLE_DEBUG_LOG names a file to append to.
//
// Threads: any thread may write; lines are written whole, one at a time.
#pragma once

#include <functional>
#include <string_view>

namespace pyr {

// Writes one piece of text (usually a line ending in "\r\n").
void DebugOutput(std::string_view text);

// Installs a sink that receives every piece instead of the file (tests);
// an empty function removes it.
void SetDebugOutputSink(std::function<void(std::string_view)> sink);

} // namespace pyr
