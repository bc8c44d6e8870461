// The parts of the OpenFX image-effect interface that our plug-ins and our test
// host use, declared here from the standard's reference documentation: the
// status codes, the plug-in and host records, the suites' function tables in
// their published order, and the action, property and value names. Strings
// and numbers are the standard's own; each table must keep its published order,
// since hosts and plug-ins exchange them as plain C structs.
#ifndef OFX_OFX_API_H
#define OFX_OFX_API_H

#include <cstddef>

extern "C" {

using OfxStatus = int;
using OfxTime = double;

// The handle structs are only declared, so neither side can look inside one. Giving each handle
// its own pointer type makes the compiler refuse a clip where a parameter is expected. Images are
// the exception: they travel as plain property sets, so nothing stops an image being passed where
// a clip's or an effect's properties are meant.
struct OfxPropertySetStruct;
struct OfxImageEffectStruct;
struct OfxImageClipStruct;
struct OfxParamSetStruct;
struct OfxParamStruct;
struct OfxImageMemoryStruct;
using OfxPropertySetHandle = OfxPropertySetStruct*;
using OfxImageEffectHandle = OfxImageEffectStruct*;
using OfxImageClipHandle = OfxImageClipStruct*;
using OfxParamSetHandle = OfxParamSetStruct*;
using OfxParamHandle = OfxParamStruct*;
using OfxImageMemoryHandle = OfxImageMemoryStruct*;

// Bounds are half-open: x2 and y2 lie one past the last pixel, so {0, 0, 1920, 1080} is 1920 wide
// and its top row is y = 1079, since y grows upwards. The four ints sit in the order in which
// rectangle properties list them, which lets a four-element read fill the struct from &x1.
struct OfxRectI {
    int x1, y1, x2, y2;
};
// Holds canonical coordinates, which are independent of render scale. With square pixels, x2 =
// 1920 at a render scale of 0.5 corresponds to pixel column 960, so convert before comparing with
// an OfxRectI.
struct OfxRectD {
    double x1, y1, x2, y2;
};
struct OfxPointD {
    double x, y;
};
struct OfxRangeD {
    double min, max;
};

// The host owns this record and the plug-in keeps using it after being given it. fetchSuite
// returns an untyped table, or null when the host lacks that name and version, so check the result
// and cast it to the struct for exactly the version requested.
struct OfxHost {
    OfxPropertySetHandle host;
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suite_name, int suite_version);
};

using OfxPluginEntryPoint = OfxStatus(const char* action, const void* handle, OfxPropertySetHandle in_args,
                                      OfxPropertySetHandle out_args);

// A host reads this record before it runs any action, to decide whether it can use the plug-in.
// The record and its strings are passed by pointer, so they must stay valid as long as the binary
// is loaded.
struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    const char* pluginIdentifier;
    // Saved projects find a plug-in by identifier and major version. Raise the major number only
    // for a change that old projects cannot load, and the minor one for compatible updates.
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    void (*setHost)(OfxHost* host);
    // Every action arrives here. The action name comes from another binary, so compare its
    // characters, not its address. What handle refers to depends on the action: nothing for load
    // and unload, a descriptor while describing, an instance afterwards. The argument sets can be
    // null for actions that define none.
    OfxPluginEntryPoint* mainEntry;
};

// "OfxPropertySuite", version 1.
struct OfxPropertySuiteV1 {
    // Each property is an array indexed from 0, and a single value sits at index 0. Only the
    // address is stored here, so whoever set the pointer still owns what it points to.
    OfxStatus (*propSetPointer)(OfxPropertySetHandle, const char* name, int index, void* value);
    OfxStatus (*propSetString)(OfxPropertySetHandle, const char* name, int index, const char* value);
    OfxStatus (*propSetDouble)(OfxPropertySetHandle, const char* name, int index, double value);
    OfxStatus (*propSetInt)(OfxPropertySetHandle, const char* name, int index, int value);
    // The N forms transfer elements 0 to count - 1 in one call. A rectangle, for instance, is
    // count 4 in the order x1, y1, x2, y2.
    OfxStatus (*propSetPointerN)(OfxPropertySetHandle, const char* name, int count, void* const* value);
    OfxStatus (*propSetStringN)(OfxPropertySetHandle, const char* name, int count, const char* const* value);
    OfxStatus (*propSetDoubleN)(OfxPropertySetHandle, const char* name, int count, const double* value);
    OfxStatus (*propSetIntN)(OfxPropertySetHandle, const char* name, int count, const int* value);
    OfxStatus (*propGetPointer)(OfxPropertySetHandle, const char* name, int index, void** value);
    // The returned characters belong to the host: do not free or modify them, and copy them if
    // they are needed beyond the current action.
    OfxStatus (*propGetString)(OfxPropertySetHandle, const char* name, int index, char** value);
    OfxStatus (*propGetDouble)(OfxPropertySetHandle, const char* name, int index, double* value);
    OfxStatus (*propGetInt)(OfxPropertySetHandle, const char* name, int index, int* value);
    OfxStatus (*propGetPointerN)(OfxPropertySetHandle, const char* name, int count, void** value);
    OfxStatus (*propGetStringN)(OfxPropertySetHandle, const char* name, int count, char** value);
    OfxStatus (*propGetDoubleN)(OfxPropertySetHandle, const char* name, int count, double* value);
    OfxStatus (*propGetIntN)(OfxPropertySetHandle, const char* name, int count, int* value);
    OfxStatus (*propReset)(OfxPropertySetHandle, const char* name);
    OfxStatus (*propGetDimension)(OfxPropertySetHandle, const char* name, int* count);
};

