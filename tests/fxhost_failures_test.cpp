// fxhost against what goes wrong outside it: full disks, damaged and forged
// files, signals, files cut while they are read, odd names and options. Each
// failure is one line with the right status, leaves no partial or temporary
// file, and never replaces a good output with a broken one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "images/image_io.h"
#include "tests/support/forged_png.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

namespace fs = std::filesystem;

// Takes the expected start as a parameter, so that warnings can be checked as well as errors. The
// match is at position 0, so nothing may come before it.
void ExpectOneLine(const RunResult& run, const std::string& start)
{
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Pixels that do not compress, so that files are as large as their frames.
World Noise(int width, int height, std::uint32_t seed = 1)
{
    World world(width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (PF_Pixel& p : world.row(y)) {
            // A linear congruential step that wraps modulo 2^32, as unsigned arithmetic does. The
            // low bits of such a generator repeat quickly, so the colours come from bits 8 to 31.
            // The same seed gives the same pixels in every run.
            seed = seed * 1664525u + 1013904223u;
            p = Px(255, seed >> 24, (seed >> 16) & 255, (seed >> 8) & 255);
        }
    }
    return world;
}

// Gives the layout that fxhost reads from standard input: alpha, red, green, blue for each pixel,
// row after row with no padding. A 320x240 frame is 320 * 240 * 4 = 307200 bytes.
std::string RawBytes(const World& world)
{
    std::string bytes;
    for (int y = 0; y < world.height(); ++y) {
        for (const PF_Pixel& p : world.row(y)) {
            bytes += {static_cast<char>(p.alpha), static_cast<char>(p.red), static_cast<char>(p.green),
                      static_cast<char>(p.blue)};
        }
    }
    return bytes;
}

// The names in a folder that start with a dot: temporaries.
std::vector<std::string> Hidden(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // These two hold what the program printed and are not temporaries of its own.
        if (name[0] == '.' && name != ".stdout" && name != ".stderr") {
            names.push_back(name);
        }
    }
    return names;
}

