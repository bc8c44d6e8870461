/*
 * Plays the host side of the OpenFX image effect API: it loads a plug-in binary, hands it tables
 * of callbacks and drives it with actions. The callbacks turn opaque handles back into
 * PropertySet, Effect, Clip and Param objects, and those with no handle to go by reach the host
 * through the global g_host. The order is Open, Load, Describe, DescribeInContext, NewInstance,
 * Create, then changes and renders, since a step builds on what the earlier ones left in the
 * descriptors. An Instance copies its context's descriptor, so its values change without touching
 * the description. Pixels go in through ImageOf and come back through PictureOf, which both flip
 * between top-first pictures and bottom-up images.
 */
#include "tests/ofx/ofx_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fx::ofxtest {

using namespace ::ofx;

namespace {

// The host the suite callbacks answer for. The suite functions are plain C function pointers with
// no user data, so they find the host's options, messages and image count here. It is null when no
// Host has claimed it, and FetchSuite then hands out nothing.
Host* g_host = nullptr;

PropertySet* P(OfxPropertySetHandle h)
{
    return PropertySet::From(h);
}

// The property suite.

template <typename T>
OfxStatus SetOne(OfxPropertySetHandle h, const char* name, int index, T value, char type)
{
    // A null handle is told apart from a null name or a negative index: the first gives
    // kStatErrBadHandle, the other two kStatErrBadIndex.
    if (h == nullptr || name == nullptr || index < 0) {
        return h == nullptr ? kStatErrBadHandle : kStatErrBadIndex;
    }
    PropertySet* set = P(h);
    std::lock_guard<std::mutex> lock(set->mutex);
    // The lookup creates the property when it is new, so a plug-in can set any name without the
    // host declaring it first.
    PropertySet::Value& v = set->values[name];
    // A value keeps one list per type, and the type records the last kind written.
    // PropGetDimension relies on it to choose which list to count.
    v.type = type;
    // Grows the list to reach the index and never shrinks it. Writing index 2 of an empty list
    // makes three elements, with 0 and 1 zero or empty; writing index 0 afterwards leaves the
    // length at 3.
    const auto put = [&](auto& list, auto x) {
        if (static_cast<int>(list.size()) <= index) {
            list.resize(static_cast<std::size_t>(index) + 1);
        }
        list[static_cast<std::size_t>(index)] = x;
    };
    if constexpr (std::is_same_v<T, const char*>) {
        // A null string is stored as an empty one, because building a std::string from a null
        // pointer is undefined.
        put(v.s, std::string(value != nullptr ? value : ""));
    } else if constexpr (std::is_same_v<T, double>) {
        put(v.d, value);
    } else if constexpr (std::is_same_v<T, int>) {
        put(v.i, value);
    } else {
        put(v.p, static_cast<void*>(value));
    }
    return kStatOK;
}

// The four single setters fix the type letter and let SetOne pick the list from the C++ type of
// the value. The two must agree, or the dimension would be counted on the wrong list.
OfxStatus PropSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return SetOne(h, n, i, v, 'p'); }
OfxStatus PropSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) { return SetOne(h, n, i, v, 's'); }
OfxStatus PropSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) { return SetOne(h, n, i, v, 'd'); }
OfxStatus PropSetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return SetOne(h, n, i, v, 'i'); }
// The N setters write one element at a time and stop at the first failure, leaving the earlier
// elements written. They do not shorten a longer value: setting 2 elements over 4 leaves the last
// two in place. The lock is taken per element, so the whole write is not atomic.
OfxStatus PropSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropSetPointer(h, n, i, v[i])) return s;
    }
    return kStatOK;
}
OfxStatus PropSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropSetString(h, n, i, v[i])) return s;
    }
    return kStatOK;
}
OfxStatus PropSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropSetDouble(h, n, i, v[i])) return s;
    }
    return kStatOK;
}
OfxStatus PropSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropSetInt(h, n, i, v[i])) return s;
    }
    return kStatOK;
}

// Strings handed out stay valid while the property set lives.
template <typename T>
OfxStatus GetOne(OfxPropertySetHandle h, const char* name, int index, T* out)
{
    if (h == nullptr || name == nullptr || out == nullptr) {
        return kStatErrBadHandle;
    }
    // A missing name gives kStatErrUnknown, while a name that exists but lacks this element gives
    // kStatErrBadIndex, so a plug-in can tell the two apart.
    PropertySet* set = P(h);
    std::lock_guard<std::mutex> lock(set->mutex);
    const auto it = set->values.find(name);
    if (it == set->values.end()) {
        return kStatErrUnknown;
    }
    const PropertySet::Value& v = it->second;
    // Checks the index against the list of the requested type alone. Nothing is converted: a
    // property written as an int has an empty double list, so reading it as a double ends in
    // kStatErrBadIndex.
    const auto get = [&](const auto& list) -> bool {
        if (index < 0 || index >= static_cast<int>(list.size())) {
            return false;
        }
        return true;
    };
    if constexpr (std::is_same_v<T, char*>) {
        if (!get(v.s)) return kStatErrBadIndex;
        *out = const_cast<char*>(v.s[static_cast<std::size_t>(index)].c_str());
    } else if constexpr (std::is_same_v<T, double>) {
        if (!get(v.d)) return kStatErrBadIndex;
        *out = v.d[static_cast<std::size_t>(index)];
    } else if constexpr (std::is_same_v<T, int>) {
        if (!get(v.i)) return kStatErrBadIndex;
        *out = v.i[static_cast<std::size_t>(index)];
    } else {
        if (!get(v.p)) return kStatErrBadIndex;
        *out = v.p[static_cast<std::size_t>(index)];
    }
    return kStatOK;
}

