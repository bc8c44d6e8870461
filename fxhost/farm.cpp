// fxhost farm: a render split into Slurm array tasks. Everything every task
// must agree on (the automatic backing colour) is decided once, here; each task
// then renders its own frame range with --skip-existing, so that a job that
// failed or was cancelled halfway can be submitted again and renders only what
// is missing.
#include "fxhost/farm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include "cli/backing_estimate.h"
#include "images/image_io.h"
#include "cli/stack.h"
#include "suggest/suggest.h"
#include "cli/text.h"

extern char** environ;

namespace fx::cli {

namespace fs = std::filesystem;

namespace {

// A malformed pattern makes Parse throw, while a plain file name gives an empty result. Both end
// as a UsageError, so callers get a usable pattern or nothing.
FramePattern OutputPattern(const std::string& output)
{
    std::optional<FramePattern> pattern;
    try {
        pattern = FramePattern::Parse(output);
    } catch (const ImageError& e) {
        throw UsageError(e.what());
    }
    if (output == "-" || !pattern) {
        throw UsageError(fmt::format("the output {} is not a frame pattern; a farm renders a sequence such "
                                     "as keyed.####.png",
                                     output));
    }
    return *pattern;
}

// What the output's folder holds of the sequence, listed once: however long the
// range, the time and the memory follow the files that are there.
struct SequenceFiles {
    std::vector<int> frames;             // frames of the range with a file of their name, ascending
    std::vector<std::string> leftovers;  // temporaries of writes killed before their rename, sorted
};

// Only the folder of the first frame's path is listed, so the frame number is taken to stand in
// the file name and not in a folder's name.
SequenceFiles ListSequence(const FramePattern& pattern, std::pair<int, int> frames)
{
    const fs::path first = pattern.Expand(frames.first);
    const fs::path folder = first.parent_path();
    // A temporary is ".NAME.XXXXXX.EXT" beside the frame NAME.
    const std::string extension = first.extension().string();
    // The tail is a dot, six characters and the extension with its own dot. For
    // ".keyed.0001.png.a1B2c3.png" that is 1 + 6 + 4 = 11 of 26 characters; dropping it and the
    // leading dot leaves the 14 of "keyed.0001.png", which the pattern can match.
    const std::size_t tail = 1 + 6 + extension.size();
    const auto in_range = [&](std::optional<int> frame) {
        return frame && *frame >= frames.first && *frame <= frames.second;
    };
    SequenceFiles files;
    std::error_code error;
    fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error);
    // A folder that does not exist yet is a normal state before the first render and counts as
    // holding no frames. Any other error skips the loop and is thrown below it, as is an error met
    // while stepping through the entries.
    if (error == std::errc::no_such_file_or_directory) {
        return files;  // nothing written yet
    }
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (const auto frame = pattern.Match(name); in_range(frame)) {
            files.frames.push_back(*frame);
        } else if (name.size() > 1 + tail && name[0] == '.' &&
                   name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
                   name[name.size() - tail] == '.' &&
                   in_range(pattern.Match(name.substr(1, name.size() - 1 - tail)))) {
            files.leftovers.push_back((folder / name).string());
        }
    }
    if (error) {
        throw Failure(fmt::format("cannot list the folder {}: {}", folder.empty() ? "." : folder.string(),
                                  error.message()));
    }
    // A directory gives its entries in no particular order, but Absent and the binary searches in
    // MissingTasks need the frames ascending.
    std::sort(files.frames.begin(), files.frames.end());
    std::sort(files.leftovers.begin(), files.leftovers.end());
    return files;
}

using FrameRuns = std::vector<std::pair<int, int>>;

// The frames of the range not among `present` (ascending), as runs.
FrameRuns Absent(std::pair<int, int> frames, const std::vector<int>& present)
{
    FrameRuns runs;
    // `next` is 64 bits wide because one past a frame of INT_MAX does not fit an int.
    std::int64_t next = frames.first;
    for (const int frame : present) {
        // For the range 1-10 with 3, 4 and 8 present, the runs are 1-2 before 3, nothing before 4,
        // 5-7 before 8, and 9-10 from the check after the loop. A frame listed twice is below
        // `next` and adds no run.
        if (frame > next) {
            runs.emplace_back(static_cast<int>(next), frame - 1);
        }
        next = std::int64_t{frame} + 1;
    }
    if (next <= frames.second) {
        runs.emplace_back(static_cast<int>(next), frames.second);
    }
    return runs;
}

// "1-3, 7, 9-12", as FrameList writes them.
std::string RunList(const FrameRuns& runs)
{
    std::string text;
    for (const auto& [first, last] : runs) {
        text += (text.empty() ? "" : ", ") +
                (first == last ? std::to_string(first) : fmt::format("{}-{}", first, last));
    }
    return text;
}