// A small tmpfs mounted for the test and unmounted after it.
class SmallDisk {
public:
    // Does not throw when the mount is refused: why_ then holds the reason, and the test is
    // expected to ask why_not() and skip. An empty why_ means that the disk is mounted.
    SmallDisk(const fs::path& where, const char* size) : path_(where)
    {
        fs::create_directory(where);
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs for a full disk (") + std::strerror(errno) +
                   "; needs root)";
        }
    }
    ~SmallDisk()
    {
        // Unmounts only what was mounted. MNT_DETACH takes the mount out of the tree at once even
        // if a file on it is still open.
        if (why_.empty()) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    const std::string& why_not() const { return why_; }

    // Writes a filler file until the disk takes no more.
    void Fill() const
    {
        const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // A block of 4096 bytes can be refused while a few bytes still fit, so the writes go on
        // with 512 bytes and halve the size at each refusal, down to 1. When not even one byte is
        // taken, small becomes 0 and the disk is full.
        std::size_t small = 512;
        while (small > 0) {
            if (::write(fd, block.data(), small) <= 0) {
                small /= 2;
            }
        }
        ::close(fd);
    }

private:
    fs::path path_;
    std::string why_;
};

// First writes a small good file in each format while there is room, then fills the disk and
// renders a large noisy image over each of them. The old files must come through byte for byte.
TEST(FxhostFailures, AFullDiskFailsAndKeepsTheFileItWouldReplace)
{
    ScratchDir dir;
    // Declared after dir, so it is destroyed first: the disk is unmounted before the folder that
    // holds it goes.
    SmallDisk disk(dir.path() / "disk", "256k");
    if (!disk.why_not().empty()) {
        GTEST_SKIP() << disk.why_not();
    }
    WriteImage(dir / "small.png", Solid(9, 7, Px(255, 40, 200, 60)));
    // 200 * 150 * 4 = 120000 bytes of noise, which no format can shrink to the size of the small
    // file it would replace.
    WriteImage(dir / "large.png", Noise(200, 150));
    const std::vector<std::string> formats = {"png", "jpg", "gif", "jp2", "tif", "exr", "fits", "sgi", "heic"};
    for (const auto& format : formats) {
        const std::string keep = dir / ("disk/keep." + format);
        ASSERT_EQ(RunFxhost({"render", "Corvane", dir / "small.png", keep, "-q"}, dir).status, 0) << format;
    }
    disk.Fill();
    for (const auto& format : formats) {
        SCOPED_TRACE(format);
        const std::string keep = dir / ("disk/keep." + format);
        const std::string before = ReadAll(keep);
        const RunResult run = RunFxhost({"render", "Corvane", dir / "large.png", keep, "-q"}, dir);
        EXPECT_EQ(run.status, 1);
        // Searched for anywhere in the text, as other lines may come before the error.
        const auto error = run.err.find("fxhost: error: cannot write " + keep + ": ");
        EXPECT_NE(error, std::string::npos) << run.err;
        // The error must be the last line: the first newline after its start has to be the final
        // character. With 80 characters and the error starting at 30, that newline is at 80 - 30 -
        // 1 = 49.
        EXPECT_EQ(run.err.substr(error).find('\n'), run.err.size() - error - 1) << run.err;
        EXPECT_EQ(ReadAll(keep), before);
    }
    // Raw frames into a sequence: no file at all, not empty ones.
    WriteAll(dir / "two.raw", RawBytes(Noise(64, 48)) + RawBytes(Noise(64, 48, 2)));
    // The input lies on the ordinary disk and only the output goes to the full one, so it is the
    // writing that fails.
    const RunResult stream =
        RunFxhost({"render", "Corvane", "-", dir / "disk/seq.####.png", "--size", "64x48"}, dir, dir / "two.raw");
    EXPECT_EQ(stream.status, 1);
    EXPECT_NE(stream.err.find("No space left on device"), std::string::npos) << stream.err;
    EXPECT_EQ(Hidden(dir.path() / "disk"), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(dir.path() / "disk")) {
        EXPECT_EQ(entry.path().filename().string().rfind("seq.", 0), std::string::npos) << entry.path();
    }
}

// A GIF of 4x1 pixels whose second is transparent: a colour table of four,
// and uncompressed LZW (a clear code before each code table could grow).
std::string TransparentGif()
{
    std::string gif = "GIF89a";
    // GIF stores its sizes with the low byte first, so 4, 0 is a width of 4 and 1, 0 a height of
    // 1.
    gif += {4, 0, 1, 0, static_cast<char>(0xf1), 0, 0};  // 4x1, colour table of 2^(1+1)
    const unsigned char colours[4][3] = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    for (const auto& c : colours) {
        gif += {static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2])};
    }
    gif += {0x21, static_cast<char>(0xf9), 4, 1, 0, 0, 1, 0};  // transparent index 1
    // The image descriptor: position 0,0, size 4x1, no colour table of its own.
    gif += {0x2c, 0, 0, 0, 0, 4, 0, 1, 0, 0};
    // With a smallest code size of 2, the colours are codes 0 to 3, clear is 4 and end is 5, and
    // codes start at 3 bits. They would grow to 4 bits once the table reached eight entries; the
    // second clear prevents that.
    const int codes[] = {4, 0, 1, 4, 2, 3, 5};  // clear, 0, 1, clear, 2, 3, end; 3 bits each
    std::uint32_t bits = 0;
    int at = 0;
    for (const int code : codes) {
        // GIF packs codes from the lowest bit up. Seven codes of 3 bits make 21 bits, so (21 + 7)
        // / 8 = 3 bytes follow: 0x44, 0xa8, 0x15.
        bits |= static_cast<std::uint32_t>(code) << at;
        at += 3;
    }
    std::string data;
    for (int i = 0; i < (at + 7) / 8; ++i) {
        data += static_cast<char>((bits >> (8 * i)) & 255);
    }
    // The smallest code size, then the length of the one data block. The 0 added after the data
    // closes the list of blocks, and 0x3b ends the file.
    gif += {2, static_cast<char>(data.size())};
    gif += data;
    gif += {0, 0x3b};
    return gif;
}

