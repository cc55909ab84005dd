#pragma once

#include <QString>
#include <cstdint>

// Values are fixed: they travel through the owner's callback as plain integers.
enum class ItemState : int32_t {
    New = 0,
    Waiting = 1,
    Running = 2,
    Stopped = 4,
    Finished = 5,
    Failed = 6,
};

enum class EngineState : int32_t {
    Idle = 0,
    Running = 2,
    Stopping = 3,
    Stopped = 4,
    Finished = 5,
};

enum class EngineEvent : int32_t {
    OverwriteQuery = 1,
    EngineStateChanged = 2,
    ItemStateChanged = 3,
};

// The owner's notification function: (userData, kind, index, value).
using EngineCallback = int32_t (*)(void *userData, int32_t kind, int32_t index, int32_t value);

struct ConvertItem {
    QString source;
    QString destination;
    int32_t state = 0;
    // Why the item failed or was skipped, in a few words; empty otherwise.
    QString reason;
    // Pages of the produced file when the converter told them; -1 otherwise.
    int32_t pages = -1;
    // What the converter says about a finished item's file, one line each
    // (such as a page size that did not apply); empty otherwise.
    QString note;
};
