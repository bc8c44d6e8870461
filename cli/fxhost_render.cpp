// fxhost render: frames from image files, sequences or a raw stream, through
// one effect or a stack of them, into image files, sequences or a raw stream.
//
// Frames flow through three stages that overlap (read, render, write), each
// taking the frames in order; the render stage alone talks to the effects.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/core.h>
#include <tbb/concurrent_queue.h>
#include <tbb/parallel_pipeline.h>

#include "cli/backing_estimate.h"
#include "cli/fxhost.h"
#include "images/image_io.h"
#include "cli/stack.h"

namespace fx::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Warnings and the progress line share standard error.
class Reporter {
public:
    Reporter(std::string effect, bool progress) : effect_(std::move(effect)), progress_(progress) {}

    // The progress line is erased first, or the message would be written onto its end. The next
    // FrameDone draws the line again.
    void Warn(const std::string& message)
    {
        std::lock_guard lock(mutex_);
        ClearLine();
        fmt::print(stderr, "fxhost: warning: {}\n", message);
    }

    void Note(const std::string& message)
    {
        std::lock_guard lock(mutex_);
        ClearLine();
        fmt::print(stderr, "fxhost: {}\n", message);
    }

    // Calls may come from several writing threads at once and out of order, so the largest count
    // seen is kept and the number shown does not run backwards. Redrawing is held to once in 100
    // ms, except for the first frame, which is drawn at once.
    void FrameDone(long done, std::optional<long> total)
    {
        if (!progress_) {
            return;
        }
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (done == 1) {
            start_ = now;  // the rate counts from the first frame out, past the set-up
        }
        done_ = std::max(done_, done);
        total_ = total;
        if (done > 1 && now - shown_ < std::chrono::milliseconds(100)) {
            return;
        }
        Draw(now);
    }

    // Draws once more, because the limit in FrameDone may have held back the last frames, then
    // ends the line so that whatever is printed next starts on a fresh one.
    void Finish()
    {
        std::lock_guard lock(mutex_);
        if (progress_ && done_ > 0) {
            Draw(Clock::now());
        }
        if (line_shown_) {
            fmt::print(stderr, "\n");
            line_shown_ = false;
        }
    }

private:
    // The caller must hold the mutex, as the whole line state is read and changed here.
    void Draw(Clock::time_point now)
    {
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // The clock starts when the first frame is done, so that frame is not counted: 11 frames
        // done 2 seconds after the first make 10 / 2 = 5.0 fps. With one frame there is no rate
        // yet, and the zero leaves out the rate and the time left.
        const double fps = done_ > 1 && seconds > 0 ? static_cast<double>(done_ - 1) / seconds : 0.0;
        std::string line = total_ ? fmt::format("{}: frame {}/{}", effect_, done_, *total_)
                                  : fmt::format("{}: frame {}", effect_, done_);
        if (fps > 0) {
            line += fmt::format(", {:.1f} fps", fps);
            if (total_) {
                // Adding 0.5 rounds to the nearest second: 89 frames left at 5 fps are 17.8 s,
                // shown as 0:18.
                const long left = static_cast<long>(static_cast<double>(*total_ - done_) / fps + 0.5);
                line += fmt::format(", {}:{:02} left", left / 60, left % 60);
            }
        }
        // The carriage return goes back to the start of the line and the escape sequence erases
        // what remains of a longer earlier text.
        fmt::print(stderr, "\r{}\033[K", line);
        std::fflush(stderr);
        line_shown_ = true;
    }

    // Also needs the mutex held by the caller. It does nothing when no progress line is showing,
    // so output without progress stays free of escape sequences.
    void ClearLine()
    {
        if (line_shown_) {
            fmt::print(stderr, "\r\033[K");
            line_shown_ = false;
        }
    }

    std::string effect_;
    bool progress_;
    std::mutex mutex_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point shown_{};
    bool line_shown_ = false;
    long done_ = 0;
    // Empty while the length of the input is unknown; the line then shows neither a total nor the
    // time left.
    std::optional<long> total_;
};

enum class Where { File, Sequence, Stream };

// One end of the run, for the input, the output or a layer. The pattern is set exactly when where
// is Sequence, so PathOf gives a different file for each frame then and the same path otherwise.
struct Endpoint {
    Where where = Where::File;
    std::string path;
    std::optional<FramePattern> pattern;

    std::string PathOf(int frame) const { return pattern ? pattern->Expand(frame) : path; }
};

