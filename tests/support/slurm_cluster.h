// A one-node Slurm cluster of its own for a test, started and stopped with
// scripts/slurm-local.sh: munged, slurmctld and slurmd run as root with their
// configuration, key, sockets, state and logs in a temporary folder and their
// ports on 127.0.0.1, and stop by the process ids they wrote.
#ifndef TESTS_SUPPORT_SLURM_CLUSTER_H
#define TESTS_SUPPORT_SLURM_CLUSTER_H

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
            // Jobs long ended are forgotten: squeue then calls them invalid.
            if ((r.status == 0 && r.out.find_first_not_of(" \n") == std::string::npos) ||
                r.err.find("Invalid job id") != std::string::npos) {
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
            std::string log = ReadAll(dir_ / (std::string("cluster/") + name));
            if (log.size() > 3000) {
                log = log.substr(log.size() - 3000);
            }
            text += fmt::format("--- {}\n{}\n", name, log);
        }
        return text;
    }

private:
    // The project's own script starts the cluster, as the README shows.
    static std::string Script() { return std::string(FX_SOURCE_DIR) + "/scripts/slurm-local.sh"; }

    std::string Start()
    {
        if (::geteuid() != 0) {
            return "the test cluster's daemons run as root; run the tests as root (scripts/test.sh does)";
        }
        const std::string folder = (dir_.path() / "cluster").string();
        const RunResult r = RunProgram("sh", {Script(), "start", folder}, dir_);
        if (r.status != 0) {
            return "scripts/slurm-local.sh could not start it:\n" + r.err;
        }
        started_ = true;
        ::setenv("SLURM_CONF", (folder + "/slurm.conf").c_str(), 1);
        return {};
    }

    // Cancels what is still queued and stops the daemons by the pids they wrote.
    void Stop()
    {
        if (started_) {
            RunProgram("sh", {Script(), "stop", (dir_.path() / "cluster").string()}, dir_);
            ::unsetenv("SLURM_CONF");
            started_ = false;
        }
    }

    ScratchDir dir_;
    bool started_ = false;
    std::string why_not_;
};

}  // namespace fx::test

#endif
