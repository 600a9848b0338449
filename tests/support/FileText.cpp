/*
 * Whole-file text helpers that use binary mode, so no line endings are translated either way.
 */
#include "FileText.h"

#include <fstream>
#include <sstream>

void WriteFileText(const std::string& path, const std::string& contents)
{
    // Write errors are ignored; the temporary stream closes at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string ReadFileText(const std::string& path, const std::string& missing)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return missing;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}