// Pixel 1 has the colour 200, 0, 0 in the table but is marked transparent, so an opaque red pixel
// in the result would show that the alpha was lost.
TEST(FxhostFailures, AGifKeepsItsAlphaAsInputAndAsLayer)
{
    ScratchDir dir;
    WriteAll(dir / "t.gif", TransparentGif());
    const RunResult run =
        RunFxhost({"render", "Corvane", dir / "t.gif", dir / "out.png", "--set", "View=Foreground"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const World out = ReadImage(dir / "out.png");
    // The reader gives transparent pixels as transparent black.
    const std::vector<PF_Pixel> expected = {Px(255, 10, 20, 30), Px(0, 0, 0, 0), Px(255, 0, 200, 0),
                                            Px(255, 0, 0, 200)};
    ASSERT_EQ(out.width(), 4);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(out.at(x, 0), expected[x]) << "pixel " << x;
    }
    // The input has the size of the GIF, 4x1, so that the layer fits it exactly. Here only success
    // is checked, not the pixels.
    WriteImage(dir / "in.png", Solid(4, 1, Px(255, 40, 200, 60)));
    const RunResult layer = RunFxhost(
        {"render", "Evenwall", dir / "in.png", dir / "out2.png", "--layer", "Correction Layer=" + dir / "t.gif"},
        dir);
    EXPECT_EQ(layer.status, 0) << layer.err;
}

// Asking for too many threads is no error: the render goes on with fewer and says so once.
TEST(FxhostFailures, MoreThreadsThanTheMachineAreCutWithOneWarning)
{
    ScratchDir dir;
    WriteImage(dir / "in.png", Noise(40, 30));
    const RunResult one = RunFxhost({"render", "Corvane", dir / "in.png", dir / "one.png", "--threads", "1"}, dir);
    ASSERT_EQ(one.status, 0) << one.err;
    const RunResult many =
        RunFxhost({"render", "Corvane", dir / "in.png", dir / "many.png", "--threads", "65537"}, dir);
    EXPECT_EQ(many.status, 0);
    ExpectOneLine(many, "fxhost: warning: --threads 65537: this machine runs ");
    // Comparing the files byte for byte shows that the result does not depend on the number of
    // threads.
    EXPECT_EQ(ReadAll(dir / "many.png"), ReadAll(dir / "one.png"));
}

// 2147483647 is the largest signed 32-bit number, so these ranges catch a frame counter that wraps
// when it steps past the last frame, and a frame count that does not fit.
TEST(FxhostFailures, FrameNumbersAtTheTopOfTheRange)
{
    ScratchDir dir;
    WriteImage(dir / "in.png", Solid(9, 7, Px(255, 40, 200, 60)));
    const std::string frame = RawBytes(Solid(9, 7, Px(255, 40, 200, 60)));
    WriteAll(dir / "one.raw", frame);
    WriteAll(dir / "two.raw", frame + frame);
    struct Case {
        std::vector<std::string> args;
        // Empty when the input is a file; standard input is then /dev/null.
        std::string stdin_file;
        int status;
        // An empty string is found in every text, so such a case makes no demand on the message.
        std::string shown;
        // The files the run must leave. The loop removes them again, so that each case starts from
        // the same three inputs.
        std::vector<std::string> files;
    };
    // 0-2147483647 is 2147483648 frames, one more than a signed 32-bit number holds. That run gets
    // a stream of one frame, so it writes o.0.png and then fails with the full count in its
    // message. The last case ends exactly on the highest frame number and must succeed.
    const std::vector<Case> cases = {
        {{dir / "in.png", dir / "o.png", "--frames", "2147483647"}, "", 0, "", {"o.png"}},
        {{dir / "in.png", dir / "o.png", "--frames", "1-999999999"}, "", 2, "999999999 frames", {}},
        {{dir / "in.png", dir / "o.png", "--frames", "2147483648"}, "", 2, "not a whole number", {}},
        {{"-", dir / "o.#.png", "--size", "9x7", "--frames", "0-2147483647"},
         "one.raw",
         1,
         "ends after 1 of 2147483648 frames",
         {"o.0.png"}},
        {{"-", dir / "o.#.png", "--size", "9x7", "--frames", "2147483646-2147483647"},
         "two.raw",
         0,
         "",
         {"o.2147483646.png", "o.2147483647.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        std::vector<std::string> args{"render", "Corvane"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run =
            RunFxhost(args, dir, c.stdin_file.empty() ? "/dev/null" : dir / c.stdin_file);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        for (const auto& file : c.files) {
            EXPECT_TRUE(fs::exists(dir / file)) << file;
            fs::remove(dir / file);
        }
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.png", "one.raw", "two.raw"}));
    }
}

// Reads from `fd` until `size` bytes or the end; returns what came.
std::string ReadFrom(int fd, std::size_t size = std::string::npos)
{
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        // Never asks for more than is still wanted, so that bytes after the first size ones stay
        // in the pipe and go on holding the writer back.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
        // A signal can interrupt a read that has taken nothing yet; that is not the end of the
        // data.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// The file is cut while fxhost is held back by its output, a pipe nobody reads
// past the first frame: the reading can then be no more than the pipe's and
// the render's few frames ahead, however the machine schedules it.
TEST(FxhostFailures, ARawFileCutWhileItIsReadEndsWithAMessage)
{
    std::signal(SIGPIPE, SIG_IGN);
    const int width = 320, height = 240, frames = 80;
    const std::string frame = RawBytes(Noise(width, height));
    struct Case {
        // Also used as the name of the case in the trace.
        std::size_t cut;       // the file's length after the cut
        std::string shown;
        long frames_out;       // -1: wherever the reading had got to
    };
    // A frame is 307200 bytes. The first cut leaves 40 frames and 1000 bytes, the second ends
    // exactly between two frames, and the third falls inside frame 1, before the place the reading
    // has already reached. How many frames come out of the third depends on timing, hence the -1.
    const std::vector<Case> cases = {
        {frame.size() * 40 + 1000,
         "the input stream ends inside frame 41 (1000 of 307200 bytes of a 320x240 ARGB frame); the file was cut",
         40},
        {frame.size() * 40, "the input stream ends after frame 40, though the file held 80 frames", 40},
        {frame.size() / 2, "though the file held 80 frames when reading began: it was cut while it was read", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        ScratchDir dir;
        std::string bytes;
        for (int i = 0; i < frames; ++i) {
            bytes += frame;
        }
        WriteAll(dir / "in.raw", bytes);
        int out[2];
        // Close-on-exec keeps stray copies of the pipe ends out of fxhost. The write end is closed
        // here as well after the start, since ReadFrom sees the end of the data only when no
        // writer is left.
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = SpawnProgram(FxhostPath(),
                                       {"render", "Corvane", "-", "-", "-q", "--size",
                                        std::to_string(width) + "x" + std::to_string(height)},
                                       dir / "in.raw", "/proc/self/fd/" + std::to_string(out[1]), dir / ".stderr",
                                       true);
        ::close(out[1]);
        // A whole frame received proves that fxhost has opened the file and begun to read it.
        // Cutting earlier could let it see just a short file, with no cut to report.
        std::string written = ReadFrom(out[0], frame.size());
        ASSERT_EQ(written.size(), frame.size()) << ReadAll(dir / ".stderr");
        ASSERT_EQ(::truncate((dir / "in.raw").c_str(), static_cast<off_t>(c.cut)), 0);
        // Empties the pipe so that fxhost can go on to the cut. This must come before the wait, as
        // fxhost would otherwise stay blocked on a full pipe and never end.
        written += ReadFrom(out[0]);
        ::close(out[0]);
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        const std::string err = ReadAll(dir / ".stderr");
        // Touching a memory-mapped file beyond its new end raises SIGBUS, so a death by signal is
        // a real possibility here and is told apart from a failure status.
        ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus) << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(wstatus), 1) << err;
        // Wraps the text only to reuse the check, which looks at nothing but err.
        ExpectOneLine(RunResult{0, "", err}, "fxhost: error: the input stream ends ");
        EXPECT_NE(err.find(c.shown), std::string::npos) << err;
        // Whatever was written must be whole frames; a reader of the output would otherwise lose
        // its place.
        EXPECT_EQ(written.size() % frame.size(), 0u);
        if (c.frames_out >= 0) {
            EXPECT_EQ(written.size() / frame.size(), static_cast<std::size_t>(c.frames_out));
        }
    }
}

TEST(FxhostFailures, InterruptedOrStoppedItLeavesNoTemporaryFile)
{
    // The feeding thread writes to a pipe whose reader is about to be killed. With SIGPIPE ignored
    // the write fails and ends its loop, where the signal would end the whole test program.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
        fs::create_directory(dir.path() / "out");
        // Frames for as long as fxhost reads them; started first, as opening a
        // pipe waits for its other end.
        std::thread feeding([&] {
            const int fd = ::open((dir / "in.fifo").c_str(), O_WRONLY);
            const std::string frame = RawBytes(Noise(960, 540));
            while (fd >= 0 && ::write(fd, frame.data(), frame.size()) > 0) {
            }
            if (fd >= 0) {
                ::close(fd);
            }
        });
        const pid_t pid = StartFxhost(
            FxhostPath(), {"render", "Corvane", "-", dir / "out/f.####.png", "--size", "960x540", "-q"}, dir,
            dir / "in.fifo");
        // Waiting for the fourth file puts the signal in the middle of the work, with frames
        // finished and others still on their way.
        while (!fs::exists(dir / "out/f.0004.png")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(pid, sig);
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        // Joined after fxhost has ended: the thread stops only when its write finds no reader.
        feeding.join();
        // fxhost must die of the signal itself and not turn it into an exit status, so that a
        // shell or script that started it can tell it was interrupted.
        ASSERT_TRUE(WIFSIGNALED(wstatus)) << "status " << WEXITSTATUS(wstatus) << ": " << ReadAll(dir / ".stderr");
        EXPECT_EQ(WTERMSIG(wstatus), sig);
        EXPECT_EQ(Hidden(dir.path() / "out"), std::vector<std::string>{});
        for (const auto& entry : fs::directory_iterator(dir.path() / "out")) {
            // Every file under a final name must be a readable image, which shows that a frame
            // gets its name only once it is complete.
            EXPECT_EQ(ReadImage(entry.path().string()).width(), 960) << entry.path();
        }
    }
}

// The same cut, to three quarters of the file, has two right answers: the JPEG is rendered with a
// warning, the TIFF is refused.
TEST(FxhostFailures, AFileCutShortIsAFailureOrAWarningNamingIt)
{
    ScratchDir dir;
    WriteImage(dir / "in.png", Noise(64, 48));
    for (const char* format : {"jpg", "tif"}) {
        ASSERT_EQ(RunFxhost({"render", "Corvane", dir / "in.png", dir / ("n." + std::string(format)), "-q",
                             "--set", "View=Foreground"},
                            dir)
                      .status,
                  0);
        const std::string bytes = ReadAll(dir / ("n." + std::string(format)));
        WriteAll(dir / ("cut." + std::string(format)), bytes.substr(0, bytes.size() * 3 / 4));
    }
    // JPEG decoders fill in what is missing; the warning is all there is to say.
    const RunResult jpeg = RunFxhost({"render", "Corvane", dir / "cut.jpg", dir / "o.png"}, dir);
    EXPECT_EQ(jpeg.status, 0);
    ExpectOneLine(jpeg, "fxhost: warning: " + dir / "cut.jpg" + ": ");
    EXPECT_NE(jpeg.err.find("incomplete"), std::string::npos) << jpeg.err;
    const RunResult tiff = RunFxhost({"render", "Corvane", dir / "cut.tif", dir / "o2.png"}, dir);
    EXPECT_EQ(tiff.status, 1);
    ExpectOneLine(tiff, "fxhost: error: cannot read " + dir / "cut.tif");
    EXPECT_FALSE(fs::exists(dir / "o2.png"));
}

// PNG chunks written by hand: a header claiming a size, and data.
std::string Chunk(const std::string& type, const std::string& data, bool good_crc = true);

using png::Be32;
using png::Crc;

std::string Chunk(const std::string& type, const std::string& data, bool good_crc)
{
    // In PNG the checksum covers the type and the data but not the length field. To damage it, one
    // bit is flipped, so it is sure to differ.
    const std::uint32_t crc = Crc(type + data);
    return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(good_crc ? crc : crc ^ 1);
}

// The five bytes after the size say 8 bits per sample, RGB with alpha, and the standard
// compression, filter and no interlace. The flag damages the checksum of the IDAT chunk alone, so
// the header still reads as sound.
std::string ForgedPng(std::uint32_t width, std::uint32_t height, bool good_crc)
{
    // An empty stored deflate block: a valid zlib stream with no image data.
    const std::string idat = {0x78, 0x01, 0x01, 0x00, 0x00, static_cast<char>(0xff), static_cast<char>(0xff),
                              0x00, 0x00, 0x00, 0x01};
    return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", Be32(width) + Be32(height) + std::string{8, 6, 0, 0, 0}) +
           Chunk("IDAT", idat, good_crc) + Chunk("IEND", "");
}

// A TIFF whose strip byte counts a fuzzer damaged: the decoder once crashed on
// it in most runs (its strips decoded on a pool that ran on after a failure).
const char kDamagedStripsTiff[] =
    "49492a00080000000f0000010300010000001000000001010300010000000c1000000201030004000000c20000000301"
    "030001000000080000000601030001000000020000001101040001000000e60000001201030001000000010000001501"
    "0300010000000400000016010300010000002000000017010400010000000b0300001c01030001000000010000003201"
    "020014000000d20000003d01030001000000020000005201030001000000020000005301030004000000ca0000000000"
    "000008000800080008000100010001000100323032363a31323a32332032333a35383a333800789c010003fffcbf505b"
    "fff8bdf1009045cc00155ee50090cd872e95cda15f668a2c73b1244000aeb3e10037a4eec11ef7f93fef73c200044e9c"
    "f632a1390a383795004fd35e0001f083ffd054c5d87dcf51c90c93225fd16c4200045ca38bd956019ed7a5dbd7c3df97"
    "00900aa85516d4ecab2ef94d780e7d99edbd60cd9b35981000f93d5400eea7a34ad5fc2eb5a54e697d3f738e837ef795"
    "00581478b38dd1dc4dcdebdb769ff7f88526358da83955d05d4ea21d007084b294d88c426ca4c2a60004b79a00078da2"
    "ff7660d0003c3db8dc58552724ba56da772dfc307b04019bb5a2d428593ccc10ca55e7af36b4fb5c0021b19a00a667a6"
    "004f8c6000e9082e006eb07800c242b9b11a383d4e457194000f937600a7fa1800746f5b0003ad0d00bb012600d552f6"
    "00d202a3005d6522a426c9ca586583f363531d52a143c48c00bb865ae474439affdb5e5400ce4196807ac9c9c9c97d49"
    "80ddb0e97146828f8f3117a4002bc6bb3f3f4d8ec18b9e916c396c7032524cba195baa1b4c8ffbe94bb41e33b2606eaf"
    "007e9d4be7761d8a1846a89200fa3deb870d63d0c5293ffab47c11a2e5b814b21b224f7f00ea891d00bd4616976cccd2"
    "69a9e1b800a43e2692fc690f0280c9ccf36fd290ffba721556c06291aa5117a200b434f900e5fd9b00c9f9a000ab212f"
    "00337d3e003a00920065207597b8fa4a1999809450de43125d70dd77a350b53b16df0573ff16ab2f8810c75d7088aec9"
    "bfdca516494de5973b420ea9c5f328cf6629c779a578cd9df50e4e58cf79bdd5e3afec6c340a02c8a177f00e797b4b6f"
    "27077110ffec173aa1b3bf5201e869535ec9731e0028443164d855a79cc6aabe1ef1a04167fbc582604913b21b09223d"
    "0067d40500aec3358c3e9509747aafbe00f8a7fbbcd43f20d6698446f6e2299a3176a2d346bc0de17cc4a197bf065381"
    "7e6f440cd21ef557af3bd20c6b30bbf5cfff21b332ee9b6f92936752c8f3b4d000c4b55153798abdac12e63efc81a87f"
    "8850a5a26708e7de9f6332b9760a5106667f9379037538aed295994e957f2d523005903bfabfb14506153689b36d8c5e"
    "4ddd0467d7";

// Turns two digits into one byte, so "7f" gives 127. The loop stops at the end of the text, and a
// single digit left over is dropped.
std::string FromHex(const char* hex)
{
    std::string bytes;
    for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    }
    return bytes;
}

TEST(FxhostFailures, ATiffWithDamagedStripsFailsEveryTime)
{
    ScratchDir dir;
    WriteAll(dir / "damaged.tif", FromHex(kDamagedStripsTiff));
    // Repeated because a fault that depends on how threads happen to run can stay hidden in one
    // try. Each run must end with the same status and the same single line.
    for (int run = 0; run < 8; ++run) {
        const RunResult result = RunFxhost({"render", "Corvane", dir / "damaged.tif", dir / "o.png"}, dir);
        ASSERT_EQ(result.status, 1) << "run " << run << ": " << result.err;
        ExpectOneLine(result, "fxhost: error: cannot read " + dir / "damaged.tif");
    }
}

TEST(FxhostFailures, EveryFailureIsOneLineOfOurOwn)
{
    ScratchDir dir;
    WriteImage(dir / "good.png", Solid(9, 7, Px(255, 40, 200, 60)));
    const std::string good = ReadAll(dir / "good.png");
    WriteAll(dir / "half.png", good.substr(0, good.size() / 2));
    // The header asks for 32767 * 32767 pixels, about 4 GB at four bytes each, while the data
    // holds none.
    WriteAll(dir / "huge.png", ForgedPng(32767, 32767, true));
    WriteAll(dir / "crc.png", ForgedPng(9, 7, false));
    fs::create_directory(dir.path() / "folder");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    // Status 1 is for files that cannot be used; status 2 is for a request that is wrong in
    // itself, such as an output name of no usable kind or a path where the effect's name belongs.
    const std::vector<Case> cases = {
        {{"render", "Corvane", dir / "half.png", dir / "o.png"}, 1, "cut short"},
        {{"render", "Corvane", dir / "huge.png", dir / "o.png"}, 1, "too few"},
        {{"render", "Corvane", dir / "crc.png", dir / "o.png"}, 1, "checksum"},
        {{"render", "Corvane", dir / "folder", dir / "o.png"}, 1, "folder"},
        {{"render", "Corvane", dir / "good.png", dir / "o.null"}, 2, "o.null"},
        {{"render", "Corvane", dir / "good.png", dir / "o.term"}, 2, "o.term"},
        {{"render", dir / "good.png", dir / "good.png", dir / "o.png"}, 2, "good.png"},
        {{"pipl", dir / "folder"}, 1, "not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const RunResult run = RunFxhost(c.args, dir);
        EXPECT_EQ(run.status, c.status);
        ExpectOneLine(run, "fxhost: error: ");
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // The list is the same after every case, so neither an output nor a change to the set of
        // inputs can pass unseen.
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"crc.png", "folder", "good.png", "half.png", "huge.png"}));
    }
}

