#pragma once

#include <string>

// The result of a step: success, or the one-line reason it failed.
struct Outcome {
    bool ok = true;
    std::string error;

    static Outcome Success() { return {}; }
    static Outcome Failure(std::string reason) { return {false, std::move(reason)}; }
};
