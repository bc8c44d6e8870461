// Plug-in paths given on the command line, as the running system names them.
#ifndef TESTS_CROSSCHECK_PLUGIN_PATH_H
#define TESTS_CROSSCHECK_PLUGIN_PATH_H

#include <string>

namespace fx::check {

// Under wine a Linux path such as /work/build/Corvane.aex names drive Z:.
inline std::string SystemPath(std::string path)
{
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return path;
}

// "Corvane" for .../Corvane.so or ...\Corvane.aex.
inline std::string EffectOfPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace fx::check

#endif
