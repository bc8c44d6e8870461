// fxhost_fuzz: runs the real fxhost over damaged images (and PNGs forged from
// sound chunks around a damaged header, palette, rows or zlib stream), devices,
// folders and sockets where files belong, raw streams of odd lengths and odd option
// values, and checks what a user relies on whatever
// the input: fxhost ends by itself (no signal, no hang) with status 0, 1 or
// 2; a failure ends in one line of its own, with no library's or sanitizer's
// words; no temporary file is left; a failed render leaves no output.
//
// Usage: fxhost_fuzz [--runs N] [--seed S] [--fxhost PATH] [--keep DIR]
// Each failing case is kept in DIR (default: fuzz-failures) with the command
// that shows it. Build it with the sanitizer build so that a memory fault
// shows as one.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "images/image_io.h"
#include "tests/support/forged_png.h"
#include "tests/support/fxhost_run.h"

namespace {

namespace fs = std::filesystem;
using fx::test::ReadAll;
using fx::test::ScratchDir;
using fx::test::WriteAll;

// One seed gives the same cases in the same build, because a single generator feeds every choice.
// keep may be relative and is then taken from the folder the fuzzer is started in.
struct Options {
    long runs = 200;
    unsigned seed = 1;
    std::string fxhost;
    std::string keep = "fuzz-failures";
};

// One run, complete in itself: MakeCase fills it, Run carries it out, Judge reads its output name,
// and Keep rebuilds the files from it afterwards. File names stay relative, so that Run can point
// them into the scratch folder while Keep prints the same arguments for use after a cd.
struct Case {
    std::vector<std::string> args;
    std::string input_name;   // in the scratch folder, or empty
    std::string input_bytes;
    std::string stdin_bytes;  // raw frames, when the input is -
    std::string stdin_path;   // in place of stdin_bytes: a device
    bool make_socket = false;  // the scratch folder holds a Unix socket "socket.png"
    std::string output_name;  // the output it must not leave on failure; empty for -
};

// What Run saw of the child process. status stays -1 unless exited is true, and signal stays 0
// unless a signal ended the process.
struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
    bool hung = false;
    std::string err;
};

// The order matters: main writes one seed file per entry in this order, and MakeCase uses one
// index for both the extension and the seed bytes.
const std::vector<std::string> kFormats = {"png", "jpg", "tif", "tga", "bmp", "gif",
                                           "exr", "ppm", "dpx", "hdr", "jp2", "webp"};
// Outputs also in formats whose writers need a file of their own.
const std::vector<std::string> kOutputs = {"png", "jpg", "tif", "gif", "exr", "jp2", "fits", "heic", "sgi"};
const std::vector<std::string> kEffects = {"Corvane", "Mottlex", "Evenwall"};

// About half the pixels are forced opaque and the others take a random alpha, so formats that
// store alpha get seeds with partly transparent pixels.
fx::World SeedImage(std::mt19937& random)
{
    fx::World world(16, 12, 0);
    for (int y = 0; y < 12; ++y) {
        for (PF_Pixel& p : world.row(y)) {
            p = PF_Pixel{static_cast<A_u_char>(random() % 2 ? 255 : random()), static_cast<A_u_char>(random()),
                         static_cast<A_u_char>(random()), static_cast<A_u_char>(random())};
        }
    }
    return world;
}

// Applies one to four edits in turn, each to the result of the one before. An edit can empty the
// string, for instance a cut at position 0; the loop then stops, as the modulus by bytes.size()
// would be a division by zero.
std::string Mutate(std::string bytes, std::mt19937& random)
{
    const int count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < count && !bytes.empty(); ++i) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 7) {
        case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
        case 1: bytes[at] = static_cast<char>(random() % 2 ? 0 : 255); break;
        case 2: bytes.resize(at); break;  // cut short
        // The min keeps the unsigned subtraction from wrapping when fewer bytes are left than are
        // to be dropped.
        case 3: bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), 1 + random() % 4)); break;
        case 4: bytes.insert(at, std::string(1 + random() % 8, static_cast<char>(random()))); break;
        case 5: bytes.erase(at, 1 + random() % 8); break;
        default:  // a size or count field made large
            // Overwrites four bytes, or fewer at the end of the data. A 32-bit field hit squarely
            // becomes 0x7f7f7f7f, or 2139062143, in either byte order.
            for (std::size_t k = at; k < std::min(bytes.size(), at + 4); ++k) {
                bytes[k] = static_cast<char>(0x7f);
            }
        }
    }
    return bytes;
}

