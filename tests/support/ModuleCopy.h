// Copies of the built plug-in module under other file names, loaded the way
// a host loads them. Each copy is a separate module with its own statics.
// Copies of the built program, for tests that run it from their own folder.
#pragma once

#include <memory>
#include <string>

#include "host/PluginHost.h"
#include "support/TempDir.h"

namespace tv::test {

// Copies the module into `dir` as `fileName`; returns the copy's path.
std::string copyModule(const TempDir& dir, const std::string& fileName);

// Copies the program into `dir` as `fileName`: its settings files and log
// stay there, and its name configures its outputs. Returns the copy's path.
std::string copyProgram(const TempDir& dir, const std::string& fileName);

// Copies and loads; fails the current test when loading fails.
std::unique_ptr<PluginHost> loadModuleCopy(const TempDir& dir, const std::string& fileName,
                                           const HostIdentity& identity = {});

} // namespace tv::test
