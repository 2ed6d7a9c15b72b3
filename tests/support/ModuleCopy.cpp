/*
 * Copies the built module or program into a test's temporary folder, and loads a module copy
 * through PluginHost.
 */
#include "support/ModuleCopy.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tv::test {

std::string copyModule(const TempDir& dir, const std::string& fileName)
{
    const std::string target = dir.file(fileName);
    std::filesystem::copy_file(TARVIDONIX_MODULE, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::string copyProgram(const TempDir& dir, const std::string& fileName)
{
    const std::string target = dir.file(fileName);
    // Without overwrite options, copy_file throws if the target already exists, unlike in
    // copyModule.
    std::filesystem::copy_file(TARVIDONIX_PROGRAM, target);
    return target;
}

std::unique_ptr<PluginHost> loadModuleCopy(const TempDir& dir, const std::string& fileName, const HostIdentity& identity)
{
    std::string error;
    auto host = PluginHost::load(copyModule(dir, fileName), identity, error);
    // A failed load only records a test failure; the null host is still returned.
    EXPECT_TRUE(host) << error;
    return host;
}

} // namespace tv::test
