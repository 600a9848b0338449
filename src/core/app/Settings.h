#pragma once

#include "app/ProgramPaths.h"

#include <climits>
#include <string>

// Every key of config.ini with its type, its one default and, for integers, the
// range a read is clamped to. Settings reads and writes them through the INI
// layer (IniFile.h), which stays the storage: nothing is cached, every Get reads
// the file and every Set writes it at once, so a value set anywhere is seen by
// the next Get everywhere. No other code spells a section or a key name.
//
// Per-camera keys: one section per camera, "camera<N>", N being the device index
// + 1 as in the recording file names ("#N"); the key names inside are the same
// for every camera:
//     [camera2]
//     motion=1
//     sensitivity=40
// A new per-camera key is one line among the keys below, for example
//     static constexpr CameraIntKey kMotion{"motion", 0, 0, 1};
// and is read with Get(Settings::kMotion, deviceIndex).

struct IntKey
{
    const char* section;
    const char* name;
    int defaultValue;
    int min = INT_MIN; // a stored value outside [min, max] reads as the nearer bound
    int max = INT_MAX;
};

struct StringKey
{
    const char* section;
    const char* name;
    const char* defaultValue;
};

struct CameraIntKey
{
    const char* name;
    int defaultValue;
    int min = INT_MIN;
    int max = INT_MAX;
};

struct CameraStringKey
{
    const char* name;
    const char* defaultValue;
};

class Settings
{
  public:
    // Section "main".
    // Recording folder, a prefix ending in '/'; readers apply SaveFolder()'s rule.
    static constexpr StringKey kSavePath{"main", "savepath", ""};
    // Preview grid; 0 means chosen from the number of cameras.
    static constexpr IntKey kRow{"main", "row", 0};
    static constexpr IntKey kCol{"main", "col", 0};
    // 1: recording starts at logon (the logon entry exists).
    static constexpr IntKey kAuto{"main", "auto", 0};
    // 1: the time is burnt into recorded frames; any other value: no label.
    static constexpr IntKey kTimeLabel{"main", "tmlabel", 1};
    // Non-zero: the main window stays above other windows.
    static constexpr IntKey kTopmost{"main", "topmost", 0};
    // Minutes of video per recording file.
    static constexpr IntKey kSegmentMinutes{"main", "segment", 15, 1, 1440};
    // Days finished recordings are kept; 0: until their space is needed.
    static constexpr IntKey kKeepDays{"main", "keepdays", 0, 0, 36500};
    // Motion detection of one camera: on (1) or off (0), and its sensitivity
    // from 1 to 100 (the dialog's 低 / 中 / 高 are 25, 50 and 75).
    static constexpr CameraIntKey kMotion{"motion", 1, 0, 1};
    static constexpr CameraIntKey kSensitivity{"sensitivity", 50, 1, 100};
    // The smallest moving object that counts, in thousandths of the picture.
    static constexpr CameraIntKey kMinObject{"minobject", 4, 1, 200};
    // The cells watched for motion (DetectionArea::ToText); empty: all of them.
    static constexpr CameraStringKey kMotionArea{"motionarea", ""};

    // How a camera is recorded (the dialog's 录像画质): 0 标准 (320 x 240 XVID
    // AVI), 1 高清 (its own size in H.264 MP4), 2 原始 (its own stream).
    static constexpr CameraIntKey kQuality{"quality", 0, 0, 2};
    // A second, smaller stream of a network camera (its URL) on which motion
    // is detected in place of the recorded one; empty: none.
    static constexpr CameraStringKey kDetectStream{"detect", ""};

    // Section "web": the browser interface. It runs only when enabled and a
    // password is set (WebAccessAllowed); the password is stored only as its
    // Argon2id hash. address: the one IP address to listen on, empty for all.
    // cert and key: paths of PEM files; both set means HTTPS.
    static constexpr IntKey kWebEnable{"web", "enable", 0, 0, 1};
    static constexpr IntKey kWebPort{"web", "port", 8765, 1, 65535};
    static constexpr StringKey kWebAddress{"web", "address", ""};
    static constexpr StringKey kWebPassword{"web", "password", ""};
    static constexpr StringKey kWebCert{"web", "cert", ""};
    static constexpr StringKey kWebKey{"web", "key", ""};

    // Section "window": the main window's rectangle as last closed, in screen pixels.
    static constexpr IntKey kWindowLeft{"window", "left", 0};
    static constexpr IntKey kWindowTop{"window", "top", 0};
    static constexpr IntKey kWindowRight{"window", "right", 0};
    static constexpr IntKey kWindowBottom{"window", "bottom", 0};
    // 1: the window was maximised (the rectangle is then the one it returns to).
    static constexpr IntKey kWindowMaximized{"window", "maximized", 0};

    // The settings in file; by default the program's config.ini as it is now.
    explicit Settings(std::string file = g_configPath);

    const std::string& File() const { return m_file; }

    int Get(const IntKey& key) const;
    std::string Get(const StringKey& key) const;
    int Get(const CameraIntKey& key, int deviceIndex) const;
    std::string Get(const CameraStringKey& key, int deviceIndex) const;
    // False when the value could not be stored (read-only or unusable file).
    bool Set(const IntKey& key, int value) const;
    bool Set(const StringKey& key, const std::string& value) const;
    bool Set(const CameraIntKey& key, int deviceIndex, int value) const;
    bool Set(const CameraStringKey& key, int deviceIndex, const std::string& value) const;

    // The folder-exists rule of every reader of the recording folder: the stored
    // folder when it exists, given a trailing '/' when it lacks one (stored so);
    // otherwise the default folder (created), which is then stored.
    std::string SaveFolder() const;

    // The first settings file of this process found to be no regular file (this
    // one is checked now), or empty: such a file is neither read nor written.
    std::string UnusableFile() const;

  private:
    std::string m_file;
};