// A PNG written from parts whose chunks and checksums are sound but whose
// header, palette, rows or zlib stream need not be: what libpng refuses
// must be refused before it gets to say so.
std::string ForgedPng(std::mt19937& random)
{
    namespace png = fx::test::png;
    // The header fields are drawn independently, so that a value can be wrong by itself, such as
    // colour type 5 or depth 7, or only in combination, such as a palette image with 16 bits per
    // sample.
    png::Header h;
    static const int kColours[] = {0, 2, 3, 4, 6, 6, 2, 5, 1};
    static const int kDepths[] = {8, 8, 16, 1, 2, 4, 7, 0, 32};
    h.colour = kColours[random() % 9];
    h.depth = kDepths[random() % 9];
    // One width in sixteen is 0, 0x7fffffff or 0xfffffffe: nothing, the largest that PNG allows,
    // or a value beyond it.
    h.width = random() % 16 == 0 ? static_cast<std::uint32_t>(random() % 3) * 0x7fffffffu : 1 + random() % 24;
    h.height = random() % 16 == 0 ? 0 : 1 + random() % 24;
    h.interlace = random() % 8 == 0 ? 2 : static_cast<int>(random() % 2);
    h.compression = random() % 16 == 0 ? 1 : 0;
    h.filter = random() % 16 == 0 ? 1 : 0;
    static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    // Bits per pixel, from which the row length follows. Colour types 1 and 5 have no channels
    // here, so their rows are a filter byte alone.
    const std::uint64_t bits = static_cast<std::uint64_t>(h.colour < 7 ? kChannels[h.colour] : 1) * h.depth;
    // Every row of every pass: a filter type (now and then a wrong one) and random bytes.
    static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string rows;
    // Rows are built for at most 64x64 pixels, so a header that claims 0x7fffffff columns still
    // makes a small file, with far less data than it asks for.
    const std::uint64_t width = std::min<std::uint64_t>(h.width, 64), height = std::min<std::uint64_t>(h.height, 64);
    for (int p = 0; p < (h.interlace == 1 ? 7 : 1); ++p) {
        const std::uint64_t x0 = h.interlace == 1 ? kAdam7[p][0] : 0, y0 = h.interlace == 1 ? kAdam7[p][1] : 0;
        const std::uint64_t dx = h.interlace == 1 ? kAdam7[p][2] : 1, dy = h.interlace == 1 ? kAdam7[p][3] : 1;
        // Columns and rows that this pass holds, rounded up. A width of 5 gives the second pass,
        // which starts at column 4 in steps of 8, (5 - 4 + 7) / 8 = 1 column. A width of 4 gives
        // it none, and a pass without columns has no filter bytes either.
        const std::uint64_t w = width > x0 ? (width - x0 + dx - 1) / dx : 0;
        const std::uint64_t n = height > y0 ? (height - y0 + dy - 1) / dy : 0;
        for (std::uint64_t y = 0; w != 0 && y < n; ++y) {
            // Filter types 0 to 4 are defined; about one row in forty gets a value from 5 to 255
            // instead.
            rows += static_cast<char>(random() % 40 == 0 ? 5 + random() % 251 : random() % 5);
            // Rounded up to whole bytes: nine 1-bit grey pixels take (9 * 1 + 7) / 8 = 2 bytes.
            for (std::uint64_t b = 0; b < (w * bits + 7) / 8; ++b) {
                rows += static_cast<char>(random());
            }
        }
    }
    switch (random() % 6) {
    // The + 1 keeps the modulus from being 0 when an image without width or height gave no rows.
    case 0: rows.resize(random() % (rows.size() + 1)); break;     // too few rows
    case 1: rows += std::string(random() % 64, '\0'); break;     // more than the image
    default: break;
    }
    std::string stream = png::Zlib(rows, random() % 8 != 0, random() % 8 != 0);
    std::vector<std::string> chunks;
    // Whole entries of three bytes: mostly 1 to 16 of them, now and then up to 299, which is more
    // than the 256 that PNG allows.
    const std::string palette(3 * (random() % 4 == 0 ? random() % 300 : 1 + random() % 16), '\x40');
    // A palette image mostly gets one PLTE chunk, but sometimes none or two; about one in six of
    // the other images gets one too.
    const int palettes = h.colour == 3 ? (random() % 8 == 0 ? 0 : 1 + (random() % 8 == 0)) : random() % 6 == 0;
    for (int i = 0; i < palettes; ++i) {
        chunks.push_back(png::Chunk("PLTE", random() % 8 == 0 ? palette.substr(1) : palette));
    }
    if (random() % 4 == 0) {
        chunks.push_back(png::Chunk("tRNS", std::string(random() % 8, '\x80')));
    }
    if (random() % 12 != 0) {
        // The stream in one or more IDAT chunks, now and then with another chunk between.
        std::size_t at = 0;
        while (at < stream.size()) {
            // n is at least 1, so the loop always moves on.
            const std::size_t n = random() % 3 == 0 ? 1 + random() % (stream.size() - at) : stream.size() - at;
            chunks.push_back(png::Chunk("IDAT", stream.substr(at, n)));
            at += n;
            // PNG wants its IDAT chunks next to each other, so a chunk between them makes the file
            // wrong although its parts are sound.
            if (at < stream.size() && random() % 6 == 0) {
                chunks.push_back(png::Chunk("tEXt", "k\0v"));
            }
        }
    }
    if (random() % 16 == 0) {
        // A capital first letter marks a chunk that a PNG reader must understand, so QUUX is an
        // unknown chunk it may not skip; the other choice is a second header.
        chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(random() % (chunks.size() + 1)),
                      png::Chunk(random() % 2 ? "QUUX" : "IHDR", std::string(13, '\x01')));
    }
    return png::File(h, chunks);
}