// Both ends belong to the range, so 1-10 is 10 frames. The widening comes before the subtraction
// because the span of two ints can exceed an int.
std::int64_t FrameCount(std::pair<int, int> frames)
{
    return std::int64_t{frames.second} - frames.first + 1;
}

// A frame is either missing or unreadable, not both: a file that fails to decode counts as present
// when the missing runs are made. The two counts can therefore be added up in ReportFrames.
struct FrameCheck {
    FrameRuns missing;
    std::int64_t missing_count = 0;
    std::vector<std::pair<int, std::string>> unreadable;  // frame, why
    std::vector<std::string> leftovers;
};

// Every frame there is read whole: a file that exists but does not decode is unreadable.
FrameCheck CheckFrames(const FramePattern& pattern, std::pair<int, int> frames)
{
    SequenceFiles files = ListSequence(pattern, frames);
    // Each worker writes only the elements of its own index, so no lock is needed. That holds for
    // a vector of int; a vector<bool> packs neighbours into shared words and would race.
    std::vector<int> state(files.frames.size(), 0);  // 0 fine, 1 missing (a dangling link), 2 unreadable
    std::vector<std::string> why(files.frames.size());
    tbb::parallel_for(std::size_t{0}, files.frames.size(), [&](std::size_t i) {
        const std::string path = pattern.Expand(files.frames[i]);
        std::error_code error;
        // exists() follows links, so a link whose target is gone is found by the folder listing
        // but reported absent here.
        if (!fs::exists(path, error)) {
            state[i] = 1;
            return;
        }
        // The exception is kept per frame. Let out of the loop body, it would cancel the parallel
        // loop and hide the state of the remaining frames.
        try {
            ReadImage(path);
        } catch (const std::exception& e) {
            state[i] = 2;
            why[i] = e.what();
        }
    });
    FrameCheck check;
    check.leftovers = std::move(files.leftovers);
    std::vector<int> present;
    // Gathering runs on one thread and in index order, so `present` comes out ascending, as Absent
    // requires, and the unreadable frames are reported in frame order.
    for (std::size_t i = 0; i < files.frames.size(); ++i) {
        if (state[i] != 1) {
            present.push_back(files.frames[i]);
        }
        if (state[i] == 2) {
            check.unreadable.emplace_back(files.frames[i], std::move(why[i]));
        }
    }
    check.missing = Absent(frames, present);
    check.missing_count = FrameCount(frames) - static_cast<std::int64_t>(present.size());
    return check;
}

// Returns 0 only when every frame exists and decodes. Leftover temporaries are mentioned but do
// not change the result.
int ReportFrames(const FramePattern& pattern, std::pair<int, int> frames)
{
    const FrameCheck check = CheckFrames(pattern, frames);
    const std::int64_t count = FrameCount(frames);
    if (!check.leftovers.empty()) {
        fmt::print("{} partly written file{} of renders stopped while writing, safe to remove: {}\n",
                   check.leftovers.size(), check.leftovers.size() == 1 ? "" : "s", Join(check.leftovers, " "));
    }
    if (check.missing.empty() && check.unreadable.empty()) {
        fmt::print("{}: all {} frames of {}-{} are there and readable\n", pattern.text(), count, frames.first,
                   frames.second);
        return 0;
    }
    fmt::print("{}: {} of {} frames of {}-{} are missing or unreadable\n", pattern.text(),
               check.missing_count + static_cast<std::int64_t>(check.unreadable.size()), count, frames.first,
               frames.second);
    if (!check.missing.empty()) {
        fmt::print("missing: {}\n", RunList(check.missing));
    }
    for (const auto& [frame, why] : check.unreadable) {
        fmt::print("unreadable: frame {}: {}\n", frame, why);
    }
    if (!check.unreadable.empty()) {
        fmt::print("A render with --skip-existing leaves unreadable files alone; remove them to have them "
                   "rendered again.\n");
    }
    std::fflush(stdout);
    return kExitFailure;
}

// The frames to render: --frames, or every frame of the input sequence when
// they follow one another without a gap.
std::pair<int, int> FarmFrames(const RenderOptions& render)
{
    // An explicit range is taken as it is, without looking at the input files. Only without one is
    // the folder scanned.
    if (render.frames) {
        return *render.frames;
    }
    std::optional<FramePattern> input;
    try {
        input = FramePattern::Parse(render.input);
    } catch (const ImageError& e) {
        throw UsageError(e.what());
    }
    if (!input) {
        throw UsageError("say which frames to render with --frames FIRST-LAST");
    }
    const std::vector<int> found = input->Scan();
    if (found.empty()) {
        throw Failure(fmt::format("no files match {}", render.input));
    }
    // The span equals the number of files only when no frame is skipped: 1, 2 and 4 span four
    // frames with three files. A gap is refused because every frame of the range would become part
    // of some task.
    if (FrameCount({found.front(), found.back()}) != static_cast<std::int64_t>(found.size())) {
        throw UsageError(fmt::format("the frames of {} have gaps ({}); say which to render with --frames "
                                     "FIRST-LAST",
                                     render.input, FrameList(found)));
    }
    return {found.front(), found.back()};
}

