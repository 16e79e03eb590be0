// Every visualizer message after the registration: instance lifetime, window, levels, track texts.
#include "library/plugin/VisualHandler.h"

#include <cstdlib>

#include "host/HostMessages.h"
#include "library/levels/LevelFill.h"
#include "library/levels/Levels.h"
#include "library/bridge/Writers_win32.h"
#include "library/plugin/VisualInstance.h"

static int32_t CreateInstance(HandlerInitRecord* record)
{
    // The fields start as no window, no area, silence and not playing, so nothing that arrives
    // before the first 'show' can draw into an arbitrary window.
    auto* instance = static_cast<VisualInstance*>(calloc(1, sizeof(VisualInstance)));
    if (!instance)
        return kResultOutOfMemory;
    record->context = instance;
    return kResultDone;
}

// Every paint fills the whole rectangle with the levels as they stand.
static void PaintLevels(const VisualInstance* instance)
{
    FillLevelColour(instance->window, instance->rect, instance->levels);
}

static void UpdateTrack(const TrackMessageRecord* record)
{
    if (record->track)
        PublishTrack(record->track);
    else
        ClearTrack();
}

int32_t __cdecl HandleVisualMessage(uint32_t code, void* record, void* context)
{
    auto* instance = static_cast<VisualInstance*>(context);

    // Codes that need nothing, or cope with a null instance.
    switch (code) {
    case FourCC("clr "):
        free(instance);
        return kResultDone;
    case FourCC("setp"):
    case FourCC("von "):
    case FourCC("voff"):
        return kResultDone;
    case FourCC("init"):
        return record ? CreateInstance(static_cast<HandlerInitRecord*>(record)) : kResultNotHandled;
    case FourCC("ctrk"):
        if (!record)
            return kResultNotHandled;
        UpdateTrack(static_cast<TrackMessageRecord*>(record));
        return kResultDone;
    }

    // Every other handled code works on the instance; a player that sends one after a failed
    // 'init' gets "not handled" rather than a crash in its own process.
    if (!instance)
        return kResultNotHandled;

    switch (code) {
    case FourCC("show"):
    case FourCC("swin"): {
        if (!record)
            return kResultNotHandled;
        auto* window = static_cast<WindowRecord*>(record);
        instance->window = window->window;
        instance->rect = window->rect;
        PaintLevels(instance);
        return kResultDone;
    }
    case FourCC("hide"):
        instance->window = nullptr;
        return kResultDone;
    case FourCC("null"):
        if (!instance->playing)
            PaintLevels(instance);
        return kResultDone;
    case FourCC("vrnd"):
        if (!record)
            return kResultNotHandled;
        AnalyzeLevels(static_cast<RenderRecord*>(record)->data, instance->levels);
        PaintLevels(instance);
        return kResultDone;
    case FourCC("vupd"):
        PaintLevels(instance);
        return kResultDone;
    case FourCC("vply"):
        if (!record)
            return kResultNotHandled;
        // The track and the playing state reach readers in one write.
        UpdateNowPlaying(static_cast<TrackMessageRecord*>(record)->track, true, kStatePlaying);
        instance->playing = true;
        return kResultDone;
    case FourCC("vstp"):
        instance->playing = false;
        UpdateNowPlaying(nullptr, true, kStateStopped);
        ResetLevels(instance->levels);
        PaintLevels(instance);
        return kResultDone;
    case FourCC("vpau"):
        instance->playing = false;
        UpdateNowPlaying(nullptr, false, kStatePaused);
        ResetLevels(instance->levels);
        PaintLevels(instance);
        return kResultDone;
    case FourCC("vunp"):
        instance->playing = true;
        UpdateNowPlaying(nullptr, false, kStatePlaying);
        return kResultDone;
    }
    return kResultNotHandled;
}
