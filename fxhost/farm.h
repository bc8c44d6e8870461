// fxhost farm: a render split into Slurm array tasks, resumable, and a check
// of the output sequence.
#ifndef FXHOST_FARM_H
#define FXHOST_FARM_H

#include <string>
#include <utility>
#include <vector>

#include "cli/fxhost.h"

namespace fx::cli {

struct FarmSlurmOptions {
    int chunk = 10;             // frames per array task
    std::string partition;      // #SBATCH values, left out when empty
    std::string time;
    std::string mem;
    std::string job_name = "fxhost";
    int cpus_per_task = 0;      // also the render's --threads; 0: not given
    std::string script;         // default: JOB_NAME.sbatch in the current folder
    bool submit = false;
    bool resubmit = false;      // submit only the tasks whose frames are not all there
    bool wait = false;          // wait for the array, then check the sequence
    bool suggest = false;       // settings suggested from the first frame, before the render's own
    std::vector<std::string> sbatch_args;  // passed on to sbatch as they are
    RenderOptions render;
};

// Writes the array job (and its check job) and, when asked, submits it.
int CommandFarmSlurm(const FarmSlurmOptions& options);

// Lists the frames of the output sequence that are missing or cannot be read;
// exit status 1 while any are.
int CommandFarmStatus(const std::string& output, std::pair<int, int> frames);

}  // namespace fx::cli

#endif
