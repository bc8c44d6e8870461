// fxhost farm on a real one-node Slurm cluster the test starts itself: an array
// job with one task cancelled and one killed halfway, its check job, then a
// resubmission that renders only the missing frames; the result equals one
// fxhost render over the whole range, byte for byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "tests/support/farm_fixture.h"
#include "tests/support/slurm_cluster.h"

namespace fx::test {
namespace {

namespace fs = std::filesystem;

class SlurmFarm : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new SlurmCluster(); }
    static void TearDownTestSuite()
    {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override
    {
        if (!cluster_->why_not().empty()) {
            GTEST_SKIP() << "no Slurm cluster for the test: " << cluster_->why_not();
        }
    }

    static SlurmCluster* cluster_;
};

SlurmCluster* SlurmFarm::cluster_ = nullptr;

TEST_F(SlurmFarm, ACancelledAndAKilledTaskAreFinishedByResubmittingAndMatchOneRender)
{
    ScratchDir scratch;
    const std::string shot = WriteShot(scratch.path().string(), 1, 10);
    const std::string whole = scratch / "whole.####.png";
    {
        const RunResult r = RunFxhost({"render", "Corvane", shot, whole, "--frames", "1-10", "--set",
                                       "Backing Color=auto", "--set", "View=Composite", "--threads", "1"},
                                      scratch);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string out = scratch / "keyed/k.####.png";
    const auto farm = [&](std::vector<std::string> options, const std::vector<std::string>& sbatch) {
        std::vector<std::string> args{"-C", scratch.path().string(), FxhostPath(), "farm", "slurm", "--chunk", "3",
                                      "--cpus-per-task", "2", "--job-name", "fxt"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        args.insert(args.end(), sbatch.begin(), sbatch.end());
        args.insert(args.end(), {"render", "Corvane", shot, out, "--frames", "1-10", "--set", "Backing Color=auto",
                                 "--set", "View=Composite"});
        return RunProgram("env", args, scratch);
    };

    // Tasks: 0 frames 1-3, 1 frames 4-6, 2 frames 7-9, 3 frame 10. Task 1 is
    // cancelled before it starts; task 2 is killed while it renders: the input
    // of frame 8 is a pipe nobody writes, so it waits there, frame 7 written.
    fs::rename(FramePath(shot, 8), scratch / "away.png");
    ASSERT_EQ(::mkfifo(FramePath(shot, 8).c_str(), 0600), 0);
    const RunResult submitted = farm({"--submit"}, {"--hold"});
    ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    std::smatch ids;
    ASSERT_TRUE(std::regex_search(submitted.out, ids, std::regex("array job (\\d+); check job (\\d+)")))
        << submitted.out;
    const std::string array = ids[1], check = ids[2];
    ASSERT_EQ(cluster_->Run("scancel", {array + "_1"}).status, 0);
    for (const std::string& id : {array, check}) {
        const RunResult r = cluster_->Run("scontrol", {"release", id});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (int tries = 0; tries < 1200 && !fs::exists(FramePath(out, 7)); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(fs::exists(FramePath(out, 7))) << cluster_->Logs();
    ASSERT_EQ(cluster_->Run("scancel", {array + "_2"}).status, 0);
    ASSERT_TRUE(cluster_->WaitForJobs({array, check})) << cluster_->Logs();

    const std::string check_log = ReadAll(scratch / fmt::format("fxt-check-{}.log", check));
    EXPECT_NE(check_log.find("missing: 4-6, 8-9"), std::string::npos) << check_log;
    const std::string killed_log = ReadAll(scratch / fmt::format("fxt-{}_2.log", array));
    EXPECT_NE(killed_log.find("task 2 renders frames 7-9"), std::string::npos) << killed_log;
    EXPECT_NE(killed_log.find("CANCELLED"), std::string::npos) << killed_log;
    const RunResult status = RunFxhost({"farm", "status", out, "--frames", "1-10"}, scratch);
    EXPECT_EQ(status.status, 1) << status.out;

    // Resubmitted: only tasks 1 and 2 run, and the frames that were there stay untouched.
    fs::remove(FramePath(shot, 8));
    fs::rename(scratch / "away.png", FramePath(shot, 8));
    std::vector<std::pair<int, ino_t>> kept;
    for (const int f : {1, 2, 3, 7, 10}) {
        kept.emplace_back(f, Inode(FramePath(out, f)));
        ASSERT_NE(kept.back().second, 0u) << "frame " << f << " was not rendered";
    }
    const RunResult resubmitted = farm({"--resubmit", "--wait"}, {});
    ASSERT_EQ(resubmitted.status, 0) << resubmitted.out << resubmitted.err << cluster_->Logs();
    EXPECT_NE(resubmitted.out.find("array tasks with frames missing: 1-2\n"), std::string::npos) << resubmitted.out;
    EXPECT_NE(resubmitted.out.find("all 10 frames"), std::string::npos) << resubmitted.out;
    for (const auto& [frame, inode] : kept) {
        EXPECT_EQ(Inode(FramePath(out, frame)), inode) << "frame " << frame << " was rendered again";
    }
    std::smatch resubmitted_id;
    ASSERT_TRUE(std::regex_search(resubmitted.out, resubmitted_id, std::regex("array job (\\d+) ended")));
    const std::string resumed_log = ReadAll(scratch / fmt::format("fxt-{}_2.log", resubmitted_id[1].str()));
    EXPECT_NE(resumed_log.find("rendering frames 8-9"), std::string::npos) << resumed_log;

    // Every chunk keyed with the colour of frame 1, whatever its first frame.
    ExpectSameSequence(whole, out, 1, 10);
}

// The listening TCP sockets of a port, as /proc/net/tcp and tcp6 list them:
// the local address in hex ("0100007F" is 127.0.0.1, "0101007F" 127.0.1.1).
std::vector<std::string> ListeningAddresses(int port)
{
    std::vector<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(ReadAll(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                found.push_back(local.substr(0, colon));
            }
        }
    }
    return found;
}

TEST_F(SlurmFarm, TheClusterListensOnLoopbackOnlyAndItsArrayLimitIsKept)
{
    const std::string conf = ReadAll(cluster_->dir() / "cluster/slurm.conf");
    for (const std::string key : {"SlurmctldPort", "SlurmdPort"}) {
        std::smatch port;
        ASSERT_TRUE(std::regex_search(conf, port, std::regex("\n" + key + "=(\\d+)\n"))) << conf;
        // Little-endian hex: loopback addresses (127.x.x.x) end in 7F.
        const auto addresses = ListeningAddresses(std::stoi(port[1]));
        ASSERT_EQ(addresses.size(), 1u) << key << " " << port[1];
        EXPECT_TRUE(addresses[0].size() == 8 && addresses[0].substr(6) == "7F")
            << key << " " << port[1] << ": listening on " << addresses[0] << ", not a loopback address only";
    }

    // The cluster's MaxArraySize (Slurm's default, 1001 tasks) is asked before anything is written.
    ScratchDir scratch;
    WriteImage(scratch / "in.png", ShotFrame(1));
    const RunResult r =
        RunFxhost({"farm", "slurm", "--chunk", "2", "--submit", "--script", scratch / "big.sbatch", "--", "render",
                   "Corvane", scratch / "in.png", scratch / "k.####.png", "--frames", "1-2004"},
                  scratch);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err, "fxhost: error: frames 1-2004 in chunks of 2 make 1002 array tasks; this cluster takes at "
                     "most 1001 (its MaxArraySize): give --chunk 3 or more\n");
    EXPECT_FALSE(fs::exists(scratch / "big.sbatch"));
    EXPECT_EQ(cluster_->Run("squeue", {"-h"}).out, "");
}

}  // namespace
}  // namespace fx::test