OfxStatus PropGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return GetOne(h, n, i, v); }
OfxStatus PropGetString(OfxPropertySetHandle h, const char* n, int i, char** v) { return GetOne(h, n, i, v); }
OfxStatus PropGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) { return GetOne(h, n, i, v); }
OfxStatus PropGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return GetOne(h, n, i, v); }
// The N getters stop at the first element that fails, with the earlier outputs already filled.
// Asking for 3 elements of a 2-element property fills two and returns kStatErrBadIndex.
OfxStatus PropGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropGetPointer(h, n, i, v + i)) return s;
    }
    return kStatOK;
}
OfxStatus PropGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropGetString(h, n, i, v + i)) return s;
    }
    return kStatOK;
}
OfxStatus PropGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropGetDouble(h, n, i, v + i)) return s;
    }
    return kStatOK;
}
OfxStatus PropGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v)
{
    for (int i = 0; i < c; ++i) {
        if (OfxStatus s = PropGetInt(h, n, i, v + i)) return s;
    }
    return kStatOK;
}
// Removes the entry outright, so a later get answers kStatErrUnknown until the property is set
// again.
OfxStatus PropReset(OfxPropertySetHandle h, const char* n)
{
    PropertySet* set = P(h);
    std::lock_guard<std::mutex> lock(set->mutex);
    set->values.erase(n);
    return kStatOK;
}
// Counts the list that matches the last type written. The output is left untouched when the name
// is unknown.
OfxStatus PropGetDimension(OfxPropertySetHandle h, const char* n, int* count)
{
    PropertySet* set = P(h);
    std::lock_guard<std::mutex> lock(set->mutex);
    const auto it = set->values.find(n);
    if (it == set->values.end()) {
        return kStatErrUnknown;
    }
    const auto& v = it->second;
    *count = static_cast<int>(v.type == 's' ? v.s.size() : v.type == 'd' ? v.d.size() : v.type == 'i' ? v.i.size()
                                                                                           : v.p.size());
    return kStatOK;
}

// The initialisers are positional, so their order must follow the members of the suite struct.
// Setters of a different signature would not compile when swapped, but functions of the same
// signature would.
const OfxPropertySuiteV1 kPropertySuiteV1 = {
    PropSetPointer, PropSetString, PropSetDouble, PropSetInt, PropSetPointerN, PropSetStringN,
    PropSetDoubleN, PropSetIntN, PropGetPointer, PropGetString, PropGetDouble, PropGetInt,
    PropGetPointerN, PropGetStringN, PropGetDoubleN, PropGetIntN, PropReset, PropGetDimension};

// The image effect suite. Effect handles are Effect*, clip handles Clip*, the
// parameter set handle is the Effect* too.

Effect* E(OfxImageEffectHandle h)
{
    return reinterpret_cast<Effect*>(h);
}

OfxStatus GetPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props)
{
    if (h == nullptr || props == nullptr) return kStatErrBadHandle;
    *props = E(h)->handle();
    return kStatOK;
}
// The parameter set handle is the Effect pointer under another type, which is why the parameter
// suite casts it straight back to Effect*.
OfxStatus GetParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params)
{
    if (h == nullptr || params == nullptr) return kStatErrBadHandle;
    *params = reinterpret_cast<OfxParamSetHandle>(E(h));
    return kStatOK;
}
OfxStatus ClipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props)
{
    if (h == nullptr || name == nullptr) return kStatErrBadHandle;
    // The clip lives on the heap, so the property handle given out below stays good when the
    // unique_ptr moves into the list and when that list later grows.
    auto clip = std::make_unique<Clip>();
    clip->name = name;
    clip->SetString(kPropName, name);
    if (props != nullptr) *props = clip->handle();
    E(h)->clips.push_back(std::move(clip));
    return kStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* props)
{
    if (h == nullptr || name == nullptr || clip == nullptr) return kStatErrBadHandle;
    Clip* c = E(h)->FindClip(name);
    if (c == nullptr) return kStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(c);
    if (props != nullptr) *props = c->handle();
    return kStatOK;
}
OfxStatus ClipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* props)
{
    if (h == nullptr || props == nullptr) return kStatErrBadHandle;
    *props = reinterpret_cast<Clip*>(h)->handle();
    return kStatOK;
}
// Builds a fresh property set that describes the clip's image. The pixels are not copied: the data
// property points at the Image's own memory, which must outlive the plug-in's use of it. The time
// and the requested region are ignored, so the plug-in gets the full bounds each time.
OfxStatus ClipGetImage(OfxImageClipHandle h, OfxTime, const OfxRectD*, OfxPropertySetHandle* image)
{
    if (h == nullptr || image == nullptr) return kStatErrBadHandle;
    Clip* c = reinterpret_cast<Clip*>(h);
    // A clip with no image wired to it answers kStatFailed, which the plug-in sees for an optional
    // input left empty.
    if (c->image == nullptr) return kStatFailed;
    // Ownership passes to the plug-in through the raw handle, and ClipReleaseImage deletes it. The
    // counter below goes up here and down there, so a count above zero after a render shows that
    // images were not given back.
    auto* props = new PropertySet;
    const Image& im = *c->image;
    props->SetPointer(kImagePropData, im.data);
    props->SetInts(kImagePropBounds, {im.bounds.x1, im.bounds.y1, im.bounds.x2, im.bounds.y2});
    // May be negative, when the rows run backwards in memory. The data pointer then stands at the
    // row for y1, which is the last one in the buffer.
    props->SetInt(kImagePropRowBytes, im.rowbytes);
    props->SetString(kPropPixelDepth, im.depth);
    props->SetString(kPropComponents, im.components);
    props->SetString(kPropPreMultiplication, im.premultiplication);
    props->SetDouble(kImagePropPixelAspectRatio, 1.0);
    // Without an identifier the property is left out altogether, so the plug-in's get returns
    // kStatErrUnknown instead of an empty string.
    if (!im.identifier.empty()) {
        props->SetString(kImagePropUniqueIdentifier, im.identifier);
    }
    *image = props->handle();
    ++g_host->images_out;
    return kStatOK;
}
// Frees the description made by ClipGetImage and not the pixels. The handle, and any string read
// from it, is dead afterwards.
OfxStatus ClipReleaseImage(OfxPropertySetHandle image)
{
    if (image == nullptr) return kStatErrBadHandle;
    delete P(image);
    --g_host->images_out;
    return kStatOK;
}
OfxStatus ClipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime, OfxRectD* bounds)
{
    if (h == nullptr || bounds == nullptr) return kStatErrBadHandle;
    *bounds = reinterpret_cast<Clip*>(h)->rod;
    return kStatOK;
}
// Always answers no, so a render is never cut short by the host.
int Abort(OfxImageEffectHandle)
{
    return 0;
}
// Refuses every request, so a plug-in has to cope with no host memory. As no handle is ever
// issued, the lock, unlock and free calls below can only answer that theirs is bad.
OfxStatus ImageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*)
{
    return kStatErrMemory;
}
OfxStatus ImageMemoryOther(OfxImageMemoryHandle)
{
    return kStatErrBadHandle;
}
OfxStatus ImageMemoryLock(OfxImageMemoryHandle, void**)
{
    return kStatErrBadHandle;
}