// Text that goes into an #SBATCH line, which sbatch reads without a shell.
void CheckSbatchValue(const std::string& option, const std::string& value, const std::string& allowed)
{
    // An empty value fails, so callers test optional settings before calling. The lambda takes
    // unsigned char because isalnum is undefined for negative values. A blank or line break let
    // through could add options or end the directive.
    const bool fine = !value.empty() && std::all_of(value.begin(), value.end(), [&](unsigned char c) {
        return std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos;
    });
    if (!fine) {
        throw UsageError(fmt::format("{} \"{}\": use letters, digits and {}", option, value, allowed));
    }
}

// A path that is not a pattern comes back unchanged, so a single still image serves for every
// frame.
std::string PathAt(const std::string& path, int frame)
{
    std::optional<FramePattern> pattern;
    try {
        pattern = FramePattern::Parse(path);
    } catch (const ImageError& e) {
        throw UsageError(e.what());
    }
    return pattern ? pattern->Expand(frame) : path;
}

// What fxhost suggest picks for the first frame, with the render's layer as the plate.
std::vector<std::string> SuggestedSettings(const RenderOptions& render, int first_frame)
{
    // This stack is separate from the one in ResolveSettings and uses the render's own thread
    // count. It is set down once the suggestion has been turned into plain strings, which do not
    // depend on it.
    EffectStack stack(render.effect, render.threads);
    std::optional<World> plate;
    const World frame = ReadImage(PathAt(render.input, first_frame));
    for (const std::string& text : render.layers) {
        for (const StackLayer& layer : stack.ParseLayer(text)) {
            // Only the first layer file found becomes the plate; later ones are parsed but not
            // read. It is fitted to the frame's size before the search compares the two.
            if (!plate) {
                plate = ReadImage(PathAt(layer.file, first_frame)).fitted_to(frame.width(), frame.height());
            }
        }
    }
    PF_Pixel backing{};
    try {
        backing = EstimateBackingColor(frame);
    } catch (const BackingEstimateError& e) {
        throw Failure(fmt::format("--suggest: {}", e.what()));
    }
    StackSearch search(stack, frame, plate ? &*plate : nullptr, backing);
    const Suggestion suggestion = Suggest(search, frame, plate ? &*plate : nullptr, backing);
    const std::vector<std::string> sets = SuggestionSettings(search, suggestion);
    fmt::print("suggested from frame {}: --set \"{}\"\n", first_frame, Join(sets, "\" --set \""));
    stack.GlobalSetdown();
    return sets;
}

// The file a task reads for `first_frame`, there as a file: what every task would fail on otherwise.
void CheckSource(const std::string& what, const std::string& file, int first_frame)
{
    // Many tasks on different machines cannot share one standard input.
    if (file == "-") {
        throw UsageError(fmt::format("{} cannot be read from a stream; give a file", what));
    }
    const std::string path = PathAt(file, first_frame);
    std::error_code error;
    // status() follows links and, given an error code, reports an absent path as a file type
    // instead of throwing. A named pipe is accepted beside a regular file.
    const fs::file_status status = fs::status(path, error);
    if (!fs::is_regular_file(status) && !fs::is_fifo(status)) {
        // The path differs from the text given only when a frame number was filled in, which
        // decides how the message describes it.
        const bool pattern = path != file;
        throw Failure(fmt::format("{}: {}{} {}", what, pattern ? fmt::format("frame {}'s file ", first_frame) : "",
                                  path, fs::exists(status) ? "is not a file" : "does not exist") +
                      (pattern && file.find('#') != std::string::npos ? " (# stands for the frame number)" : ""));
    }
}