// "OfxImageEffectSuite", version 1.
struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle, OfxPropertySetHandle* props);
    OfxStatus (*getParamSet)(OfxImageEffectHandle, OfxParamSetHandle* params);
    // Meant for the describe-in-context action, where the handle is a descriptor; on an instance,
    // clipGetHandle looks up what was defined here by the same name.
    OfxStatus (*clipDefine)(OfxImageEffectHandle, const char* name, OfxPropertySetHandle* props);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle, const char* name, OfxImageClipHandle* clip,
                               OfxPropertySetHandle* props);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle, OfxPropertySetHandle* props);
    // A null region leaves the choice of area to the host. The image may cover a different area
    // from the one asked for, so read its bounds property before addressing pixels. A failure
    // status is the normal answer when the clip has no picture at that time, as with an
    // unconnected optional input.
    OfxStatus (*clipGetImage)(OfxImageClipHandle, OfxTime time, const OfxRectD* region,
                              OfxPropertySetHandle* image);
    // Pairs with each successful clipGetImage, on early exits too. The pixel pointer read from the
    // image must not be used afterwards.
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle image);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle, OfxTime time, OfxRectD* bounds);
    // Unlike its neighbours this returns a flag, not a status: nonzero asks the render to stop
    // early.
    int (*abort)(OfxImageEffectHandle);
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* memory);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle);
    // A memory handle is not an address. The pointer is obtained here and holds only until the
    // matching imageMemoryUnlock, which must come before the block is freed.
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle, void** data);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle);
};

// "OfxParameterSuite", version 1. Values pass through C varargs: an integer or
// choice as int (int* to read), a colour as three doubles (double* each).
struct OfxParameterSuiteV1 {
    OfxStatus (*paramDefine)(OfxParamSetHandle, const char* type, const char* name, OfxPropertySetHandle* props);
    OfxStatus (*paramGetHandle)(OfxParamSetHandle, const char* name, OfxParamHandle* param,
                                OfxPropertySetHandle* props);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle, OfxPropertySetHandle* props);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle, OfxPropertySetHandle* props);
    // The compiler cannot check the variable arguments. Passing float* for a colour component, for
    // example, makes the host write eight bytes into four.
    OfxStatus (*paramGetValue)(OfxParamHandle, ...);
    // A render should read values through this call with the time from its arguments, since the
    // frame being rendered need not be the one the user is viewing.
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle, OfxTime time1, OfxTime time2, ...);
    // Arguments are not converted to the parameter's type: a colour component written as 1 is
    // passed as an int but read as a double, so write 1.0.
    OfxStatus (*paramSetValue)(OfxParamHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle, unsigned int* count);
    OfxStatus (*paramGetKeyTime)(OfxParamHandle, unsigned int nth, OfxTime* time);
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle, OfxTime time, int direction, int* index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle);
    // The destination comes first. The offset shifts the copied keys in time, and a null range
    // copies them all.
    OfxStatus (*paramCopy)(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range);
    OfxStatus (*paramEditBegin)(OfxParamSetHandle, const char* name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle);
};

// "OfxMessageSuite", version 1.
struct OfxMessageSuiteV1 {
    // The format follows printf rules, so pass text that may contain a percent sign as an argument
    // to "%s" and not as the format itself.
    OfxStatus (*message)(void* handle, const char* type, const char* id, const char* format, ...);
};

}  // extern "C"