// ImageMemoryOther fills two slots, free and unlock, which share a signature and the same answer.
const OfxImageEffectSuiteV1 kImageEffectSuiteV1 = {
    GetPropertySet, GetParamSet, ClipDefine, ClipGetHandle, ClipGetPropertySet, ClipGetImage, ClipReleaseImage,
    ClipGetRegionOfDefinition, Abort, ImageMemoryAlloc, ImageMemoryOther, ImageMemoryLock, ImageMemoryOther};

// The parameter suite.

OfxStatus ParamDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props)
{
    if (h == nullptr || type == nullptr || name == nullptr) return kStatErrBadHandle;
    Effect* e = reinterpret_cast<Effect*>(h);
    // Names are unique within a set. This is also why Describe and DescribeInContext clear the
    // parameters first: describing the same effect twice would otherwise fail here.
    if (e->FindParam(name) != nullptr) return kStatErrExists;
    auto p = std::make_unique<Param>();
    p->type = type;
    p->name = name;
    p->SetString(kPropName, name);
    p->SetString(kPropType, type);
    if (props != nullptr) *props = p->handle();
    e->params.push_back(std::move(p));
    return kStatOK;
}
OfxStatus ParamGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props)
{
    if (h == nullptr || name == nullptr || param == nullptr) return kStatErrBadHandle;
    Param* p = reinterpret_cast<Effect*>(h)->FindParam(name);
    if (p == nullptr) return kStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(p);
    if (props != nullptr) *props = p->handle();
    return kStatOK;
}
// The set's own properties are kept apart from those of the effect, although both handles lead to
// the same Effect.
OfxStatus ParamSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* props)
{
    if (h == nullptr || props == nullptr) return kStatErrBadHandle;
    *props = reinterpret_cast<Effect*>(h)->param_set_props.handle();
    return kStatOK;
}
OfxStatus ParamGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* props)
{
    if (h == nullptr || props == nullptr) return kStatErrBadHandle;
    *props = reinterpret_cast<Param*>(h)->handle();
    return kStatOK;
}
// The type the parameter was defined with decides how many pointers are taken from the argument
// list and of which kind: one int* for an integer or a choice, three double* for RGB. The caller
// must pass just that, since a variadic call has no type check. Other types take nothing and
// return kStatErrUnsupported.
OfxStatus ReadValue(Param* p, va_list args)
{
    if (p->type == kParamTypeInteger || p->type == kParamTypeChoice) {
        int* v = va_arg(args, int*);
        std::lock_guard<std::mutex> lock(p->mutex);
        *v = p->int_value;
        return kStatOK;
    }
    if (p->type == kParamTypeRGB) {
        double* r = va_arg(args, double*);
        double* g = va_arg(args, double*);
        double* b = va_arg(args, double*);
        // Locked once for all three channels, so a reader does not see a colour that WriteValue
        // has half replaced.
        std::lock_guard<std::mutex> lock(p->mutex);
        *r = p->colour[0];
        *g = p->colour[1];
        *b = p->colour[2];
        return kStatOK;
    }
    return kStatErrUnsupported;
}
OfxStatus ParamGetValue(OfxParamHandle h, ...)
{
    if (h == nullptr) return kStatErrBadHandle;
    va_list args;
    va_start(args, h);
    const OfxStatus s = ReadValue(reinterpret_cast<Param*>(h), args);
    va_end(args);
    return s;
}
// Parameters hold one value for all times, so the time is ignored. It still matters as the last
// named argument, from which va_start finds the pointers that follow.
OfxStatus ParamGetValueAtTime(OfxParamHandle h, OfxTime time, ...)
{
    if (h == nullptr) return kStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus s = ReadValue(reinterpret_cast<Param*>(h), args);
    va_end(args);
    return s;
}
OfxStatus ParamUnsupportedAt(OfxParamHandle, OfxTime, ...)
{
    return kStatErrUnsupported;
}
OfxStatus ParamGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...)
{
    return kStatErrUnsupported;
}
// The counterpart of ReadValue, with values in place of pointers. Integers and choices share
// int_value; a colour takes three doubles. Nothing is clamped to the parameter's range.
OfxStatus WriteValue(Param* p, va_list args)
{
    if (p->type == kParamTypeInteger || p->type == kParamTypeChoice) {
        const int v = va_arg(args, int);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->int_value = v;
        return kStatOK;
    }
    if (p->type == kParamTypeRGB) {
        const double r = va_arg(args, double);
        const double g = va_arg(args, double);
        const double b = va_arg(args, double);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->colour[0] = r;
        p->colour[1] = g;
        p->colour[2] = b;
        return kStatOK;
    }
    return kStatErrUnsupported;
}
// Stores a value on behalf of the plug-in, then logs the edit with the owning instance. The log is
// kept even when the option to report edits is off, so a test can look at what the plug-in wrote
// either way.
OfxStatus ParamSetValue(OfxParamHandle h, ...)
{
    if (h == nullptr) return kStatErrBadHandle;
    Param* p = reinterpret_cast<Param*>(h);
    va_list args;
    va_start(args, h);
    const OfxStatus s = WriteValue(p, args);
    va_end(args);
    // The owner is set on the parameters an Instance copies. One without an owner has no instance
    // to log to or notify.
    if (s == kStatOK && p->owner != nullptr) {
        p->owner->plugin_edits.push_back({p->name, kChangePluginEdited});
        if (g_host->options.report_plugin_edits) {
            // Calls back into the plug-in while its own set call is still running. WriteValue has
            // let go of the parameter's lock by now, so the handler can read the value without a
            // deadlock. A handler that sets a parameter each time it is called would recurse
            // through here.
            p->owner->Changed(p->name, kChangePluginEdited);
        }
    }
    return s;
}
OfxStatus ParamSetValueAtTime(OfxParamHandle, OfxTime, ...)
{
    return kStatErrUnsupported;
}
// There is no animation in this host: the key count is zero, and the other key functions answer to
// match, with a bad index for a key asked for by number and a failure for a search.
OfxStatus ParamGetNumKeys(OfxParamHandle, unsigned int* count)
{
    *count = 0;
    return kStatOK;
}
OfxStatus ParamGetKeyTime(OfxParamHandle, unsigned int, OfxTime*)
{
    return kStatErrBadIndex;
}
OfxStatus ParamGetKeyIndex(OfxParamHandle, OfxTime, int, int*)
{
    return kStatFailed;
}
OfxStatus ParamDeleteKey(OfxParamHandle, OfxTime)
{
    return kStatErrBadIndex;
}
OfxStatus ParamDeleteAllKeys(OfxParamHandle)
{
    return kStatOK;
}
OfxStatus ParamCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*)
{
    return kStatErrUnsupported;
}
// Edit groups matter for undo, which is not kept here, so both ends are accepted and ignored.
OfxStatus ParamEditBegin(OfxParamSetHandle, const char*)
{
    return kStatOK;
}
OfxStatus ParamEditEnd(OfxParamSetHandle)
{
    return kStatOK;
}

