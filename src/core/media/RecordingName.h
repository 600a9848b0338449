#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The names of the files in the recording folder. Every name ends in
// "[%Y%m%d%H%M%S]#<n>.<extension>": the moment the file begins, in local
// time, and the camera's number n (device index + 1). Folders carry their
// trailing '/'; whatever comes before the bracket (the folder, or a prefix
// when "savepath" ends without a separator) is not part of the name.

// The kinds of recording file this program writes, told apart by extension.
enum class Container
{
    Avi, // ".avi": MPEG-4 part 2 (XVID) in AVI
    Mp4, // ".mp4": H.264 in fragmented MP4
};

const char* ExtensionOf(Container container); // "avi", "mp4"

// "<folder>[%Y%m%d%H%M%S]#<deviceIndex + 1>.<avi|mp4>".
std::string RecordingFileName(const std::string& folder, time_t start, int deviceIndex,
                              Container container = Container::Avi);
// "<folder>[%Y%m%d%H%M%S]#<deviceIndex + 1>.jpg".
std::string SnapshotFileName(const std::string& folder, time_t when, int deviceIndex);
// "<folder>[%Y%m%d%H%M%S]#<camera> <what>.<extension>": files the user makes
// from recordings (a saved picture, an exported clip) sit beside them under a
// name the index never takes for a recording or a snapshot.
std::string NameBesideRecordings(const std::string& folder, time_t when, int camera, const std::string& what,
                                 const std::string& extension);

// A recording must never replace another: a camera lost and back within one
// second would otherwise reuse the name of the file it just finished. Takes
// the first second from start on whose name is free; the name then says when
// the file began to within that second or two. A second is taken by a
// recording of that camera in any container: one camera's files never share
// their start.
struct FreeName
{
    std::string path;
    time_t start = 0;
};
FreeName FreeRecordingName(const std::string& folder, time_t start, int deviceIndex,
                           Container container = Container::Avi);

// What a recording's name says: its camera number and start (Unix ms), and
// its container. False when the name is no recording's (another extension,
// no stamp, a time that does not exist such as 31 February).
bool ParseRecordingName(const std::string& fileName, int& camera, int64_t& startMs,
                        Container* container = nullptr);
// The same for a snapshot (".jpg"): camera and moment taken.
bool ParseSnapshotName(const std::string& fileName, int& camera, int64_t& takenMs);
// The container a recording's file name says (by its extension only).
bool ContainerOfName(const std::string& fileName, Container& container);
// The container to read a file as: the one its name says, and AVI for a name
// of no known kind (an earlier version's file, a copy), the only kind earlier
// versions wrote.
Container ContainerOfFile(const std::string& path);
