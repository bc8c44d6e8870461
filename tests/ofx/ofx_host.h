// A small OpenFX host for the tests: loads a bundle's binary (dlopen, or
// LoadLibrary on Windows and under wine), offers the property, image effect,
// parameter and message suites (each can be withheld), describes the plug-in,
// creates instances in either context, sends parameter changes in the orders
// hosts use, and renders host-owned images of any depth, bounds, row order
// and window.
#ifndef TESTS_OFX_OFX_HOST_H
#define TESTS_OFX_OFX_HOST_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx/ofx_api.h"

namespace fx::ofxtest {

// A property set: every property holds strings, doubles, ints or pointers.
class PropertySet {
public:
    struct Value {
        char type = 0;  // 's', 'd', 'i', 'p'
        std::vector<std::string> s;
        std::vector<double> d;
        std::vector<int> i;
        std::vector<void*> p;
    };
    virtual ~PropertySet() = default;

    void SetString(const std::string& name, const std::string& value, int index = 0);
    void SetStrings(const std::string& name, const std::vector<std::string>& values);
    void SetDouble(const std::string& name, double value, int index = 0);
    void SetDoubles(const std::string& name, const std::vector<double>& values);
    void SetInt(const std::string& name, int value, int index = 0);
    void SetInts(const std::string& name, const std::vector<int>& values);
    void SetPointer(const std::string& name, void* value, int index = 0);

    bool Has(const std::string& name) const;
    std::string String(const std::string& name, int index = 0) const;
    std::vector<std::string> Strings(const std::string& name) const;
    double Double(const std::string& name, int index = 0) const;
    std::vector<double> Doubles(const std::string& name) const;
    int Int(const std::string& name, int index = 0, int fallback = 0) const;
    std::vector<int> Ints(const std::string& name) const;

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropertySet* From(OfxPropertySetHandle h) { return reinterpret_cast<PropertySet*>(h); }

    mutable std::mutex mutex;
    std::map<std::string, Value> values;
};

// A host-owned image: `data` points at the bottom-left pixel of `bounds`.
struct Image {
    std::vector<unsigned char> storage;
    char* data = nullptr;
    OfxRectI bounds{};
    int rowbytes = 0;
    std::string depth = ::ofx::kBitDepthByte;
    std::string premultiplication = ::ofx::kImageUnPreMultiplied;
    std::string components = ::ofx::kComponentRGBA;
    std::string identifier;  // the image's unique identifier; "" sets none

    int pixel_bytes() const;
    char* pixel(int x, int y) const;
};

// An image of `bounds` at `depth`, rows top-down in memory (negative row
// bytes) when `negative_rows`, each row padded by `padding` bytes; every byte
// starts as `fill`.
Image MakeImage(OfxRectI bounds, const std::string& depth, bool negative_rows = false, int padding = 0,
                unsigned char fill = 0);

struct Param : PropertySet {
    std::string type;
    std::string name;
    int int_value = 0;
    double colour[3] = {0, 0, 0};
    class Instance* owner = nullptr;
};

struct Clip : PropertySet {
    std::string name;
    Image* image = nullptr;   // what clipGetImage hands over; null: no image
    OfxRectD rod{};
};

// A descriptor or an instance: properties, parameters and clips in order.
struct Effect : PropertySet {
    std::vector<std::unique_ptr<Param>> params;
    std::vector<std::unique_ptr<Clip>> clips;
    PropertySet param_set_props;
    Param* FindParam(const std::string& name);
    Clip* FindClip(const std::string& name);
};

struct Options {
    bool property_suite = true;
    bool image_effect_suite = true;
    bool parameter_suite = true;
    bool message_suite = true;
    bool call_set_host = true;         // OfxSetHost before anything else
    bool report_plugin_edits = true;   // a plug-in's paramSetValue comes back as a change, at once
};

struct Message {
    std::string type;
    std::string text;
};

struct Change {
    std::string name;
    std::string reason;
};

class Host;

class Instance {
public:
    Instance(Host& host, OfxPlugin* plugin, const Effect& descriptor, const std::string& context);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Effect& effect() { return effect_; }
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(&effect_); }
    OfxStatus Create();
    bool created() const { return created_; }

    Param& param(const std::string& name);
    Clip& clip(const std::string& name);

    // Sets a value as the host does and reports it: begin, changed, end (or,
    // with `bracket` false, the change alone).
    OfxStatus SetInt(const std::string& name, int value, const std::string& reason = ::ofx::kChangeUserEdited,
                     bool bracket = true);
    OfxStatus SetColour(const std::string& name, double r, double g, double b,
                        const std::string& reason = ::ofx::kChangeUserEdited, bool bracket = true);
    // Several values set and reported within one bracket, in the given order.
    struct Setting {
        std::string name;
        std::vector<double> value;  // one int or three doubles
    };
    OfxStatus SetMany(const std::vector<Setting>& settings, const std::string& reason = ::ofx::kChangeUserEdited);

    OfxStatus Render(OfxRectI window, double time = 0, OfxPointD scale = {1, 1});
    std::string OutputPremultiplication();  // from get clip preferences; "" when unhandled
    OfxStatus RegionsOfInterest(std::map<std::string, std::vector<double>>& rois);

    std::vector<Change> plugin_edits;  // values the plug-in set, in order

    OfxStatus Changed(const std::string& name, const std::string& reason);

private:
    friend class Host;
    Host& host_;
    OfxPlugin* plugin_;
    Effect effect_;
    bool created_ = false;
};

class Host {
public:
    explicit Host(Options options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads a binary; "" when it worked, else why not.
    std::string Open(const std::string& path);
    int plugin_count();
    OfxPlugin* plugin(int nth);

    // Load and describe; the descriptor of each context described.
    OfxStatus Load(OfxPlugin* plugin);
    OfxStatus Describe(OfxPlugin* plugin);
    OfxStatus DescribeInContext(OfxPlugin* plugin, const std::string& context);
    const Effect& descriptor() const { return descriptor_; }
    const Effect& context_descriptor(const std::string& context) { return contexts_[context]; }

    std::unique_ptr<Instance> NewInstance(OfxPlugin* plugin, const std::string& context);

    std::vector<Message> messages();
    void clear_messages();
    void AddMessage(Message message);

    Options options;
    OfxHost record{};
    PropertySet host_props;
    std::atomic<int> images_out{0};  // images handed out and not yet released

private:
    friend class Instance;
    void* library_ = nullptr;
    int (*get_count_)() = nullptr;
    OfxPlugin* (*get_plugin_)(int) = nullptr;
    OfxStatus (*set_host_)(const OfxHost*) = nullptr;
    Effect descriptor_;
    std::map<std::string, Effect> contexts_;
    std::mutex messages_mutex_;
    std::vector<Message> messages_;
};

// The host that suites called with a handle belong to (one host at a time).
Host* CurrentHost();

// An 8-bit RGBA picture, rows top-down, and its OFX image at a depth.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The picture as an image whose bounds are the frame (0,0)-(w,h) grown by
// `margin` on every side (garbage there), at `depth` by the host conversions
// (short = b * 257, float = b / 255).
Image ImageOf(const Picture& picture, const std::string& depth, bool negative_rows = false, int margin = 0);
// The frame's pixels of an image back as 8-bit RGBA (short and float by the
// same rounding rules as the plug-in's).
Picture PictureOf(const Image& image, int width, int height);

// A hash of bytes, for printing.
std::uint64_t Hash(const std::vector<std::uint8_t>& bytes);

}  // namespace fx::ofxtest

#endif