const OfxParameterSuiteV1 kParameterSuiteV1 = {
    ParamDefine, ParamGetHandle, ParamSetGetPropertySet, ParamGetPropertySet, ParamGetValue, ParamGetValueAtTime,
    ParamUnsupportedAt, ParamGetIntegral, ParamSetValue, ParamSetValueAtTime, ParamGetNumKeys, ParamGetKeyTime,
    ParamGetKeyIndex, ParamDeleteKey, ParamDeleteAllKeys, ParamCopy, ParamEditBegin, ParamEditEnd};

// The message suite.

OfxStatus MessageV1(void*, const char* type, const char*, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_host->AddMessage({type != nullptr ? type : "", text});
    return kStatOK;
}

const OfxMessageSuiteV1 kMessageSuiteV1 = {MessageV1};

// What the plug-in calls to get a suite. Each suite can be withheld by an option, which gives the
// plug-in the same null as an unknown name or any version but 1. The tables are static constants,
// so a pointer handed out does not depend on the Host object.
const void* FetchSuite(OfxPropertySetHandle, const char* name, int version)
{
    if (g_host == nullptr || name == nullptr || version != 1) {
        return nullptr;
    }
    const Options& o = g_host->options;
    const std::string n = name;
    if (n == kPropertySuite && o.property_suite) return &kPropertySuiteV1;
    if (n == kImageEffectSuite && o.image_effect_suite) return &kImageEffectSuiteV1;
    if (n == kParameterSuite && o.parameter_suite) return &kParameterSuiteV1;
    if (n == kMessageSuite && o.message_suite) return &kMessageSuiteV1;
    return nullptr;
}

}  // namespace