// The colour auto picks from the first frame, for every task alike; the
// suggestion, when asked for, before the render's own settings. The input and
// each layer are checked as the render takes them, and must be there for the
// first frame.
std::vector<std::string> ResolveSettings(const RenderOptions& render, int first_frame, bool suggest)
{
    // One thread is enough, as this stack only parses layers and settings here. The sources are
    // checked before the suggestion and the estimate, which read images and take longer.
    EffectStack stack(render.effect, 1);
    CheckSource("the input", render.input, first_frame);
    for (const std::string& text : render.layers) {
        for (const StackLayer& layer : stack.ParseLayer(text)) {
            CheckSource(fmt::format("--layer \"{}\"", text), layer.file, first_frame);
        }
    }
    std::vector<std::string> sets;
    if (suggest) {
        sets = SuggestedSettings(render, first_frame);
    }
    // Filled at the first setting that asks for auto and reused after that, so several auto
    // settings get the same colour and the frame is read once for them.
    std::optional<PF_Pixel> automatic;
    for (const std::string& text : render.sets) {
        const auto parsed = stack.ParseSetting(text);
        // One --set text may parse into several settings; a single automatic one among them is
        // enough to have the text rewritten.
        const bool is_auto =
            std::any_of(parsed.begin(), parsed.end(), [](const StackSetting& s) { return s.setting.automatic; });
        if (!is_auto) {
            sets.push_back(text);
            continue;
        }
        const auto [name, value] = SplitAssignment(text, "--set", "VALUE");
        if (!automatic) {
            const std::string path = PathAt(render.input, first_frame);
            const World frame = ReadImage(path);
            try {
                automatic = EstimateBackingColor(frame);
            } catch (const BackingEstimateError& e) {
                throw Failure(fmt::format("\"{}\"=auto: {}: {}", name, path, e.what()));
            }
            fmt::print("\"{}\"=auto chose {} from frame {} ({}); every task renders with it\n", name,
                       FormatColor(*automatic), first_frame, path);
        }
        // The colour is written out in place of auto, so no task makes an estimate from its own
        // first frame, which could differ between tasks. The render's settings keep their order.
        sets.push_back(name + "=" + FormatColor(*automatic));
    }
    stack.GlobalSetdown();
    return sets;
}

// Runs a program with the arguments as they are (no shell); its standard
// output is returned, its standard error passes through (or, quiet, goes).
int RunCapturing(const std::vector<std::string>& args, std::string& out, bool quiet = false)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        throw Failure(fmt::format("cannot make a pipe: {}", std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order added: standard output has to be copied
    // from the pipe before both original ends are closed. The child is then left with just the
    // copy.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    std::vector<char*> argv;
    for (const auto& a : args) {
        // posix_spawnp wants pointers to non-const characters. They point into `args`, which
        // outlives the call, and the list must end with a null pointer.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message below is made from `spawned`
    // and not from errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        throw Failure(fmt::format("cannot run {}: {}", args[0], std::strerror(spawned)));
    }
    char buffer[4096];
    // End of file comes only when no writer is left, which is why the parent gave up its own write
    // end above. An interrupted read is repeated; any other error ends the loop with what has
    // arrived so far.
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipe_ends[0]);
    int status = 0;
    // Waiting comes after the reading: a child with more output than the pipe holds would block in
    // its write and never exit. An interrupted wait is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// sbatch --parsable prints "JOBID" or "JOBID;CLUSTER".
std::string JobId(const std::string& out)
{
    // "1234;alpha" and "1234" followed by a line break both give "1234". Anything but digits is
    // refused, because the id is later put into the --dependency option.
    std::string id = out.substr(0, out.find_first_of(";\n"));
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); })) {
        throw Failure(fmt::format("sbatch printed no job id (\"{}\")", Trim(out)));
    }
    return id;
}

// Written under a temporary name beside the file and renamed into place.
void WriteScript(const fs::path& path, const std::string& text)
{
    // The temporary sits in the target's own folder so that rename stays within one file system
    // and replaces an older script in one step. mkstemp overwrites the six X in place, hence the
    // modifiable string.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        throw Failure(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
    }
    bool written = true;
    // write may take only part of the text, so the loop goes on from `done`. An interrupted write
    // is tried again; any other error stops it.
    for (std::size_t done = 0; done < text.size() && written;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            written = false;
        }
    }
    // errno is saved before fchmod and close, either of which may overwrite the reason why a write
    // failed.
    const int saved = errno;
    // mkstemp creates the file readable by its owner alone; 0755 opens it to other users and makes
    // it executable. fchmod stands first so that it runs whatever the writes did.
    written = ::fchmod(fd, 0755) == 0 && written;
    // The file is closed in every case, and an error from close counts as a failed write. Only a
    // complete file is renamed; otherwise the temporary is removed and an existing script stays as
    // it was.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = written ? errno : saved;
        ::unlink(temporary.c_str());
        throw Failure(fmt::format("cannot write {}: {}", path.string(), std::strerror(error)));
    }
}

// Index in the render command that CommandFarmSlurm builds: program, "render", effect, input,
// output and "--frames" are words 0 to 5. Words may be appended after it, but one inserted before
// it would make ArrayScript replace the wrong word.
constexpr std::size_t kFramesWord = 6;

