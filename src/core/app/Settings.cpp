/*
 * Maps each typed key onto an INI section and name and forwards every read and write to the INI
 * layer without caching. Integer reads are clamped to the key's range. Per-camera keys share one
 * name across sections chosen by device index.
 */
#include "app/Settings.h"

#include "app/IniFile.h"

#include <algorithm>

namespace {

std::string CameraSection(int deviceIndex)
{
    // Device index 0 maps to section "camera1", matching the 1-based "#N" of the recording file
    // names.
    return "camera" + std::to_string(deviceIndex + 1);
}

} // namespace

Settings::Settings(std::string file) : m_file(std::move(file)) {}

int Settings::Get(const IntKey& key) const
{
    // The default goes through the clamp too: kSegmentMinutes stored as 5000 reads as 1440, and
    // stored as 0 reads as 1.
    return std::clamp(IniGetInt(m_file, key.section, key.name, key.defaultValue), key.min, key.max);
}

std::string Settings::Get(const StringKey& key) const
{
    return IniGetString(m_file, key.section, key.name, key.defaultValue);
}

int Settings::Get(const CameraIntKey& key, int deviceIndex) const
{
    return std::clamp(IniGetInt(m_file, CameraSection(deviceIndex), key.name, key.defaultValue), key.min,
                      key.max);
}

std::string Settings::Get(const CameraStringKey& key, int deviceIndex) const
{
    return IniGetString(m_file, CameraSection(deviceIndex), key.name, key.defaultValue);
}

bool Settings::Set(const CameraStringKey& key, int deviceIndex, const std::string& value) const
{
    return IniSetString(m_file, CameraSection(deviceIndex), key.name, value);
}

bool Settings::Set(const IntKey& key, int value) const
{
    return IniSetInt(m_file, key.section, key.name, value);
}

bool Settings::Set(const StringKey& key, const std::string& value) const
{
    return IniSetString(m_file, key.section, key.name, value);
}

bool Settings::Set(const CameraIntKey& key, int deviceIndex, int value) const
{
    return IniSetInt(m_file, CameraSection(deviceIndex), key.name, value);
}

std::string Settings::SaveFolder() const
{
    const std::string stored = Get(kSavePath);
    // File names are appended to the folder without a separator: "rec" would put
    // them beside the folder, as "rec<name>.avi".
    std::string folder = stored;
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    if (!PathExists(folder)) {
        folder = GetDefaultSaveFolder();
    }
    // The value is written back only when a slash was added or the default replaced it, so a
    // well-formed stored value costs no write.
    if (folder != stored) {
        Set(kSavePath, folder);
    }
    return folder;
}

std::string Settings::UnusableFile() const
{
    // The result of IniFileUsable is ignored; the call checks this file so that IniUnusableFile
    // can report it.
    IniFileUsable(m_file);
    return IniUnusableFile();
}