// The host's setters go through the same suite functions as the plug-in's. They take the set's
// mutex themselves, so a caller must not already hold it: std::mutex cannot be locked twice by one
// thread.
void PropertySet::SetString(const std::string& name, const std::string& value, int index)
{
    PropSetString(handle(), name.c_str(), index, value.c_str());
}
void PropertySet::SetStrings(const std::string& name, const std::vector<std::string>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) SetString(name, values[i], static_cast<int>(i));
}
void PropertySet::SetDouble(const std::string& name, double value, int index)
{
    PropSetDouble(handle(), name.c_str(), index, value);
}
void PropertySet::SetDoubles(const std::string& name, const std::vector<double>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) SetDouble(name, values[i], static_cast<int>(i));
}
void PropertySet::SetInt(const std::string& name, int value, int index)
{
    PropSetInt(handle(), name.c_str(), index, value);
}
void PropertySet::SetInts(const std::string& name, const std::vector<int>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) SetInt(name, values[i], static_cast<int>(i));
}
void PropertySet::SetPointer(const std::string& name, void* value, int index)
{
    PropSetPointer(handle(), name.c_str(), index, value);
}
bool PropertySet::Has(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return values.count(name) != 0;
}
// The readers return copies made under the lock, so the result stays good when the plug-in changes
// the property later. A missing name, a short list or a value of another type gives the empty
// string, and Double gives 0.0 likewise.
std::string PropertySet::String(const std::string& name, int index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = values.find(name);
    return it != values.end() && index < static_cast<int>(it->second.s.size()) ? it->second.s[static_cast<std::size_t>(index)]
                                                                               : std::string();
}
std::vector<std::string> PropertySet::Strings(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = values.find(name);
    return it != values.end() ? it->second.s : std::vector<std::string>{};
}
double PropertySet::Double(const std::string& name, int index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = values.find(name);
    return it != values.end() && index < static_cast<int>(it->second.d.size()) ? it->second.d[static_cast<std::size_t>(index)]
                                                                               : 0.0;
}
std::vector<double> PropertySet::Doubles(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = values.find(name);
    return it != values.end() ? it->second.d : std::vector<double>{};
}
// The fallback covers both an absent property and one written with another type, so a caller that
// must tell them apart needs Has as well.
int PropertySet::Int(const std::string& name, int index, int fallback) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = values.find(name);
    return it != values.end() && index < static_cast<int>(it->second.i.size()) ? it->second.i[static_cast<std::size_t>(index)]
                                                                               : fallback;
}
std::vector<int> PropertySet::Ints(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = values.find(name);
    return it != values.end() ? it->second.i : std::vector<int>{};
}

// Four channels of one, two or four bytes. A depth that is none of the three named here counts as
// 8 bytes, two per channel.
int Image::pixel_bytes() const
{
    return depth == kBitDepthByte ? 4 : depth == kBitDepthShort ? 8 : depth == kBitDepthFloat ? 16 : 8;
}

// Takes coordinates in the image's own space, where bounds need not start at 0. With x1 and y1 at
// -2, 4-byte pixels and rowbytes 60, pixel (0, 0) lies 2 * 60 + 2 * 4 = 128 bytes past data. A
// negative rowbytes walks backwards by the same sum. There is no range check.
char* Image::pixel(int x, int y) const
{
    return data + static_cast<std::ptrdiff_t>(y - bounds.y1) * rowbytes +
           static_cast<std::ptrdiff_t>(x - bounds.x1) * pixel_bytes();
}

Image MakeImage(OfxRectI bounds, const std::string& depth, bool negative_rows, int padding, unsigned char fill)
{
    Image image;
    image.depth = depth;
    const int width = bounds.x2 - bounds.x1;
    const int height = bounds.y2 - bounds.y1;
    // Bytes from one row to the next, padding included: 10 byte-depth pixels with padding 12 give
    // 10 * 4 + 12 = 52.
    const int row = width * image.pixel_bytes() + padding;
    // A height of 0 still gets one row, and 64 spare bytes follow the last one, so data points at
    // real memory even for an empty image.
    image.storage.assign(static_cast<std::size_t>(row) * static_cast<std::size_t>(std::max(height, 1)) + 64, fill);
    image.bounds = bounds;
    char* base = reinterpret_cast<char*>(image.storage.data());
    // For 4 rows of 52 bytes data starts at base + 156 with rowbytes -52, so the row y2 - 1 lands
    // at 156 - 3 * 52 = 0, the start of the buffer.
    if (negative_rows) {
        // The bottom row last in memory.
        image.rowbytes = -row;
        image.data = base + static_cast<std::ptrdiff_t>(std::max(height - 1, 0)) * row;
    } else {
        image.rowbytes = row;
        image.data = base;
    }
    return image;
}

// A linear search by exact name. The pointer stays good as long as the effect keeps the parameter,
// as the objects sit on the heap.
Param* Effect::FindParam(const std::string& name)
{
    for (auto& p : params) {
        if (p->name == name) return p.get();
    }
    return nullptr;
}

Clip* Effect::FindClip(const std::string& name)
{
    for (auto& c : clips) {
        if (c->name == name) return c.get();
    }
    return nullptr;
}


// Makes this the host the suite callbacks serve, replacing any earlier one. The record handed to
// plug-ins points into this object, so the Host has to stay where it is and outlive their use of
// it.
Host::Host(Options o) : options(o)
{
    g_host = this;
    record.host = host_props.handle();
    record.fetchSuite = &FetchSuite;
    host_props.SetString(kPropName, "org.corvane.testhost");
    host_props.SetString(kPropLabel, "Corvane test host");
}

