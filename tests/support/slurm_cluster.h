// A one-node Slurm cluster of its own for a test: munged, slurmctld and slurmd
// run as root with their configuration, keys, sockets, state and logs in a
// temporary folder and their ports on 127.0.0.1; stopped by their process ids.
#ifndef TESTS_SUPPORT_SLURM_CLUSTER_H
#define TESTS_SUPPORT_SLURM_CLUSTER_H

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "tests/support/fxhost_run.h"

namespace fx::test {

class SlurmCluster {
public:
    // Starts the daemons; on failure `why_not()` says what is missing.
    SlurmCluster() { why_not_ = Start(); }
    ~SlurmCluster() { Stop(); }
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;

    const std::string& why_not() const { return why_not_; }
    const ScratchDir& dir() const { return dir_; }

    // Runs a Slurm command (sinfo, squeue, scancel, ...) against this cluster.
    RunResult Run(const std::string& program, const std::vector<std::string>& args) const
    {
        return RunProgram(program, args, dir_);
    }

    // Waits until none of the jobs is pending or running; false after `seconds`.
    bool WaitForJobs(const std::vector<std::string>& ids, int seconds = 300) const
    {
        std::string list;
        for (const auto& id : ids) {
            list += (list.empty() ? "" : ",") + id;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            const RunResult r = Run("squeue", {"-h", "-j", list, "-o", "%i %T"});
            if (r.status == 0 && r.out.find_first_not_of(" \n") == std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // The daemons' logs, for a failure message.
    std::string Logs() const
    {
        std::string text;
        for (const char* name : {"slurmctld.log", "slurmd.log", "munged.log"}) {
            std::string log = ReadAll(dir_ / name);
            if (log.size() > 3000) {
                log = log.substr(log.size() - 3000);
            }
            text += fmt::format("--- {}\n{}\n", name, log);
        }
        return text;
    }

private:
    static bool Installed(const char* program)
    {
        for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
            if (::access((std::string(folder) + program).c_str(), X_OK) == 0) {
                return true;
            }
        }
        return false;
    }

    // A port on 127.0.0.1 that nothing listens on just now.
    static int FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return port;
    }

    static std::optional<pid_t> PidIn(const std::string& path)
    {
        std::ifstream in(path);
        long pid = 0;
        if (in >> pid && pid > 1) {
            return static_cast<pid_t>(pid);
        }
        return std::nullopt;
    }

    // Waits for a daemon to write its pid file.
    bool AwaitPid(const std::string& name)
    {
        for (int i = 0; i < 100; ++i) {
            if (const auto pid = PidIn(dir_ / (name + ".pid"))) {
                pids_.push_back(*pid);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string Start()
    {
        if (::geteuid() != 0) {
            return "the test cluster's daemons run as root; run the tests as root (scripts/test.sh does)";
        }
        for (const char* program : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scancel"}) {
            if (!Installed(program)) {
                return fmt::format("{} is not installed (Debian packages slurm-wlm and munge, "
                                   "scripts/install-deps.sh)",
                                   program);
            }
        }
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string hostname = host;
        hostname = hostname.substr(0, hostname.find('.'));
        const int controller_port = FreePort();
        int node_port = FreePort();
        while (node_port == controller_port) {
            node_port = FreePort();
        }
        if (hostname.empty() || controller_port == 0 || node_port == 0) {
            return "no host name or no free port on 127.0.0.1";
        }

        std::filesystem::create_directories(dir_.path() / "state");
        std::filesystem::create_directories(dir_.path() / "spool");
        {
            std::random_device random;
            std::string key(1024, '\0');
            for (char& c : key) {
                c = static_cast<char>(random());
            }
            WriteAll(dir_ / "munge.key", key);
            std::filesystem::permissions(dir_ / "munge.key", std::filesystem::perms::owner_read);
        }
        const std::string d = dir_.path().string();
        std::ofstream(dir_ / "slurm.conf") << fmt::format(
            "ClusterName=fxtest\n"
            "SlurmctldHost={host}(127.0.0.1)\n"
            "SlurmUser=root\nSlurmdUser=root\n"
            "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket={d}/munge.socket\n"
            "SlurmctldPort={cport}\nSlurmdPort={nport}\n"
            "StateSaveLocation={d}/state\nSlurmdSpoolDir={d}/spool\n"
            "SlurmctldPidFile={d}/slurmctld.pid\nSlurmdPidFile={d}/slurmd.pid\n"
            "SlurmctldLogFile={d}/slurmctld.log\nSlurmdLogFile={d}/slurmd.log\n"
            "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
            "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
            "ReturnToService=2\nMpiDefault=none\nSchedulerType=sched/backfill\n"
            "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
            "NodeName={host} NodeAddr=127.0.0.1 CPUs=4 RealMemory=1000 State=UNKNOWN\n"
            "PartitionName=main Nodes={host} Default=YES MaxTime=INFINITE State=UP\n",
            fmt::arg("host", hostname), fmt::arg("d", d), fmt::arg("cport", controller_port),
            fmt::arg("nport", node_port));
        ::setenv("SLURM_CONF", (dir_ / "slurm.conf").c_str(), 1);

        RunResult r = RunProgram("munged", {"--force", "--socket=" + d + "/munge.socket", "--key-file=" + d +
                                            "/munge.key", "--pid-file=" + d + "/munged.pid", "--log-file=" + d +
                                            "/munged.log", "--seed-file=" + d + "/munged.seed"},
                                 dir_);
        if (r.status != 0 || !AwaitPid("munged")) {
            return "munged did not start: " + r.err + ReadAll(dir_ / "munged.log");
        }
        r = RunProgram("slurmctld", {}, dir_);
        if (r.status != 0 || !AwaitPid("slurmctld")) {
            return "slurmctld did not start: " + r.err + Logs();
        }
        r = RunProgram("slurmd", {}, dir_);
        if (r.status != 0 || !AwaitPid("slurmd")) {
            return "slurmd did not start: " + r.err + Logs();
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            const RunResult state = Run("sinfo", {"-h", "-o", "%t"});
            if (state.status == 0 && state.out.rfind("idle", 0) == 0) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "the node did not become idle within a minute:\n" + Logs();
    }

    // Running and not a zombie that nobody has reaped yet.
    static bool Alive(pid_t pid)
    {
        if (::kill(pid, 0) != 0) {
            return false;
        }
        const std::string stat = ReadAll(fmt::format("/proc/{}/stat", pid));
        const auto paren = stat.rfind(')');
        return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
    }

    // Jobs still queued are cancelled; then the daemons stop in the reverse
    // order of their start, each by its pid.
    void Stop()
    {
        if (pids_.size() == 3) {
            Run("scancel", {"--user=root"});
        }
        for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) {
            ::kill(*pid, SIGTERM);
            for (int i = 0; i < 100 && Alive(*pid); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (Alive(*pid)) {
                ::kill(*pid, SIGKILL);
            }
        }
        pids_.clear();
        ::unsetenv("SLURM_CONF");
    }

    ScratchDir dir_;
    std::vector<pid_t> pids_;
    std::string why_not_;
};

}  // namespace fx::test

#endif