namespace ofx {

// Status codes.
constexpr OfxStatus kStatOK = 0;
constexpr OfxStatus kStatFailed = 1;
constexpr OfxStatus kStatErrFatal = 2;
constexpr OfxStatus kStatErrUnknown = 3;
constexpr OfxStatus kStatErrMissingHostFeature = 4;
constexpr OfxStatus kStatErrUnsupported = 5;
constexpr OfxStatus kStatErrExists = 6;
constexpr OfxStatus kStatErrFormat = 7;
constexpr OfxStatus kStatErrMemory = 8;
constexpr OfxStatus kStatErrBadHandle = 9;
constexpr OfxStatus kStatErrBadIndex = 10;
constexpr OfxStatus kStatErrValue = 11;
constexpr OfxStatus kStatReplyYes = 12;
constexpr OfxStatus kStatReplyNo = 13;
// Tells the host that an action was not handled and that its default behaviour applies. kStatOK
// says instead that the action was carried out, so the host then relies on the output arguments.
constexpr OfxStatus kStatReplyDefault = 14;

constexpr const char* kImageEffectPluginApi = "OfxImageEffectPluginAPI";
constexpr int kImageEffectPluginApiVersion = 1;

// Suites.
constexpr const char* kPropertySuite = "OfxPropertySuite";
constexpr const char* kImageEffectSuite = "OfxImageEffectSuite";
constexpr const char* kParameterSuite = "OfxParameterSuite";
constexpr const char* kMessageSuite = "OfxMessageSuite";

// Actions.
constexpr const char* kActionLoad = "OfxActionLoad";
constexpr const char* kActionUnload = "OfxActionUnload";
constexpr const char* kActionDescribe = "OfxActionDescribe";
constexpr const char* kActionCreateInstance = "OfxActionCreateInstance";
constexpr const char* kActionDestroyInstance = "OfxActionDestroyInstance";
constexpr const char* kActionBeginInstanceChanged = "OfxActionBeginInstanceChanged";
constexpr const char* kActionInstanceChanged = "OfxActionInstanceChanged";
constexpr const char* kActionEndInstanceChanged = "OfxActionEndInstanceChanged";
// Follows the plain describe action and runs once for each context the host wants. Clips and
// parameters are defined here, as they can differ between contexts.
constexpr const char* kActionDescribeInContext = "OfxImageEffectActionDescribeInContext";
constexpr const char* kActionGetClipPreferences = "OfxImageEffectActionGetClipPreferences";
constexpr const char* kActionGetRegionOfDefinition = "OfxImageEffectActionGetRegionOfDefinition";
constexpr const char* kActionGetRegionsOfInterest = "OfxImageEffectActionGetRegionsOfInterest";
constexpr const char* kActionIsIdentity = "OfxImageEffectActionIsIdentity";
constexpr const char* kActionRender = "OfxImageEffectActionRender";
constexpr const char* kActionBeginSequenceRender = "OfxImageEffectActionBeginSequenceRender";
constexpr const char* kActionEndSequenceRender = "OfxImageEffectActionEndSequenceRender";

// General properties.
constexpr const char* kPropType = "OfxPropType";
constexpr const char* kPropName = "OfxPropName";
constexpr const char* kPropLabel = "OfxPropLabel";
constexpr const char* kPropPluginDescription = "OfxPropPluginDescription";
constexpr const char* kPropVersion = "OfxPropVersion";
constexpr const char* kPropVersionLabel = "OfxPropVersionLabel";
// Holds the plug-in's own pointer for one instance. The host only carries it, so what
// create-instance allocates, destroy-instance has to free.
constexpr const char* kPropInstanceData = "OfxPropInstanceData";
constexpr const char* kPropTime = "OfxPropTime";
constexpr const char* kPropChangeReason = "OfxPropChangeReason";
constexpr const char* kTypeParameter = "OfxTypeParameter";
constexpr const char* kTypeClip = "OfxTypeClip";
constexpr const char* kChangeUserEdited = "OfxChangeUserEdited";
constexpr const char* kChangePluginEdited = "OfxChangePluginEdited";
constexpr const char* kChangeTime = "OfxChangeTime";

// Effect descriptor and instance properties.
constexpr const char* kPluginPropGrouping = "OfxImageEffectPluginPropGrouping";
constexpr const char* kPluginPropSingleInstance = "OfxImageEffectPluginPropSingleInstance";
constexpr const char* kPluginRenderThreadSafety = "OfxImageEffectPluginRenderThreadSafety";
constexpr const char* kRenderFullySafe = "OfxImageEffectRenderFullySafe";
constexpr const char* kPluginPropHostFrameThreading = "OfxImageEffectPluginPropHostFrameThreading";
constexpr const char* kPropSupportedContexts = "OfxImageEffectPropSupportedContexts";
constexpr const char* kPropSupportedPixelDepths = "OfxImageEffectPropSupportedPixelDepths";
constexpr const char* kPropSupportedComponents = "OfxImageEffectPropSupportedComponents";
constexpr const char* kPropSupportsTiles = "OfxImageEffectPropSupportsTiles";
constexpr const char* kPropSupportsMultiResolution = "OfxImageEffectPropSupportsMultiResolution";
constexpr const char* kPropTemporalClipAccess = "OfxImageEffectPropTemporalClipAccess";
constexpr const char* kPropSupportsMultipleClipDepths = "OfxImageEffectPropSupportsMultipleClipDepths";
constexpr const char* kPropClipPreferencesSlaveParam = "OfxImageEffectPropClipPreferencesSlaveParam";
constexpr const char* kPropContext = "OfxImageEffectPropContext";
constexpr const char* kContextFilter = "OfxImageEffectContextFilter";
constexpr const char* kContextGeneral = "OfxImageEffectContextGeneral";

// Clips.
constexpr const char* kSourceClip = "Source";
constexpr const char* kOutputClip = "Output";
constexpr const char* kClipPropOptional = "OfxImageClipPropOptional";
constexpr const char* kClipPropConnected = "OfxImageClipPropConnected";
// A clip's name is appended to form the full property name, so the source clip's region is
// "OfxImageClipPropRoI_Source". Its value is four doubles in canonical coordinates.
constexpr const char* kClipPropRoIPrefix = "OfxImageClipPropRoI_";

// Images and their depths, components and alpha.
constexpr const char* kPropPixelDepth = "OfxImageEffectPropPixelDepth";
constexpr const char* kPropComponents = "OfxImageEffectPropComponents";
constexpr const char* kPropPreMultiplication = "OfxImageEffectPropPreMultiplication";
constexpr const char* kPropRenderScale = "OfxImageEffectPropRenderScale";
constexpr const char* kPropRenderWindow = "OfxImageEffectPropRenderWindow";
constexpr const char* kPropRegionOfDefinition = "OfxImageEffectPropRegionOfDefinition";
constexpr const char* kPropRegionOfInterest = "OfxImageEffectPropRegionOfInterest";
// Points at the pixel at (x1, y1) of the bounds, the bottom left one. Pixel (x, y) is at data + (y
// - y1) * row bytes + (x - x1) * pixel size, with 16 bytes per float RGBA pixel.
constexpr const char* kImagePropData = "OfxImagePropData";
constexpr const char* kImagePropBounds = "OfxImagePropBounds";
// May exceed the width times the pixel size because of padding, and may be negative when rows are
// stored top down, so keep it signed and step rows by it.
constexpr const char* kImagePropRowBytes = "OfxImagePropRowBytes";
constexpr const char* kImagePropPixelAspectRatio = "OfxImagePropPixelAspectRatio";
// A string the host sets on an image to tell it from every other image: a
// changed picture gets a new one, so what a plug-in derived from an image can
// be kept under it.
constexpr const char* kImagePropUniqueIdentifier = "OfxImagePropUniqueIdentifier";
constexpr const char* kBitDepthNone = "OfxBitDepthNone";
constexpr const char* kBitDepthByte = "OfxBitDepthByte";
constexpr const char* kBitDepthShort = "OfxBitDepthShort";
constexpr const char* kBitDepthFloat = "OfxBitDepthFloat";
constexpr const char* kComponentRGBA = "OfxImageComponentRGBA";
constexpr const char* kImageOpaque = "OfxImageOpaque";
constexpr const char* kImagePreMultiplied = "OfxImageAlphaPremultiplied";
constexpr const char* kImageUnPreMultiplied = "OfxImageAlphaUnPremultiplied";

// Parameters.
constexpr const char* kParamTypeInteger = "OfxParamTypeInteger";
constexpr const char* kParamTypeChoice = "OfxParamTypeChoice";
constexpr const char* kParamTypeRGB = "OfxParamTypeRGB";
constexpr const char* kParamTypeGroup = "OfxParamTypeGroup";
constexpr const char* kParamPropDefault = "OfxParamPropDefault";
// Min and max limit the value itself, while the display pair below only sets the range of the
// slider.
constexpr const char* kParamPropMin = "OfxParamPropMin";
constexpr const char* kParamPropMax = "OfxParamPropMax";
constexpr const char* kParamPropDisplayMin = "OfxParamPropDisplayMin";
constexpr const char* kParamPropDisplayMax = "OfxParamPropDisplayMax";
constexpr const char* kParamPropHint = "OfxParamPropHint";
constexpr const char* kParamPropParent = "OfxParamPropParent";
// One string per menu entry, set at indices 0, 1, 2 and so on. The parameter's value is that
// zero-based index, so reordering entries changes what saved projects select.
constexpr const char* kParamPropChoiceOption = "OfxParamPropChoiceOption";
constexpr const char* kParamPropAnimates = "OfxParamPropAnimates";
constexpr const char* kParamPropGroupOpen = "OfxParamPropGroupOpen";

// Messages.
constexpr const char* kMessageError = "OfxMessageError";
constexpr const char* kMessageWarning = "OfxMessageWarning";

}  // namespace ofx

#endif