// Unloads the binary, after which its OfxPlugin pointers and entry points are gone. Instances must
// be destroyed before this, since their destructor may still call the plug-in.
Host::~Host()
{
    if (library_ != nullptr) {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(library_));
#else
        dlclose(library_);
#endif
    }
    // Cleared only if a later Host has not taken over. It comes after the unload, so a plug-in
    // that calls a suite while it is being unloaded still finds a host.
    if (g_host == this) {
        g_host = nullptr;
    }
}

Host* CurrentHost()
{
    return g_host;
}

// Loads the binary and finds its entry points. It returns an empty string on success and a message
// otherwise. The library is stored before the symbols are checked, so the destructor unloads it
// even when a later step fails.
std::string Host::Open(const std::string& path)
{
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        return "LoadLibrary failed for " + path + " (error " + std::to_string(GetLastError()) + ")";
    }
    library_ = module;
    // The detour through void* avoids the warning some compilers give for a direct cast between
    // unrelated function pointer types.
    get_count_ = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "OfxGetNumberOfPlugins")));
    get_plugin_ = reinterpret_cast<OfxPlugin* (*)(int)>(reinterpret_cast<void*>(GetProcAddress(module, "OfxGetPlugin")));
    set_host_ = reinterpret_cast<OfxStatus (*)(const OfxHost*)>(reinterpret_cast<void*>(GetProcAddress(module, "OfxSetHost")));
#else
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a render. RTLD_LOCAL
    // keeps the binary's symbols to itself, which matters because all OFX binaries export the same
    // entry names.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        return dlerror();
    }
    get_count_ = reinterpret_cast<int (*)()>(dlsym(library_, "OfxGetNumberOfPlugins"));
    get_plugin_ = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(library_, "OfxGetPlugin"));
    set_host_ = reinterpret_cast<OfxStatus (*)(const OfxHost*)>(dlsym(library_, "OfxSetHost"));
#endif
    if (get_count_ == nullptr || get_plugin_ == nullptr) {
        return "no OfxGetNumberOfPlugins or OfxGetPlugin in " + path;
    }
    // OfxSetHost is optional: a binary without it passes, and the option can skip the call. When
    // it is called, it comes before any plug-in is counted or fetched, so the binary can base its
    // list on the host.
    if (options.call_set_host && set_host_ != nullptr && set_host_(&record) != kStatOK) {
        return "OfxSetHost failed";
    }
    return "";
}

int Host::plugin_count()
{
    return get_count_ != nullptr ? get_count_() : 0;
}

OfxPlugin* Host::plugin(int nth)
{
    return get_plugin_ != nullptr ? get_plugin_(nth) : nullptr;
}

// setHost has to come first, as the plug-in fetches its suites through that record, often within
// the load action itself.
OfxStatus Host::Load(OfxPlugin* plugin)
{
    plugin->setHost(&record);
    return plugin->mainEntry(kActionLoad, nullptr, nullptr, nullptr);
}

// Starts from an empty descriptor, so a repeated call leaves nothing of the previous description
// behind.
OfxStatus Host::Describe(OfxPlugin* plugin)
{
    descriptor_.params.clear();
    descriptor_.clips.clear();
    {
        // The lock ends with this block, before the plug-in is called. Its property writes take
        // the same mutex and would hang if it were still held.
        std::lock_guard<std::mutex> lock(descriptor_.mutex);
        descriptor_.values.clear();
    }
    return plugin->mainEntry(kActionDescribe, reinterpret_cast<OfxImageEffectHandle>(&descriptor_), nullptr, nullptr);
}

// Fills the descriptor for one context, which NewInstance copies later. Describe must have run
// first, as its properties are the starting point here.
OfxStatus Host::DescribeInContext(OfxPlugin* plugin, const std::string& context)
{
    // Made on first use, one per context name, so describing one context leaves the parameters and
    // clips of another alone.
    Effect& e = contexts_[context];
    e.params.clear();
    e.clips.clear();
    // The descriptor in a context starts with the plug-in's properties.
    {
        std::lock_guard<std::mutex> lock(descriptor_.mutex);
        e.values = descriptor_.values;
    }
    PropertySet in_args;
    in_args.SetString(kPropContext, context);
    return plugin->mainEntry(kActionDescribeInContext, reinterpret_cast<OfxImageEffectHandle>(&e), in_args.handle(),
                             nullptr);
}

// Builds the object without telling the plug-in, which leaves room to set values and wire clips
// before Create. A context that was never described yields an instance with no parameters or
// clips.
std::unique_ptr<Instance> Host::NewInstance(OfxPlugin* plugin, const std::string& context)
{
    return std::make_unique<Instance>(*this, plugin, contexts_[context], context);
}

// Returns a copy, so the caller can walk through it while render threads add more messages.
std::vector<Message> Host::messages()
{
    std::lock_guard<std::mutex> lock(messages_mutex_);
    return messages_;
}

void Host::AddMessage(Message message)
{
    std::lock_guard<std::mutex> lock(messages_mutex_);
    messages_.push_back(std::move(message));
}

void Host::clear_messages()
{
    std::lock_guard<std::mutex> lock(messages_mutex_);
    messages_.clear();
}