// A lone "-" is tested before the pattern is parsed, so it means a stream and not a file of that
// name. A bad pattern becomes a UsageError, since it was typed on the command line.
Endpoint MakeEndpoint(const std::string& text)
{
    Endpoint e;
    e.path = text;
    if (text == "-") {
        e.where = Where::Stream;
        return e;
    }
    try {
        e.pattern = FramePattern::Parse(text);
    } catch (const ImageError& error) {
        throw UsageError(error.what());
    }
    e.where = e.pattern ? Where::Sequence : Where::File;
    return e;
}

// The image source of one layer parameter of one effect in the stack. The pair of effect and index
// is unique in the renderer's list; the two warned members hold back repeated warnings over a long
// sequence.
struct LayerInput {
    std::size_t effect = 0;
    int index = 0;
    std::string name;
    Endpoint source;
    std::shared_ptr<const World> still;  // a single file, read once
    bool warned_size = false;
    std::set<std::string> warned_depth;
};

// One frame on its way through the stages.
struct Slot {
    long ordinal = 0;  // 0, 1, 2, ... in rendering order
    int number = 0;    // the frame number of patterns and of the effect's time
    // Shared because a still image serves all slots at once. For a stream it points into
    // stream_buffer of the same slot and owns nothing.
    std::shared_ptr<const World> input;
    World stream_buffer;  // raw input is read here, without a copy
    World output;
    bool output_clear = false;  // already transparent black for this frame
    std::vector<std::shared_ptr<const World>> layers;  // per LayerInput; null: no image
};

// Hands frames from one stage to the next in order. Pop waits; it gives null once
// the queue is closed and empty, or at once when it was aborted.
class Handoff {
public:
    // Notified after the lock is released, so the woken thread does not at once block on the mutex
    // again. The queue holds plain pointers; the slots belong to the caller and must outlive it.
    void Push(Slot* slot)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(slot);
        }
        ready_.notify_one();
    }

    Slot* Pop()
    {
        std::unique_lock lock(mutex_);
        // Waiting on the condition rather than on the bare signal covers spurious wake-ups and a
        // frame pushed before the wait began.
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        // After Close the frames already queued are still handed out; after Abort they are left
        // behind, so a failed run does not go on with them.
        if (aborted_ || queue_.empty()) {
            return nullptr;
        }
        Slot* slot = queue_.front();
        queue_.pop_front();
        return slot;
    }

    void Close() { End(false); }
    void Abort() { End(true); }

private:
    void End(bool abort)
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            // An abort sticks: a Close that follows it, as at the end of RunInOrder, does not turn
            // it back into a normal end.
            aborted_ = aborted_ || abort;
        }
        // Wakes all waiters, since each of them has to see the end for itself.
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Slot*> queue_;
    bool closed_ = false;
    bool aborted_ = false;
};

std::string SizeText(int width, int height)
{
    return fmt::format("{}x{}", width, height);
}

// Fits a layer's image to the input's size: cut, or padded with transparent black.
std::shared_ptr<const World> FitTo(std::shared_ptr<const World> image, int width, int height)
{
    // An image that already fits is passed on as it is, so the usual case makes no new image.
    if (image->width() == width && image->height() == height) {
        return image;
    }
    return std::make_shared<World>(image->fitted_to(width, height));
}

class Renderer {
public:
    // Does the checks that need no pixels, so that a mistake on the command line ends the run
    // before a frame is read. The stack must exist before settings and layers are parsed, as their
    // names are looked up in its effects. The options are held by reference and must outlive the
    // renderer.
    explicit Renderer(const RenderOptions& options) : options_(options)
    {
        input_ = MakeEndpoint(options.input);
        output_ = MakeEndpoint(options.output);
        stack_ = std::make_unique<EffectStack>(options.effect, options.threads);
        for (const auto& text : options.sets) {
            // One text can yield settings for several effects of the stack, so the result is a
            // list that is appended whole.
            const auto parsed = stack_->ParseSetting(text);
            settings_.insert(settings_.end(), parsed.begin(), parsed.end());
        }
        for (const auto& text : options.layers) {
            for (const StackLayer& given : stack_->ParseLayer(text)) {
                LayerInput layer;
                layer.effect = given.effect;
                layer.index = given.index;
                layer.name = stack_->host(given.effect).param(given.index).name;
                layer.source = MakeEndpoint(given.file);
                if (layer.source.where == Where::Stream) {
                    throw UsageError(
                        fmt::format("\"{}\" cannot be read from a stream; give a file", layer.name));
                }
                // A later --layer for the same parameter of the same effect replaces the earlier
                // one. The new entry is added after the removal, or it would remove itself.
                std::erase_if(layers_, [&](const LayerInput& l) {
                    return l.effect == given.effect && l.index == given.index;
                });
                layers_.push_back(std::move(layer));
            }
        }
        PlanFrames();
        // Frame 0 is used only to turn a pattern into a concrete file name for the format test.
        if (output_.where != Where::Stream && !CanWriteImage(output_.PathOf(0))) {
            throw UsageError(fmt::format("no image format is known for the output {}", output_.path));
        }
        if (output_.where == Where::Stream && ::isatty(STDOUT_FILENO)) {
            throw UsageError("will not write raw frames to a terminal; redirect the output or name a file");
        }
        // Progress is worth showing only when more than one frame is possible, and only on a
        // terminal, where the line can be redrawn. Warnings and notes are printed either way.
        const bool many = input_.where != Where::File || output_.where != Where::File;
        // Made last, after PlanFrames, which is why SkipExisting leaves its message in
        // reporter_note_ for Run to print.
        reporter_ = std::make_unique<Reporter>(stack_->name(), many && !options.quiet && ::isatty(STDERR_FILENO));
    }