// Task t, counted from 0, renders `chunk` frames from frames.first + t * chunk, the last task
// perhaps fewer. ArrayScript and MissingTasks each work this out, one in shell and one here, and
// have to agree.
struct Plan {
    std::pair<int, int> frames;
    std::int64_t tasks = 0;
    fs::path script;
    fs::path check_script;
    fs::path log_folder;
};

std::string ArrayScript(const FarmSlurmOptions& o, const Plan& plan, const std::vector<std::string>& render)
{
    const auto [first, last] = plan.frames;
    std::string s = "#!/bin/sh\n";
    s += fmt::format("# Written by fxhost farm slurm: frames {}-{} in {} array task{} of up to {} frames.\n", first,
                     last, plan.tasks, plan.tasks == 1 ? "" : "s", o.chunk);
    s += "# Submit it with sbatch from any folder; a task leaves frames that exist alone.\n";
    // sbatch reads #SBATCH lines only up to the first command, so all of them come before the
    // `task=` line.
    s += fmt::format("#SBATCH --job-name={}\n", o.job_name);
    s += fmt::format("#SBATCH --array=0-{}\n", plan.tasks - 1);
    // Slurm fills in %A with the array's job id and %a with the task's number, which gives each
    // task a log of its own.
    s += fmt::format("#SBATCH --output={}/{}-%A_%a.log\n", plan.log_folder.string(), o.job_name);
    if (!o.partition.empty()) {
        s += fmt::format("#SBATCH --partition={}\n", o.partition);
    }
    if (!o.time.empty()) {
        s += fmt::format("#SBATCH --time={}\n", o.time);
    }
    if (o.cpus_per_task > 0) {
        s += fmt::format("#SBATCH --cpus-per-task={}\n", o.cpus_per_task);
    }
    if (!o.mem.empty()) {
        s += fmt::format("#SBATCH --mem={}\n", o.mem);
    }
    s += "task=${SLURM_ARRAY_TASK_ID-}\n";
    s += "case $task in\n";
    // Refuses an empty value, as when the script is run by hand, anything with a non-digit, and
    // numbers with a leading zero, which shell arithmetic would read as octal. A plain 0 passes,
    // since 0?* needs a second character.
    s += "''|*[!0-9]*|0?*)\n";
    s += "    echo \"fxhost farm: this script runs as a task of a Slurm array job (sbatch)\" >&2\n";
    s += "    exit 2 ;;\n";
    s += "esac\n";
    // With frames 1-25 in chunks of 10, task 2 gets first = 1 + 2 * 10 = 21 and last = 21 + 9 =
    // 30, which the later test cuts to 25.
    s += fmt::format("first=$(({} + task * {}))\n", first, o.chunk);
    s += fmt::format("last=$((first + {}))\n", o.chunk - 1);
    // A task number past the plan, possible when --array is given by hand, ends here. Without
    // this, cutting `last` would leave a range that runs backwards.
    s += fmt::format("if [ \"$first\" -gt {} ]; then\n", last);
    s += fmt::format("    echo \"fxhost farm: task $task starts after the last frame, {}\" >&2\n", last);
    s += "    exit 2\n";
    s += "fi\n";
    s += fmt::format("if [ \"$last\" -gt {} ]; then last={}; fi\n", last, last);
    // Input, output and layer paths may be relative, so each task goes back to the folder in which
    // the script was written. If that fails, the task stops before it can write elsewhere.
    s += fmt::format("cd {} || exit 1\n", ShellQuote(fs::current_path().string()));
    s += "echo \"fxhost farm: task $task renders frames $first-$last on $(hostname)\"\n";
    std::string line;
    for (std::size_t i = 0; i < render.size(); ++i) {
        // Each word is quoted against the shell except the frame range, which stands in double
        // quotes so that the task's shell fills in its own numbers.
        line += (line.empty() ? "" : " ") + (i == kFramesWord ? std::string("\"$first-$last\"") : ShellQuote(render[i]));
    }
    s += line + "\n";
    // The status is kept at once because the next echo would replace $?. Passing it to exit lets
    // Slurm see a failed render as a failed task.
    s += "status=$?\n";
    s += "echo \"fxhost farm: task $task, frames $first-$last: exit status $status\"\n";
    s += "exit $status\n";
    return s;
}