Instance::Instance(Host& host, OfxPlugin* plugin, const Effect& descriptor, const std::string& context)
    : host_(host), plugin_(plugin)
{
    // Parameters with their defaults, clips with their descriptions.
    effect_.SetString(kPropContext, context);
    effect_.SetString(kPropType, "OfxTypeImageEffectInstance");
    for (const auto& d : descriptor.params) {
        // Copied by parts under the descriptor's lock, because the mutex in a parameter cannot
        // itself be copied.
        auto p = std::make_unique<Param>();
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            p->values = d->values;
        }
        p->type = d->type;
        p->name = d->name;
        p->owner = this;
        if (p->type == kParamTypeRGB) {
            const auto def = p->Doubles(kParamPropDefault);
            // A default with fewer than three numbers leaves the remaining channels at their
            // initial value.
            for (std::size_t i = 0; i < 3 && i < def.size(); ++i) p->colour[i] = def[i];
        } else {
            p->int_value = p->Int(kParamPropDefault);
        }
        effect_.params.push_back(std::move(p));
    }
    for (const auto& d : descriptor.clips) {
        auto c = std::make_unique<Clip>();
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            c->values = d->values;
        }
        c->name = d->name;
        // These are written after the descriptor's values, so they win over anything of the same
        // name. The clip counts as unconnected until something wires it up.
        c->SetInt(kClipPropConnected, 0);
        c->SetString(kPropPreMultiplication, kImageUnPreMultiplied);
        c->SetDouble(kImagePropPixelAspectRatio, 1.0);
        effect_.clips.push_back(std::move(c));
    }
}

Instance::~Instance()
{
    // Destroy is sent only to match a create that succeeded, so an instance that was never
    // created, or whose creation failed, goes away unannounced.
    if (created_) {
        plugin_->mainEntry(kActionDestroyInstance, handle(), nullptr, nullptr);
    }
}

// Only kStatOK marks the instance as created; the status itself goes back to the caller unchanged.
OfxStatus Instance::Create()
{
    const OfxStatus s = plugin_->mainEntry(kActionCreateInstance, handle(), nullptr, nullptr);
    created_ = s == kStatOK;
    return s;
}

// Throws for an unknown name, so a misspelt one stops a test and is not passed over in silence.
// FindParam is the way to ask without throwing.
Param& Instance::param(const std::string& name)
{
    Param* p = effect_.FindParam(name);
    if (p == nullptr) throw std::runtime_error("no parameter " + name);
    return *p;
}

Clip& Instance::clip(const std::string& name)
{
    Clip* c = effect_.FindClip(name);
    if (c == nullptr) throw std::runtime_error("no clip " + name);
    return *c;
}

// Tells the plug-in about a change and writes no value: the caller must have stored it first,
// since the plug-in reads it back during this call. Time is 0 and the render scale 1.
OfxStatus Instance::Changed(const std::string& name, const std::string& reason)
{
    PropertySet in_args;
    in_args.SetString(kPropType, kTypeParameter);
    in_args.SetString(kPropName, name);
    in_args.SetString(kPropChangeReason, reason);
    in_args.SetDouble(kPropTime, 0);
    in_args.SetDoubles(kPropRenderScale, {1, 1});
    return plugin_->mainEntry(kActionInstanceChanged, handle(), in_args.handle(), nullptr);
}

// Applies several settings between one begin and one end action, as a host does for a grouped
// change. They are stored and reported one by one, so while the first is being handled the later
// parameters still hold their old values.
OfxStatus Instance::SetMany(const std::vector<Setting>& settings, const std::string& reason)
{
    PropertySet bracket;
    bracket.SetString(kPropChangeReason, reason);
    plugin_->mainEntry(kActionBeginInstanceChanged, handle(), bracket.handle(), nullptr);
    OfxStatus result = kStatOK;
    for (const Setting& s : settings) {
        Param& p = param(s.name);
        if (p.type == kParamTypeRGB) {
            for (int i = 0; i < 3; ++i) p.colour[i] = s.value.at(static_cast<std::size_t>(i));
        } else {
            // Settings carry doubles for every type; an integer or choice drops the fraction, so
            // 2.9 becomes 2.
            p.int_value = static_cast<int>(s.value.at(0));
        }
        const OfxStatus st = Changed(s.name, reason);
        // kStatReplyDefault means the plug-in had nothing to do and is no failure. The last real
        // failure wins and does not stop the loop: OK, then kStatFailed, then kStatReplyDefault
        // returns kStatFailed.
        if (st != kStatOK && st != kStatReplyDefault) result = st;
    }
    plugin_->mainEntry(kActionEndInstanceChanged, handle(), bracket.handle(), nullptr);
    return result;
}

// With the bracket the change goes through SetMany and its begin and end actions; without it the
// plug-in gets the bare change action alone. The trip through double is exact for any 32-bit int.
OfxStatus Instance::SetInt(const std::string& name, int value, const std::string& reason, bool bracket)
{
    if (bracket) {
        return SetMany({{name, {static_cast<double>(value)}}}, reason);
    }
    param(name).int_value = value;
    return Changed(name, reason);
}

OfxStatus Instance::SetColour(const std::string& name, double r, double g, double b, const std::string& reason,
                              bool bracket)
{
    if (bracket) {
        return SetMany({{name, {r, g, b}}}, reason);
    }
    Param& p = param(name);
    p.colour[0] = r;
    p.colour[1] = g;
    p.colour[2] = b;
    return Changed(name, reason);
}

