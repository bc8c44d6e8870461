// Running the built fxhost as a subprocess, in a scratch folder.
#ifndef TESTS_SUPPORT_FXHOST_RUN_H
#define TESTS_SUPPORT_FXHOST_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fx::test {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string name = (std::filesystem::temp_directory_path() / "fxhost-test-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = name;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // The names of the files in the folder, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Starts `program` (looked up in PATH) with its standard streams on files;
// `default_signals` sets SIGINT and SIGTERM back to their defaults whatever the
// test runner ignores.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_path, const std::string& out_path, const std::string& err_path,
                          bool default_signals)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (default_signals) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    return pid;
}

// Runs `program` with `args`; standard input from `stdin_path` (or /dev/null),
// standard output and error captured through files in `scratch`.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const ScratchDir& scratch, const std::string& stdin_path = "/dev/null",
                            const std::string& stdout_path = "")
{
    const std::string out_path = stdout_path.empty() ? scratch / ".stdout" : stdout_path;
    const std::string err_path = scratch / ".stderr";
    const pid_t pid = SpawnProgram(program, args, stdin_path, out_path, err_path, false);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = stdout_path.empty() ? ReadAll(out_path) : std::string();
    result.err = ReadAll(err_path);
    std::filesystem::remove(err_path);
    if (stdout_path.empty()) {
        std::filesystem::remove(out_path);
    }
    return result;
}

// Why a program cannot be run here under an address-space limit (prlimit
// --as), or nullopt when it can: AddressSanitizer reserves far more address
// space than any such limit allows.
inline std::optional<std::string> AddressLimitUnavailable(const ScratchDir& scratch)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)scratch;
    return "an address-space limit cannot be set under AddressSanitizer";
#else
    if (RunProgram("prlimit", {"--version"}, scratch).status != 0) {
        return "prlimit (util-linux) is not installed";
    }
    return std::nullopt;
#endif
}

// Starts fxhost without waiting, its output and errors into files in `scratch`,
// SIGINT and SIGTERM at their defaults whatever the test runner ignores.
inline pid_t StartFxhost(const std::string& program, const std::vector<std::string>& args,
                         const ScratchDir& scratch, const std::string& stdin_path = "/dev/null")
{
    return SpawnProgram(program, args, stdin_path, scratch / ".stdout", scratch / ".stderr", true);
}

inline std::string FxhostPath()
{
    return std::string(FX_BIN_DIR) + "/fxhost";
}

inline RunResult RunFxhost(const std::vector<std::string>& args, const ScratchDir& scratch,
                           const std::string& stdin_path = "/dev/null", const std::string& stdout_path = "")
{
    return RunProgram(FxhostPath(), args, scratch, stdin_path, stdout_path);
}

}  // namespace fx::test

#endif