// The check is a single job, so its log name uses %j. Partition and time limit are carried over
// from the array job; CPU count and memory are not.
std::string CheckScript(const FarmSlurmOptions& o, const Plan& plan, const std::string& fxhost)
{
    std::string s = "#!/bin/sh\n";
    s += fmt::format("# Written by fxhost farm slurm: checks frames {}-{} once the array job has ended.\n",
                     plan.frames.first, plan.frames.second);
    s += fmt::format("#SBATCH --job-name={}-check\n", o.job_name);
    s += fmt::format("#SBATCH --output={}/{}-check-%j.log\n", plan.log_folder.string(), o.job_name);
    if (!o.partition.empty()) {
        s += fmt::format("#SBATCH --partition={}\n", o.partition);
    }
    if (!o.time.empty()) {
        s += fmt::format("#SBATCH --time={}\n", o.time);
    }
    s += fmt::format("cd {} || exit 1\n", ShellQuote(fs::current_path().string()));
    // exec puts fxhost in the shell's place, so the exit status of `farm status` becomes that of
    // the job.
    s += fmt::format("exec {} farm status {} --frames {}-{}\n", ShellQuote(fxhost), ShellQuote(o.render.output),
                     plan.frames.first, plan.frames.second);
    return s;
}

std::string ProgramPath()
{
    std::error_code error;
    // The link gives the absolute path of the running program, so the tasks start this same file
    // whatever their PATH holds.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Failure(fmt::format("cannot find fxhost's own path: {}", error.message()));
    }
    return self.string();
}

// The array tasks whose frames are not all there, as sbatch's --array list.
std::string MissingTasks(const FramePattern& output, const Plan& plan, int chunk)
{
    std::vector<int> present;
    // As in CheckFrames, a dangling link counts as missing. Files are not decoded here: an
    // unreadable one counts as present, in keeping with --skip-existing, which would leave it
    // alone.
    for (const int frame : ListSequence(output, plan.frames).frames) {
        std::error_code error;
        if (fs::exists(output.Expand(frame), error)) {
            present.push_back(frame);
        }
    }
    std::vector<int> tasks;
    for (std::int64_t task = 0; task < plan.tasks; ++task) {
        const std::int64_t first = plan.frames.first + task * chunk;
        const std::int64_t last = std::min<std::int64_t>(plan.frames.second, first + chunk - 1);
        // The two searches count the present frames within the task's range. With frames 1-25 in
        // chunks of 10 and frame 14 absent, task 1 covers 11-20 and finds 9 of 10, so the list is
        // "1".
        const auto from = std::lower_bound(present.begin(), present.end(), first);
        const auto to = std::upper_bound(from, present.end(), last);
        if (to - from < last - first + 1) {
            tasks.push_back(static_cast<int>(task));
        }
    }
    std::string list = FrameList(tasks);
    // FrameList puts a blank after each comma, and the list must be one unbroken word: "1-3, 7"
    // becomes "1-3,7".
    list.erase(std::remove(list.begin(), list.end(), ' '), list.end());
    return list;
}

// Slurm numbers an array's tasks from 0 to one less than the cluster's
// MaxArraySize: 1001 unless the cluster sets another, and never above 4000001.
constexpr std::int64_t kSlurmDefaultArraySize = 1001;
constexpr std::int64_t kSlurmLargestArraySize = 4000001;

// The cluster's MaxArraySize as scontrol reports it; nullopt when it does not answer.
std::optional<std::int64_t> ClusterArraySize()
{
    std::string out;
    try {
        // Standard error is discarded because no answer is an accepted outcome. A scontrol that is
        // absent, fails or prints no usable size gives nullopt, and CheckArraySize falls back on
        // the general limit.
        if (RunCapturing({"scontrol", "show", "config"}, out, true) != 0) {
            return std::nullopt;
        }
    } catch (const Failure&) {
        return std::nullopt;
    }
    for (const std::string& line : Split(out, '\n')) {
        const std::size_t equals = line.find('=');
        // The name is compared whole after trimming the padding before the equals sign, so a
        // longer name that merely contains it does not match.
        if (equals != std::string::npos && Trim(line.substr(0, equals)) == "MaxArraySize") {
            const std::optional<long> size = ParseWhole(Trim(line.substr(equals + 1)));
            return size ? std::optional<std::int64_t>(*size) : std::nullopt;
        }
    }
    return std::nullopt;
}

// An array Slurm cannot take is refused before anything is written, with the
// chunk that would fit. When submitting, the cluster says what it takes; a
// script only written, or a cluster that does not say, is held to the most any
// Slurm takes, with a warning past the default.
void CheckArraySize(const Plan& plan, int chunk, bool submitting)
{
    const std::optional<std::int64_t> cluster = submitting ? ClusterArraySize() : std::nullopt;
    const std::int64_t limit = cluster.value_or(kSlurmLargestArraySize);
    const std::int64_t count = FrameCount(plan.frames);
    // Division rounded up, giving the smallest chunk that keeps the array within `size` tasks. For
    // 5000 frames and a size of 1001 it is 6000 / 1001 = 5, which makes 1000 tasks.
    const auto fitting = [&](std::int64_t size) { return (count + size - 1) / size; };
    const std::string what = fmt::format("frames {}-{} in chunks of {} make {} array tasks", plan.frames.first,
                                         plan.frames.second, chunk, plan.tasks);
    // This has to come before the next test, whose message divides by the limit.
    if (limit < 1) {
        throw UsageError(fmt::format("this cluster takes no array jobs (its MaxArraySize is {})", limit));
    }
    // Exactly `limit` tasks still fit, because they are numbered from 0 to limit - 1.
    if (plan.tasks > limit) {
        throw UsageError(fmt::format("{}; {} takes at most {}{}: give --chunk {} or more", what,
                                     cluster ? "this cluster" : "Slurm", limit, cluster ? " (its MaxArraySize)" : "",
                                     fitting(limit)));
    }
    if (!cluster && plan.tasks > kSlurmDefaultArraySize) {
        fmt::print(stderr,
                   "fxhost: warning: {}; Slurm takes at most {} unless the cluster's MaxArraySize is larger "
                   "(scontrol show config); --chunk {} or more fits the default\n",
                   what, kSlurmDefaultArraySize, fitting(kSlurmDefaultArraySize));
    }
}

}  // namespace