// Draws from one list whichever option the value is for, so that values also land where they make
// no sense, such as a size given to --threads.
std::string OddValue(std::mt19937& random)
{
    // Many entries sit on an edge: 2147483647 and 2147483648 at the top of a signed 32-bit number,
    // 0,0,16,12 and 0,0,17,12 at the border of the 16x12 good.png, and 5,4,5,6 as an extent
    // without width.
    static const std::vector<std::string> values = {
        "", "0", "-1", "1", "2147483647", "2147483648", "99999999999999999999", "1-", "-", "x", "0x0",
        "1x1", "9x7", "32767x1", "32768x2", "5,4,5,6", "0,0,16,12", "0,0,17,12", ",,,", "1-999999999",
        "0-2147483647", "2147483647", "65537", " 3 ", "+4", "abc", "\xc3\xa9", "1,2,3,4,5"};
    return values[random() % values.size()];
}

// Picks one of four kinds of run, damaged images twice as often as each of the others. Adding or
// moving a draw from random changes the later cases of every seed.
Case MakeCase(std::mt19937& random, const std::vector<std::string>& seeds)
{
    Case c;
    const std::string effect = kEffects[random() % kEffects.size()];
    c.output_name = random() % 4 == 0 ? "out.####.png" : "out." + kOutputs[random() % kOutputs.size()];
    switch (random() % 5) {
    case 3: {  // a device, a folder or a socket where an image file belongs, or raw frames from a device
        static const std::vector<std::string> paths = {"/dev/zero", "/dev/urandom", "/dev/null", ".", "socket.png"};
        const std::string path = paths[random() % paths.size()];
        c.make_socket = path == "socket.png";
        switch (random() % 4) {
        case 0: c.args = {"render", effect, path, "out.png"}; break;
        case 1: c.args = {"render", "Evenwall", "good.png", "out.png", "--layer", "Correction Layer=" + path}; break;
        case 2: c.args = {"suggest", "good.png", "--plate", path}; break;
        default:
            c.args = {"render", effect, "-", "out.png", "--size", "4x3"};
            // A folder or a socket cannot be opened and read as a stream, so /dev/zero, which
            // never ends, takes its place.
            c.stdin_path = path == "socket.png" || path == "." ? "/dev/zero" : path;
        }
        // The render arguments above name out.png whatever was drawn before, and Judge must look
        // for that name.
        c.output_name = "out.png";
        break;
    }
    case 0:
    case 4: {  // a damaged image, as input or as a layer; a PNG forged from sound chunks
        const std::size_t format = random() % kFormats.size();
        c.input_name = "in." + kFormats[format];
        c.input_bytes = Mutate(seeds[format], random);
        if (random() % 2 == 0) {
            c.input_name = "in.png";
            c.input_bytes = ForgedPng(random);
        }
        if (random() % 3 == 0) {
            c.args = {"render", "Evenwall", "good.png", c.output_name, "--layer", "Correction Layer=" + c.input_name};
        } else {
            c.args = {"render", effect, c.input_name, c.output_name};
        }
        if (c.output_name.find('#') != std::string::npos) {
            c.args.insert(c.args.end(), {"--frames", "1-2"});
        }
        break;
    }
    case 1: {  // a raw stream whose length need not fit its size
        const int width = 1 + static_cast<int>(random() % 20);
        const int height = 1 + static_cast<int>(random() % 20);
        const std::size_t frame = static_cast<std::size_t>(width) * height * 4;
        // Mostly zero to three whole frames, otherwise any length up to three frames. At 5x4 a
        // frame is 80 bytes, so the length is 0, 80, 160 or 240, or else anything from 0 to 240.
        const std::size_t length = random() % 4 == 0 ? random() % (frame * 3 + 1) : frame * (random() % 4);
        c.stdin_bytes.resize(length);
        for (char& b : c.stdin_bytes) {
            b = static_cast<char>(random());
        }
        if (random() % 3 == 0) {
            c.output_name.clear();
        }
        c.args = {"render", effect, "-", c.output_name.empty() ? "-" : c.output_name, "--size",
                  std::to_string(width) + "x" + std::to_string(height)};
        if (random() % 3 == 0) {
            c.args.insert(c.args.end(), {"--frames", OddValue(random)});
        }
        break;
    }
    default: {  // odd option values; one output file, as --frames 0-2147483647 into a
                // pattern would rightly write two thousand million files
        if (c.output_name.find('#') != std::string::npos) {
            c.output_name = "out.png";
        }
        static const std::vector<std::string> options = {"--frames", "--size", "--extent", "--threads", "--set",
                                                         "--layer"};
        c.args = {"render", effect, "good.png", c.output_name};
        const int count = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < count; ++i) {
            const std::string option = options[random() % options.size()];
            std::string value = OddValue(random);
            // These two options take NAME=VALUE, so the odd value goes behind a parameter name.
            if (option == "--set") {
                value = (random() % 2 ? "View=" : "Matte Density=") + value;
            } else if (option == "--layer") {
                value = "Correction Layer=" + value;
            }
            c.args.insert(c.args.end(), {option, value});
        }
    }
    }
    if (c.output_name.empty()) {
        c.args.push_back("-q");
    }
    return c;
}