// Sends one render action for the window, in pixel coordinates. The pixels travel through the
// clips: the plug-in fetches source and output by way of ClipGetImage, so the images must be wired
// up before this call.
OfxStatus Instance::Render(OfxRectI window, double time, OfxPointD scale)
{
    PropertySet in_args;
    in_args.SetDouble(kPropTime, time);
    in_args.SetString("OfxImageEffectPropFieldToRender", "OfxImageFieldNone");
    in_args.SetInts(kPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    in_args.SetDoubles(kPropRenderScale, {scale.x, scale.y});
    return plugin_->mainEntry(kActionRender, handle(), in_args.handle(), nullptr);
}

// Asks the plug-in for its clip preferences and reads the premultiplication it chose. The output
// set starts empty, with no defaults filled in, so an empty result means the plug-in did not
// answer kStatOK or did not state one.
std::string Instance::OutputPremultiplication()
{
    PropertySet out_args;
    const OfxStatus s = plugin_->mainEntry(kActionGetClipPreferences, handle(), nullptr, out_args.handle());
    return s == kStatOK ? out_args.String(kPropPreMultiplication) : std::string();
}

OfxStatus Instance::RegionsOfInterest(std::map<std::string, std::vector<double>>& rois)
{
    PropertySet in_args;
    PropertySet out_args;
    in_args.SetDouble(kPropTime, 0);
    in_args.SetDoubles(kPropRenderScale, {1, 1});
    const OfxStatus s = plugin_->mainEntry(kActionGetRegionsOfInterest, handle(), in_args.handle(), out_args.handle());
    std::lock_guard<std::mutex> lock(out_args.mutex);
    // Copies whatever properties the plug-in wrote, under their full property names, as lists of
    // doubles. Entries already in rois stay unless a name matches, so pass an empty map to see
    // this call's answer alone.
    for (const auto& [name, value] : out_args.values) {
        rois[name] = value.d;
    }
    return s;
}


// Lays a picture into an image whose bounds reach `margin` pixels beyond the frame on all sides.
// With margin 2, a 10 by 6 picture gets bounds from (-2, -2) to (12, 8), and the frame still
// starts at (0, 0).
Image ImageOf(const Picture& picture, const std::string& depth, bool negative_rows, int margin)
{
    const OfxRectI bounds{-margin, -margin, picture.width + margin, picture.height + margin};
    // The 12 bytes of padding make rowbytes differ from width times pixel size, so code that
    // assumes tightly packed rows gives a skewed picture. Being a multiple of 4, they keep float
    // rows aligned.
    Image image = MakeImage(bounds, depth, negative_rows, 12, 0);
    // Garbage outside the frame: the plug-in must not read it.
    unsigned state = 12345;
    for (int y = bounds.y1; y < bounds.y2; ++y) {
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            std::uint8_t px[4];
            if (x >= 0 && y >= 0 && x < picture.width && y < picture.height) {
                // Pictures store the top row first and OFX counts y upwards, so the row is
                // mirrored: at height 100, y = 0 reads row 99.
                const std::size_t at = (static_cast<std::size_t>(picture.height - 1 - y) * picture.width + x) * 4;
                std::memcpy(px, &picture.rgba[at], 4);
            } else {
                for (auto& c : px) {
                    // A linear congruential generator with a fixed seed gives the same noise on
                    // every run. The top byte is used because the low bits of such a generator
                    // repeat after a short period.
                    state = state * 1103515245u + 12345u;
                    c = static_cast<std::uint8_t>(state >> 24);
                }
            }
            char* p = image.pixel(x, y);
            for (int c = 0; c < 4; ++c) {
                if (depth == kBitDepthByte) {
                    reinterpret_cast<std::uint8_t*>(p)[c] = px[c];
                } else if (depth == kBitDepthShort) {
                    // 257 spreads 0 to 255 over the full 16-bit range exactly: 255 * 257 = 65535,
                    // and 128 becomes 32896.
                    reinterpret_cast<std::uint16_t*>(p)[c] = static_cast<std::uint16_t>(px[c] * 257);
                } else {
                    reinterpret_cast<float*>(p)[c] = static_cast<float>(px[c]) / 255.0f;
                }
            }
        }
    }
    return image;
}

// The reverse of ImageOf: reads the frame from (0, 0) to width and height, flips the rows back and
// reduces each channel to 8 bits. The image's bounds must cover that area, and anything outside it
// is ignored.
Picture PictureOf(const Image& image, int width, int height)
{
    Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const char* p = image.pixel(x, y);
            std::uint8_t* out = &picture.rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                if (image.depth == kBitDepthByte) {
                    out[c] = reinterpret_cast<const std::uint8_t*>(p)[c];
                } else if (image.depth == kBitDepthShort) {
                    // Adding half the divisor rounds to the nearest value: 32896 * 255 + 32767 =
                    // 8421247, which divided by 65535 gives 128 again. The largest sum, 16744192,
                    // fits easily in 32 bits.
                    out[c] = static_cast<std::uint8_t>((reinterpret_cast<const std::uint16_t*>(p)[c] * 255u + 32767u) / 65535u);
                } else {
                    const double v = reinterpret_cast<const float*>(p)[c];
                    // Values outside 0 to 1 are clamped before the cast, since a float result may
                    // overshoot and would not fit a byte. Inside, it rounds to nearest: 0.5 gives
                    // floor(128.0) = 128.
                    out[c] = static_cast<std::uint8_t>(v <= 0 ? 0 : v >= 1 ? 255 : std::floor(v * 255.0 + 0.5));
                }
            }
        }
    }
    return picture;
}

// Folds the bytes into 64 bits by xor and multiply, so their order matters and equal pictures give
// equal numbers on every platform. The product wraps modulo 2^64, which is well defined for
// unsigned types. No bytes at all returns the starting constant.
std::uint64_t Hash(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

}  // namespace fx::ofxtest