int CommandFarmStatus(const std::string& output, std::pair<int, int> frames)
{
    return ReportFrames(OutputPattern(output), frames);
}

// The steps run from cheap to lasting: options are checked first, then the frames, array size and
// settings are worked out, then folders and scripts are written, and submission comes last. A
// failure in an earlier step thus leaves no script and no job behind.
int CommandFarmSlurm(const FarmSlurmOptions& o)
{
    const RenderOptions& r = o.render;
    if (o.chunk < 1) {
        throw UsageError("--chunk wants a number of frames of 1 or more");
    }
    if (r.input == "-") {
        throw UsageError("a farm reads its frames from files; the input cannot be -");
    }
    const FramePattern output = OutputPattern(r.output);
    // Frame 0 only supplies a complete file name to judge the format by; it need not belong to the
    // range.
    if (!CanWriteImage(output.Expand(0))) {
        throw UsageError(fmt::format("no image format is known for the output {}", r.output));
    }
    CheckSbatchValue("--job-name", o.job_name, "._+-");
    if (!o.partition.empty()) {
        CheckSbatchValue("--partition", o.partition, "._,-");
    }
    if (!o.time.empty()) {
        CheckSbatchValue("--time", o.time, ":-");
    }
    if (!o.mem.empty()) {
        CheckSbatchValue("--mem", o.mem, "");
    }
    if (o.cpus_per_task < 0) {
        throw UsageError("--cpus-per-task wants a number of 1 or more");
    }
    if (o.cpus_per_task > 0 && r.threads > 0 && o.cpus_per_task != r.threads) {
        throw UsageError(fmt::format("--cpus-per-task {} and the render's --threads {} disagree; give one",
                                     o.cpus_per_task, r.threads));
    }
    FarmSlurmOptions options = o;
    // The render's --threads stands in when no CPU count is given. The one number then goes both
    // to Slurm and to the render command, so a task uses as many threads as it reserves.
    if (options.cpus_per_task == 0) {
        options.cpus_per_task = r.threads;
    }

    Plan plan;
    plan.frames = FarmFrames(r);
    // Rounded up, so that a remainder gets a task: 25 frames in chunks of 10 make (25 + 9) / 10 =
    // 3.
    plan.tasks = (FrameCount(plan.frames) + o.chunk - 1) / o.chunk;
    CheckArraySize(plan, o.chunk, o.submit || o.resubmit || o.wait);
    // Made absolute because the log folder is taken from it and written into the scripts, which
    // may be submitted from another folder.
    plan.script = fs::absolute(o.script.empty() ? o.job_name + ".sbatch" : o.script);
    plan.check_script = plan.script.parent_path() / (plan.script.stem().string() + "-check.sbatch");
    plan.log_folder = plan.script.parent_path();
    {
        const std::string folder = plan.log_folder.string();
        // The folder goes unquoted into the #SBATCH --output line, where a blank would end the
        // value and a % would start one of Slurm's own replacements.
        if (folder.find_first_of(" \t\n\"'\\%#") != std::string::npos) {
            throw UsageError(fmt::format("the logs go beside the script, and sbatch cannot take the folder {} "
                                         "(blanks, quotes, %, \\ or #); give --script in another folder",
                                         folder));
        }
    }

    const std::string fxhost = ProgramPath();
    // The word at kFramesWord becomes each task's own range.
    std::vector<std::string> render{fxhost, "render", r.effect, r.input, r.output, "--frames", ""};
    // This reads the first frame when a suggestion or an auto colour is asked for, and may throw;
    // it therefore runs before the output folder and scripts are made.
    for (const std::string& set : ResolveSettings(r, plan.frames.first, o.suggest)) {
        render.insert(render.end(), {"--set", set});
    }
    // Layers are passed on as given, so a layer that is itself a pattern is still expanded frame
    // by frame in each task.
    for (const std::string& layer : r.layers) {
        render.insert(render.end(), {"--layer", layer});
    }
    if (r.extent) {
        render.insert(render.end(), {"--extent", fmt::format("{},{},{},{}", r.extent->left, r.extent->top,
                                                             r.extent->right, r.extent->bottom)});
    }
    if (r.size) {
        render.insert(render.end(), {"--size", fmt::format("{}x{}", r.size->first, r.size->second)});
    }
    if (options.cpus_per_task > 0) {
        render.insert(render.end(), {"--threads", std::to_string(options.cpus_per_task)});
    }
    // This is what allows the same array to be submitted again: frames already there are left
    // alone, and only the gaps are rendered.
    render.push_back("--skip-existing");

    const fs::path output_folder = fs::path(r.output).parent_path();
    if (!output_folder.empty()) {
        std::error_code error;
        // A folder that already exists is no error here, so a repeated run passes through.
        fs::create_directories(output_folder, error);
        if (error) {
            throw Failure(fmt::format("cannot make the output folder {}: {}", output_folder.string(), error.message()));
        }
    }
    WriteScript(plan.script, ArrayScript(options, plan, render));
    WriteScript(plan.check_script, CheckScript(options, plan, fxhost));
    fmt::print("wrote {}: frames {}-{} in {} array task{} of up to {} frames; logs in {}\n", plan.script.string(),
               plan.frames.first, plan.frames.second, plan.tasks, plan.tasks == 1 ? "" : "s", o.chunk,
               plan.log_folder.string());
    fmt::print("wrote {}: lists missing or unreadable frames once the array has ended\n",
               plan.check_script.string());
    std::fflush(stdout);
    if (!o.submit && !o.resubmit && !o.wait) {
        return 0;
    }

    std::vector<std::string> sbatch{"sbatch", "--parsable"};
    if (o.resubmit) {
        // The task numbers fit the script because it has just been written from the same plan and
        // chunk.
        const std::string tasks = MissingTasks(output, plan, o.chunk);
        if (tasks.empty()) {
            fmt::print("every frame of {} exists; nothing to submit\n", r.output);
            std::fflush(stdout);
            // Existing is not the same as readable, so with --wait the frames are still decoded
            // and reported.
            return o.wait ? ReportFrames(output, plan.frames) : 0;
        }
        // An --array on the command line takes precedence over the one in the script's #SBATCH
        // line.
        sbatch.push_back("--array=" + tasks);
        fmt::print("array tasks with frames missing: {}\n", tasks);
    }
    if (o.wait) {
        sbatch.push_back("--wait");
    }
    // The user's own arguments come before the script's name, because sbatch hands whatever
    // follows the script to the script itself.
    sbatch.insert(sbatch.end(), o.sbatch_args.begin(), o.sbatch_args.end());
    sbatch.push_back(plan.script.string());
    // Flushed first so that our lines come ahead of whatever sbatch writes to standard error,
    // which passes straight through.
    std::fflush(stdout);
    std::string out;
    const int status = RunCapturing(sbatch, out);
    // With --wait, sbatch exits with the job's own status, so a non-zero status may only mean that
    // a task failed. Whether the job was accepted shows in the printed id, and only empty output
    // counts as failure here.
    if (out.empty()) {
        throw Failure(fmt::format("sbatch failed (exit status {})", status));
    }
    const std::string id = JobId(out);
    if (o.wait) {
        fmt::print("array job {} ended{}\n", id,
                   status == 0 ? std::string() : fmt::format(" with a task's exit status {}", status));
        std::fflush(stdout);
        // The frames found on disk decide the result, not the tasks' exit status, which has only
        // been printed.
        return ReportFrames(output, plan.frames);
    }
    if (status != 0) {
        throw Failure(fmt::format("sbatch failed (exit status {})", status));
    }
    // afterany starts the check once the whole array has ended, whether its tasks succeeded or
    // failed; a condition on success would skip it just when frames are likely to be missing.
    std::vector<std::string> check{"sbatch", "--parsable", "--dependency=afterany:" + id};
    check.insert(check.end(), o.sbatch_args.begin(), o.sbatch_args.end());
    check.push_back(plan.check_script.string());
    std::string check_out;
    const int check_status = RunCapturing(check, check_out);
    // By now the array job is queued and is not withdrawn, so the message gives its id for the
    // user to follow.
    if (check_status != 0 || check_out.empty()) {
        throw Failure(fmt::format("array job {} is submitted, but sbatch failed on its check job (exit status {})",
                                  id, check_status));
    }
    fmt::print("submitted array job {}; check job {} runs when it ends\n", id, JobId(check_out));
    return 0;
}

}  // namespace fx::cli