// Waits for fxhost by polling, as a blocking wait could not give up at the deadline. The caller
// must have put good.png and the damaged input into the folder first.
Outcome Run(const Options& options, const Case& c, const ScratchDir& dir)
{
    std::string stdin_path = dir / "stdin.raw";
    WriteAll(stdin_path, c.stdin_bytes);
    if (!c.stdin_path.empty()) {
        stdin_path = c.stdin_path;
    }
    int socket_fd = -1;
    if (c.make_socket) {
        // Close-on-exec keeps fxhost from inheriting the socket; it should meet it only as a file
        // name.
        socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir / "socket.png";
        // The copy includes the closing zero, so the path must be strictly shorter than the fixed
        // array.
        if (socket_fd >= 0 && path.size() < sizeof address.sun_path) {
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        // Names are relative to the scratch folder.
        if (a == "good.png" || a == "socket.png" || a == c.input_name || a == c.output_name) {
            a = dir / a;
        } else if (a == ".") {
            a = dir.path().string();
        } else if (a.rfind("Correction Layer=", 0) == 0 && a.size() > 17 &&
                   (a.substr(17) == c.input_name || a.substr(17) == "socket.png")) {
            a = "Correction Layer=" + dir / a.substr(17);
        }
    }
    const pid_t pid = fx::test::StartFxhost(options.fxhost, args, dir, stdin_path);
    Outcome outcome;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            // By now the killed child has been reaped by a blocking wait, so it no longer touches
            // the files that Judge is about to look at.
            outcome.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.exited = WIFEXITED(wstatus);
    outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : -1;
    outcome.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    outcome.err = ReadAll(dir / ".stderr");
    if (socket_fd >= 0) {
        ::close(socket_fd);
    }
    return outcome;
}

// What is wrong with the outcome, or empty.
std::string Judge(const Case& c, const Outcome& o, const ScratchDir& dir)
{
    // Tested first, because a run killed at the deadline would otherwise be reported as ended by a
    // signal.
    if (o.hung) {
        return "did not end within 120 s";
    }
    if (!o.exited) {
        return "ended by signal " + std::to_string(o.signal);
    }
    if (o.status < 0 || o.status > 2) {
        return "exit status " + std::to_string(o.status);
    }
    // Looked for before the prefix check below, so that the reason names the library or sanitizer
    // and not just a foreign line.
    for (const char* word : {"Sanitizer", "runtime error:", "libpng", "TBB Warning", "terminate called"}) {
        if (o.err.find(word) != std::string::npos) {
            return std::string("standard error shows \"") + word + "\"";
        }
    }
    std::size_t start = 0;
    std::string last;
    while (start < o.err.size()) {
        const auto end = o.err.find('\n', start);
        // A last line without a newline is checked too: end is npos then, and the rest of the text
        // is taken.
        const std::string line = o.err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("fxhost: ", 0) != 0) {
            return "a line not of fxhost's own: " + line;
        }
        last = line;
        start = end == std::string::npos ? o.err.size() : end + 1;
    }
    // Warnings may come before it, but the last line of a failed run must be the error. After a
    // silent failure last is empty, which is reported here as well.
    if (o.status != 0 && last.rfind("fxhost: error: ", 0) != 0) {
        return "failed without an error line";
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' && name != ".stdout" && name != ".stderr") {
            return "left the temporary file " + name;
        }
        // A pattern is left out, since frames finished before a failure may stay.
        if (o.status != 0 && !c.output_name.empty() && c.output_name.find('#') == std::string::npos &&
            name == c.output_name) {
            return "failed and left its output " + name;
        }
    }
    return {};
}