TEST(FxhostFailures, OutOfMemoryIsSaidSo)
{
    ScratchDir dir;
    if (const auto why = AddressLimitUnavailable(dir)) {
        GTEST_SKIP() << *why;
    }
    // 12000x12000 pixels of one colour: a small file, and more memory than the limit.
    WriteImage(dir / "wide.png", Solid(12000, 12000, Px(255, 40, 200, 60)));
    // The limit is 1000000000 bytes of address space. One frame of 12000 * 12000 pixels takes
    // 576000000 bytes at four bytes each, so an input and an output frame do not fit together.
    const RunResult run = RunProgram(
        "prlimit", {"--as=1000000000", FxhostPath(), "render", "Corvane", dir / "wide.png", dir / "o.png"}, dir);
    EXPECT_EQ(run.status, 1);
    ExpectOneLine(run, "fxhost: error: ");
    EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "o.png"));
}

TEST(FxhostFailures, NamesUpToTheLongestAreWritten)
{
    ScratchDir dir;
    WriteImage(dir / "in.png", Solid(9, 7, Px(255, 40, 200, 60)));
    // The limit is asked of the file system that holds the folder, as it can differ between them.
    const long longest = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    // With a limit of 255 these are 243, 254 and 255 characters. A temporary name made by adding
    // to the output's name would be too long here, though the output's own name is allowed.
    for (const long length : {longest - 12, longest - 1, longest}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'n') + ".png";
        const RunResult run = RunFxhost({"render", "Corvane", dir / "in.png", dir / name}, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.png", name}));
        fs::remove(dir / name);
    }
}