    // Opens the streams, drives all frames through one of the two schedules and then settles what
    // can be done only at the end: the empty-input check, a single output file and the effects'
    // set-down.
    int Run()
    {
        std::optional<RawFrameReader> reader;
        if (input_.where == Where::Stream) {
            // The size is present here: PlanFrames refuses a stream input without one.
            reader.emplace(STDIN_FILENO, options_.size->first, options_.size->second);
        }
        if (output_.where == Where::Stream) {
            writer_.emplace(STDOUT_FILENO);
        }

        if (!reporter_note_.empty()) {
            reporter_->Note(reporter_note_);
        }
        // With every output already there, stopping here keeps the check below from reporting "no
        // frame to render" as a failure.
        if (options_.skip_existing && numbers_.empty()) {
            stack_->GlobalSetdown();
            return 0;
        }

        // Counts the frames read, not those written. Both schedules advance it by reference and
        // have finished reading when they return, so it can be tested below.
        long next = 0;
        try {
            if (output_.where == Where::Sequence) {
                RunWritingSideBySide(next, reader);
            } else {
                RunInOrder(next, reader);
            }
        } catch (...) {
            // Ends the progress line before the error travels on, so its message does not land on
            // that line.
            reporter_->Finish();
            throw;
        }
        reporter_->Finish();

        if (next == 0) {
            throw Failure(input_.where == Where::Stream ? "the input stream holds no frame"
                                                        : "no frame to render");
        }
        // Reached only when the run succeeded. A stream that turns out to hold a second frame has
        // thrown by now, so no output file is left behind for it.
        if (pending_) {
            Commit(output_.path, *pending_);
        }
        stack_->GlobalSetdown();
        return 0;
    }

private:
    // Files of a sequence are encoded side by side, on the task scheduler's threads.
    void RunWritingSideBySide(long& next, std::optional<RawFrameReader>& reader)
    {
        // Half the hardware threads, held between 3 and 8: 4 threads give 3 tokens, 12 give 6 and
        // 32 give 8. An unknown count, reported as 0, also gives 3. Each token is a frame held in
        // memory.
        const std::size_t tokens = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 3, 8);
        std::vector<std::unique_ptr<Slot>> slots;
        tbb::concurrent_queue<Slot*> free_slots;
        for (std::size_t i = 0; i < tokens; ++i) {
            slots.push_back(std::make_unique<Slot>());
            free_slots.push(slots.back().get());
        }
        // A reading error ends the input like its end would, so that the frames read
        // before it are still rendered and written; it is raised once they are.
        std::exception_ptr read_error;
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, Slot*>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& control) -> Slot* {
                                              Slot* slot = nullptr;
                                              // Cannot come up empty: there are as many slots as
                                              // tokens, and a frame gives its slot back in the
                                              // last filter, before its token is free to start
                                              // another.
                                              free_slots.try_pop(slot);
                                              bool more = false;
                                              try {
                                                  more = Read(*slot, next, reader);
                                              } catch (...) {
                                                  // Kept instead of thrown, because an exception
                                                  // leaving a filter would cancel the pipeline
                                                  // together with the frames still in it.
                                                  read_error = std::current_exception();
                                              }
                                              if (!more) {
                                                  free_slots.push(slot);
                                                  // The null returned after the stop is not passed to
                                                  // the next filter, so the later stages need no test
                                                  // for it.
                                                  control.stop();
                                                  return nullptr;
                                              }
                                              ++next;
                                              return slot;
                                          }) &
                tbb::make_filter<Slot*, Slot*>(tbb::filter_mode::serial_in_order,
                                               [&](Slot* slot) {
                                                   // Serial and in order because the effects are shared
                                                   // by all frames, and because frame 0 applies the
                                                   // settings that the later ones depend on. An error
                                                   // here or in writing cancels the pipeline and is
                                                   // thrown again by the call itself.
                                                   RenderFrame(*slot);
                                                   return slot;
                                               }) &
                tbb::make_filter<Slot*, void>(tbb::filter_mode::parallel, [&](Slot* slot) {
                    // Several frames may be in Write at once, so what it shares between them has
                    // to allow that: the atomic counters and the reporter's lock. The slot goes
                    // back only after the file is written.
                    Write(*slot);
                    free_slots.push(slot);
                }));
        if (read_error) {
            std::rethrow_exception(read_error);
        }
    }

    // Everything else goes in order: a reading thread, the rendering on this one and
    // a writing thread, handing frames on through blocking queues. Nothing waits by
    // spinning, so one rendering thread costs about one core. Frames read before a
    // reading error are rendered and written first; a rendering or writing error
    // stops at once.
    void RunInOrder(long& next, std::optional<RawFrameReader>& reader)
    {
        // One slot for each stage, so reading, rendering and writing can all be busy. The fixed
        // number also bounds the memory: a fast reader has to wait until a written frame gives its
        // slot back.
        constexpr std::size_t kSlots = 3;
        std::vector<std::unique_ptr<Slot>> slots;
        Handoff free_slots, to_render, to_write;
        for (std::size_t i = 0; i < kSlots; ++i) {
            slots.push_back(std::make_unique<Slot>());
            free_slots.Push(slots.back().get());
        }
        std::exception_ptr read_error, failure;
        std::mutex failure_mutex;
        // Must be called from inside a catch block, since it takes the current exception. The
        // first failure is kept, and all three queues are aborted so that no thread stays waiting
        // for a frame that will not come.
        const auto fail = [&] {
            {
                std::lock_guard lock(failure_mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
            free_slots.Abort();
            to_render.Abort();
            to_write.Abort();
        };

        std::thread reading([&] {
            // Ends when the queue of free slots is aborted, which is how a failure further down
            // stops the reading.
            while (Slot* slot = free_slots.Pop()) {
                try {
                    if (!Read(*slot, next, reader)) {
                        break;
                    }
                } catch (...) {
                    // Needs no lock: only this thread writes it, and it is looked at after the
                    // join.
                    read_error = std::current_exception();
                    break;
                }
                ++next;
                to_render.Push(slot);
            }
            // Closed, not aborted, so the frames already read are still rendered. It runs after a
            // normal end and a reading error alike.
            to_render.Close();
        });
        // A thread that cannot be started (no memory left for its stack) ends the
        // run like any failure, after the one already running has been joined.
        std::thread writing;
        try {
            writing = std::thread([&] {
                while (Slot* slot = to_write.Pop()) {
                    try {
                        Write(*slot);
                        // Cleared here, beside the next frame's rendering, for the frame after.
                        if (!slot->output.empty()) {
                            slot->output.clear();
                            slot->output_clear = true;
                        }
                    } catch (...) {
                        fail();
                        break;
                    }
                    // Pushed back last: once the reader has the slot, it may overwrite the frame
                    // in it.
                    free_slots.Push(slot);
                }
            });
        } catch (const std::system_error& e) {
            // The reader may be waiting for a free slot, so it is woken before the join. Leaving
            // without the join would destroy a running std::thread, which ends the whole program.
            free_slots.Abort();
            to_render.Abort();
            reading.join();
            throw Failure(fmt::format("cannot start a thread: {}", e.what()));
        }
        while (Slot* slot = to_render.Pop()) {
            try {
                RenderFrame(*slot);
            } catch (...) {
                fail();
                break;
            }
            to_write.Push(slot);
        }
        // Lets the writer finish what is queued and then stop. It has to come before the join, or
        // the writer would wait for ever.
        to_write.Close();
        writing.join();
        reading.join();
        // A rendering or writing failure is raised ahead of a reading error when both happened.
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (read_error) {
            std::rethrow_exception(read_error);
        }
    }

    // Settles which frames there are. They are either listed in numbers_, or counted up from
    // first_number_, with total_ as the limit when it is known. Only a stream without --frames
    // ends up with no total.
    void PlanFrames()
    {
        const auto& frames = options_.frames;
        if (input_.where == Where::Stream) {
            if (!options_.size) {
                throw UsageError("reading frames from - needs their size: --size WIDTHxHEIGHT");
            }
            try {
                CheckFrameSize(options_.size->first, options_.size->second);
            } catch (const ImageError& e) {
                throw UsageError(e.what());
            }
            first_number_ = frames ? frames->first : 1;
            if (frames) {
                // Both ends count, so 5-10 is 6 frames. The cast widens before the subtraction,
                // which keeps the arithmetic out of int.
                total_ = static_cast<long>(frames->second) - frames->first + 1;
            }
        } else if (frames) {
            first_number_ = frames->first;  // numbered from FIRST, not listed
            total_ = static_cast<long>(frames->second) - frames->first + 1;
        } else if (input_.where == Where::Sequence) {
            numbers_ = input_.pattern->Scan();
            if (numbers_.empty()) {
                throw Failure(fmt::format("no files match {}", input_.path));
            }
        } else if (output_.where == Where::Sequence) {
            throw UsageError("the output is a frame pattern; say which frames with --frames FIRST-LAST");
        } else {
            // A single input file with no --frames is one frame, number 0.
            numbers_.push_back(0);
        }
        if (options_.skip_existing) {
            SkipExisting();
        }
        // In these cases numbers_ is the full list, and after SkipExisting it may have shrunk, so
        // the total is taken from it. A plain --frames keeps the total worked out above.
        if (input_.where != Where::Stream && (!frames || options_.skip_existing)) {
            total_ = static_cast<long>(numbers_.size());
        }
        // A total of 0 passes too: it arises when the one output file exists and its frame was
        // skipped.
        if (output_.where == Where::File && (!total_ || *total_ > 1)) {
            if (total_ || input_.where != Where::Stream) {
                throw UsageError(fmt::format(
                    "{} frames cannot go into the one file {}; name a frame pattern such as "
                    "out.####.png, or - for a raw stream",
                    total_ ? std::to_string(*total_) : std::string("several"), output_.path));
            }
            // A stream of unknown length into one file: a second frame is refused when it comes.
        }
    }

    // A file under an output's final name is whole: files are renamed into place
    // once written. Backing Color=auto still looks at the first frame asked for.
    void SkipExisting()
    {
        if (input_.where == Where::Stream || output_.where == Where::Stream) {
            throw UsageError("--skip-existing needs an input and an output of files, not -");
        }
        // Empty can only mean --frames here, since the other cases have listed at least one number
        // by now or thrown.
        if (numbers_.empty()) {  // --frames FIRST-LAST: listed now, as each output is looked for
            // Counted in long, so that a range ending at the largest int does not overflow the
            // loop variable.
            for (long f = options_.frames->first; f <= options_.frames->second; ++f) {
                numbers_.push_back(static_cast<int>(f));
            }
        }
        const int first = numbers_.front();
        std::vector<int> skipped;
        std::erase_if(numbers_, [&](int number) {
            std::error_code error;
            const bool exists = std::filesystem::exists(output_.PathOf(number), error);
            if (exists) {
                skipped.push_back(number);
            }
            return exists;
        });
        if (skipped.empty()) {
            return;
        }
        // Remembered only if the first frame asked for is gone. With frames 1 to 4 and outputs 1
        // and 2 present, 3 is rendered first but auto still looks at 1; with only output 2
        // present, frame 1 comes first anyway.
        if (numbers_.empty() || numbers_.front() != first) {
            estimate_from_ = first;
        }
        // One output file has the same path for every number, so finding it has emptied the whole
        // list.
        if (output_.where == Where::File) {
            reporter_note_ = fmt::format("{} exists; nothing to render", output_.path);
        } else if (numbers_.empty()) {
            reporter_note_ = fmt::format("every output exists (frames {}); nothing to render", FrameList(skipped));
        } else {
            reporter_note_ = fmt::format("{} of {} outputs exist and are left alone (frames {}); rendering frames {}",
                                         skipped.size(), skipped.size() + numbers_.size(), FrameList(skipped),
                                         FrameList(numbers_));
        }
    }

    // A stream without --frames could run past the largest frame number.
    int NumberOf(long ordinal) const
    {
        // The ordinal stays inside the list because Read first compares it with total_, which is
        // the list's size in this case.
        if (!numbers_.empty()) {
            return numbers_[static_cast<std::size_t>(ordinal)];
        }
        const long number = first_number_ + ordinal;
        if (number > std::numeric_limits<int>::max()) {
            throw Failure(fmt::format("the input stream runs past frame number {}",
                                      std::numeric_limits<int>::max()));
        }
        return static_cast<int>(number);
    }

    // Warns about a conversion to 8 bits once for each pixel type in the given set, so a long
    // sequence does not repeat it. The caller passes the set of the input or of one layer, so
    // these are warned about separately.
    std::shared_ptr<const World> ReadFile(const std::string& path, std::set<std::string>& warned)
    {
        ImageReadInfo info;
        auto world = std::make_shared<World>(ReadImage(path, &info));
        if (!info.warning.empty()) {
            reporter_->Warn(info.warning);
        }
        if (info.converted && warned.insert(info.pixel_type).second) {
            reporter_->Warn(fmt::format("{} holds {} pixels; they are converted to 8 bits", path,
                                        info.pixel_type));
        }
        return world;
    }

    // Fills the slot with the input and layer images for one frame. It returns false at the end of
    // the input and throws on a mismatch. The calls come one at a time and in order, which the
    // first-frame size and the stills read once depend on.
    bool Read(Slot& slot, long ordinal, std::optional<RawFrameReader>& reader)
    {
        // With a known total, the end is found here without reading from the stream again, so
        // bytes after the last wanted frame are left alone.
        if (total_ && ordinal >= *total_) {
            return false;
        }
        slot.ordinal = ordinal;
        slot.number = NumberOf(ordinal);
        const std::string frame_name = FrameName(slot);

        if (input_.where == Where::Stream) {
            const int width = options_.size->first;
            const int height = options_.size->second;
            // A slot allocates its buffer for its first frame only; later frames of the same size
            // are read over it.
            if (slot.stream_buffer.width() != width || slot.stream_buffer.height() != height) {
                slot.stream_buffer = World(width, height, 0);
            }
            if (!reader->Read(slot.stream_buffer)) {
                // With --frames the number of frames was promised, so an early end is a failure;
                // without it, this is how a stream normally ends.
                if (total_) {
                    throw Failure(
                        fmt::format("the input stream ends after {} of {} frames", ordinal, *total_));
                }
                return false;
            }
            if (ordinal > 0 && output_.where == Where::File) {
                throw UsageError(fmt::format("the input stream holds more than one frame; they cannot "
                                             "go into the one file {}; name a frame pattern or -",
                                             output_.path));
            }
            // Aliases the frame: the slot is not reused before the frame is written.
            slot.input = std::shared_ptr<const World>(std::shared_ptr<void>(), &slot.stream_buffer);
        } else {
            if (input_.where == Where::File) {
                if (!still_input_) {
                    still_input_ = ReadFile(input_.path, input_depth_warned_);
                }
                slot.input = still_input_;
            } else {
                slot.input = ReadFile(input_.PathOf(slot.number), input_depth_warned_);
            }
            const World& in = *slot.input;
            if (options_.size && (in.width() != options_.size->first || in.height() != options_.size->second)) {
                throw Failure(fmt::format("{}: the input is {}, not the --size {}", frame_name,
                                          SizeText(in.width(), in.height()),
                                          SizeText(options_.size->first, options_.size->second)));
            }
        }

        const World& in = *slot.input;
        // The first frame fixes the size for the whole run. Extent and the fitted layer stills
        // rely on it, which is why a later frame of another size is refused.
        if (ordinal == 0) {
            width_ = in.width();
            height_ = in.height();
        } else if (in.width() != width_ || in.height() != height_) {
            throw Failure(fmt::format("{}: the input is {}, the first frame {}", frame_name,
                                      SizeText(in.width(), in.height()), SizeText(width_, height_)));
        }

        slot.layers.resize(layers_.size());
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            LayerInput& layer = layers_[i];
            std::shared_ptr<const World> image;
            if (layer.source.where == Where::File) {
                if (!layer.still) {
                    layer.still = ReadFile(layer.source.path, layer.warned_depth);
                }
                image = layer.still;
            } else {
                image = ReadFile(layer.source.PathOf(slot.number), layer.warned_depth);
            }
            // Told once for each layer. The size is compared before fitting, as the images match
            // afterwards.
            if ((image->width() != in.width() || image->height() != in.height()) && !layer.warned_size) {
                layer.warned_size = true;
                reporter_->Warn(fmt::format(
                    "\"{}\": {} is {}, the input {}; it is cut or padded with transparent black to fit, "
                    "so pixels it does not cover get no correction",
                    layer.name, layer.source.PathOf(slot.number), SizeText(image->width(), image->height()),
                    SizeText(in.width(), in.height())));
            }
            image = FitTo(std::move(image), in.width(), in.height());
            // Storing the fitted image lets FitTo pass it straight through for later frames, whose
            // size cannot differ from the first.
            if (layer.source.where == Where::File) {
                layer.still = image;  // fitted once for every frame
            }
            slot.layers[i] = std::move(image);
        }
        return true;
    }

    std::string FrameName(const Slot& slot) const
    {
        // With one file in and one out a frame number would mean nothing to the user, so messages
        // name the input file instead.
        if (input_.where == Where::File && output_.where == Where::File) {
            return input_.path;
        }
        return fmt::format("frame {}", slot.number);
    }

    // A colour set to auto is estimated once, from the first input frame, for every effect.
    void ApplySettings(const World& first)
    {
        std::optional<PF_Pixel> automatic;
        for (const StackSetting& s : settings_) {
            // The first automatic setting triggers the estimate; further ones reuse the colour, so
            // all effects get the same one and a single note is printed.
            if (!s.setting.automatic || automatic) {
                continue;
            }
            const std::string name = stack_->host(s.effect).param(s.setting.index).name;
            std::shared_ptr<const World> skipped_first;
            // Only a sequence has a different image for the skipped frame; with a single input
            // file the frame at hand is the same picture.
            if (estimate_from_ && input_.where == Where::Sequence) {
                skipped_first = ReadFile(input_.PathOf(*estimate_from_), input_depth_warned_);
            }
            try {
                automatic = EstimateBackingColor(skipped_first ? *skipped_first : first);
            } catch (const BackingEstimateError& e) {
                throw Failure(fmt::format("\"{}\"=auto: {}", name, e.what()));
            }
            reporter_->Note(fmt::format("\"{}\"=auto chose {} from {}", name, FormatColor(*automatic),
                                        estimate_from_ ? fmt::format("frame {}", *estimate_from_)
                                                       : std::string("the first frame")));
        }
        stack_->Apply(settings_, automatic);
    }

    // The whole frame unless --extent is given. The upper limits can be checked only now that the
    // frame size is known. Right and bottom are exclusive: in a frame 1920 wide, a right edge of
    // 1920 is accepted and 1921 refused.
    PF_Rect Extent() const
    {
        if (!options_.extent) {
            return HostRect(0, 0, width_, height_);
        }
        const PF_Rect e = *options_.extent;
        if (e.right > width_ || e.bottom > height_) {
            throw UsageError(fmt::format("--extent {},{},{},{} reaches outside the {} frame", e.left, e.top,
                                         e.right, e.bottom, SizeText(width_, height_)));
        }
        return e;
    }

    // Runs one frame through the stack. Frames must arrive in order, one at a time: ordinal 0
    // applies the settings, and the colour check after it reads the values they have set.
    void RenderFrame(Slot& slot)
    {
        if (slot.ordinal == 0) {
            ApplySettings(*slot.input);
        }
        if (!backing_checked_) {
            CheckBackingColors(slot);
        }
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            // The host gets a plain pointer, so the images must stay in slot.layers until the
            // render is over. It is set again for every frame, as each slot brings its own images.
            stack_->host(layers_[i].effect).SetLayer(layers_[i].index, slot.layers[i].get());
        }

        const World& in = *slot.input;
        if (slot.output.width() != in.width() || slot.output.height() != in.height()) {
            slot.output = World(in.width(), in.height(), 0);
        } else if (!slot.output_clear) {
            slot.output.clear();
        }
        // Reset before rendering, because the effects are about to draw into the output and the
        // slot will be used again.
        slot.output_clear = false;
        // Set for every frame, since the output may just have been replaced by a new World.
        slot.output.def().extent_hint = Extent();

        const auto outcome = stack_->Render(in, slot.output, slot.number);
        // Alerts are reported before the error is raised, so the likely cause is on screen when
        // the run ends.
        for (std::size_t e = 0; e < stack_->size(); ++e) {
            if (const int alerts = stack_->alerts()[e]; alerts > 0) {
                reporter_->Warn(fmt::format("{}: {} sounded the alert{} ({})", FrameName(slot),
                                            stack_->effect_name(e),
                                            alerts > 1 ? fmt::format(" {} times", alerts) : std::string(),
                                            AlertCause(e)));
            }
        }
        if (outcome.err != PF_Err_NONE) {
            throw Failure(fmt::format("{}: {} returned error {}", FrameName(slot),
                                      stack_->effect_name(outcome.failed), DescribeError(outcome.err)));
        }
    }

    // A Backing Color led by another channel than the frame's screen (the
    // channel that leads most of its pixels, as for auto) cannot be right: the
    // effect takes the wrong channel for the screen, and says nothing. Told once
    // per effect and run, from the first frame that shows a screen; a colour
    // with no leading channel is the alert's case instead.
    void CheckBackingColors(const Slot& slot)
    {
        const int screen = CountChannelLeads(*slot.input).most_common();
        // No channel leads this frame, so there is nothing to compare with. The flag stays unset
        // and the next frame is tried.
        if (screen < 0) {
            return;
        }
        backing_checked_ = true;
        for (std::size_t e = 0; e < stack_->size(); ++e) {
            const EffectHost& host = stack_->host(e);
            for (int i = 1; i < host.param_count(); ++i) {
                const PF_ParamDef& p = host.param(i);
                if (p.param_type != PF_Param_COLOR) {
                    continue;
                }
                const int lead = DominantChannel(p.u.cd.value);
                // A negative lead is a colour without a largest channel, such as 128,128,0, which
                // AlertCause explains if the effect sounds its alert.
                if (lead >= 0 && lead != screen) {
                    reporter_->Warn(fmt::format(
                        "{}: the \"{}\" {} leads with {} but the screen of {} leads with {}, so the effect takes "
                        "the wrong channel for the screen; set it to the screen's colour, or \"{}=auto\"",
                        stack_->effect_name(e), p.name, FormatColor(p.u.cd.value), ChannelName(lead),
                        FrameName(slot), ChannelName(screen), p.name));
                }
            }
        }
    }

    // Why the effect most likely sounded its alert.
    std::string AlertCause(std::size_t effect) const
    {
        const EffectHost& host = stack_->host(effect);
        std::vector<std::string> causes;
        for (int i = 1; i < host.param_count(); ++i) {
            const PF_ParamDef& p = host.param(i);
            if (p.param_type == PF_Param_COLOR && DominantChannel(p.u.cd.value) < 0) {
                causes.push_back(fmt::format("the \"{}\" {} has no channel strictly larger than both others",
                                             p.name, FormatColor(p.u.cd.value)));
            }
            if (p.param_type == PF_Param_LAYER) {
                // Both effect and index have to match, as two effects in the stack can have a
                // layer at the same index.
                const auto given = std::find_if(layers_.begin(), layers_.end(), [&](const LayerInput& l) {
                    return l.effect == effect && l.index == i;
                });
                if (given == layers_.end()) {
                    causes.push_back(fmt::format("the \"{}\" has no image; give one with --layer \"{}=FILE\"",
                                                 p.name, p.name));
                }
            }
        }
        if (causes.empty()) {
            return "usually the Backing Color needs one channel strictly larger than both others, "
                   "or a layer has no image";
        }
        std::string text;
        for (const auto& cause : causes) {
            text += (text.empty() ? "" : "; ") + cause;
        }
        return text;
    }

    void Commit(const std::string& path, const World& world)
    {
        ImageWriteInfo info;
        WriteImage(path, world, &info);
        // The exchange returns the old value, so only the first of several threads writing at once
        // prints the warning.
        if (info.dropped_alpha && !warned_alpha_.exchange(true)) {
            reporter_->Warn(fmt::format("the format of {} has no alpha channel; alpha is dropped", path));
        }
    }

    void Write(Slot& slot)
    {
        switch (output_.where) {
        case Where::Stream: writer_->Write(slot.output); break;
        case Where::Sequence: Commit(output_.PathOf(slot.number), slot.output); break;
        // Held back for Run to commit. Writing at once would leave a file behind even when a
        // second frame then makes the run fail.
        case Where::File: pending_ = slot.output; break;  // written once the input is known to end
        }
        // Counts finished frames and not ordinals, since files of a sequence may be finished out
        // of order. Each call gets its own number from the atomic counter.
        reporter_->FrameDone(++written_, total_);
    }

    const RenderOptions& options_;
    Endpoint input_;
    Endpoint output_;
    std::unique_ptr<EffectStack> stack_;
    std::vector<StackSetting> settings_;
    std::vector<LayerInput> layers_;
    // Stays empty for a stream and for a plain --frames range; NumberOf then counts up from
    // first_number_.
    std::vector<int> numbers_;       // the frames, when they are known in advance
    int first_number_ = 1;           // of a stream
    std::optional<long> total_;
    std::unique_ptr<Reporter> reporter_;
    std::optional<RawFrameWriter> writer_;
    std::shared_ptr<const World> still_input_;
    std::set<std::string> input_depth_warned_;
    // Filled only when the output is a single file.
    std::optional<World> pending_;
    int width_ = 0;
    int height_ = 0;
    std::optional<int> estimate_from_;  // the first frame asked for, when its output was skipped
    bool backing_checked_ = false;      // the Backing Colors against the screen, once
    std::string reporter_note_;
    // Atomic, like the counter below, because the files of a sequence are written by several
    // threads at once.
    std::atomic<bool> warned_alpha_{false};
    std::atomic<long> written_{0};
};

}  // namespace

int CommandRender(const RenderOptions& options)
{
    Renderer renderer(options);
    return renderer.Run();
}

}  // namespace fx::cli