// Inside single quotes a POSIX shell treats nothing but the quote itself as special, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char ch : text) {
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return quoted + "'";
}

// Rebuilds the case from c and not from the scratch folder, which fxhost may have changed. Folders
// are named by run number, so a later session with the same keep folder reuses them.
void Keep(const Options& options, long run, const Case& c, const std::string& why)
{
    const fs::path folder = fs::path(options.keep) / ("case-" + std::to_string(run));
    fs::create_directories(folder);
    fx::WriteImage((folder / "good.png").string(), fx::World(16, 12, 0));
    if (!c.input_name.empty()) {
        WriteAll((folder / c.input_name).string(), c.input_bytes);
    }
    WriteAll((folder / "stdin.raw").string(), c.stdin_bytes);
    // The socket file stays behind when Python ends, so fxhost finds it as the command goes on.
    const char* const socket =
        "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('socket.png')\"; ";
    // The cd makes the relative names in c.args valid, which is also why main turns the path of
    // fxhost into an absolute one.
    std::string command =
        "cd " + Quote(folder.string()) + " && " + (c.make_socket ? socket : "") + Quote(options.fxhost);
    for (const auto& a : c.args) {
        command += " " + Quote(a);
    }
    command += " < " + (c.stdin_path.empty() ? std::string("stdin.raw") : c.stdin_path);
    WriteAll((folder / "command.sh").string(), command + "\n");
    std::printf("run %ld: %s\n  %s\n", run, why.c_str(), command.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    options.fxhost = (fs::absolute(argv[0]).parent_path() / "fxhost").string();
    // Options come in pairs. The loop stops before a name without a value, and the check of the
    // count after it reports that.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--runs") {
            options.runs = std::atol(argv[i + 1]);
        } else if (name == "--seed") {
            options.seed = static_cast<unsigned>(std::atol(argv[i + 1]));
        } else if (name == "--fxhost") {
            options.fxhost = fs::absolute(argv[i + 1]).string();
        } else if (name == "--keep") {
            options.keep = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: fxhost_fuzz [--runs N] [--seed S] [--fxhost PATH] [--keep DIR]\n");
            return 2;
        }
    }
    if ((argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: fxhost_fuzz [--runs N] [--seed S] [--fxhost PATH] [--keep DIR]\n");
        return 2;
    }

    std::mt19937 random(options.seed);
    std::vector<std::string> seeds;
    {
        ScratchDir dir;
        const fx::World seed = SeedImage(random);
        for (const auto& format : kFormats) {
            fx::WriteImage(dir / ("seed." + format), seed);
            seeds.push_back(ReadAll(dir / ("seed." + format)));
        }
    }
    long failures = 0;
    for (long run = 1; run <= options.runs; ++run) {
        // A new folder for each run, so that what Judge finds was left by this run.
        ScratchDir dir;
        fx::WriteImage(dir / "good.png", fx::World(16, 12, 0));
        // Drawn without regard to earlier outcomes, so case n of a seed is the same however many
        // runs are asked for.
        const Case c = MakeCase(random, seeds);
        if (!c.input_name.empty()) {
            WriteAll(dir / c.input_name, c.input_bytes);
        }
        const Outcome outcome = Run(options, c, dir);
        const std::string why = Judge(c, outcome, dir);
        if (!why.empty()) {
            ++failures;
            Keep(options, run, c, why + "\n  " + outcome.err.substr(0, 400));
        }
    }
    std::printf("fxhost_fuzz: %ld runs from seed %u, %ld failing\n", options.runs, options.seed, failures);
    return failures == 0 ? 0 : 1;
}