// Putting a new file in the place of the old one would bring a new mode and would turn a link into
// a plain file; both must not be seen from outside.
TEST(FxhostFailures, AReplacedOutputKeepsItsModeAndLinksAreWrittenThrough)
{
    ScratchDir dir;
    WriteImage(dir / "in.png", Solid(9, 7, Px(255, 40, 200, 60)));
    WriteAll(dir / "private.png", "old");
    fs::permissions(dir / "private.png", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(RunFxhost({"render", "Corvane", dir / "in.png", dir / "private.png"}, dir).status, 0);
    EXPECT_EQ(fs::status(dir / "private.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadImage(dir / "private.png").width(), 9);

    fs::create_directory(dir.path() / "real");
    WriteAll(dir / "real/target.png", "old");
    // A relative target is resolved from the folder of the link, so it points at
    // dir/real/target.png.
    fs::create_symlink("real/target.png", dir.path() / "link.png");
    ASSERT_EQ(RunFxhost({"render", "Corvane", dir / "in.png", dir / "link.png"}, dir).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.png"));
    EXPECT_EQ(fs::read_symlink(dir.path() / "link.png"), fs::path("real/target.png"));
    EXPECT_EQ(ReadImage(dir / "real/target.png").width(), 9);
    // Looks in the folder of the target, where a temporary file for a write through the link could
    // have been left.
    EXPECT_EQ(Hidden(dir.path() / "real"), std::vector<std::string>{});
}

// Left and right are both 5, so the extent is two rows high but has no columns. That is a valid
// request for all three effects and must not even give a warning.
TEST(FxhostFailures, AnEmptyExtentRendersWithoutPixelsToWalk)
{
    ScratchDir dir;
    WriteImage(dir / "in.png", Solid(9, 7, Px(255, 40, 200, 60)));
    for (const char* effect : {"Corvane", "Mottlex", "Evenwall"}) {
        SCOPED_TRACE(effect);
        const RunResult run =
            RunFxhost({"render", effect, dir / "in.png", dir / "o.png", "--extent", "5,4,5,6"}, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace fx::test
