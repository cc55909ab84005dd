#pragma once

#include <string>

// The result of a step: success, or the one-line reason it failed.
struct StepResult {
    bool ok = true;
    std::string error;

    static StepResult Success() { return {}; }
    static StepResult Failure(std::string reason) { return {false, std::move(reason)}; }
};
